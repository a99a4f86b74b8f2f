// GetGeometryLimits: for each cluster size, the partition sizes the
// cluster-size change can really make from a volume's present contents.
//
// Every size offered is checked with the layout routine itself, for each
// alignment point and root-directory size the change may use. The conditions
// that bound a row from below (enough clusters for the data, enough for the
// kind) and from above (still FAT12/16, the system area within the room the
// relocation can free, a FAT32 FAT that memory holds) each change only once
// as the size grows, so a search finds each end exactly and every size
// between them is valid.
#include <algorithm>
#include <new>

#include "engine/core/grid.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "fat/fatgeometry.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t SIZES = LIMITS_CLUSTER_SIZES;
constexpr uint32_t MEMORY_FLOOR = 0x1000000;
constexpr uint32_t LARGE_ESTIMATE = 0x87FFFF;
constexpr uint32_t FAT32_FAT_CAP = 0x4000;      // sectors
constexpr uint32_t FAT_STEP = 1024;             // sectors
constexpr uint32_t FOURTH_BLOCK_FLOOR = 0x200000;
constexpr uint32_t FIRST_FAT32_INDEX = 3;       // FAT32 from 8 sectors per cluster
constexpr uint32_t VISITED = 0xFFFFFFFFu;
constexpr uint64_t NO_ROOM_LIMIT = ~0ull;
constexpr char EA_FILE[] = "EA DATA. SF";

// The most FAT32 FAT sectors a later cluster-size change can hold: it keeps
// three FAT-sized buffers and a fourth block at once.
uint32_t MaxFat32FatSectors() {
    uint32_t estimate = kvQueryCoreAvail();
    kvTrace("GetGeometryLimits: avail = %ld\n", long(estimate));
    estimate = std::max(estimate, MEMORY_FLOOR);
    const uint32_t third = estimate / 3;
    uint32_t m = third > LARGE_ESTIMATE ? FAT32_FAT_CAP : third / 524288 * FAT_STEP;
    while (m > FAT_STEP) {
        void* blocks[4] = {};
        const uint32_t sizes[4] = {m * 512, m * 512, m * 512, std::max(m * 256, FOURTH_BLOCK_FLOOR)};
        bool ok = true;
        for (int k = 0; k < 4 && ok; k++) ok = kvGetMemory(sizes[k], &blocks[k]) == RC_OK && blocks[k] != nullptr;
        for (void*& b : blocks)
            if (b != nullptr) kvFreeMemoryT(&b);
        if (ok) break;
        m -= FAT_STEP;
    }
    kvTrace("GetGeometryLimits: Max FAT32 FAT sects = %ld\n", long(m));
    return m;
}

// Clusters every chain needs at each cluster size; a bad cluster is a chain
// of one. The predecessor table marks each visited cluster, so a chain that
// runs into another (or into itself) fails with 2002 at once.
RC CountChains(FAT_TABLE* t, uint64_t need[SIZES]) {
    const uint32_t h = t->SectsPerCluster;
    for (uint32_t c = 2; c <= t->MaxCluster() && c < t->EntryCount; c++) {
        if (t->Get(c) == FAT_FREE || t->Prev[c] != 0) continue;
        t->Prev[c] = VISITED;
        uint64_t g = 1;
        if (t->Get(c) != FAT_BAD) {
            uint32_t cur = c, steps = 0;
            for (;;) {
                const CHAIN_STEP s = t->Step(&cur, &steps);
                if (s == STEP_END || s == STEP_BAD) break;
                if (s != STEP_LINK || t->Prev[cur] == VISITED) return RC_FAT_INVALID_ENTRIES;
                t->Prev[cur] = VISITED;
                g++;
            }
        }
        for (uint32_t j = 0; j < SIZES; j++) {
            const uint64_t size = 1ull << j;
            need[j] += h < size ? (g * h + size - 1) / size : g * h / size;
        }
    }
    return RC_OK;
}

