// The console's break signals and the user-break flag they raise.
#include "engine/core/kvlib.h"
#include "platform/console.h"
#include "tty/keysource.h"

void InstallConsoleSignals() { plat::InstallBreakSignals(kvBreakHandler, true); }

bool UserBreakPending() {
    if (kvTestUserBreak() == RC_OK) return false;
    kvBreakHandler(plat::InterruptSignal());     // put the flag back
    return true;
}
