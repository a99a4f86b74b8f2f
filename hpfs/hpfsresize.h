// HPFS resize: the grow with its new bands, bitmaps and bitmap list, the
// shrink with its structure movers and relocation walk, and the parts both
// directions share.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"

class PARTITION_CHANGES;

// Flag bit of HpfsResize: test the added sectors for bad ones.
constexpr uint32_t HPFS_RESIZE_TEST = 0x01;

// The table and the notices go through `changes` (the engine's own when null).
RC HpfsResize(PARTITION_INFO* pi, uint32_t newSize, uint32_t flags, PARTITION_CHANGES* changes = nullptr);
RC HpfsGrow(PARTITION_INFO* pi, uint32_t newSize, uint32_t flags, PARTITION_CHANGES* changes);
RC HpfsShrink(PARTITION_INFO* pi, uint32_t newSize, PARTITION_CHANGES* changes);

// 0 when the partition table can take the new size: checked before the
// volume is touched.
RC CheckTableTakes(const PARTITION_INFO* pi, uint32_t newSize);

// The hot-fix list and its sectors sized for the volume size in the state.
RC ResizeHotFixes(int slot);
// The same in two halves around the write of the spare block: the new list
// written at a new place and the spare block's image changed; then the old
// list and the replacement sectors no longer needed freed.
struct HOTFIX_CHANGE {
    uint32_t oldList;           // 0: nothing changed
    uint32_t freed[100];
    uint32_t freedCount;
};
RC PrepareHotFixes(int slot, HOTFIX_CHANGE* change);
void FinishHotFixes(int slot, const HOTFIX_CHANGE& change);
// The superblock and spare block with their checksums, in one write.
RC WriteSuperAndSpareAtOnce(int slot);

// The structure movers of a shrink (hpfsmovers.cpp): one pass over every
// system structure; *stuck counts the sectors that could not move below
// newEnd. near 0: each goes to its default place.
RC MoveStructures(int slot, uint32_t newEnd, uint32_t near, uint32_t* stuck);
// The new last band's bitmap to the last 4 sectors of the new volume.
RC MoveLastBandBitmap(int slot, uint32_t newEnd, bool forced);
