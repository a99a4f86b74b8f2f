// The user-break flag: raised by the break signals, tested and cleared by
// the engine's loops.
#include <csignal>

#include "engine/core/kvlib.h"
#include "platform/console.h"

namespace {
volatile std::sig_atomic_t g_breakFlag = 0;
}

void kvBreakHandler(int signal) {
    // Installed without SA_RESETHAND, so it stays in place for the next break.
    (void)signal;
    g_breakFlag = 1;
}

// SIGQUIT stands in for Ctrl-Break.
void kvInstallBreakHandler() { plat::InstallBreakSignals(kvBreakHandler, false); }

RC kvTestUserBreak() {
    if (!g_breakFlag) return RC_OK;
    g_breakFlag = 0;
    return RC_CANCELLED;
}
