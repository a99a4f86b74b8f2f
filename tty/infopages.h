// What the information pages compute beyond the engine's records.
#pragma once
#include <cstdint>

// Truncated percentages of used, free and bad sectors that add up to 100:
// the largest part (the first of equal ones) takes the difference. All 0
// for a total of 0.
void UsagePercentages(const uint64_t parts[3], uint64_t total, uint32_t out[3]);
