// The run of CORVALEO on an open display: the preferences and the callback
// object, the engine started on the disks, the start-up sequence and the
// event loop, and the end: the preferences saved and the engine stopped on
// every way out, the restart when the engine asked for one.
#pragma once

// Exit statuses.
enum : int {
    STATUS_OK = 0,
    STATUS_FAILED = 1,      // no display, the engine did not start, no disk, or the stop failed
};

int RunProgram(int argc, char** argv);
