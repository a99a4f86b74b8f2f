// HpfsFormat: an empty HPFS volume over a partition.
#include <cstring>
#include <new>

#include "engine/volumes/partitionchanges.h"
#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/charset.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/core/surfacetest.h"
#include "hpfs/allocator.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/sectorcache.h"
#include "hpfs/writers.h"

namespace {

constexpr uint32_t MSG_BAD_SECTORS = 872;
constexpr uint8_t FWD = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | 0x01;    // 0x1D
constexpr uint8_t BACK = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | ALLOC_BACKWARD;   // 0x1E
constexpr uint32_t SMALL_VOLUME = 0x7FFF;

// HpfsFormat calls the stages in the order declared here, because later ones use sector numbers
// that earlier ones left in g_Hpfs as search hints. Placing a structure changes just the bitmaps
// in memory; Finish flushes them to disk.
struct FORMAT {
    PARTITION_INFO* pi;
    PARTITION_CHANGES* changes = nullptr;
    int slot = -1;
    bool locked = false;
    PROGRESS_NODE* node = nullptr;
    uint8_t* scratch = nullptr;
    BAD_SECTOR_LIST bad;
    uint32_t s = 0;             // volume sectors
    uint32_t restart = 0;

    RC Report(uint32_t percent) { return node ? node->Report(percent, 0) : RC_OK; }
    void Range(uint32_t low, uint32_t high) {
        if (node) node->SetRange(low, high);
    }

    RC Prepare();
    RC SurfaceTest(uint32_t full);
    RC PlaceBitmaps();
    RC PlaceLists();
    RC PlaceDirBand();
    RC PlaceRoot(const char* label, uint32_t full);
    RC Finish();
};

RC FORMAT::Prepare() {
    HpfsClearState();
    // The volume is a multiple of 4 sectors: a partition of 40003 gives 40000, and its last three
    // sectors stay outside.
    s = pi->NumSects & ~3u;
    if (s < HPFS_MIN_SECTORS) return RC_HPFS_TOO_SMALL;
    const uint32_t bands = BandCount(s);
    const uint32_t listSects = BitmapListSectors(s);
    // One buffer serves the stages in turn, so it must hold the whole bitmap list and has a floor
    // of 11 sectors.
    uint32_t scratchSects = listSects + 1 < 11 ? 11 : listSects + 1;
    scratch = new (std::nothrow) uint8_t[scratchSects * HPFS_SECTOR + 301];
    g_Hpfs.bandBitmaps = new (std::nothrow) uint8_t[uint64_t(bands) * BAND_BITMAP_BYTES];
    g_Hpfs.bandDirty = new (std::nothrow) uint8_t[bands];
    g_Hpfs.bitmapLsns = new (std::nothrow) uint32_t[bands + 1]();
    g_Hpfs.dirBandBitmap = new (std::nothrow) uint8_t[BAND_BITMAP_BYTES]();
    if (!scratch || !g_Hpfs.bandBitmaps || !g_Hpfs.bandDirty || !g_Hpfs.bitmapLsns || !g_Hpfs.dirBandBitmap)
        return RC_NO_MEMORY;
    g_Hpfs.bandCount = bands;
    g_Hpfs.superblock.ulSectsOnVol = s;
    // A set bit means a free sector, so the volume starts wholly free and later steps take away
    // what is bad or occupied.
    std::memset(g_Hpfs.bandBitmaps, 0xFF, uint64_t(bands) * BAND_BITMAP_BYTES);
    // Every band bitmap is written: the disk holds whatever was there.
    std::memset(g_Hpfs.bandDirty, 1, bands);
    HpfsInitAllocator(s);
    return RC_OK;
}

RC FORMAT::SurfaceTest(uint32_t full) {
    RC rc = Report(10);
    Range(10, 70);
    if (rc == RC_OK && full) {
        rc = TestSectors(&bad, slot, 0, s, MSG_BAD_SECTORS, TEST_NO_LIMIT);
        // Bad sectors count as used before anything is placed, so the allocator passes over them;
        // the list is kept for AppendBadSectors in Finish.
        for (uint32_t i = 0; rc == RC_OK && i < bad.Count; i++) BitmapSetUsed(bad.Items[i], 1);
    }
    if (rc != RC_OK) return rc;
    // This count must come before the area is marked used: a shortfall means that the surface test
    // found a bad sector in it.
    if (CountFreeSectors(0, SYSTEM_SECTORS) != SYSTEM_SECTORS) return RC_HPFS_BAD_SYSTEM_AREA;
    BitmapSetUsed(0, SYSTEM_SECTORS);
    return SectorCacheOpenDefault(slot);
}

// The bitmap list, then each band's bitmap at its paired place.
RC FORMAT::PlaceBitmaps() {
    Range(0, 100);
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const uint32_t listSects = BitmapListSectors(s);
    RC rc = HpfsAllocateNear(SYSTEM_SECTORS, &sb.lsnBitmapList, listSects, FWD);
    for (uint32_t k = 0; rc == RC_OK && k < g_Hpfs.bandCount; k++) {
        const bool odd = k & 1;
        // Even bands search forward from their first sector, odd bands back from their last four,
        // so two bitmaps meet at a band border. With 16384 sectors to a band, band 1 aims at 32764
        // and band 2 at 32768. A short odd band may aim past the volume and is drawn back to s -
        // 1.
        uint64_t near = uint64_t(k) * BAND_SECTORS + (odd ? BAND_SECTORS - BAND_BITMAP_SECTORS : 0);
        if (near >= s) near = s - 1;
        rc = HpfsAllocateNear(uint32_t(near), &g_Hpfs.bitmapLsns[k], BAND_BITMAP_SECTORS, odd ? BACK : FWD);
    }
    if (rc != RC_OK) return rc;
    g_Hpfs.lastBitmapLsn = g_Hpfs.bitmapLsns[g_Hpfs.bandCount - 1];
    // Clearing first leaves zero entries after the last band, up to the end of the list's last
    // sector.
    std::memset(scratch, 0, listSects * HPFS_SECTOR);
    std::memcpy(scratch, g_Hpfs.bitmapLsns, g_Hpfs.bandCount * 4);
    return SectorCacheWrite(sb.lsnBitmapList, scratch, listSects);
}

// The bad-block list, the hot-fix list and its sectors, the code pages.
RC FORMAT::PlaceLists() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    RC rc = HpfsAllocateNear(28, &sb.lsnBadBlockList, 4, FWD);
    if (rc == RC_OK) {
        std::memset(scratch, 0, BAND_BITMAP_BYTES);
        rc = SectorCacheWrite(sb.lsnBadBlockList, scratch, 4);
    }
    if (rc == RC_OK) rc = Report(75);
    if (rc == RC_OK) rc = HpfsAllocateNear(sb.lsnBadBlockList, &g_Hpfs.spareBlock.lsnHotFixList, 4, FWD);
    if (rc == RC_OK) rc = WriteHotFixList(scratch);
    if (rc != RC_OK) return rc;
    // WriteCodePages is given no sector number, so the low cursor is parked at the hot-fix list
    // beforehand; the reset afterwards keeps that position from steering later stages.
    g_Hpfs.lowCursor = g_Hpfs.spareBlock.lsnHotFixList;
    rc = WriteCodePages(scratch, 1);
    HpfsResetCursors(s);
    return rc;
}

