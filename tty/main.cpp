// CORVALOT, the text-mode program: the engine started on the disks of the
// command line's environment, the switches checked, then the banner, the
// drive and partition choice and the menus until the user leaves.
#include "engine/core/callback.h"
#include "engine/ops/engine.h"
#include "engine/prefs/preferences.h"
#include "engine/ops/switches.h"
#include "tty/banner.h"
#include "tty/console.h"
#include "tty/menus.h"
#include "tty/startup.h"
#include "tty/ttycallback.h"

namespace {
// The character set in which the console shows names: the OEM code page.
constexpr uint32_t OEM_CHARSET = 0;
}  // namespace

int main(int argc, char** argv) {
    ConsoleOpen();
    PREFERENCES* prefs = new PREFERENCES();
    TTY_CALLBACK* callback = new TTY_CALLBACK(prefs);
    g_Prefs = prefs;
    g_Callback = callback;
    InitNumberFormat();

    void* out = nullptr;
    RC result = enStartEngine(START_HAS_ARGV, nullptr, uint32_t(argc), argv, OEM_CHARSET, &out, 2);
    if (result != RC_OK) {
        DisplayError(result);
    } else {
        // The switches are checked before anything is read from or written
        // to a disk on the user's behalf: a refused run changes nothing.
        RC switches = ParseCommandLine(argc, argv);
        if (switches == RC_OK) {
            (void)prefs->Load();   // the defaults cover every failure
            Banner();
            ReviewInProgress();
            RunSelectionAndMenus();
        }
        result = EndRun(switches);
    }

    g_Callback = nullptr;
    g_Prefs = nullptr;
    delete callback;
    delete prefs;
    ConsoleClose();
    return ExitStatus(result);
}
