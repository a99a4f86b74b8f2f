// Resize limits: LIMITS keeps a size inside its range and on the cylinder
// grid; FAT_LIMITS moves the choice to a cluster size and FAT kind whose row
// holds it; the rows enGetLimits offers for a real volume are sizes the
// layout routine makes, for the contents the volume holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/diskio.h"
#include "engine/core/grid.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/prefs/preferences.h"
#include "fat/fatgeometry.h"
#include "fat/fattable.h"
#include "fat/fatvolume.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_callback.h"

namespace {

// A partition record on a grid of 63-sector cylinders, 21 sectors into one.
PARTITION_INFO GridRecord(uint32_t start = 100002) {
    PARTITION_INFO pi{};
    pi.StartSect = start;
    pi.SectsPerCyl = 63;
    pi.ToNextCyl = 63 - start % 63;
    return pi;
}

TEST(Limits, LeftBoundaryModeMovesTheStart) {
    PARTITION_INFO pi = GridRecord();
    const uint32_t size = pi.ToNextCyl + 63 * 50;
    LIMITS l;
    l.Init(&pi, size, size, size);
    l.SetAdjacentSpace(1000, 0);
    l.SetLeftBoundaryMode();
    EXPECT_EQ(l.GetMinimum(), size);
    EXPECT_EQ(l.GetMaximum(), size + 1000);
    const uint32_t v = l.SetNewSize(size + 300);
    EXPECT_EQ((v - pi.ToNextCyl) % 63, 0u) << "ends on a cylinder boundary";
    EXPECT_EQ(v, size + 315);
    EXPECT_EQ(l.NewStart, pi.StartSect - 315);
    EXPECT_EQ(l.NewStart + l.GetNewSize(), pi.StartSect + size) << "the end stays";
    EXPECT_TRUE(l.IsChanged());
}

// The rounded size never leaves the range it was clamped to.
TEST(Limits, RoundingStaysInsideTheRange) {
    PARTITION_INFO pi = GridRecord();
    const uint32_t g = pi.ToNextCyl;    // sizes g + 63k end on a boundary
    struct CASE {
        uint32_t minimum, maximum, asked, expected;
    } cases[] = {
        {g + 63 * 50 + 8, g + 63 * 200, 100, g + 63 * 51},        // the nearest point lies below the minimum
        {g + 63 * 50, g + 63 * 60 - 8, 1u << 30, g + 63 * 59},    // ... above the maximum
        {g + 63 * 50, g + 63 * 60, g + 63 * 55 + 40, g + 63 * 56},
        {g + 63 * 50, g + 63 * 60, g + 63 * 55 + 20, g + 63 * 55},
        {g + 63 * 50 + 1, g + 63 * 50 + 9, g + 63 * 50 + 5, g + 63 * 50 + 5},  // no grid point in range
    };
    for (const CASE& c : cases) {
        LIMITS l;
        l.Init(&pi, c.minimum, c.maximum, c.minimum);
        const uint32_t v = l.SetNewSize(c.asked);
        EXPECT_EQ(v, c.expected) << c.asked;
        EXPECT_GE(v, c.minimum);
        EXPECT_LE(v, c.maximum);
    }
}

constexpr uint32_t KB = 1024;

// Synthetic tables: FAT16 rows for 1 KB to 64 KB and FAT32 rows for 4 KB
// to 32 KB, each kind's rows overlapping the next.
struct TABLES {
    uint32_t f16Min[8] = {0, 20000, 40000, 80000, 160000, 300000, 600000, 1200000};
    uint32_t f16Max[8] = {0, 130000, 260000, 520000, 1040000, 2090000, 4170000, 8300000};
    uint32_t f32Min[8] = {0, 0, 0, 540000, 1080000, 2200000, 4400000, 0};
    uint32_t f32Max[8] = {0, 0, 0, 8000000, 16000000, 32000000, 64000000, 0};
    uint64_t slack[8] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000};
    uint64_t inUse[8] = {512000, 513000, 514000, 516000, 520000, 528000, 544000, 576000};
};

class FatLimitsTest : public ::testing::Test {
protected:
    PREFERENCES prefs;
    RECORDING_CALLBACK callback;
    PARTITION_INFO pi{};
    TABLES t;

