// The terminal on standard input: raw mode for single keys, put back at exit,
// on fatal signals and while the program is stopped; the wait for one byte;
// and the break signals.
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

namespace plat {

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

int StandardInput() { return STDIN_FILENO; }

int InterruptSignal() { return SIGINT; }

void InstallBreakSignals(void (*handler)(int), bool console) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESETHAND, so that the handler stays for the next break.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) sigaction(sig, &sa, nullptr);
    if (!console) return;
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int WaitByte(int fd, int waitMs, bool (*breakPending)()) {
    sigset_t breaks, old;
    sigemptyset(&breaks);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&breaks, sig);
    sigprocmask(SIG_BLOCK, &breaks, &old);
    const bool pendingAtStart = breakPending();
    int result;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        struct timespec ts = {waitMs / 1000, long(waitMs % 1000) * 1000000L};
        int r = ppoll(&p, 1, waitMs < 0 ? nullptr : &ts, &old);
        if (r < 0) {
            if (errno == EINTR) {
                if (waitMs < 0 && !pendingAtStart && breakPending()) {
                    result = WAIT_BREAK;
                    break;
                }
                continue;
            }
            result = WAIT_END;
            break;
        }
        if (r == 0) {
            result = WAIT_TIMEOUT;
            break;
        }
        unsigned char c;
        ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            result = c;
            break;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        result = WAIT_END;
        break;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return result;
}

}  // namespace plat
