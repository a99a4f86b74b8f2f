// The check: the boot sector, superblock and spare block tests, the tree
// walk, the sector accounting and the statistics record.
#include "hpfs/hpfscheck.h"

#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/ops/enops.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/hpfswalk.h"
#include "hpfs/writers.h"

namespace {

constexpr uint32_t MSG_CHECKING = 873;
constexpr uint32_t MAX_CP_DATA = 256;
constexpr uint32_t BYTES_LIMIT = 0x800000;   // sector counts shown in bytes up to this

uint64_t g_Identified = 0;

RC Trace(RC rc, const char* text) {
    kvTrace("%s", text);
    return rc;
}

RC BootSectorTest() {
    const uint8_t* bs = g_Hpfs.bootSector;
    const uint8_t ext = bs[BS16_EXT_SIGNATURE];
    if ((ext != 0x28 && ext != 0x29) || (Get32(bs + BS_TOTAL_SECTS32) == 0 && (bs[BS_TOTAL_SECTS16] | bs[BS_TOTAL_SECTS16 + 1]) == 0))
        return RC_BAD_BOOT_SECTOR;
    return RC_OK;
}

RC SuperblockTest(WALK& w) {
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    HPFS_COUNTERS& c = g_Hpfs.counters;
    c.system = SYSTEM_SECTORS;
    if (Get32(g_Hpfs.bootSector + BS_TOTAL_SECTS32) < sb.ulSectsOnVol || sb.Signature1 != SUPER_SIG1 ||
        sb.Signature2 != SUPER_SIG2)
        return RC_HPFS_SUPERBLOCK;
    if (sb.Version != 2 || sb.FuncVersion < 2 || sb.FuncVersion > 4) return RC_HPFS_VERSION;
    const int expected = sb.FuncVersion == 4 ? 4 : (sb.ulSectsOnVol > FUNC_VERSION_LIMIT ? 3 : 2);
    if (sb.FuncVersion != expected)
        kvTrace("OS/2 quirk: FuncVersion is %d, should be %d for partition with %lu sects!\n", sb.FuncVersion, expected,
                (unsigned long)sb.ulSectsOnVol);

    // The bitmap list and the bitmaps it names (read and bounded by the open).
    const uint32_t listSects = BitmapListSectors(sb.ulSectsOnVol);
    RC rc = TestUsed(sb.lsnBitmapList, listSects, RC_HPFS_SYSTEM_SECTOR_FREE);
    if (rc != RC_OK) return rc;
    c.system += listSects;
    for (uint32_t b = 0; b < g_Hpfs.bandCount; b++) {
        const uint32_t lsn = g_Hpfs.bitmapLsns[b];
        if (lsn == 0) return RC_HPFS_SYSTEM_SECTOR_FREE;
        rc = TestUsed(lsn, BAND_BITMAP_SECTORS, RC_HPFS_SYSTEM_SECTOR_FREE);
        if (rc != RC_OK) return rc;
        c.system += BAND_BITMAP_SECTORS;
    }

    rc = TestUsed(sb.lsnRootFnode, 1, RC_HPFS_SYSTEM_SECTOR_FREE);
    if (rc != RC_OK) return rc;
    HPFS_FNODE root;
    rc = w.Read(sb.lsnRootFnode, &root, 1, RC_HPFS_DIR_READ);
    if (rc != RC_OK) return rc;
    if (root.lsnParent != sb.lsnRootFnode) return RC_HPFS_ROOT_FNODE;

    // The bad-block list: at most as many blocks as its count needs.
    uint32_t lsn = sb.lsnBadBlockList;
    uint32_t left = sb.BadSectors;
    uint32_t block[DIRBLK_BYTES / 4];
    for (uint32_t blocks = 0;; blocks++) {
        rc = w.Meet(lsn, RC_HPFS_BAD_SECTOR_LIST);
        if (rc == RC_OK) rc = TestUsed(lsn, 4, RC_HPFS_SYSTEM_SECTOR_FREE);
        if (rc == RC_OK) rc = w.Read(lsn, block, 4, RC_HPFS_SYSTEM_READ);
        if (rc != RC_OK) return rc;
        c.system += 4;
        const uint32_t here = left < BADBLOCK_ENTRIES ? left : BADBLOCK_ENTRIES;
        for (uint32_t i = 1; i <= here; i++) {
            rc = TestUsed(block[i], 1, RC_HPFS_SYSTEM_SECTOR_FREE);
            if (rc != RC_OK) return rc;
            c.bad++;
        }
        left -= here;
        if (left == 0) break;
        lsn = block[0];
        if (lsn == 0 || blocks + 1 > sb.BadSectors / BADBLOCK_ENTRIES) return RC_HPFS_BAD_SECTOR_LIST;
    }

    // The directory band and its bitmap (their shape checked by the open).
    rc = TestUsed(sb.DirBandFirst, sb.DirBandSects, RC_HPFS_SYSTEM_SECTOR_FREE);
    if (rc == RC_OK) rc = TestUsed(sb.lsnDirBandBitmap, 4, RC_HPFS_SYSTEM_SECTOR_FREE);
    if (rc != RC_OK) return rc;
    c.system += sb.DirBandSects + 4;
    c.bandUsed = sb.DirBandSects - DIRBLK_SECTORS * DirBandFreeSlots();

    rc = TestUsed(sb.lsnReservedTable, RESERVED_TABLE_SECTORS, RC_HPFS_SYSTEM_SECTOR_FREE);
    if (rc != RC_OK) return rc;
    c.system += RESERVED_TABLE_SECTORS;
    return RC_OK;
}

RC CodePageTest(WALK& w) {
    const HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    HPFS_COUNTERS& c = g_Hpfs.counters;
    uint32_t seen[MAX_CP_DATA];
    uint32_t seenCount = 0, entries = 0, dirs = 0;
    CODEPAGE_DIR dir;
    uint32_t data[HPFS_SECTOR / 4];
    for (uint32_t lsn = sp.lsnCodePageDir; lsn != 0; lsn = dir.lsnNext) {
        // Every directory sector holds at least one code page.
        if (++dirs > sp.CodePages) return RC_HPFS_CODE_PAGE;
        RC rc = w.Read(lsn, &dir, 1, RC_HPFS_SYSTEM_READ);
        if (rc != RC_OK) return rc;
        if (dir.Signature != CPDIR_SIG || TestUsed(lsn, 1, RC_HPFS_CODE_PAGE) != RC_OK ||
            dir.Count > CODEPAGE_DIR_MAX)
            return RC_HPFS_CODE_PAGE;
        c.system++;
        entries += dir.Count;
        for (uint32_t i = 0; i < dir.Count; i++) {
            const uint32_t d = dir.Entries[i].lsnData;
            bool known = false;
            for (uint32_t k = 0; k < seenCount && !known; k++) known = seen[k] == d;
            if (known) continue;
            if (seenCount < MAX_CP_DATA) seen[seenCount++] = d;
            rc = TestUsed(d, 1, RC_HPFS_CODE_PAGE);
            if (rc == RC_OK) rc = w.Read(d, data, 1, RC_HPFS_SYSTEM_READ);
            if (rc != RC_OK) return rc;
            if (data[0] != CPDATA_SIG) return RC_HPFS_CODE_PAGE;
            c.system++;
        }
    }
    return entries == sp.CodePages ? RC_OK : RC_HPFS_CODE_PAGE;
}

RC SpareBlockTest(WALK& w) {
    const HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    HPFS_COUNTERS& c = g_Hpfs.counters;
    if (sp.Signature1 != SPARE_SIG1 || sp.Signature2 != SPARE_SIG2) return RC_HPFS_SPAREBLOCK;
    if (sp.Flags & SPF_DIRTY) {
        kvTrace("\n  This volume has unwritten data which may make the partition appear to have\n");
        kvTrace("  errors when it is checked.  Please remember to shut down OS/2 before\n");
        kvTrace("  running this program again -- it will continue to check the disk now...\n");
    }
    if (sp.Flags & SPF_HOTFIXES) return RC_HPFS_HOTFIXES_ACTIVE;
    if (sp.Flags & SPF_CORRUPT) return RC_HPFS_MARKED_CORRUPT;
    if (sp.Flags & SPF_EXTRA_FLAGS) kvTrace("  Partition has EXTRA_FLAGS");
    const uint32_t n = sp.HotFixes;
    if (n > MAX_HOTFIXES) return Trace(RC_HPFS_TOO_MANY_HOTFIXES, "  Too many Hot-Fix Sectors");
    if (n != HotFixCount(sb.ulSectsOnVol)) return Trace(RC_HPFS_HOTFIX_COUNT, "  Wrong number of Hot-Fix Sectors");

    uint32_t list[DIRBLK_BYTES / 4];
    RC rc = TestUsed(sp.lsnHotFixList, 4, RC_HPFS_HOTFIX_FREE);
    if (rc == RC_OK) rc = w.Read(sp.lsnHotFixList, list, 4, RC_HPFS_SYSTEM_READ);
    if (rc != RC_OK) return rc;
    c.system += 4;
    for (uint32_t i = n; i < 2 * n; i++) {
        rc = TestUsed(list[i], 1, RC_HPFS_HOTFIX_FREE);
        if (rc != RC_OK) return rc;
        c.system++;
    }

    if (sp.SpareDirblks > SPARE_DIRBLK_MAX) return RC_HPFS_SPAREBLOCK;
    for (uint32_t i = 0; i < sp.SpareDirblks; i++) {
        rc = TestUsed(sp.lsnSpareDirblk[i], DIRBLK_SECTORS, RC_HPFS_SPARE_DIRBLK_FREE);
        if (rc != RC_OK) return rc;
        c.system += DIRBLK_SECTORS;
    }
    rc = CodePageTest(w);
    if (rc != RC_OK) return rc;

    uint32_t superSum = 0, spareSum = 0;
    (void)HpfsChecksum(&superSum, &g_Hpfs.superblock, HPFS_SECTOR);   // it cannot fail
    HPFS_SPAREBLOCK copy = sp;
    copy.SpareChecksum = 0;
    (void)HpfsChecksum(&spareSum, &copy, HPFS_SECTOR);   // it cannot fail
    if (sp.SuperChecksum != superSum)
        kvTrace("Checksum for Superblk is incorrect (%08lx, should be %08lx)\n", (unsigned long)sp.SuperChecksum,
                (unsigned long)superSum);
    if (sp.SpareChecksum != spareSum)
        kvTrace("Checksum for Spareblk is incorrect (%08lx, should be %08lx)\n", (unsigned long)sp.SpareChecksum,
                (unsigned long)spareSum);
    return RC_OK;
}

uint64_t Identified(const HPFS_COUNTERS& c) {
    return uint64_t(c.dirblk) + c.dirs + c.system + c.reserve + c.ea + c.eaAlsec + c.data + c.files + c.alsec +
           c.bad + c.free - c.bandUsed;
}

RC Walk(PARTITION_INFO* pi, uint32_t trace, PROGRESS_NODE* node) {
    if (node) node->SetRange(0, 20);
    RC rc = HpfsOpen(pi);
    if (rc != RC_OK) return rc;
    WALK w;
    w.trace = trace;
    w.node = node;
    rc = kvLogOpen(pi, &w.slot);
    if (rc != RC_OK) return rc;
    if (node) node->SetRange(20, 100);
    HPFS_COUNTERS& c = g_Hpfs.counters;
    c = HPFS_COUNTERS{};
    c.total = g_Hpfs.superblock.ulSectsOnVol;
    g_Hpfs.expectedEntries = pi->EntryCount;
    g_Hpfs.countdown5 = 5;
    g_Hpfs.countdown150 = 150;
    if (pi->Letter >= 'A' && pi->Letter <= 'Z') {
        g_Hpfs.drive[0] = char(pi->Letter);
        g_Hpfs.drive[1] = ':';
        g_Hpfs.drive[2] = 0;
    } else {
        std::strcpy(g_Hpfs.drive, "(no drive:)");
    }
    rc = w.met.Create(c.total) == RC_OK ? BootSectorTest() : RC_NO_MEMORY;
    if (rc == RC_OK) rc = SuperblockTest(w);
    if (rc == RC_OK) rc = SpareBlockTest(w);
    if (rc == RC_OK) {
        c.reserve = HpfsReserve(c.total);
        const uint32_t f = CountFreeSectors(0, c.total);
        if (f > c.reserve) {
            c.free = f - c.reserve;
        } else {
            c.free = 0;
            c.reserve = f;
        }
    }
    if (rc == RC_OK) rc = DirCacheLoad(w.slot, 1);
    if (rc == RC_OK) rc = WalkTree(w);
    (void)DirCacheLoad(w.slot, 0);   // a cache not loaded is read from the disk
    if (rc == RC_OK) {
        g_Identified = Identified(c);
        kvTrace("ulTotalSects: %lu, ulIdentifiedSects: %llu\n", (unsigned long)c.total,
                (unsigned long long)g_Identified);
        if (g_Identified < c.total) rc = RC_HPFS_SECTORS_UNACCOUNTED;
        else if (g_Identified > c.total) rc = RC_HPFS_SECTORS_OVERCOUNTED;
    }
    CloseSlot(w.slot);
    return rc;
}

uint32_t Bytes(uint32_t sectors) {
    if (sectors > BYTES_LIMIT) return 0;
    const uint64_t b = uint64_t(sectors) * HPFS_SECTOR;
    return b > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(b);
}

uint32_t Saturate(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

void FillStatistics(CHECK_STATISTICS* stats) {
    const HPFS_COUNTERS& c = g_Hpfs.counters;
    uint32_t* w = stats->Words;
    std::memset(w + 1, 0, 22 * sizeof *w);
    const uint64_t dataBytes = uint64_t(c.data) * HPFS_SECTOR;
    const uint32_t fnodes = c.files + c.dirs;
    const uint64_t overhead64 = uint64_t(c.system) + c.alsec + c.ea + c.eaAlsec + c.reserve;
    const uint32_t overhead = Saturate(overhead64 > c.bandUsed ? overhead64 - c.bandUsed : 0);
    const uint32_t used = Saturate(uint64_t(overhead) + c.data + c.dirblk + fnodes);
    w[1] = Saturate(c.fileBytes);
    w[2] = Saturate(dataBytes > c.fileBytes ? dataBytes - c.fileBytes : 0);
    w[3] = Bytes(c.dirblk);
    w[4] = Bytes(fnodes);
    w[5] = Bytes(overhead);
    w[6] = Bytes(used);
    w[7] = Bytes(c.free);
    w[8] = Bytes(c.bad);
    w[9] = Bytes(c.total);
    w[10] = c.data;
    w[11] = c.dirblk;
    w[12] = fnodes;
    w[13] = overhead;
    w[14] = used;
    w[15] = c.free;
    w[16] = c.bad;
    w[17] = c.total;
    w[18] = c.files;
    w[19] = c.dirs;
    w[20] = Saturate(uint64_t(c.ea) * HPFS_SECTOR);
    w[21] = fnodes;
    w[22] = c.ea;
}

}  // namespace

uint32_t HpfsReserve(uint32_t sectsOnVol) {
    const uint32_t r = sectsOnVol / 50;
    return r < 4096 ? r : 4096;
}

uint32_t HpfsEntryEstimate() {
    if (g_Hpfs.dirBandBitmap == nullptr || !DirBandValid(g_Hpfs.superblock)) return 0;
    const uint32_t slots = g_Hpfs.superblock.DirBandSects / DIRBLK_SECTORS;
    return (slots - DirBandFreeSlots() + 1) * 22;
}

RC HpfsWalkVolume(PARTITION_INFO* pi, uint32_t traceFlags) {
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node) node->SetMessage(MSG_CHECKING);
    g_Identified = 0;
    RC rc = Walk(pi, traceFlags, node);
    if (rc == RC_OK && node) rc = node->Finish();
    delete node;
    if (rc == RC_OK) {
        pi->Flags &= uint8_t(~PI_UNREADABLE);
        const uint32_t entries = g_Hpfs.counters.files + g_Hpfs.counters.dirs;
        if (entries != 0) pi->EntryCount = entries;
    } else if (rc != RC_CANCELLED) {
        pi->Flags |= PI_UNREADABLE;
    }
    return rc;
}

RC HpfsCheckDisk(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    RC rc = HpfsWalkVolume(pi, 0);
    if (stats != nullptr) FillStatistics(stats);
    return rc;
}

uint64_t HpfsIdentifiedSectors() { return g_Identified; }
