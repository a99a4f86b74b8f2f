// The FAT layout calculator: FAT sizes and kinds at the cluster counts where
// readers change their mind, the largest layout that fits, the root sizes,
// and the layouts mkfs.fat makes for the same sizes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/messages/msgcommon.h"
#include "engine/messages/messages.h"
#include "fat/fatgeometry.h"
#include "fat/fattable.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint32_t BPS = 512;

// Sectors a FAT12/16 layout of n clusters takes (reserved 1, two FATs, the
// root of `root` entries), as every reader adds them up.
uint64_t Fat16Sectors(uint32_t n, uint32_t c, uint32_t root = 512) {
    return 1 + 2ull * FatSectorsOfKind(FatKindOfClusters(n), n, BPS) + (root * 32 + BPS - 1) / BPS + uint64_t(n) * c;
}
uint64_t Fat32Sectors(uint32_t n, uint32_t c) { return 32 + 2ull * FatSectorsOfKind(FAT_KIND_32, n, BPS) + uint64_t(n) * c; }

int Bits(uint8_t kind) { return kind == FAT_KIND_12 ? 12 : kind == FAT_KIND_16 ? 16 : 32; }

TEST(FatSectorCount, EntryWidthFollowsTheClusterCountAsReadersDecide) {
    struct CASE {
        uint32_t clusters, bps, sectors;
        uint8_t kind;
    } cases[] = {
        {4084, 512, 12, FAT_KIND_12},  {4085, 512, 16, FAT_KIND_16},   {4086, 512, 16, FAT_KIND_16},
        {65524, 512, 256, FAT_KIND_16}, {65525, 512, 513, FAT_KIND_32}, {65526, 512, 513, FAT_KIND_32},
        {4084, 4096, 2, FAT_KIND_12},  {4085, 4096, 2, FAT_KIND_16},   {65525, 4096, 65, FAT_KIND_32},
        {0, 512, 1, FAT_KIND_12},      {0x200000, 512, 16386, FAT_KIND_32},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(FatKindOfClusters(c.clusters), c.kind) << c.clusters;
        EXPECT_EQ(FatSectorCount(c.clusters, c.bps), c.sectors) << c.clusters << " clusters, " << c.bps;
        // Every entry, the two reserved ones included, fits the FAT.
        const uint64_t bits = uint64_t(c.clusters + 2) * Bits(c.kind);
        EXPECT_GE(uint64_t(c.sectors) * c.bps * 8, bits) << c.clusters;
    }
}

TEST(AlignDataStart, MovesTheDataStartOntoTheGrid) {
    for (uint32_t s = 1; s < 200; s++) {
        for (uint32_t c : {1u, 8u, 64u}) {
            const uint32_t pad = AlignDataStart(63, s, c);
            EXPECT_LT(pad, c);
            EXPECT_EQ((int64_t(s) + pad - 63) % int64_t(c), 0) << s << " " << c;
        }
    }
    EXPECT_EQ(AlignDataStart(100, 100, 8), 0u);
    EXPECT_EQ(AlignDataStart(0, 545, 16), 15u);
}

// Every layout that may be written: the kind is the one its cluster count
// gives, the count is the one readers compute from the boot sector, the FAT
// addresses every cluster, the root holds what was asked, and no cluster
// more would have fitted.
void ExpectSoundLayout(uint32_t total, uint32_t c, uint32_t root, uint32_t align) {
    FAT_TABLE t;
    const RC rc = MakeFatGeometry(&t, 1, BPS, total, c, align, 2, root);
    FAT_GEOMETRY g;
    FitGeometry(1, BPS, total, c, align, 2, std::max(root, 512u), &g);
    const std::string where = std::to_string(total) + " sectors, " + std::to_string(c) + " per cluster, root " +
                              std::to_string(root) + ", align " + std::to_string(align);
    ASSERT_EQ(rc, CheckFatGeometry(g, BPS, std::max(root, 512u))) << where;
    if (rc != RC_OK) {
        EXPECT_NE(std::string(GetErrorText(rc)), "") << where << ": code " << rc << " has no text";
        return;
    }
    EXPECT_EQ(t.ClusterCount, g.ClusterCount) << where;
    EXPECT_EQ(t.ClusterCount, (total - t.FirstDataSector()) / c) << where;
    if (t.Kind == FAT_KIND_32) {
        EXPECT_GE(t.ClusterCount, FAT32_MIN_CLUSTERS) << where;
        EXPECT_EQ(t.RootEntries, 0) << where;
    } else {
        EXPECT_EQ(t.Kind, FatKindOfClusters(t.ClusterCount)) << where;
        EXPECT_GE(t.RootEntries, std::max(root, 512u)) << where;
        EXPECT_LE(t.RootEntries, std::max(std::max(root, 512u), FAT_MAX_ROOT_BYTES / 32)) << where;
        EXPECT_EQ(t.RootEntries % (BPS / 32), 0) << where;
    }
    EXPECT_GE(uint64_t(t.SectsPerFat) * BPS * 8, uint64_t(t.ClusterCount + 2) * Bits(t.Kind)) << where;
    if (align != 0) {
        EXPECT_EQ((int64_t(t.FirstDataSector()) - align) % c, 0) << where;
    }
    if (align == 0 && t.Kind != FAT_KIND_32) {
        const uint32_t r = (std::max(root, 512u) * 32 + BPS - 1) / BPS;
        EXPECT_GT(Fat16Sectors(t.ClusterCount + 1, c, r * BPS / 32), total) << where << ": one more cluster fits";
    }
}