    void SetUp() override {
        callback.Prefs = &prefs;
        ASSERT_EQ(prefs.SetFAT32Mode(FAT32_MODE_ENABLED), RC_OK);
        pi.StartSect = 63;
    }
    // A FAT16 volume of 200,000 sectors with 2 KB clusters.
    std::unique_ptr<FAT_LIMITS> Make(uint32_t size = 200000, uint32_t spc = 4, uint32_t used = 100,
                                     uint32_t firstData = 600) {
        auto l = std::make_unique<FAT_LIMITS>();
        l->Init(t.f16Min, t.f16Max, t.f32Min, t.f32Max, t.slack, t.inUse, size, spc, 512, used, 512, firstData, 1,
                &pi);
        return l;
    }
};

TEST_F(FatLimitsTest, InitTakesTheRangeOfAllRowsAndThePresentChoice) {
    auto l = Make();
    EXPECT_EQ(l->GetMinimum(), 20000u);
    EXPECT_EQ(l->GetMaximum(), 64000000u);
    EXPECT_EQ(l->GetClusterSize(), 2 * KB);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT16);
    EXPECT_EQ(l->GetRootEntries(), 512u);
    EXPECT_EQ(l->GetRecommendedClusterSize(), 2 * KB);
    EXPECT_FALSE(l->IsChanged());
    // 64 KB clusters are only for Windows NT: that row is gone.
    EXPECT_EQ(l->Fat16Max[7], 0u);
    EXPECT_EQ(l->GetClusterChoices(), 0x7Eu);
    EXPECT_TRUE(l->HasFat16Choice());
    EXPECT_TRUE(l->HasFat32Choice());
}

// A volume no row can hold (full, or past cylinder 1024) keeps its size.
TEST_F(FatLimitsTest, WithoutRowsTheSizeStays) {
    std::fill(std::begin(t.f16Min), std::end(t.f16Min), 0u);
    std::fill(std::begin(t.f16Max), std::end(t.f16Max), 0u);
    std::fill(std::begin(t.f32Min), std::end(t.f32Min), 0u);
    std::fill(std::begin(t.f32Max), std::end(t.f32Max), 0u);
    auto l = Make();
    EXPECT_EQ(l->GetMinimum(), 200000u);
    EXPECT_EQ(l->GetMaximum(), 200000u);
    EXPECT_EQ(l->SetNewSize(100000), 200000u);
    EXPECT_FALSE(l->IsChanged());
    EXPECT_EQ(l->GetClusterChoices(), 0u);
}

TEST_F(FatLimitsTest, SixtyFourKilobyteClustersStayForAVolumeThatHasThem) {
    prefs.SetAllowNT64K(1);
    EXPECT_EQ(Make()->Fat16Max[7], 8300000u);
    prefs.SetAllowNT64K(0);
    auto l = Make(2000000, 128, 100, 600);
    EXPECT_EQ(l->Fat16Max[7], 8300000u);
    EXPECT_EQ(l->GetClusterSize(), 64 * KB);
}

TEST_F(FatLimitsTest, TheKindFollowsTheClusterCount) {
    // 65,000 clusters of one sector: FAT16, though size / cluster passes 65,535.
    EXPECT_EQ(Make(65600, 1, 100, 600)->CurrentFatKind, LIMITS_FAT16);
    EXPECT_EQ(Make(8000 + 65525 * 8, 8, 100, 8000)->CurrentFatKind, LIMITS_FAT32);
    EXPECT_EQ(Make(8000 + 65524 * 8, 8, 100, 8000)->CurrentFatKind, LIMITS_FAT16);
}

TEST_F(FatLimitsTest, ASizeOnlyFat32WithFourKilobytesHoldsSwitchesBoth) {
    auto l = Make();
    EXPECT_EQ(l->SetNewSize(6000000), 6000000u);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT32);
    EXPECT_EQ(l->GetClusterSize(), 4 * KB);
    EXPECT_EQ(l->GetRootEntries(), 0u);
    EXPECT_TRUE(l->IsChanged());
    // Back within the FAT16 rows: the preferred size returns with its kind.
    l->SetNewSize(200000);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT16);
    EXPECT_EQ(l->GetClusterSize(), 2 * KB);
    EXPECT_EQ(l->GetRootEntries(), 512u);
}

