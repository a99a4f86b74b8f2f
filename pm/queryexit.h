// The end of the program: the question whether it may end, the
// preferences saved and the engine stopped (once, on every way out), and the
// reboot window when the engine asks for a restart.
#pragma once
#include "engine/core/resultcodes.h"

// QueryExit's answers: the program ends, or goes on.
enum : int {
    EXIT_END = 1000,
    EXIT_GO_ON = -7,
};

// Asked when the main window is closed: with no active partition on the
// first disk the user is asked first; then the preferences are saved and
// the engine stopped. When the engine asks for a restart, the reboot window
// takes the main window's place and the program goes on.
int QueryExit();

// The engine started (so the end of the run stops it).
void SetEngineStarted(bool started);
// Saves the preferences and stops the engine, each only once and only when
// the engine started; the stop's result (the first one, when called again).
// `stoppedNow` tells whether this call stopped it.
RC EndEngineRun(bool* stoppedNow = nullptr);
// Whether the engine stop failed (with another code than the restart).
bool EngineStopFailed();

// Set when the reboot window has been shown; the program then restarts the
// machine at its end. Cleared by the Reboot button pressed with Shift or Alt.
bool RebootFlag();
void SetRebootFlag(bool on);

// Forgets the end's state (tests run several in one process).
void ResetExitState();
