// NewSerialNumber: a process-wide counter mixed with the time stamp of now.
#include "engine/core/serialnumber.h"

#include "engine/core/kvlib.h"

namespace {

constexpr uint32_t SECONDS_PER_DAY = 86400;
constexpr uint32_t SECONDS_PER_YEAR = 31536000;
constexpr uint32_t FAT_EPOCH = 1980;
constexpr uint32_t DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

uint32_t g_SerialCounter = 0;

bool LeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Seconds since 1 January 1970 of the local date and time, at the two-second
// resolution of a FAT time stamp.
uint32_t TimeStampOfNow() {
    DATE_INFO d{};
    TIME_INFO t{};
    kvGetDate(&d);
    kvGetTime(&t);
    const uint32_t y = d.Year >= FAT_EPOCH ? d.Year - FAT_EPOCH : 0;
    const uint32_t m = d.Month >= 1 && d.Month <= 12 ? d.Month : 1;
    // 3649 days of 1970 to 1979 before day 1, and the leap days since 1970.
    uint32_t days = DAYS_BEFORE_MONTH[m - 1] + d.Day + 3649 + (y + 11) / 4;
    if (m > 2 && LeapYear(FAT_EPOCH + y)) days++;
    return days * SECONDS_PER_DAY + y * SECONDS_PER_YEAR + t.Hours * 3600u + t.Minutes * 60u + t.Seconds / 2 * 2;
}

}  // namespace

uint32_t NewSerialNumber() {
    g_SerialCounter++;
    const uint32_t t = TimeStampOfNow();
    const uint32_t serial = g_SerialCounter + t * g_SerialCounter;
    return serial != 0 ? serial : TimeStampOfNow();
}