TEST_F(FatLimitsTest, SetNewSizeTakesTheFirstRowThatHoldsTheSize) {
    struct CASE {
        uint32_t size;
        uint8_t kind;
        uint32_t bytes;

        bool fat32;
    } cases[] = {
        {50000, LIMITS_FAT16, 2 * KB, true},    {300000, LIMITS_FAT16, 4 * KB, true},
        {530000, LIMITS_FAT16, 8 * KB, true},   {1500000, LIMITS_FAT32, 4 * KB, true},
        {20000000, LIMITS_FAT32, 16 * KB, true}, {25000, LIMITS_FAT16, 1 * KB, true},
        {1500000, LIMITS_FAT16, 16 * KB, false}, {3000000, LIMITS_FAT16, 32 * KB, false},
    };
    for (const CASE& c : cases) {
        ASSERT_EQ(prefs.SetFAT32Mode(c.fat32 ? FAT32_MODE_ENABLED : FAT32_MODE_DISABLED), RC_OK);
        auto l = Make();
        l->SetNewSize(c.size);
        EXPECT_EQ(l->GetFatKind(), c.kind) << c.size;
        EXPECT_EQ(l->GetClusterSize(), c.bytes) << c.size;
        const uint32_t i = l->ClusterIndex(c.bytes);
        const uint32_t* lo = c.kind == LIMITS_FAT32 ? l->Fat32Min : l->Fat16Min;
        const uint32_t* hi = c.kind == LIMITS_FAT32 ? l->Fat32Max : l->Fat16Max;
        EXPECT_GE(l->GetNewSize(), lo[i]);
        EXPECT_LE(l->GetNewSize(), hi[i]);
    }
}

TEST_F(FatLimitsTest, SetClusterSize) {
    auto l = Make();
    // A cluster size without rows leaves the one in force.
    l->SetClusterSize(64 * KB);
    EXPECT_EQ(l->GetClusterSize(), 2 * KB);
    EXPECT_EQ(l->PreferredClusterSize, 2 * KB);
    // 16 KB: the size moves up into that row.
    l->SetClusterSize(16 * KB);
    EXPECT_EQ(l->GetClusterSize(), 16 * KB);
    EXPECT_EQ(l->GetNewSize(), 300000u);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT16);
    // Between the two rows of 8 KB: the nearer end of the requested kind's row.
    l->SetNewSize(1050000);
    l->SetClusterSize(8 * KB);
    EXPECT_EQ(l->GetClusterSize(), 8 * KB);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT16);
    EXPECT_EQ(l->GetNewSize(), 1040000u);
    l->SetFatKind(LIMITS_FAT32);
    l->SetNewSize(1060000);
    l->SetClusterSize(8 * KB);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT32);
    EXPECT_EQ(l->GetNewSize(), 1080000u);
    // A size only the other kind's row of that cluster size holds switches the kind.
    l->SetFatKind(LIMITS_FAT16);
    l->SetNewSize(2000000);
    l->SetClusterSize(8 * KB);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT32);
    EXPECT_EQ(l->GetNewSize(), 2000000u);
}

TEST_F(FatLimitsTest, SetFatKind) {
    auto l = Make();
    l->SetFatKind(LIMITS_FAT32);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT32);
    EXPECT_EQ(l->GetClusterSize(), 4 * KB);
    EXPECT_EQ(l->GetNewSize(), 540000u);
    l->SetFatKind(LIMITS_FAT16);
    EXPECT_EQ(l->GetFatKind(), LIMITS_FAT16);
    // Without FAT32 rows the kind stays.
    ASSERT_EQ(prefs.SetFAT32Mode(FAT32_MODE_DISABLED), RC_OK);
    auto off = Make();
    EXPECT_FALSE(off->HasFat32Choice());
    EXPECT_EQ(off->GetClusterChoices(), 0x7Eu);
    off->SetFatKind(LIMITS_FAT32);
    EXPECT_EQ(off->GetFatKind(), LIMITS_FAT16);
    EXPECT_EQ(off->RequestedFatKind, LIMITS_FAT16);
}

