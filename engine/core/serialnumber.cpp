// NewSerialNumber: a process-wide counter mixed with the time stamp of now;
// the time stamps of FAT dates and times.
#include "engine/core/serialnumber.h"

#include "engine/core/kvlib.h"

namespace {

constexpr uint32_t SECONDS_PER_DAY = 86400;
constexpr uint32_t SECONDS_PER_YEAR = 31536000;
constexpr uint32_t FAT_EPOCH = 1980;
constexpr uint32_t DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

uint32_t g_SerialCounter = 0;

bool LeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

uint32_t FatTimeToUnix(uint16_t fatDate, uint16_t fatTime) {
    const uint32_t y = fatDate >> 9;
    uint32_t m = (fatDate >> 5) & 0x0F;
    if (m < 1 || m > 12) m = 1;
    const uint32_t d = fatDate & 0x1F;
    // 3649 days of 1970 to 1979 before day 1, and the leap days since 1970;
    // 2100, the one year of the range divisible by 100, has none.
    uint32_t days = DAYS_BEFORE_MONTH[m - 1] + d + 3649 + (y + 11) / 4;
    if (FAT_EPOCH + y > 2100) days--;
    if (m > 2 && LeapYear(FAT_EPOCH + y)) days++;
    const uint32_t hours = fatTime >> 11, minutes = (fatTime >> 5) & 0x3F, twoSeconds = fatTime & 0x1F;
    return days * SECONDS_PER_DAY + y * SECONDS_PER_YEAR + hours * 3600u + minutes * 60u + 2 * twoSeconds;
}

uint32_t CurrentTimeStamp() {
    DATE_INFO d{};
    TIME_INFO t{};
    kvGetDate(&d);
    kvGetTime(&t);
    const uint32_t y = d.Year >= FAT_EPOCH ? d.Year - FAT_EPOCH : 0;
    const uint16_t date = uint16_t(((y > 127 ? 127 : y) << 9) | ((d.Month & 0x0F) << 5) | (d.Day & 0x1F));
    const uint16_t time = uint16_t((t.Hours << 11) | ((t.Minutes & 0x3F) << 5) | ((t.Seconds / 2) & 0x1F));
    return FatTimeToUnix(date, time);
}

uint32_t NewSerialNumber() {
    g_SerialCounter++;
    const uint32_t t = CurrentTimeStamp();
    const uint32_t serial = g_SerialCounter + t * g_SerialCounter;
    return serial != 0 ? serial : CurrentTimeStamp();
}