// Extra clusters "EA DATA. SF" needs at each size.
RC CountEaGrowth(FAT_VOLUME* v, uint64_t ea[SIZES]) {
    FAT_FILE* f = nullptr;
    RC rc = v->OpenFile(EA_FILE, &f, 0);
    if (rc == RC_FILE_NOT_FOUND) return RC_OK;
    if (rc != RC_OK) return rc;
    const uint64_t bytes = v->Table->ClusterBytes();
    const uint64_t m = (uint64_t(f->Size()) + bytes - 1) / bytes;
    delete f;
    const uint32_t h = v->Table->SectsPerCluster;
    for (uint32_t j = 0; j < SIZES; j++) {
        const uint32_t size = 1u << j;
        if (size > h) ea[j] += m * (size / h);
        else if (size < h) ea[j] += m * (h / size);
    }
    return RC_OK;
}

// One row (a kind and a cluster size) and what bounds it.
struct ROW {
    bool fat32;
    uint32_t bps, numFats, spc;
    uint32_t minReserved;
    uint64_t need;              // clusters the contents take
    uint64_t room;              // sectors the new system area may cover
    uint32_t fatCap;            // FAT32: most sectors of one FAT
    uint32_t rootSects;         // present fixed root, moved into clusters on FAT32
    uint32_t firstData;         // present first data sector
    uint32_t roots[2];
    uint32_t rootCount;
    uint32_t aligns[1u << (SIZES - 1)];
    uint32_t alignCount;
};

template <typename F>
bool ForAll(const ROW& r, uint32_t total, F test) {
    for (uint32_t i = 0; i < r.rootCount; i++) {
        for (uint32_t k = 0; k < r.alignCount; k++) {
            FAT_GEOMETRY g;
            FitGeometry(r.minReserved, r.bps, total, r.spc, r.aligns[k], r.numFats, r.roots[i], &g);
            if (!test(g)) return false;
        }
    }
    return true;
}

// Large enough: the contents fit and the kind has its clusters.
bool LowerHolds(const ROW& r, uint32_t total) {
    if (uint64_t(total) < r.firstData + r.need * r.spc) return false;
    return ForAll(r, total, [&](const FAT_GEOMETRY& g) {
        if (!r.fat32) return g.Kind == FAT_KIND_32 || g.ClusterCount >= std::max<uint64_t>(r.need, FAT12_MIN_CLUSTERS);
        return g.Kind == FAT_KIND_32 && g.ClusterCount >= std::max<uint64_t>(r.need, FAT32_MIN_CLUSTERS);
    });
}

// Small enough: the kind stays, the system area fits its room, the FAT fits
// memory.
bool UpperHolds(const ROW& r, uint32_t total) {
    return ForAll(r, total, [&](const FAT_GEOMETRY& g) {
        if (!r.fat32) return g.Kind != FAT_KIND_32 && g.FirstDataSector <= r.room;
        if (g.Kind != FAT_KIND_32) return true;
        return g.ClusterCount <= FAT32_MAX_CLUSTERS && g.SectsPerFat <= r.fatCap &&
               uint64_t(g.FirstDataSector) + r.rootSects <= r.room;
    });
}

// The row's smallest and largest size up to cap, on the cylinder grid; both
// 0 when there is none.
void FindRow(const ROW& r, const PARTITION_INFO* pi, uint32_t cap, uint32_t* minimum, uint32_t* maximum) {
    *minimum = *maximum = 0;
    if (cap == 0 || !LowerHolds(r, cap) || !UpperHolds(r, 1)) return;
    uint32_t lo = 1, hi = cap;
    while (lo < hi) {   // the first size that is large enough
        const uint32_t mid = lo + (hi - lo) / 2;
        if (LowerHolds(r, mid)) hi = mid;
        else lo = mid + 1;
    }
    const uint32_t low = lo;
    lo = 1, hi = cap;
    while (lo < hi) {   // the last size that is small enough
        const uint32_t mid = lo + (hi - lo + 1) / 2;
        if (UpperHolds(r, mid)) lo = mid;
        else hi = mid - 1;
    }
    const uint32_t high = lo;
    if (low > high) return;
    // Inward onto the cylinder grid.
    uint64_t a = low, b = high;
    if (pi->SectsPerCyl != 0) {
        a = RoundToGrid(pi->ToNextCyl, pi->SectsPerCyl, low, GRID_UP);
        b = RoundToGrid(pi->ToNextCyl, pi->SectsPerCyl, high, GRID_DOWN);
    }
    if (a > b || a < low || b > high) return;
    if (!LowerHolds(r, uint32_t(a)) || !UpperHolds(r, uint32_t(b))) return;
    *minimum = uint32_t(a);
    *maximum = uint32_t(b);
}

