// The FAT layout calculator: FAT sizes, data-start alignment, the layout of a
// new file system and its checks, and the table geometry made from it.
#include "fat/fatgeometry.h"

#include <algorithm>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "fat/fattable.h"

namespace {

constexpr uint32_t DIRENT_BYTES = 32;
constexpr uint32_t MIN_SECTOR_BYTES = 512;
constexpr uint32_t MAX_SECTOR_BYTES = 4096;
constexpr uint32_t MAX_SECTS_PER_CLUSTER = 128;
constexpr uint32_t MAX_CLUSTER_BYTES = 65536;
constexpr uint32_t MAX_BPB_WORD = 0xFFFF;
constexpr uint64_t NO_FIT = ~0ull;

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What one layout is computed from.
struct FIT_INPUT {
    uint32_t reserved;          // the minimum, raised for the kind
    uint32_t bps;
    uint64_t total;
    uint32_t spc;
    uint32_t align;
    uint32_t numFats;
    uint32_t rootSects;         // FAT12/16: the root asked for
    bool fat32;
};

uint8_t KindOf(const FIT_INPUT& in, uint64_t clusters) {
    if (in.fat32) return FAT_KIND_32;
    return FatKindOfClusters(uint32_t(std::min<uint64_t>(clusters, 0xFFFFFFFFu)));
}

// The first data sector for n clusters: reserved area, FATs, root, moved up
// onto the alignment grid; NO_FIT beyond 32 bits.
uint64_t DataStart(const FIT_INPUT& in, uint64_t n) {
    if (n > 0xFFFFFFFFu) return NO_FIT;
    const uint64_t fat = FatSectorsOfKind(KindOf(in, n), uint32_t(n), in.bps);
    uint64_t s = in.reserved + uint64_t(in.numFats) * fat + in.rootSects;
    if (s > 0xFFFFFFFFu) return NO_FIT;
    if (in.align != 0) s += AlignDataStart(in.align, uint32_t(s), in.spc);
    return s;
}

// Sectors that n clusters take with everything before them. Rises strictly
// with n: the FAT entries only widen as the count grows.
uint64_t Need(const FIT_INPUT& in, uint64_t n) {
    const uint64_t s = DataStart(in, n);
    return s == NO_FIT ? NO_FIT : s + n * in.spc;
}

// The most clusters, up to cap, whose layout fits the total; 0 when not even
// the system area fits.
uint64_t MostClusters(const FIT_INPUT& in, uint64_t cap) {
    uint64_t lo = 0, hi = std::min<uint64_t>(cap, in.total / in.spc);
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        if (Need(in, mid) <= in.total) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

RC FatLayoutChangeable(const FAT_TABLE* t) {
    if (t == nullptr) return RC_FAT_NOT_LOADED;
    if (t->BytesPerSector == SECTOR_SIZE) return RC_OK;
    kvTrace("FatLayoutChangeable: %u bytes per sector, the layout stays\n", unsigned(t->BytesPerSector));
    return RC_FS_NOT_SUPPORTED;
}

uint32_t FatSectorsOfKind(uint8_t kind, uint32_t clusters, uint32_t bytesPerSector) {
    const uint64_t n = clusters, b = bytesPerSector;
    if (b == 0) return 0;
    uint64_t sectors;
    if (kind == FAT_KIND_12) sectors = (n + (n + 4) / 2 + b + 2) / b;
    else if (kind == FAT_KIND_16) sectors = (2 * n + b + 3) / b;
    else sectors = (4 * n + b + 7) / b + 1;
    return uint32_t(std::min<uint64_t>(sectors, 0xFFFFFFFFu));
}

uint32_t FatSectorCount(uint32_t clusters, uint32_t bytesPerSector) {
    return FatSectorsOfKind(FatKindOfClusters(clusters), clusters, bytesPerSector);
}

uint32_t AlignDataStart(uint32_t a, uint32_t s, uint32_t c) {
    if (c == 0) return 0;
    if (a >= s) return (a - s) % c;
    const uint32_t r = (s - a) % c;
    return r == 0 ? 0 : c - r;
}

uint32_t FitGeometry(uint32_t minReserved, uint32_t bytesPerSector, uint32_t totalSects, uint32_t sectsPerCluster,
                     uint32_t alignPoint, uint32_t numFats, uint32_t rootEntries, FAT_GEOMETRY* out) {
    *out = FAT_GEOMETRY{};
    if (bytesPerSector == 0 || sectsPerCluster == 0 || numFats == 0 || totalSects == 0) return 0;
    const uint32_t c = sectsPerCluster;

    // FAT12/16 unless that layout would hold more clusters than it may.
    FIT_INPUT in{std::max(minReserved, 1u),
                 bytesPerSector,
                 totalSects,
                 c,
                 alignPoint,
                 numFats,
                 uint32_t((uint64_t(rootEntries) * DIRENT_BYTES + bytesPerSector - 1) / bytesPerSector),
                 false};
    uint64_t cap = FAT16_MAX_CLUSTERS;
    if (Need(in, uint64_t(FAT16_MAX_CLUSTERS) + 1) <= totalSects) {
        in.fat32 = true;
        in.reserved = std::max(minReserved, FAT32_RESERVED_SECTS);
        in.rootSects = 0;
        cap = ~0ull;
    }
    const uint64_t n = MostClusters(in, cap);
    const uint8_t kind = KindOf(in, n);
    const uint32_t fat = FatSectorsOfKind(kind, uint32_t(n), bytesPerSector);
    const uint64_t dataStart = DataStart(in, n);
    const uint64_t used = in.reserved + uint64_t(numFats) * fat + in.rootSects;

    // Sectors past the last cluster: fewer than a cluster stay at the end,
    // the rest moves in front of the data area, by whole clusters when the
    // data area is aligned.
    uint64_t gap = 0;
    if (dataStart != NO_FIT && dataStart + n * c <= totalSects) {
        const uint64_t left = totalSects - (dataStart + n * c);
        if (left >= c) gap = alignPoint != 0 ? left / c * c : left - c + 1;
    }
    const uint64_t spare = (dataStart == NO_FIT ? used : dataStart) + gap - used;

    uint64_t reserved = in.reserved, root = in.rootSects, fatSects = fat;
    if (in.fat32) {
        fatSects += spare / numFats;
        reserved += spare % numFats;
    } else {
        // The root takes spare sectors up to two clusters and its size limit.
        const uint64_t byBytes = FAT_MAX_ROOT_BYTES / bytesPerSector;
        const uint64_t byField = uint64_t(FAT_ROOT_ENTRY_LIMIT) * DIRENT_BYTES / bytesPerSector;
        const uint64_t limit = std::min(std::max(byBytes, root), byField);
        const uint64_t grow = std::min({spare, uint64_t(2) * c, limit > root ? limit - root : 0});
        root += grow;
        reserved += spare - grow;
    }
    const uint64_t first = reserved + uint64_t(numFats) * fatSects + root;
    auto clamp = [](uint64_t v) { return uint32_t(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    out->SectsPerFat = clamp(fatSects);
    out->RootSects = clamp(root);
    out->RootEntries = clamp(root * bytesPerSector / DIRENT_BYTES);
    out->FirstDataSector = clamp(first);
    out->DataSects = clamp(n * c);
    out->SectsPerCluster = c;
    out->ClusterCount = clamp(n);
    out->ReservedSects = clamp(reserved);
    out->TotalSects = clamp(reserved + root + n * c + uint64_t(numFats) * fatSects);
    out->Kind = kind;
    return clamp(uint64_t(numFats) * fatSects);
}

RC CheckFatGeometry(const FAT_GEOMETRY& g, uint32_t bytesPerSector, uint32_t rootEntriesAsked) {
    const uint32_t n = g.ClusterCount;
    if (g.Kind == FAT_KIND_32) {
        if (n < FAT32_MIN_CLUSTERS || n > FAT32_MAX_CLUSTERS) return RC_FAT_CLUSTER_COUNT;
    } else {
        if (n > FAT16_MAX_CLUSTERS) return RC_FAT_TOO_MANY_CLUSTERS;
        if (n < FAT12_MIN_CLUSTERS) return RC_FAT_CLUSTER_COUNT;
        if (rootEntriesAsked > FAT_ROOT_ENTRY_LIMIT || g.RootEntries > FAT_ROOT_ENTRY_LIMIT)
            return RC_FAT_ROOT_TOO_LARGE;
        // No FAT12/16 without its root directory, nor with a smaller one.
        if (g.RootEntries == 0 || g.RootEntries < rootEntriesAsked) return RC_FAT_BAD_GEOMETRY;
        if (g.SectsPerFat > MAX_BPB_WORD) return RC_FAT_BAD_GEOMETRY;
    }
    if (g.ReservedSects > MAX_BPB_WORD) return RC_FAT_BAD_GEOMETRY;
    if (FatKindOfClusters(n) != g.Kind && g.Kind != FAT_KIND_32) return RC_FAT_BAD_GEOMETRY;
    if (FatSectorsOfKind(g.Kind, n, bytesPerSector) > g.SectsPerFat) return RC_FAT_BAD_GEOMETRY;
    return RC_OK;
}

RC MakeFatGeometry(FAT_TABLE* t, uint32_t minReserved, uint32_t bytesPerSector, uint32_t totalSects,
                   uint32_t sectsPerCluster, uint32_t alignPoint, uint32_t numFats, uint32_t rootEntries) {
    if (t == nullptr || !PowerOfTwo(bytesPerSector) || bytesPerSector < MIN_SECTOR_BYTES ||
        bytesPerSector > MAX_SECTOR_BYTES || !PowerOfTwo(sectsPerCluster) || sectsPerCluster > MAX_SECTS_PER_CLUSTER ||
        numFats == 0 || numFats > 0xFF || totalSects == 0 || minReserved > MAX_BPB_WORD)
        return RC_BAD_ARGUMENT;
    if (bytesPerSector * sectsPerCluster > MAX_CLUSTER_BYTES) return RC_FAT_CLUSTER_TOO_BIG;
    rootEntries = std::max(rootEntries, FAT_MIN_ROOT_ENTRIES);

    FAT_GEOMETRY g;
    FitGeometry(minReserved, bytesPerSector, totalSects, sectsPerCluster, alignPoint, numFats, rootEntries, &g);
    RC rc = CheckFatGeometry(g, bytesPerSector, rootEntries);
    if (rc != RC_OK) {
        kvTrace("MakeFatGeometry: %lu sectors with %lu sectors per cluster give %lu clusters, rc = %lu\n",
                (unsigned long)totalSects, (unsigned long)sectsPerCluster, (unsigned long)g.ClusterCount,
                (unsigned long)rc);
        return rc;
    }
    t->BytesPerSector = uint16_t(bytesPerSector);
    t->SectsPerCluster = uint16_t(sectsPerCluster & 0xFF);
    t->Kind = g.Kind;
    t->NumFats = uint16_t(numFats);
    t->RootEntries = uint16_t(g.Kind == FAT_KIND_32 ? 0 : g.RootEntries);
    t->ReservedSects = g.ReservedSects;
    t->RootCluster = 0;
    t->TotalSects = totalSects;
    t->SectsPerFat = g.SectsPerFat;
    t->Mirrored = 1;
    t->ActiveFat = 0;
    t->Version = 0;
    t->ExtFlags = 0;
    t->FsInfoSector = 1;
    t->BackupBootSector = 6;
    // The count every reader computes from these numbers.
    t->ClusterCount = (totalSects - t->FirstDataSector()) / sectsPerCluster;
    return RC_OK;
}