// Windows of sizes around the cluster counts where the kind changes, for
// every cluster size and a few root sizes.
TEST(MakeFatGeometry, KindBoundaryWindowsGiveSoundLayouts) {
    for (uint32_t c = 1; c <= 128; c *= 2) {
        for (uint32_t root : {512u, 1024u, 100u}) {
            const uint32_t r = std::max(root, 512u);
            for (uint32_t n : {256u, 4084u, 4085u, 65278u, 65279u}) {
                const uint64_t at = Fat16Sectors(n, c, r);
                for (int64_t d = -2 * int64_t(c) - 3; d <= 2 * int64_t(c) + 3; d++) ExpectSoundLayout(uint32_t(at + d), c, root, 0);
            }
            for (uint32_t n : {65524u, 65525u, 65536u, 65537u, 0x200000u}) {
                const uint64_t at = Fat32Sectors(n, c);
                if (at > 0xFFFFFF00ull) continue;
                for (int64_t d = -2 * int64_t(c) - 3; d <= 2 * int64_t(c) + 3; d++) ExpectSoundLayout(uint32_t(at + d), c, root, 0);
            }
        }
        // The same windows with the data area aligned.
        for (uint32_t n : {4084u, 4085u, 65278u, 65537u}) {
            const uint64_t at = n > 65278 ? Fat32Sectors(n, c) : Fat16Sectors(n, c);
            for (int64_t d = -2 * int64_t(c); d <= 2 * int64_t(c); d++) ExpectSoundLayout(uint32_t(at + d), c, 512, 63);
        }
    }
}

TEST(MakeFatGeometry, ClusterCountsNeverShrinkAsTheSizeGrows) {
    for (uint32_t c : {1u, 4u, 16u}) {
        uint32_t last = 0;
        uint8_t lastKind = FAT_KIND_12;
        const uint32_t from = uint32_t(Fat16Sectors(4000, c)), to = uint32_t(Fat16Sectors(4200, c));
        for (uint32_t total = from; total < to; total++) {
            FAT_GEOMETRY g;
            FitGeometry(1, BPS, total, c, 0, 2, 512, &g);
            EXPECT_GE(g.ClusterCount, last) << total;
            EXPECT_GE(g.Kind, lastKind) << total;
            last = g.ClusterCount;
            lastKind = g.Kind;
        }
    }
}

TEST(MakeFatGeometry, RootSizes) {
    struct CASE {
        uint32_t total, c, asked, align;
        uint32_t entries;   // the root the layout gives
    } cases[] = {
        {200000, 4, 100, 0, 512},       // below 512: raised to 512
        {200000, 4, 512, 0, 512},
        {200000, 4, 1024, 0, 1024},
        {200000, 4, 1000, 0, 1008},     // whole sectors
        {2000000, 64, 2048, 0, 2048},   // more than 1536 asked: kept, not grown
    };
    for (const CASE& k : cases) {
        FAT_TABLE t;
        ASSERT_EQ(MakeFatGeometry(&t, 1, BPS, k.total, k.c, k.align, 2, k.asked), RC_OK) << k.asked;
        EXPECT_EQ(t.RootEntries, k.entries) << k.asked;
    }
    // Spare sectors in front of an aligned data area grow the root only up to
    // 1536 entries; the rest goes to the reserved area.
    for (uint32_t total = 1500000; total < 1500000 + 64; total++) {
        FAT_TABLE t;
        ASSERT_EQ(MakeFatGeometry(&t, 1, BPS, total, 64, 63, 2, 1520), RC_OK);
        EXPECT_GE(t.RootEntries, 1520);
        EXPECT_LE(t.RootEntries, 1536);
        EXPECT_EQ((t.FirstDataSector() - 63) % 64, 0u);
    }
}

