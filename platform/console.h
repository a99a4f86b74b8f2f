// The console of the text-mode program: raw mode of a terminal, waiting for
// one byte with the break signals let through, and the break signals.
#pragma once

namespace plat {

// TerminalEnterRaw saves the descriptor's settings the first time and
// switches it to raw mode (single keys without echo, signals kept,
// type-ahead kept); TerminalRestore puts the saved settings back (safe to
// call at any time, also from a signal handler; also at exit, on fatal
// signals and while the program is stopped). Both do nothing when the
// descriptor is not a terminal.
bool TerminalEnterRaw(int fd);
void TerminalRestore();
bool TerminalIsRaw();

// The descriptor of standard input.
int StandardInput();
// The number of the interrupt signal (Ctrl-C).
int InterruptSignal();

// The break signals: SIGINT, SIGQUIT (for Ctrl-Break) and SIGTERM call the
// handler; with `console` also SIGHUP, and SIGPIPE is ignored.
void InstallBreakSignals(void (*handler)(int), bool console);

// WaitByte's answers besides a byte.
enum : int {
    WAIT_TIMEOUT = -1,      // nothing came within the wait
    WAIT_END = -2,          // end of file, hang-up, a closed descriptor or an error
    WAIT_BREAK = -3,        // a break arrived while waiting without limit
};
// One byte of `fd`, waiting without limit (waitMs < 0) or at most waitMs
// milliseconds. The break signals are let through only during the wait, so
// that a break arriving then always ends it; without limit, a break that
// `breakPending` tells of and that was not pending at the start ends the
// wait with WAIT_BREAK.
int WaitByte(int fd, int waitMs, bool (*breakPending)());

}  // namespace plat