// The directory band, the spare DIRBLKs, the band's bitmap and the
// reserved table.
RC FORMAT::PlaceDirBand() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    RC rc = Report(80);
    const uint32_t size = DirBandSize(s);
    // The hint is a band border near the middle: 100000 sectors give 3 * 16384 = 49152, while a
    // volume below 32768 gives 0.
    if (rc == RC_OK) rc = HpfsAllocateNear((s / 32768) * 16384, &sb.DirBandFirst, size, FWD);
    if (rc != RC_OK) return rc;
    sb.DirBandSects = size;
    sb.DirBandLast = sb.DirBandFirst + size - 1;
    for (uint32_t i = 0; rc == RC_OK && i < HPFS_SPARE_DIRBLKS; i++)
        rc = HpfsAllocateNear(sb.DirBandLast, &sp.lsnSpareDirblk[i], DIRBLK_SECTORS, FWD);
    sp.SpareDirblks = sp.SpareDirblksFree = HPFS_SPARE_DIRBLKS;
    if (rc == RC_OK) rc = Report(85);
    if (rc != RC_OK) return rc;

    // Above SMALL_VOLUME the search for the band began at 16384 or later, which leaves room to
    // subtract 12; a smaller volume uses its middle instead.
    const uint32_t near = s > SMALL_VOLUME ? sb.DirBandFirst - 12 : (s - 4) / 2;
    rc = HpfsAllocateNear(near, &sb.lsnDirBandBitmap, 4, FWD);
    if (rc != RC_OK) return rc;
    std::memset(g_Hpfs.dirBandBitmap, 0, BAND_BITMAP_BYTES);
    const uint32_t slots = size / DIRBLK_SECTORS;
    std::memset(g_Hpfs.dirBandBitmap, 0xFF, slots / 8);
    // One bit stands for one DIRBLK: 250 slots fill 31 bytes, and the two left over come from
    // g_BitMasks[2]. Bits past the band's end stay zero, which means not free.
    if (slots % 8) g_Hpfs.dirBandBitmap[slots / 8] = g_BitMasks[slots % 8];
    std::memset(g_Hpfs.dirBitmapDirty, 1, sizeof g_Hpfs.dirBitmapDirty);

    rc = WriteReservedTable(scratch, s > SMALL_VOLUME ? s / 2 - 6 : sb.lsnDirBandBitmap, FWD);
    HpfsResetCursors(s);
    return rc;
}