TEST(MakeFatGeometry, RefusalsCarryCodesWithTexts) {
    struct CASE {
        uint32_t bps, total, c, fats, root;
        RC rc;
    } cases[] = {
        {1000, 100000, 4, 2, 512, RC_BAD_ARGUMENT},
        {512, 100000, 3, 2, 512, RC_BAD_ARGUMENT},
        {512, 100000, 4, 0, 512, RC_BAD_ARGUMENT},
        {4096, 10000000, 32, 2, 512, RC_FAT_CLUSTER_TOO_BIG},
        {512, 1000, 4, 2, 512, RC_FAT_CLUSTER_COUNT},              // too few clusters for FAT12
        {512, 1046528, 16, 2, 512, RC_FAT_CLUSTER_COUNT},          // too many for FAT16, too few for FAT32
        {512, 0x200001u * 8 + 40000, 8, 2, 512, RC_FAT_CLUSTER_COUNT},  // above 0x200000 clusters
        {512, 200000, 4, 2, 70000, RC_FAT_ROOT_TOO_LARGE},
    };
    for (const CASE& k : cases) {
        FAT_TABLE t;
        t.TotalSects = 12345;
        EXPECT_EQ(MakeFatGeometry(&t, 1, k.bps, k.total, k.c, 0, k.fats, k.root), k.rc) << k.total << " " << k.c;
        EXPECT_EQ(t.TotalSects, 12345u) << "a refused layout leaves the table alone";
        EXPECT_NE(std::string(GetErrorText(k.rc)), "") << k.rc;
    }
}

TEST(MakeFatGeometry, SizesAroundTheFat16Ceiling) {
    // 65,280 clusters' worth at 16 sectors: FAT16 fits below the ceiling.
    FAT_TABLE t;
    ASSERT_EQ(MakeFatGeometry(&t, 1, BPS, 1044480, 16, 0, 2, 512), RC_OK);
    EXPECT_EQ(t.Kind, FAT_KIND_16);
    EXPECT_EQ(t.ClusterCount, 65246u);
    EXPECT_EQ(t.SectsPerFat, 255u);
    // The largest FAT16 layout holds exactly the ceiling; one cluster more
    // would need FAT32, which needs 65,537 clusters.
    const uint32_t over = uint32_t(Fat16Sectors(FAT16_MAX_CLUSTERS + 1, 16));
    ASSERT_EQ(MakeFatGeometry(&t, 1, BPS, over - 1, 16, 0, 2, 512), RC_OK);
    EXPECT_EQ(t.ClusterCount, FAT16_MAX_CLUSTERS);
    EXPECT_EQ(MakeFatGeometry(&t, 1, BPS, over, 16, 0, 2, 512), RC_FAT_CLUSTER_COUNT);
    const uint32_t fat32 = uint32_t(Fat32Sectors(FAT32_MIN_CLUSTERS, 16));
    EXPECT_EQ(MakeFatGeometry(&t, 1, BPS, fat32 - 1, 16, 0, 2, 512), RC_FAT_CLUSTER_COUNT);
    ASSERT_EQ(MakeFatGeometry(&t, 1, BPS, fat32, 16, 0, 2, 512), RC_OK);
    EXPECT_EQ(t.Kind, FAT_KIND_32);
    EXPECT_EQ(t.ClusterCount, FAT32_MIN_CLUSTERS);
    EXPECT_EQ(t.ReservedSects, 32u);
    EXPECT_EQ(t.FsInfoSector, 1);
    EXPECT_EQ(t.BackupBootSector, 6);
}

// ---------------------------------------------------------------- mkfs.fat

struct MKFS {
    bool accepted = false;
    int bits = 0;
    uint32_t clusters = 0, fatSects = 0, rootEntries = 0, reserved = 0, clusterBytes = 0;
};

uint32_t Field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return 0;
    return uint32_t(std::stoul(m[1]));
}

// mkfs.fat with our format's choices (one reserved sector for FAT12/16,
// 32 for FAT32, two FATs, no alignment), read back with fsck.fat -n -v.
MKFS RunMkfs(const fixtures::TempDir& tmp, uint32_t total, uint32_t c, int bits, uint32_t root) {
    const std::string img = tmp.file("mkfs.img");
    fixtures::MakeSparseFile(img, uint64_t(total) * 512);
    std::string out;
    const std::string cmd = "mkfs.fat -a -f 2 -F " + std::to_string(bits) + " -s " + std::to_string(c) + " -R " +
                            (bits == 32 ? "32" : "1") + " -r " + std::to_string(root) + " -g 255/63 " +
                            fixtures::Quote(img) + " >/dev/null 2>&1";
    MKFS r;
    if (fixtures::Run(cmd) != 0) return r;
    if (fixtures::Run("fsck.fat -n -v " + fixtures::Quote(img) + " 2>&1", &out) != 0) {
        ADD_FAILURE() << "fsck.fat refuses what mkfs.fat made:\n" << out;
        return r;
    }
    r.accepted = true;
    r.bits = int(Field(out, R"((\d+) bit entries)"));
    r.clusters = Field(out, R"((\d+) data clusters)");
    r.fatSects = Field(out, R"(\(= (\d+) sectors\))");
    r.rootEntries = Field(out, R"((\d+) root directory entries)");
    r.reserved = Field(out, R"((\d+) reserved sectors?)");
    r.clusterBytes = Field(out, R"((\d+) bytes per cluster)");
    return r;
}

