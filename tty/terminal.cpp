// The terminal on standard input: raw mode for single keys, put back at exit,
// on fatal signals and while the program is stopped; and the console's break
// signals.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "engine/core/kvlib.h"
#include "tty/keysource.h"

namespace {

int g_fd = -1;
struct termios g_saved;
struct termios g_rawSettings;
volatile sig_atomic_t g_haveSaved = 0;
volatile sig_atomic_t g_raw = 0;

void ApplyRaw() {
    if (tcsetattr(g_fd, TCSANOW, &g_rawSettings) == 0) g_raw = 1;
}

// A signal that ends the process: the terminal first, then the default action.
void FatalSignal(int sig) {
    TerminalRestore();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-Z: the shell gets its terminal back while the program is stopped, and
// the program gets raw mode back when it continues.
void StopSignal(int sig) {
    int savedErrno = errno;
    bool wasRaw = g_raw;
    TerminalRestore();
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued.
    struct sigaction sa = {};
    sa.sa_handler = StopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    if (wasRaw) ApplyRaw();
    errno = savedErrno;
    (void)sig;
}

// Installs the handler only where nobody else (a sanitizer, a test runner)
// has put one.
void InstallIfDefault(int sig, void (*handler)(int), int flags) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void RestoreAtExit() { TerminalRestore(); }

}  // namespace

bool TerminalEnterRaw(int fd) {
    if (!isatty(fd)) return false;
    if (!g_haveSaved) {
        if (tcgetattr(fd, &g_saved) != 0) return false;
        g_fd = fd;
        g_haveSaved = 1;
        atexit(RestoreAtExit);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            InstallIfDefault(sig, FatalSignal, SA_RESETHAND | SA_NODEFER);
        InstallIfDefault(SIGTSTP, StopSignal, SA_RESTART);
    }
    if (fd != g_fd) return false;
    g_rawSettings = g_saved;
    // Single keys without echo; signals stay on. TCSANOW keeps type-ahead.
    g_rawSettings.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    g_rawSettings.c_cc[VMIN] = 1;
    g_rawSettings.c_cc[VTIME] = 0;
    ApplyRaw();
    return g_raw != 0;
}

void TerminalRestore() {
    if (g_haveSaved && g_raw) {
        tcsetattr(g_fd, TCSANOW, &g_saved);
        g_raw = 0;
    }
}

bool TerminalIsRaw() { return g_raw != 0; }

void InstallConsoleSignals() {
    kvInstallBreakHandler();    // SIGINT, SIGQUIT, SIGTERM
    struct sigaction sa = {};
    sa.sa_handler = kvBreakHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool UserBreakPending() {
    if (kvTestUserBreak() == RC_OK) return false;
    kvBreakHandler(SIGINT);     // put the flag back
    return true;
}