RC FORMAT::PlaceRoot(const char* label, uint32_t full) {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    RC rc = Report(86);
    if (rc == RC_OK) {
        rc = s > SMALL_VOLUME ? HpfsAllocateNear(sb.DirBandFirst - 4, &sb.lsnRootFnode, 1, BACK)
                              : HpfsAllocateNear(sb.lsnReservedTable, &sb.lsnRootFnode, 1, FWD);
    }
    // The root DIRBLK comes from the volume bitmap, not from a slot of the directory band.
    uint32_t rootDirblk = 0;
    if (rc == RC_OK)
        rc = HpfsAllocateNear(sb.lsnDirBandBitmap, &rootDirblk, DIRBLK_SECTORS, s <= SMALL_VOLUME ? BACK : FWD);
    if (rc == RC_OK) rc = WriteRootDirectory(scratch, rootDirblk);
    if (rc == RC_OK) rc = WriteHpfsBootSector(pi, slot, label, CS_OEM);
    if (rc != RC_OK) return rc;
    InitSuperAndSpare();
    // Any non-zero full runs the surface test, but just the value 1 clears these flags, after
    // InitSuperAndSpare so that it cannot set them again.
    if (full == 1) g_Hpfs.spareBlock.Flags = 0;
    // Finish writes through the slot and not the cache, so the cache is closed first.
    return SectorCacheClose();
}

RC FORMAT::Finish() {
    RC rc = Report(90);
    if (rc == RC_OK) rc = BitmapFlush(slot);
    if (rc == RC_OK) rc = AppendBadSectors(slot, &bad);
    if (rc == RC_OK) rc = WriteSuperAndSpare(slot);
    if (rc == RC_OK) rc = Report(97);
    if (rc == RC_OK) rc = changes->NotifySize(pi, g_Hpfs.bootSector, &restart);
    if (rc == RC_OK) StoreVolumeIdentity(pi, g_Hpfs.bootSector);
    if (rc == RC_OK && node) rc = node->Finish();
    return rc;
}

}  // namespace

RC HpfsFormat(PARTITION_INFO* pi, const char* label, uint32_t full, PARTITION_CHANGES* changes) {
    FORMAT f;
    f.pi = pi;
    f.changes = changes != nullptr ? changes : EnginePartitionChanges();
    f.node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    RC rc = f.Report(1);
    if (rc == RC_OK) rc = kvLogOpen(pi, &f.slot);
    if (rc == RC_OK) {
        rc = kvLogLock(f.slot);
        f.locked = rc == RC_OK;
    }
    if (rc == RC_OK) rc = f.Prepare();
    if (rc == RC_OK) rc = f.SurfaceTest(full);
    if (rc == RC_OK) rc = f.PlaceBitmaps();
    if (rc == RC_OK) rc = f.PlaceLists();
    if (rc == RC_OK) rc = f.PlaceDirBand();
    if (rc == RC_OK) rc = f.PlaceRoot(label, full);
    if (rc == RC_OK) rc = f.Finish();
    SectorCacheDiscard();
    if (rc == RC_HPFS_NO_FREE_SECTOR) rc = RC_HPFS_TOO_SMALL;
    delete[] f.scratch;
    HpfsClearState();
    if (f.locked) {
        // An unlock error is returned only when the format itself succeeded, so the first failure
        // wins. The restart value stays 0 unless NotifySize set it.
        RC unlock = kvLogUnlock(f.slot, f.restart);
        if (rc == RC_OK) rc = unlock;
    }
    if (f.slot >= 0) CloseSlot(f.slot);
    delete f.node;
    return rc;
}
