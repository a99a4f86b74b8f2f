// The FAT side of a conversion: the band bitmaps from the FAT, the estimate
// of the room the HPFS structures take, the clusters emptied to make it,
// the bad clusters as the bad-block list, and the FAT area and every
// unconsumed chain set free once the files are converted.
#include <cstring>

#include "fat/fatvolume.h"
#include "hpfs/allocator.h"
#include "hpfs/convertstate.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/sectorcache.h"
#include "hpfs/writers.h"

namespace {

constexpr uint8_t LIST_FLAGS = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS;   // 0x1C

bool Free(uint16_t v) { return v == 0 || v == 1; }

uint32_t ClusterEnd(const CONVERSION& c, uint32_t cluster) { return ClusterSector(c, cluster) + c.spc; }

// Frees the part of a range below the volume's end.
void SetFreeBelowEnd(const CONVERSION& c, uint32_t first, uint32_t count) {
    if (first >= c.s) return;
    if (count > c.s - first) count = c.s - first;
    BitmapSetFree(c.slot, first, count);
}

// The longest run of free clusters that lie below the volume's end.
uint32_t LongestFreeRun(const CONVERSION& c) {
    const FAT_INFO& f = *c.fat;
    uint32_t best = 0, run = 0;
    for (uint32_t cl = 2; cl <= f.HighestCluster && ClusterEnd(c, cl) <= c.s; cl++) {
        run = Free(f.Fat[cl]) ? run + 1 : 0;
        if (run > best) best = run;
    }
    return best;
}

}  // namespace

void BitmapFromFat(CONVERSION& c) {
    const FAT_INFO& f = *c.fat;
    std::memset(g_Hpfs.bandBitmaps, 0xFF, uint64_t(g_Hpfs.bandCount) * BAND_BITMAP_BYTES);
    HpfsInitAllocator(c.s);
    BitmapSetUsed(0, SYSTEM_SECTORS);
    BitmapSetUsed(0, c.dataStart);
    for (uint32_t cl = 2; cl <= f.HighestCluster; cl++)
        if (!Free(f.Fat[cl])) BitmapSetUsed(ClusterSector(c, cl), c.spc);
    std::memset(g_Hpfs.bandDirty, 1, g_Hpfs.bandCount);
}

uint32_t EstimateSpace(const CONVERSION& c) {
    const PRECHECK_STATISTICS& st = c.stats;
    const uint32_t s = c.s;
    const uint32_t bands = BandCount(s);
    uint64_t need = 34;
    const uint64_t bad = uint64_t(st.BadClusters) * c.spc;
    const uint64_t blocks = (bad + BADBLOCK_ENTRIES - 1) / BADBLOCK_ENTRIES;
    if (blocks > 1) need += 4 * blocks - 4;
    const uint32_t band = DirBandSize(s);
    need += band;
    if (st.Dirs > band / 4) need += 4ull * st.Dirs - band;
    need += 4ull * bands;
    const uint32_t listBlocks = (bands + 127) / 128;
    if (listBlocks > 4) need += listBlocks - 4;
    if (s > FUNC_VERSION_LIMIT) need += 4ull * ((s - 0x7FC001) / BAND_SECTORS);
    need += s / 400 < MAX_HOTFIXES ? s / 400 : MAX_HOTFIXES;
    need += 80;
    need += uint64_t(st.Dirs) + st.Files + st.HiddenFiles;
    need += need / 32;
    return need > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(need);
}

RC MakeRoomForHpfs(CONVERSION& c) {
    FAT_INFO& f = *c.fat;
    // Clusters that start below sector 20 are emptied; a bad one there is a
    // bad system area.
    uint32_t low = 0;
    while (low + 2 <= f.HighestCluster && ClusterSector(c, low + 2) < SYSTEM_SECTORS) low++;
    for (uint32_t cl = 2; cl < low + 2; cl++)
        if (f.Fat[cl] == FAT_BAD_CLUSTER) return RC_HPFS_BAD_SYSTEM_AREA;
    RC rc = RC_OK;
    if (low > 0) rc = FatEvacuateClusters(c.pi, &f, 2, low + 1);
    if (rc != RC_OK) return rc;
    for (uint32_t cl = 2; cl < low + 2; cl++) f.Fat[cl] = 1;

    uint8_t kv[HPFS_SECTOR];
    if (ReadKvSector(c.slot, c.kvLsn, kv) != RC_OK) return RC_KV_SECTOR;
    const uint32_t last = f.HighestCluster;
    bool move = false;
    if (ClusterEnd(c, last) - 1 == c.kvLsn && f.Fat[last] != 0) {
        if (f.Fat[last] == FAT_BAD_CLUSTER) return RC_KV_SECTOR;
        move = true;
    }
    uint32_t cl = last;
    for (; cl >= 2 && ClusterEnd(c, cl) > c.s; cl--)
        if (!Free(f.Fat[cl]) && f.Fat[cl] != FAT_BAD_CLUSTER) move = true;
    if (!move && uint64_t(LongestFreeRun(c)) * c.spc >= c.need) return RC_OK;

    // Clusters from the top of the volume down, until they hold the room.
    uint64_t gathered = 0;
    for (; cl >= 2 && gathered < c.need; cl--)
        if (f.Fat[cl] != FAT_BAD_CLUSTER) gathered += c.spc;
    if (gathered < c.need) return RC_FAT_NO_SPACE;
    const uint32_t first = cl + 1 < low + 2 ? low + 2 : cl + 1;
    return FatEvacuateClusters(c.pi, &f, first, last, 2, low + 1);
}

RC BadBlocksFromFat(CONVERSION& c) {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const FAT_INFO& f = *c.fat;
    sb.BadSectors = 0;
    uint32_t lsn = 0;
    RC rc = HpfsAllocate(&lsn, 4, LIST_FLAGS);
    if (rc != RC_OK) return rc;
    sb.lsnBadBlockList = lsn;
    uint32_t block[BAND_BITMAP_BYTES / 4] = {};
    uint32_t next = 1;
    for (uint32_t cl = 2; cl <= f.HighestCluster; cl++) {
        if (f.Fat[cl] != FAT_BAD_CLUSTER) continue;
        for (uint32_t s = ClusterSector(c, cl); s < ClusterEnd(c, cl) && s < c.s; s++) {
            if (next > BADBLOCK_ENTRIES) {
                uint32_t fresh = 0;
                rc = HpfsAllocate(&fresh, 4, LIST_FLAGS);
                if (rc != RC_OK) return rc;
                block[0] = fresh;
                rc = SectorCacheWrite(lsn, block, 4);
                if (rc != RC_OK) return rc;
                std::memset(block, 0, sizeof block);
                lsn = fresh;
                next = 1;
            }
            block[next++] = s;
            sb.BadSectors++;
            BitmapSetUsed(s, 1);
        }
    }
    return SectorCacheWrite(lsn, block, 4);
}

void ReleaseFatArea(CONVERSION& c) {
    const FAT_INFO& f = *c.fat;
    SetFreeBelowEnd(c, 0, c.dataStart);
    BitmapSetUsed(0, SYSTEM_SECTORS);
    for (uint32_t cl = 2; cl <= f.HighestCluster; cl++) {
        const uint32_t v = f.Fat[cl];
        if (v > 1 && (v <= f.HighestCluster || v > FAT_BAD_CLUSTER)) SetFreeBelowEnd(c, ClusterSector(c, cl), c.spc);
    }
}
