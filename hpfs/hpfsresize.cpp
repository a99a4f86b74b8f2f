// HpfsResize: the direction by the new size; the hot-fix list both
// directions size anew.
#include "hpfs/hpfsresize.h"

#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/volumes/partitionchanges.h"
#include "hpfs/allocator.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/relocate.h"
#include "hpfs/writers.h"

// With PS_STRICT_TYPE the new end must fall on a cylinder boundary: 16 heads of 63 sectors make
// 1008, so a start of 63 takes a size of 10017, ending at 10080. Without a disk or geometry this
// test is left out. Room limits only growth, and 0 sets no limit.
RC CheckTableTakes(const PARTITION_INFO* pi, uint32_t newSize) {
    const DISK_INFO* disk = pi->Disk;
    const uint32_t cyl = disk ? disk->Heads * disk->SectsPerTrack : 0;
    if ((pi->State & PS_STRICT_TYPE) && cyl != 0 && (uint64_t(pi->StartSect) + newSize) % cyl != 0)
        return RC_RESIZE_UNALIGNED;
    if (newSize > pi->NumSects && pi->Room != 0 && pi->Room < newSize) return RC_RESIZE_TOO_LARGE;
    return RC_OK;
}

// Opens the volume only to learn its present size, then clears the state before HpfsGrow or
// HpfsShrink runs. Sizes are compared in whole groups of 4 sectors: a request for 1003 on a volume
// of 1000 changes nothing and succeeds.
RC HpfsResize(PARTITION_INFO* pi, uint32_t newSize, uint32_t flags, PARTITION_CHANGES* changes) {
    if (changes == nullptr) changes = EnginePartitionChanges();
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    ResetRelocation();
    if (node) node->SetRange(0, 5);
    RC rc = HpfsOpen(pi);
    const uint32_t sects = g_Hpfs.superblock.ulSectsOnVol;
    HpfsClearState();
    if (node) node->SetRange(6, 100);
    if (rc == RC_OK && (newSize & ~3u) != sects)
        rc = newSize < sects ? HpfsShrink(pi, newSize, changes) : HpfsGrow(pi, newSize, flags, changes);
    if (rc == RC_OK && node) rc = node->Finish();
    delete node;
    return rc;
}

RC WriteSuperAndSpareAtOnce(int slot) {
    SealSuperAndSpare();
    uint8_t both[2 * HPFS_SECTOR];
    // The buffer is laid out for two adjacent sectors, the superblock and then the spare block.
    std::memcpy(both, &g_Hpfs.superblock, HPFS_SECTOR);
    std::memcpy(both + HPFS_SECTOR, &g_Hpfs.spareBlock, HPFS_SECTOR);
    return kvLogWrite(slot, LSN_SUPERBLOCK, both, 2);
}

// The list holds HotFixes source sectors followed by as many replacements, so a new count moves
// the second half. Going from 100 to 50, old[100 + i] moves to list[50 + i], and old[150] to
// old[199] go to change->freed. Nothing is freed here, and the new spare block exists only in
// memory until the caller writes it.
RC PrepareHotFixes(int slot, HOTFIX_CHANGE* change) {
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    *change = HOTFIX_CHANGE{};
    const uint32_t m = HotFixCount(g_Hpfs.superblock.ulSectsOnVol);
    if (m == sp.HotFixes) return RC_OK;
    // A missing list or an impossible count is treated as empty, which also keeps the indexes
    // below inside old.
    const uint32_t n = sp.lsnHotFixList == 0 || sp.HotFixes > MAX_HOTFIXES ? 0 : sp.HotFixes;
    uint32_t old[DIRBLK_BYTES / 4] = {};
    uint32_t list[DIRBLK_BYTES / 4] = {};
    RC rc = n == 0 ? RC_OK : kvLogRead(slot, sp.lsnHotFixList, old, 4);
    if (rc != RC_OK) return rc;
    const uint32_t kept = n < m ? n : m;
    for (uint32_t i = 0; i < kept; i++) {
        list[i] = old[i];
        list[m + i] = old[n + i];
    }
    for (uint32_t i = kept; i < m; i++) {
        rc = HpfsAllocate(&list[m + i], 1, ALLOC_TAKE | 0x01);
        if (rc != RC_OK) return rc;
    }
    uint32_t place = 0;
    rc = HpfsAllocate(&place, 4, ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | 0x01);
    // The new sectors are marked used on disk before the list that names them is written.
    if (rc == RC_OK) rc = BitmapFlush(slot);
    if (rc == RC_OK) rc = kvLogWrite(slot, place, list, 4);
    if (rc != RC_OK) return rc;
    change->oldList = sp.lsnHotFixList;
    for (uint32_t i = kept; i < n; i++)
        if (old[n + i] != 0) change->freed[change->freedCount++] = old[n + i];
    sp.lsnHotFixList = place;
    sp.HotFixes = m;
    if (sp.HotFixesUsed > m) sp.HotFixesUsed = m;
    return RC_OK;
}

// Call this only after the changed spare block is on disk, which until then still names these
// sectors. Places past the present volume size are skipped. The caller flushes the bitmaps
// afterwards.
void FinishHotFixes(int slot, const HOTFIX_CHANGE& change) {
    const uint32_t s = g_Hpfs.superblock.ulSectsOnVol;
    if (change.oldList != 0 && uint64_t(change.oldList) + 4 <= s) BitmapSetFree(slot, change.oldList, 4);
    for (uint32_t i = 0; i < change.freedCount; i++)
        if (change.freed[i] < s) BitmapSetFree(slot, change.freed[i], 1);
}

// Runs the safe order in one call: new list, spare block, release of the old sectors, bitmap
// flush.
RC ResizeHotFixes(int slot) {
    HOTFIX_CHANGE change;
    RC rc = PrepareHotFixes(slot, &change);
    if (rc != RC_OK || change.oldList == 0) return rc;
    rc = WriteSuperAndSpareAtOnce(slot);
    if (rc != RC_OK) return rc;
    FinishHotFixes(slot, change);
    return BitmapFlush(slot);
}
