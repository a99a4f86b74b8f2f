// The signals that ask a program to end (SIGTERM from the session or a kill,
// SIGINT from a terminal's Ctrl-C), turned into a descriptor an event loop
// can watch, so that the program ends in order.
#pragma once

namespace plat {

// From now on SIGTERM and SIGINT do not end the process: each one arriving
// puts its number into a pipe. Returns the pipe's reading end (not
// blocking; the same on every call), -1 when it cannot be made. A call puts
// the handling back in place after other code took the signals.
int WatchEndSignals();
// The next signal number waiting in the pipe, 0 when none.
int TakeEndSignal();

}  // namespace plat