// The largest size the partition may take: its room, the disk and the
// 1024-cylinder limit, measured from its start.
uint32_t SizeCap(const PARTITION_INFO* pi) {
    const DISK_INFO* d = pi->Disk;
    uint64_t cap = pi->Room != 0 ? pi->Room : 0xFFFFFFFFull;
    if (d != nullptr) {
        if (d->TotalSects != 0) cap = std::min<uint64_t>(cap, d->TotalSects > pi->StartSect ? d->TotalSects - pi->StartSect : 0);
        cap = std::min<uint64_t>(cap, d->LimitSects > pi->StartSect ? d->LimitSects - pi->StartSect : 0);
    }
    return uint32_t(std::min<uint64_t>(cap, 0xFFFFFFFFu));
}

struct TABLES {
    uint32_t f16Min[SIZES], f16Max[SIZES], f32Min[SIZES], f32Max[SIZES];
    uint64_t slack[SIZES], inUse[SIZES];
};

RC WasteTables(FAT_VOLUME* v, TABLES* out) {
    kvTrace("GetGeometryLimits: Starting waste calculation\r\n");
    RC rc = RC_OK;
    if (v->DirTable == nullptr) {
        kvTrace("GetGeometryLimits: Building directory table\r\n");
        rc = v->BuildDirectoryTable();
        if (rc != RC_OK) return rc;
        kvTrace("GetGeometryLimits: Done building directory table\r\n");
    }
    const DIR_TABLE* dt = v->DirTable;
    const uint64_t bps = v->Table->BytesPerSector;
    for (uint32_t i = 0; i < dt->Count; i++) {
        const DIR_TABLE_ROW& row = dt->Rows[i];
        if (i > 0 && row.Key == 0) {
            kvTrace("Unexpected empty dir table entry\r\n");
            continue;
        }
        for (uint32_t j = 0; j < SIZES; j++) {
            const uint64_t cluster = bps << j;
            out->inUse[j] += cluster;
            for (uint32_t k = 0; k < row.Children; k++) {
                const uint64_t size = row.Sizes[k];
                if (size == 0) continue;
                out->inUse[j] += size;
                out->slack[j] += (size + cluster - 1) / cluster * cluster - size;
            }
        }
    }
    kvTrace("GetGeometryLimits: Waste calculations done\r\n");
    return RC_OK;
}

