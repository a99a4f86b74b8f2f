// HpfsShrink: the structure movers, the relocation walk, then the commit of
// the new size. Until the superblock names the new size the volume is one
// of the old size; each step leaves at most sectors recorded used that
// nothing names yet.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/core/diskio.h"
#include "engine/volumes/partitionchanges.h"
#include "hpfs/allocator.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/relocate.h"
#include "hpfs/writers.h"

namespace {

constexpr uint32_t MSG_CHANGING = 871;
constexpr uint8_t FWD4 = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | 0x01;

struct SHRINK {
    PARTITION_INFO* pi;
    PARTITION_CHANGES* changes;
    uint32_t newSize;
    uint32_t newEnd;
    int slot = -1;
    bool locked = false;
    bool changed = false;
    PROGRESS_NODE* node = nullptr;
    uint32_t oldVolume = 0;
    uint32_t oldList = 0;

    void Range(uint32_t low, uint32_t high) {
        if (node) node->SetRange(low, high);
    }
    RC Movers();
    RC Relocate();
    RC Verify();
    RC TrimBadBlockList();
    RC Commit();
};

RC SHRINK::Movers() {
    HpfsInitAllocator(g_Hpfs.superblock.ulSectsOnVol);
    changed = true;
    if (node) (void)node->DisallowCancel();   // past the point of no return
    g_Reloc.newEnd = newEnd;
    uint32_t stuck = 0;
    RC rc = MoveStructures(slot, newEnd, 0, &stuck);
    Range(25, 35);
    if (rc == RC_OK && stuck != 0) {
        rc = MoveStructures(slot, newEnd, newEnd, &stuck);
        if (rc == RC_OK && stuck != 0) rc = RC_HPFS_CANNOT_SHRINK;
        Range(35, 37);
        if (rc == RC_OK) rc = MoveLastBandBitmap(slot, newEnd, false);
    }
    return rc;
}

// The relocation walk under the shrink record. A walk that fails leaves
// its parent fields repaired before the record goes.
RC SHRINK::Relocate() {
    SetCutList(newEnd);
    RC rc = WriteShrinkRecord(slot, g_Hpfs.superblock.ulSectsOnVol, newEnd);
    if (rc != RC_OK) return rc;
    rc = HpfsRelocateWalk(pi);
    if (rc != RC_OK) {
        bool found = false;
        // The walk's failure is the one reported; a repair left undone
        // is finished at the next start from the record.
        (void)FinishInterruptedShrink(pi, slot, &found);
        return rc;
    }
    return EraseShrinkRecord(slot);
}

// Nothing but listed bad sectors and band bitmaps is left at or above the
// new end, and the bitmaps of the bands kept lie below it.
RC SHRINK::Verify() {
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const uint32_t kept = BandCount(newEnd);
    for (uint32_t b = 0; b < kept; b++)
        if (uint64_t(g_Hpfs.bitmapLsns[b]) + BAND_BITMAP_SECTORS > newEnd) return RC_HPFS_CANNOT_SHRINK;
    uint8_t* allowed = new (std::nothrow) uint8_t[sb.ulSectsOnVol - newEnd]();
    if (allowed == nullptr) return RC_NO_MEMORY;
    auto allow = [&](uint32_t first, uint32_t count) {
        for (uint32_t s = first; s < first + count; s++)
            if (s >= newEnd && s < sb.ulSectsOnVol) allowed[s - newEnd] = 1;
    };
    for (uint32_t b = 0; b < g_Hpfs.bandCount; b++) allow(g_Hpfs.bitmapLsns[b], BAND_BITMAP_SECTORS);
    uint32_t block[DIRBLK_BYTES / 4];
    uint32_t lsn = sb.lsnBadBlockList, left = sb.BadSectors;
    RC rc = RC_OK;
    for (uint32_t blocks = 0; rc == RC_OK && lsn != 0 && blocks <= sb.BadSectors / BADBLOCK_ENTRIES; blocks++) {
        rc = kvLogRead(slot, lsn, block, 4);
        const uint32_t here = left < BADBLOCK_ENTRIES ? left : BADBLOCK_ENTRIES;
        for (uint32_t i = 1; rc == RC_OK && i <= here; i++) allow(block[i], 1);
        left -= here;
        if (left == 0) break;
        lsn = block[0];
    }
    for (uint32_t s = newEnd; rc == RC_OK && s < sb.ulSectsOnVol; s++)
        if (!SectorIsFree(s) && !allowed[s - newEnd]) {
            kvTrace("Sector %lu is still in use past the new end\n", (unsigned long)s);
            rc = RC_HPFS_CANNOT_SHRINK;
        }
    delete[] allowed;
    return rc;
}

RC SHRINK::TrimBadBlockList() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    if (sb.BadSectors == 0) return RC_OK;
    const uint32_t maxBlocks = sb.BadSectors / BADBLOCK_ENTRIES + 1;
    uint32_t* blocks = new (std::nothrow) uint32_t[maxBlocks];
    uint32_t* entries = new (std::nothrow) uint32_t[sb.BadSectors];
    uint32_t nBlocks = 0, kept = 0, left = sb.BadSectors;
    RC rc = blocks && entries ? RC_OK : RC_NO_MEMORY;
    uint32_t block[DIRBLK_BYTES / 4];
    for (uint32_t lsn = sb.lsnBadBlockList; rc == RC_OK && left > 0 && nBlocks < maxBlocks;) {
        if (lsn == 0 || uint64_t(lsn) + 4 > sb.ulSectsOnVol) {
            rc = RC_HPFS_BAD_SECTOR_LIST;
            break;
        }
        rc = kvLogRead(slot, lsn, block, 4);
        blocks[nBlocks++] = lsn;
        const uint32_t here = left < BADBLOCK_ENTRIES ? left : BADBLOCK_ENTRIES;
        for (uint32_t i = 1; rc == RC_OK && i <= here; i++)
            if (block[i] < newEnd) entries[kept++] = block[i];
        left -= here;
        lsn = block[0];
    }
    if (rc == RC_OK && kept != sb.BadSectors) {
        const uint32_t need = kept / BADBLOCK_ENTRIES + 1;
        for (uint32_t b = 0, at = 0; rc == RC_OK && b < need && b < nBlocks; b++) {
            std::memset(block, 0, sizeof block);
            for (uint32_t i = 1; i <= BADBLOCK_ENTRIES && at < kept; i++) block[i] = entries[at++];
            block[0] = b + 1 < need && b + 1 < nBlocks ? blocks[b + 1] : 0;
            rc = kvLogWrite(slot, blocks[b], block, 4);
        }
        for (uint32_t b = need; rc == RC_OK && b < nBlocks; b++) BitmapSetFree(slot, blocks[b], 4);
        sb.BadSectors = kept;
        if (rc == RC_OK) rc = BitmapFlush(slot);
        if (rc == RC_OK) rc = kvLogWrite(slot, LSN_SUPERBLOCK, &sb, 1);
    }
    delete[] blocks;
    delete[] entries;
    return rc;
}

