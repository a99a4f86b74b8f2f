// Small helpers: blank trimming, date and time, the floppy-letter test.
#include "engine/core/kvlib.h"
#include "platform/os2.h"

// Trims strings in place, copies the system clock into the engine's date and time records, and
// tests for drive letters A and B in either case.
void TrimTrailingBlanks(char* text) {
    char* run = nullptr;
    for (char* p = text; *p; p++) {
        if (*p == ' ') {
            // Start of the current run of blanks; any other character resets it, so "A B  " is cut
            // after the B.
            if (!run) run = p;
        } else {
            run = nullptr;
        }
    }
    if (run) *run = 0;
}

void kvGetDate(DATE_INFO* out) {
    DATETIME dt;
    DosGetDateTime(&dt);
    out->Day = dt.day;
    out->Month = dt.month;
    out->Year = dt.year;
    out->Weekday = dt.weekday;
}

void kvGetTime(TIME_INFO* out) {
    DATETIME dt;
    DosGetDateTime(&dt);
    out->Hours = dt.hours;
    out->Minutes = dt.minutes;
    out->Seconds = dt.seconds;
    out->Hundredths = dt.hundredths;
}

int IsFloppyLetter(int c) { return c == 'A' || c == 'B' || c == 'a' || c == 'b'; }