RC Analyze(FAT_VOLUME* v, uint32_t fatCap, uint32_t flags, TABLES* out) {
    FAT_TABLE* t = v->Table;
    uint64_t need[SIZES] = {}, ea[SIZES] = {};
    RC rc = CountChains(t, need);
    if (rc == RC_OK) rc = CountEaGrowth(v, ea);
    if (rc != RC_OK) return rc;

    kvTrace("GetGeometryLimits: Analyzing cluster chains\r\n");
    const PARTITION_INFO* pi = v->Partition;
    const uint32_t h = t->SectsPerCluster, firstData = t->FirstDataSector();
    const uint32_t cap = SizeCap(pi);
    uint32_t used = 0;
    rc = v->CountRootEntries(&used);
    if (rc != RC_OK) return rc;
    const uint32_t rootMin = FatMinRootEntries(used, t->BytesPerSector);
    const uint32_t rootMax = FatMaxRootEntries(used, t->BytesPerSector);
    const uint32_t available = t->ClusterCount - std::min(t->ClusterCount, t->CountBadClusters());

    for (uint32_t j = 0; j < SIZES; j++) {
        const uint32_t c = 1u << j;
        // The room a relocation can free for the new system area.
        uint64_t room;
        if (c > h) {
            const uint64_t groups = available / (c / h);
            if (groups < need[j]) break;
            room = uint64_t(c) * (groups - need[j]) + firstData;
        } else {
            room = uint64_t(t->CountFreeClusters()) * h + firstData;
        }
        ROW r{};
        r.bps = t->BytesPerSector;
        r.numFats = t->NumFats;
        r.spc = c;
        r.firstData = firstData;
        r.room = v->EaFileAbsent ? NO_ROOM_LIMIT : room;
        r.alignCount = c > h ? c / h : 1;
        for (uint32_t k = 0; k < r.alignCount; k++) r.aligns[k] = firstData + h * k;

        if (need[j] <= FAT16_MAX_CLUSTERS) {
            r.fat32 = false;
            r.minReserved = 1;
            r.need = need[j] + ea[j];
            r.roots[0] = rootMin;
            r.roots[1] = rootMax;
            r.rootCount = 2;
            FindRow(r, pi, cap, &out->f16Min[j], &out->f16Max[j]);
        }
        if (j >= FIRST_FAT32_INDEX) {
            r.fat32 = true;
            r.minReserved = t->Kind == FAT_KIND_32 ? 1 : std::max(t->ReservedSects, FAT32_RESERVED_SECTS);
            r.need = need[j];
            r.fatCap = v->EaFileAbsent ? std::min(fatCap, FAT32_FAT_CAP) : fatCap;
            r.rootSects = t->RootDirSectors();
            // No root directory is asked for, or the one in use.
            r.roots[0] = FAT_MIN_ROOT_ENTRIES;
            r.roots[1] = std::max(used, FAT_MIN_ROOT_ENTRIES);
            r.rootCount = r.roots[1] != r.roots[0] ? 2 : 1;
            FindRow(r, pi, cap, &out->f32Min[j], &out->f32Max[j]);
        }
    }
    if (flags & LIMITS_WASTE) rc = WasteTables(v, out);
    return rc;
}

}  // namespace

RC GetGeometryLimits(FAT_VOLUME* v, FAT_LIMITS* limits, uint32_t flags) {
    if (v == nullptr || limits == nullptr) return RC_BAD_ARGUMENT;
    kvTrace("GetGeometryLimits: Starting\r\n");
    (void)v->Close();   // releases memory only
    const uint32_t fatCap = MaxFat32FatSectors();
    RC rc = v->Open();
    if (rc == RC_OK) rc = FatLayoutChangeable(v->Table);
    if (rc == RC_OK) rc = v->Table->BuildPrevLinks();
    TABLES* tables = nullptr;
    if (rc == RC_OK) {
        tables = new (std::nothrow) TABLES{};
        if (tables == nullptr) rc = RC_NO_MEMORY;
    }
    if (rc == RC_OK) rc = Analyze(v, fatCap, flags, tables);
    if (v->Table != nullptr) v->Table->FreePrevLinks();
    uint32_t used = 0;
    if (rc == RC_OK) rc = v->CountRootEntries(&used);
    if (rc == RC_OK) {
        const FAT_TABLE* t = v->Table;
        limits->Init(tables->f16Min, tables->f16Max, tables->f32Min, tables->f32Max, tables->slack, tables->inUse,
                     t->TotalSects, t->SectsPerCluster, t->BytesPerSector, used, t->RootEntries,
                     t->FirstDataSector(), t->ReservedSects, v->Partition);
        kvTrace("GetGeometryLimits: Done\r\n");
    }
    delete tables;
    return rc;
}
