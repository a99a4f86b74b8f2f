// CORVALOT's start-up: the process-wide values every screen reaches, the
// check of the command-line switches, the log file and the error-code file.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"

class PREFERENCES;

// The program's preferences, loaded after the engine started.
extern PREFERENCES* g_Prefs;
// The disk and partition every screen works on (1 and 1 at start).
extern uint16_t g_CurrentDisk;
extern uint16_t g_CurrentPartition;
// 0 after the "NRB" switch.
extern uint8_t g_RebootAllowed;

// Checks every argument after the program name, shows each failing switch
// as it is met, opens the log file and prepares the error-code file.
// 0 or the code of the last failure (955, 956, 957, 959, 966).
RC ParseCommandLine(int argc, char** argv);

// The end of the run for the error-code file: with a failure its code goes
// into the file, else the file is removed. Returns the failure, or 966 when
// the file cannot be made. Nothing happens without the switch.
RC FinishErrorFile(RC failure);

// Detaches and closes the log file, if one is open.
void CloseLogFile();

// The end of every run whose engine started: the error-code file, the
// preferences saved (only after a run whose switches were valid, so that a
// refused run writes nothing to a disk), the engine stopped, the reboot
// screen or the stop error, and the log closed. Returns the code of the run:
// the switch failure, else the stop result.
RC EndRun(RC switchResult);

// Names each partition a move or a copy left in progress, says what the
// engine finds there and, where it can, offers to give it back its place
// and type. Runs after the banner, before the first selection.
void ReviewInProgress();

// The process exit status of a result: 0 for 0, 1 for any failure.
int ExitStatus(RC code);

// Forgets what the last switch check stored (tests run several in one process).
void ResetStartupState();