TEST_F(FatLimitsTest, RootEntries) {
    auto l = Make();
    l->SetRootEntries(600);
    EXPECT_EQ(l->GetRootEntries(), 608u);
    l->SetRootEntries(2000);    // beyond the maximum: refused, still whole sectors
    EXPECT_EQ(l->GetRootEntries(), 608u);
    EXPECT_EQ(l->GetMinRootEntries(), 512u);
    EXPECT_EQ(l->GetMaxRootEntries(), 1024u);
    auto busy = Make(200000, 4, 1100);
    EXPECT_EQ(busy->GetMinRootEntries(), 1104u);
    EXPECT_EQ(busy->GetMaxRootEntries(), 1104u);
    // With 16 KB clusters and the size unchanged, the root steps by clusters.
    auto big = Make(1500000, 32);
    EXPECT_EQ(big->GetRootEntryStep(), 512u);
    big->SetRootEntries(600);
    EXPECT_EQ(big->GetRootEntries(), 512u);
}

TEST_F(FatLimitsTest, ClusterSizeInfo) {
    auto l = Make();
    uint32_t allocated, slack, minimum, maximum;
    l->GetClusterSizeInfo(4 * KB, &allocated, &slack, &minimum, &maximum);
    EXPECT_EQ(allocated, (516000u + 8000u) / 512);
    EXPECT_EQ(slack, 8000u / 512);
    EXPECT_EQ(minimum, 80000u);
    EXPECT_EQ(maximum, 8000000u);
    l->GetClusterSizeInfo(3 * KB, &allocated, &slack, &minimum, &maximum);
    EXPECT_EQ(allocated + slack + minimum + maximum, 0u);
}

// ------------------------------------------------------ a real FAT16 volume

constexpr uint32_t START = 63;
constexpr uint32_t CYL = 255 * 63;

struct HOST_FILE {
    std::string path;
    uint32_t size;
};

class VolumeLimits : public ::testing::Test {
protected:
    fixtures::TempDir tmp;
    std::string disk = tmp.file("disk.img");
    PREFERENCES prefs;
    RECORDING_CALLBACK callback;
    PARTITION_INFO* pi = nullptr;
    std::vector<HOST_FILE> files;
    uint32_t dirs = 0;

    void SetUp() override { callback.Prefs = &prefs; }

    // A FAT16 partition of whole cylinders, filled with a tree.
    void Make(uint32_t cylinders, uint32_t spc, uint32_t diskCylinders, uint32_t fileCount, uint32_t maxSize,
              uint32_t dirCount, int bits = 16) {
        const uint32_t size = CYL - START + (cylinders - 1) * CYL;
        fixtures::MakeSparseFile(disk, uint64_t(diskCylinders) * CYL * 512);
        fixtures::RunOk("printf 'start=63, size=" + std::to_string(size) + ", type=" + (bits == 32 ? "b" : "6") +
                        "\\n' | sfdisk -q " + fixtures::Quote(disk));
        fixtures::RunOk("mkfs.fat -F " + std::to_string(bits) + " -s " + std::to_string(spc) + " -h 63 --offset 63 " +
                        fixtures::Quote(disk) + " " + std::to_string(size / 2));
        const std::string tree = tmp.file("tree");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(tree));
        dirs = dirCount;
        for (uint32_t d = 0; d < dirCount; d++) fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/D" + std::to_string(d)));
        uint32_t x = 7;
        const std::string zeros(maxSize, '\0');
        for (uint32_t i = 0; i < fileCount; i++) {
            x = x * 1103515245u + 12345u;
            const uint32_t s = 1 + (x >> 8) % maxSize;
            const std::string path = (dirCount ? "D" + std::to_string(i % dirCount) + "/" : "") + "F" + std::to_string(i);
            files.push_back({path, s});
            std::ofstream(tree + "/" + path, std::ios::binary).write(zeros.data(), s);
        }
        const std::string image = disk + "@@" + std::to_string(START * 512);
        if (fileCount) fixtures::RunOk("cd " + fixtures::Quote(tree) + " && mcopy -s -Q -i " + fixtures::Quote(image) + " * ::/");
        fixtures::UseDisks({disk});
        ASSERT_EQ(kvLibOpen(), RC_OK);
        DISK_INFO* list = nullptr;
        ASSERT_EQ(kvGetDiskList(&list), RC_OK);
        for (PARTITION_INFO* p = list->FirstPi; p != nullptr; p = p->Next)
            if (p->StartSect == START && p->Kind == FS_FAT) pi = p;
        ASSERT_NE(pi, nullptr);
    }

    // Clusters of 2^j sectors the tree takes on a volume of h-sector
    // clusters: each chain (every file, and each subdirectory of one
    // cluster) in whole new clusters, or its sectors in smaller ones.
    uint64_t Need(uint32_t j, uint32_t h) const {
        const uint64_t size = 1ull << j;
        auto chain = [&](uint64_t g) { return h < size ? (g * h + size - 1) / size : g * h / size; };
        uint64_t n = dirs * chain(1);
        for (const HOST_FILE& f : files) n += chain((f.size + h * 512ull - 1) / (h * 512ull));
        return n;
    }
};

