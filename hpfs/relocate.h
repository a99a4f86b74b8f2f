// The relocation out of a cut region during a shrink: the cut list and its
// test, the relocation allocator with its list of free runs, the sector
// copier, and the walk that moves every file-system object below the new end.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"

constexpr uint32_t CUT_REGIONS = 40;
constexpr uint32_t RUN_LIST_ENTRIES = 30;
constexpr uint32_t RUN_LIST_OFF = 0xFFFFFFFFu;

struct CUT_REGION {
    uint32_t first;
    uint32_t last;
};

struct FREE_RUN {
    uint32_t length;
    uint32_t first;
};

struct RELOCATION {
    uint32_t newEnd;
    CUT_REGION cut[CUT_REGIONS + 1];    // ended by a zero pair
    FREE_RUN runs[RUN_LIST_ENTRIES];    // longest first
    uint32_t runCount;
    uint32_t runState;                  // 0 in use, RUN_LIST_OFF switched off
    uint32_t cursor;                    // byte of the fallback scan
};

extern RELOCATION g_Reloc;

// The run list's state and the cut list cleared.
void ResetRelocation();
// [newEnd, ulSectsOnVol - 1] and, when the new last band is odd, the 4
// sectors before newEnd where its bitmap goes.
void SetCutList(uint32_t newEnd);
// The range overlaps the cut or a reserved bitmap place. With `dirblk` and
// a count of 4: a block inside the directory band never is; one outside it
// is when the band has a free slot or reaches the new end.
bool InCut(uint32_t first, uint32_t count, bool dirblk);
// The longest runs of whole free bytes outside the cut.
void BuildRunList();
// Takes up to count sectors: result[0] the count got, result[1] the first.
// 2008 when nothing is found.
RC RelocAllocate(uint32_t count, uint32_t result[2]);
// 4 sectors starting on a multiple of 4 outside the cut; 2008 when none.
RC RelocAllocateDirblk(uint32_t* lsn);
// Copies count sectors in ascending chunks through the largest buffer the
// heap gives.
RC CopySectors(int slot, uint32_t destination, uint32_t source, uint32_t count);

// The walk of the directory tree that moves every FNODE, DIRBLK, ALSEC,
// file run and EA run in the cut below the new end.
RC HpfsRelocateWalk(PARTITION_INFO* pi);
// The same walk moving nothing: every parent field and first entry is set
// from the structure that names it.
RC HpfsRepairParents(PARTITION_INFO* pi);

// The shrink record: a sector HPFS leaves unused, written while the
// relocation walk runs. A walk cut short may leave parent fields naming a
// structure's old place; the next open of the volume finds the record,
// repairs the parent fields and erases it.
constexpr uint32_t LSN_SHRINK_RECORD = 18;
RC WriteShrinkRecord(int slot, uint32_t oldVolume, uint32_t newEnd);
RC EraseShrinkRecord(int slot);
// When the record is there (*found): the repair, then the record erased.
RC FinishInterruptedShrink(PARTITION_INFO* pi, int slot, bool* found);
