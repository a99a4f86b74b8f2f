// The sector allocator over the band bitmaps of HPFS_STATE.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"

// Allocation flags.
enum : uint8_t {
    ALLOC_BACKWARD = 0x02,      // from highCursor down, else from lowCursor up
    ALLOC_CONTIGUOUS = 0x04,
    ALLOC_ALIGN4 = 0x08,        // the run starts on a multiple of 4
    ALLOC_TAKE = 0x10,          // record the sectors as used
};
constexpr uint32_t NO_NEAR = 0xFFFFFFFFu;

// Finds and, with ALLOC_TAKE, takes count sectors; 2008 when two passes
// find nothing.
RC HpfsAllocate(uint32_t* first, uint32_t count, uint8_t flags);
// From `near` (NO_NEAR: the cursors as they are); any failure is 1046.
RC HpfsAllocateNear(uint32_t near, uint32_t* first, uint32_t count, uint8_t flags);
void HpfsSetCursor(uint32_t position, uint8_t flags);
void HpfsSetLimit(uint32_t limit);
uint32_t HpfsGetLimit();
void HpfsResetCursors(uint32_t volumeSects);
// HpfsResetCursors, and the sectors past the volume's end in its last band
// recorded as used.
void HpfsInitAllocator(uint32_t volumeSects);
// The next slot of the directory band, then any 4-aligned 4 sectors.
RC AllocDirblk(uint32_t* lsn);
// One sector from the FNODE cursor.
RC AllocFnode(uint32_t* lsn);