// Every size a row offers can be laid out as that row promises, for each
// alignment and root the change may use, and holds the contents; one
// cylinder less no longer does.
struct VOLUME_CASE {
    const char* name;
    int bits;
    uint32_t cylinders, spc;
};
void PrintTo(const VOLUME_CASE& c, std::ostream* os) { *os << c.name; }

class VolumeRows : public VolumeLimits, public ::testing::WithParamInterface<VOLUME_CASE> {};

TEST_P(VolumeRows, AreSizesTheLayoutMakesForTheContents) {
    const VOLUME_CASE& k = GetParam();
    ASSERT_EQ(prefs.SetFAT32Mode(FAT32_MODE_ENABLED), RC_OK);
    ASSERT_NO_FATAL_FAILURE(Make(k.cylinders, k.spc, 400, 120, 300000, 6, k.bits));
    LIMITS* raw = nullptr;
    ASSERT_EQ(enGetLimits(pi, &raw, nullptr), RC_OK);
    std::unique_ptr<FAT_LIMITS> l(static_cast<FAT_LIMITS*>(raw));

    FAT_VOLUME v(pi);
    ASSERT_EQ(v.Open(), RC_OK);
    const uint32_t h = v.Table->SectsPerCluster, ds0 = v.Table->FirstDataSector();
    EXPECT_EQ(l->CurrentSize, v.Table->TotalSects);
    EXPECT_EQ(l->GetClusterSize(), h * 512);
    uint32_t rows = 0;
    for (uint32_t j = 0; j < LIMITS_CLUSTER_SIZES; j++) {
        for (uint8_t kind : {LIMITS_FAT16, LIMITS_FAT32}) {
            const uint32_t lo = kind == LIMITS_FAT32 ? l->Fat32Min[j] : l->Fat16Min[j];
            const uint32_t hi = kind == LIMITS_FAT32 ? l->Fat32Max[j] : l->Fat16Max[j];
            ASSERT_EQ(lo == 0, hi == 0) << j;
            if (lo == 0) continue;
            rows++;
            if (kind == LIMITS_FAT32) {
                EXPECT_GE(j, 3u) << "no FAT32 below 4 KB clusters";
            }
            const uint32_t c = 1u << j;
            EXPECT_LE(lo, hi);
            EXPECT_LE(hi, pi->Room);
            for (uint32_t size : {lo, hi}) EXPECT_EQ((size - pi->ToNextCyl) % pi->SectsPerCyl, 0u) << size;
            const uint32_t shifts = c > h ? c / h : 1;
            const uint64_t need = Need(j, h);
            auto holds = [&](uint32_t size, uint32_t root, uint32_t shift, uint32_t* clusters) {
                FAT_TABLE t;
                const uint32_t minRes = kind == LIMITS_FAT32 ? std::max(v.Table->ReservedSects, 32u) : 1;
                if (MakeFatGeometry(&t, minRes, 512, size, c, ds0 + h * shift, 2, root) != RC_OK) return false;
                *clusters = t.ClusterCount;
                return (t.Kind == FAT_KIND_32) == (kind == LIMITS_FAT32) && t.ClusterCount >= need;
            };
            for (uint32_t size : {lo, (lo + hi) / 2, hi}) {
                for (uint32_t root : {512u, 1024u}) {
                    for (uint32_t s = 0; s < shifts; s++) {
                        uint32_t clusters = 0;
                        EXPECT_TRUE(holds(size, root, s, &clusters))
                            << "row " << j << (kind == LIMITS_FAT32 ? " FAT32" : " FAT16") << ": " << size
                            << " sectors, root " << root << ", shift " << s << ": " << clusters << " clusters for "
                            << need;
                    }
                }
            }
            // One cylinder below the minimum fails for some choice, unless the
            // minimum is the first grid point.
            if (lo > pi->ToNextCyl) {
                bool fails = false;
                for (uint32_t root : {512u, 1024u})
                    for (uint32_t s = 0; s < shifts; s++) {
                        uint32_t clusters = 0;
                        fails |= !holds(lo - pi->SectsPerCyl, root, s, &clusters) ||
                                 uint64_t(lo - pi->SectsPerCyl) < ds0 + need * c;
                    }
                EXPECT_TRUE(fails) << "row " << j << ": the minimum could be one cylinder lower";
            }
        }
    }
    EXPECT_GE(rows, 8u);
    // The volume's own row holds its size.
    const uint32_t own = l->ClusterIndex(h * 512);
    ASSERT_LT(own, LIMITS_CLUSTER_SIZES);
    EXPECT_GE(v.Table->TotalSects, k.bits == 32 ? l->Fat32Min[own] : l->Fat16Min[own]);
    EXPECT_LE(v.Table->TotalSects, k.bits == 32 ? l->Fat32Max[own] : l->Fat16Max[own]);
    EXPECT_EQ(l->GetFatKind(), k.bits == 32 ? LIMITS_FAT32 : LIMITS_FAT16);
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeRows,
                         ::testing::Values(VOLUME_CASE{"Fat16", 16, 30, 8}, VOLUME_CASE{"Fat32", 32, 70, 8}),
                         [](const ::testing::TestParamInfo<VOLUME_CASE>& i) { return std::string(i.param.name); });

