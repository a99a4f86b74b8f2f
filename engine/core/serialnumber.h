// New volume serial numbers for every file system the engine makes or copies.
#pragma once
#include <cstdint>

// A number from a process-wide counter and the local time: two calls never
// give the same number, not even within one second.
uint32_t NewSerialNumber();
