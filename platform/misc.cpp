// Hard-error pop-ups, sleep, date and time.
#include <time.h>

#include "platform/os2.h"

// Answers small system calls from the Linux clock and sleep functions; the pop-up switch is
// accepted and has no effect.
APIRET DosError(ULONG) { return NO_ERROR; }

APIRET DosSleep(ULONG ms) {
    struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // An interrupted nanosleep leaves the remaining time in ts, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
    return NO_ERROR;
}

APIRET DosGetDateTime(DATETIME* dt) {
    if (!dt) return ERROR_INVALID_PARAMETER;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    dt->hours = UCHAR(tm.tm_hour);
    dt->minutes = UCHAR(tm.tm_min);
    dt->seconds = UCHAR(tm.tm_sec);
    dt->hundredths = UCHAR(now.tv_nsec / 10000000L);
    dt->day = UCHAR(tm.tm_mday);
    dt->month = UCHAR(tm.tm_mon + 1);
    dt->year = USHORT(tm.tm_year + 1900);
    // Minutes west of UTC: an offset of 3600 seconds east gives -60.
    dt->timezone = int16_t(-tm.tm_gmtoff / 60);
    dt->weekday = UCHAR(tm.tm_wday);
    return NO_ERROR;
}