TEST_F(VolumeLimits, WasteTablesCountSlackAndBytesInUse) {
    ASSERT_EQ(prefs.SetFAT32Mode(FAT32_MODE_DISABLED), RC_OK);
    ASSERT_NO_FATAL_FAILURE(Make(10, 4, 40, 40, 20000, 3));
    LIMITS* raw = nullptr;
    ASSERT_EQ(enGetLimits(pi, &raw, nullptr), RC_OK);
    std::unique_ptr<FAT_LIMITS> l(static_cast<FAT_LIMITS*>(raw));
    EXPECT_FALSE(l->HasFat32Choice());
    for (uint32_t j = 0; j < LIMITS_CLUSTER_SIZES; j++) {
        const uint64_t bytes = 512ull << j;
        uint64_t slack = 0, inUse = (1 + dirs) * bytes;   // the root and each directory: one cluster
        for (const HOST_FILE& f : files) {
            inUse += f.size;
            slack += (f.size + bytes - 1) / bytes * bytes - f.size;
        }
        EXPECT_EQ(l->SlackBytes[j], slack) << j;
        EXPECT_EQ(l->BytesInUse[j], inUse) << j;
    }
}

// Small files on small clusters: at 16 KB and more each needs a whole
// cluster, more than the partition has; those sizes get no limits.
TEST_F(VolumeLimits, ContentsTooLargeForBigClustersGetNoRows) {
    ASSERT_EQ(prefs.SetFAT32Mode(FAT32_MODE_ENABLED), RC_OK);
    ASSERT_NO_FATAL_FAILURE(Make(2, 4, 3, 2600, 1000, 10));
    LIMITS* raw = nullptr;
    ASSERT_EQ(enGetLimits(pi, &raw, nullptr), RC_OK);
    std::unique_ptr<FAT_LIMITS> l(static_cast<FAT_LIMITS*>(raw));
    EXPECT_NE(l->Fat16Max[2], 0u);
    for (uint32_t j = 5; j < LIMITS_CLUSTER_SIZES; j++) {
        EXPECT_EQ(l->Fat16Min[j] | l->Fat16Max[j] | l->Fat32Min[j] | l->Fat32Max[j], 0u) << j;
    }
}

}  // namespace
