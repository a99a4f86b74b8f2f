// The HPFS check: every structure from the boot sector to the last file
// allocation, every sector of the volume accounted for, and the figures of
// the information pages.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"

struct CHECK_STATISTICS;

// Trace flags of the walk.
enum : uint32_t {
    WALK_TRACE_DIRS = 0x01,
    WALK_TRACE_ENTRIES = 0x04,
};

// The free sectors kept back from what a volume offers.
uint32_t HpfsReserve(uint32_t sectsOnVol);
// Entries the directory band's used slots can hold, from the loaded bitmap.
uint32_t HpfsEntryEstimate();
// The walk, and with `stats` its figures from word 1 on.
RC HpfsCheckDisk(PARTITION_INFO* pi, CHECK_STATISTICS* stats);
RC HpfsWalkVolume(PARTITION_INFO* pi, uint32_t traceFlags);
// The identified sectors of the last walk.
uint64_t HpfsIdentifiedSectors();