// The slack of the new last band and a new bitmap list are in place before
// the superblock names the new size and that list; then the boot sector,
// the table, and the old list and dropped bitmaps freed.
RC SHRINK::Commit() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const uint32_t kept = BandCount(newEnd);
    const uint64_t bandsEnd = uint64_t(kept) * BAND_SECTORS;
    BitmapSetUsed(newEnd, uint32_t(bandsEnd - newEnd));
    const uint32_t listSects = BitmapListSectors(newEnd);
    uint32_t list = 0;
    HpfsSetLimit(newEnd - 1);
    RC rc = HpfsAllocateNear(SYSTEM_SECTORS, &list, listSects, FWD4);
    if (rc != RC_OK) return rc == RC_HPFS_NO_FREE_SECTOR ? RC_HPFS_CANNOT_SHRINK : rc;
    uint8_t* image = new (std::nothrow) uint8_t[listSects * HPFS_SECTOR]();
    if (image == nullptr) return RC_NO_MEMORY;
    std::memcpy(image, g_Hpfs.bitmapLsns, kept * 4);
    rc = BitmapFlush(slot);
    if (rc == RC_OK) rc = kvLogWrite(slot, list, image, listSects);
    delete[] image;
    if (rc != RC_OK) return rc;

    // The hot-fix list for the new size, at a new place, named by the spare
    // block written together with the superblock.
    oldList = sb.lsnBitmapList;
    const uint32_t oldListSects = BitmapListSectors(sb.ulSectsOnVol);
    const uint32_t oldSects = sb.ulSectsOnVol;
    sb.ulSectsOnVol = newEnd;
    HOTFIX_CHANGE hotFixes;
    rc = PrepareHotFixes(slot, &hotFixes);
    if (rc == RC_OK) rc = BitmapFlush(slot);
    if (rc != RC_OK) {
        sb.ulSectsOnVol = oldSects;
        return rc;
    }
    sb.lsnBitmapList = list;
    if (sb.FuncVersion != 4) sb.FuncVersion = newEnd > FUNC_VERSION_LIMIT ? 3 : 2;
    rc = WriteSuperAndSpareAtOnce(slot);
    if (rc != RC_OK) return rc;
    Put32(g_Hpfs.bootSector + BS_TOTAL_SECTS32, newSize);
    rc = kvLogWrite(slot, LSN_BOOT, g_Hpfs.bootSector, 1);
    if (rc == RC_OK) rc = changes->SetSize(pi, newSize);
    if (rc != RC_OK) return rc;

    // The dropped bands: their bitmaps below the new end and the old list
    // are freed; the state keeps the bands of the new volume.
    for (uint32_t b = kept; b < g_Hpfs.bandCount; b++)
        if (g_Hpfs.bitmapLsns[b] < newEnd) BitmapSetFree(slot, g_Hpfs.bitmapLsns[b], BAND_BITMAP_SECTORS);
    BitmapSetFree(slot, oldList, oldListSects);
    rc = BitmapFlush(slot);
    g_Hpfs.bandCount = kept;
    g_Hpfs.bitmapLsns[kept] = 0;
    g_Hpfs.lastBitmapLsn = g_Hpfs.bitmapLsns[kept - 1];
    HpfsResetCursors(newEnd);
    FinishHotFixes(slot, hotFixes);
    if (rc == RC_OK) rc = BitmapFlush(slot);
    return rc;
}

}  // namespace

