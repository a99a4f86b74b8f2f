// Library flags, the trace, the user-break flag and small utilities.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

// Declares the library's shared flags and its trace, break, date, time and text helpers. Each flag
// is one bit and the eight fill the uint8_t, so another would need a wider type here and in
// g_LibFlags.
enum : uint8_t {
    LF_OPEN = 0x01,
    LF_REBOOT_NEEDED = 0x02,
    LF_TOLERATE_TABLE_ERRORS = 0x04,
    LF_TRACE_ECHO = 0x08,
    LF_AMW = 0x10,
    LF_IEB = 0x20,
    LF_UEB = 0x40,
    LF_ALL_CHANGEABLE = 0x80,
};
extern uint8_t g_LibFlags;

// The attribute makes the compiler check arguments against the format, so 32-bit values are cast
// to match %lu.
int32_t kvTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kvTraceToStdout();
RC kvSetRebootNeeded(RC value);
// kvSetRebootNeeded where no result passes through it.
inline void NoteRebootNeeded() { (void)kvSetRebootNeeded(RC_OK); }
void kvBreakHandler(int signal);
void kvInstallBreakHandler();
RC kvTestUserBreak();

struct DATE_INFO {
    uint8_t Day;
    uint8_t Month;
    uint16_t Year;
    uint8_t Weekday;
};
struct TIME_INFO {
    uint8_t Hours;
    uint8_t Minutes;
    uint8_t Seconds;
    uint8_t Hundredths;
};

void TrimTrailingBlanks(char* text);
void kvGetDate(DATE_INFO* out);
void kvGetTime(TIME_INFO* out);
int IsFloppyLetter(int c);