TEST(MakeFatGeometry, AgreesWithMkfsFatWhereItAcceptsTheSize) {
    if (!fixtures::HaveTool("mkfs.fat") || !fixtures::HaveTool("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
    fixtures::TempDir tmp;
    struct POINT {
        uint32_t clusters;
        int bits;               // the layout mkfs.fat is asked for
    };
    const POINT points[] = {{300, 12}, {4084, 12}, {4087, 16}, {30000, 16}, {FAT16_MAX_CLUSTERS, 16},
                            {FAT32_MIN_CLUSTERS, 32}, {200000, 32}};
    uint32_t compared = 0;
    for (uint32_t c = 1; c <= 128; c *= 2) {
        for (const POINT& p : points) {
            for (uint32_t root : {512u, 1024u}) {
                if (p.bits == 32 && root != 512) continue;
                const uint64_t at = p.bits == 32 ? Fat32Sectors(p.clusters, c) : Fat16Sectors(p.clusters, c, root);
                if (at > 0xFFFFFFFFull) continue;
                const uint32_t total = uint32_t(at) + c / 2;
                const MKFS m = RunMkfs(tmp, total, c, p.bits, root);
                FAT_TABLE t;
                const RC rc = MakeFatGeometry(&t, 1, BPS, total, c, 0, 2, root);
                const std::string where = std::to_string(total) + " sectors, " + std::to_string(c) + " per cluster, FAT" +
                                          std::to_string(p.bits);
                if (!m.accepted) continue;
                compared++;
                ASSERT_EQ(rc, RC_OK) << where;
                // fsck.fat decides the kind by the cluster count as we do.
                EXPECT_EQ(m.bits, Bits(FatKindOfClusters(m.clusters))) << where;
                EXPECT_EQ(Bits(t.Kind), m.bits) << where;
                EXPECT_EQ(m.clusterBytes, c * BPS) << where;
                if (m.bits == 32) {
                    // Our FAT32 FAT is one sector longer; that costs at most
                    // two sectors of data.
                    EXPECT_EQ(t.SectsPerFat, m.fatSects + 1) << where;
                    EXPECT_LE(t.ClusterCount, m.clusters) << where;
                    EXPECT_GE(t.ClusterCount + (2 + c - 1) / c, m.clusters) << where;
                    EXPECT_EQ(t.ReservedSects, m.reserved) << where;
                } else {
                    EXPECT_EQ(t.ClusterCount, m.clusters) << where;
                    EXPECT_EQ(t.SectsPerFat, m.fatSects) << where;
                    EXPECT_EQ(t.RootEntries, m.rootEntries) << where;
                    EXPECT_EQ(t.ReservedSects, 1u) << where;
                }
            }
        }
    }
    EXPECT_GT(compared, 60u);
}

// Where mkfs.fat makes a FAT16 above our ceiling or a FAT32 below our floor,
// we refuse the size with a code that has a text; the kinds mkfs.fat gives
// follow the cluster count as ours do.
TEST(MakeFatGeometry, RefusesWhatLiesBetweenTheFat16CeilingAndTheFat32Floor) {
    if (!fixtures::HaveTool("mkfs.fat") || !fixtures::HaveTool("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
    fixtures::TempDir tmp;
    for (uint32_t c : {1u, 8u, 64u}) {
        for (const auto& [clusters, bits] : {std::pair{65279u, 16}, std::pair{65524u, 16}, std::pair{65525u, 32},
                                            std::pair{65536u, 32}}) {
            const uint32_t total =
                uint32_t(bits == 32 ? Fat32Sectors(clusters, c) : Fat16Sectors(clusters, c)) + c / 2;
            const MKFS m = RunMkfs(tmp, total, c, bits, 512);
            if (m.accepted) {
                EXPECT_EQ(m.bits, Bits(FatKindOfClusters(m.clusters))) << total;
            }
            FAT_TABLE t;
            const RC rc = MakeFatGeometry(&t, 1, BPS, total, c, 0, 2, 512);
            EXPECT_EQ(rc, RC_FAT_CLUSTER_COUNT) << total << " sectors, " << c << " per cluster";
            EXPECT_NE(std::string(GetErrorText(rc)), "");
        }
    }
}

}  // namespace
