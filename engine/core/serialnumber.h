// New volume serial numbers for every file system the engine makes or copies,
// and the time stamps they and the HPFS structures carry.
#pragma once
#include <cstdint>

// A number from a process-wide counter and the local time: two calls never
// give the same number, not even within one second.
uint32_t NewSerialNumber();

// Seconds since 1 January 1970 of a packed FAT date and time, local time
// without any zone. A month field outside 1 to 12 is taken as January.
uint32_t FatTimeToUnix(uint16_t fatDate, uint16_t fatTime);
// The local date and time of now, at the two-second resolution of FAT.
uint32_t CurrentTimeStamp();