RC HpfsShrink(PARTITION_INFO* pi, uint32_t newSize, PARTITION_CHANGES* changes) {
    SHRINK k;
    k.pi = pi;
    k.changes = changes;
    k.newSize = newSize;
    k.newEnd = newSize & ~3u;
    k.node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (k.node) k.node->SetMessage(MSG_CHANGING);
    k.Range(0, 12);
    RC rc = CheckTableTakes(pi, newSize);
    if (rc == RC_OK && newSize < pi->UsedSects) rc = RC_SHRINK_BELOW_USED;
    if (rc == RC_OK) rc = kvLogOpen(pi, &k.slot);
    if (rc == RC_OK) {
        rc = kvLogLock(k.slot);
        k.locked = rc == RC_OK;
    }
    if (rc == RC_OK) rc = HpfsCheckDisk(pi, nullptr);
    if (rc == RC_OK && k.newEnd < HPFS_MIN_SECTORS) rc = RC_SHRINK_BELOW_USED;
    k.Range(12, 25);
    if (rc == RC_OK) rc = k.Movers();
    k.Range(37, 80);
    if (rc == RC_OK) rc = k.Relocate();
    k.Range(80, 88);
    if (rc == RC_OK) rc = MoveLastBandBitmap(k.slot, k.newEnd, true);
    if (rc == RC_OK) rc = k.Verify();
    if (rc == RC_OK) rc = k.TrimBadBlockList();
    if (rc == RC_OK) rc = k.Commit();
    k.Range(88, 100);
    if (rc == RC_OK) rc = HpfsCheckDisk(pi, nullptr);
    uint32_t restart = 0;
    if (rc == RC_OK) rc = k.changes->NotifySize(pi, g_Hpfs.bootSector, &restart);
    if (rc == RC_OK && k.node) rc = k.node->Finish();
    HpfsClearState();
    if (k.locked) {
        RC unlock = kvLogUnlock(k.slot, k.changed ? 1 : 0);
        if (rc == RC_OK) rc = unlock;
    }
    if (k.slot >= 0) CloseSlot(k.slot);
    delete k.node;
    return rc;
}
