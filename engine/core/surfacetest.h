// The surface test: reads a range of a partition and lists what cannot be read.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class BAD_SECTOR_LIST;

constexpr uint32_t TEST_NO_LIMIT = 0xFFFFFFFFu;    // budget without a limit

// Reads count sectors of the partition open in slot from first (relative to
// the partition start) and adds each unreadable one to list, relative to the
// start. budget: bad sectors at which the test gives up with 1035; 0 and 1
// both stop at the first. Returns 0, 1035, a disk error that stops the test,
// the callback's cancel answer, or 3.
RC TestSectors(BAD_SECTOR_LIST* list, int slot, uint32_t first, uint32_t count,
               uint32_t message, uint32_t budget);
