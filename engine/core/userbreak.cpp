// The user-break flag: raised by the break signals, tested and cleared by
// the engine's loops.
#include <signal.h>

#include <atomic>

#include "engine/core/kvlib.h"

namespace {
volatile sig_atomic_t g_breakFlag = 0;
}

void kvBreakHandler(int signal) {
    // Installed without SA_RESETHAND, so it stays in place for the next break.
    (void)signal;
    g_breakFlag = 1;
}

void kvInstallBreakHandler() {
    struct sigaction sa = {};
    sa.sa_handler = kvBreakHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // SIGQUIT stands in for Ctrl-Break.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) sigaction(sig, &sa, nullptr);
}

RC kvTestUserBreak() {
    if (!g_breakFlag) return RC_OK;
    g_breakFlag = 0;
    return RC_CANCELLED;
}
