// FAT_INFO: the flat FAT12/16 record agrees with the volume's own table, and
// refuses what it cannot describe.
#include <gtest/gtest.h>

#include <vector>

#include "fat/fatvolume.h"
#include "tests/fat/fatfixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace fattest;

namespace {

// Fills a volume with a file tree so the FAT holds real chains, then compares the flat record with
// the table FAT_VOLUME loads from the same disk, entry by entry. Both widths run because FAT12
// entries must be widened to 16 bits.
TEST(FatInfo, AgreesWithTheVolumesTable) {
    for (int bits : {12, 16}) {
        FatDisk d;
        // At 4 sectors per cluster, 8000 sectors give fewer than 2000 clusters, under the FAT12
        // limit of 4084; 40000 give nearly 10000, well inside FAT16.
        d.Make({bits, bits == 12 ? 8000u : 40000u, 4, nullptr});
        const std::string tree = d.tmp.file("tree");
        MakeTree(tree, 60, 3, 2, 11);
        d.CopyIn(tree);
        d.OpenEngine();
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const FAT_TABLE& t = *v.Table;
        FAT_INFO info;
        ASSERT_EQ(ReloadFatInfo(&d.pi, &info), RC_OK) << bits;
        EXPECT_EQ(info.FatBits, bits);
        // For 4 sectors per cluster the mask is 4 - 1 = 3, the shift is 2 since 1 << 2 = 4, and
        // the bytes are 4 x 512 = 2048.
        EXPECT_EQ(info.ClusterMask, 3);
        EXPECT_EQ(info.ClusterShift, 2);
        EXPECT_EQ(info.ClusterBytes, 2048);
        EXPECT_EQ(info.FirstRootSector, t.RootDirSector());
        EXPECT_EQ(info.FirstDataSector, t.FirstDataSector());
        EXPECT_EQ(info.HighestCluster, t.MaxCluster());
        // This must stop the test on failure, since the loop below indexes Fat up to MaxCluster
        // itself.
        ASSERT_GE(info.FatEntries, t.MaxCluster() + 1);
        for (uint32_t c = 2; c <= t.MaxCluster(); c++) {
            const int32_t e = t.Get(c);
            // The table gives special entries as negative numbers, the record as the top of the
            // 16-bit range: -1 becomes 0xFFFF and -8 becomes 0xFFF8.
            const uint16_t expected = e < 0 ? uint16_t(0x10000 + e) : uint16_t(e);
            ASSERT_EQ(info.Fat[c], expected) << bits << " cluster " << c;
        }
        FreeFatInfo(&info);
        EXPECT_EQ(info.Fat, nullptr);
    }
}

// Each case damages one boot sector field of a sound volume, by byte offset and in little-endian
// order. For example, 0xFF 0xFF at offset 19 claims 65535 sectors on a 40000-sector volume, and
// 128 sectors per cluster make 65536 bytes. The FAT32 case has no patch: the kind alone is
// refused.
TEST(FatInfo, RefusesWhatItCannotDescribe) {
    struct Case {
        const char* what;
        int bits;
        uint32_t offset;
        std::vector<uint8_t> bytes;
        RC rc;
        const char* trace;
    } cases[] = {
        {"total past the partition", 16, 19, {0xFF, 0xFF}, RC_FAT_TOO_BIG, nullptr},
        {"cluster size 0", 16, 13, {0}, RC_FAT_BAD_GEOMETRY, "Cluster size (0x0000) is invalid!\n"},
        {"cluster size 3", 16, 13, {3}, RC_FAT_BAD_GEOMETRY, "Cluster size (0x0003) is invalid!\n"},
        {"sector size 0", 16, 11, {0, 0}, RC_FAT_BAD_GEOMETRY, "Sector size (0x0000) is invalid!\n"},
        {"64 KB clusters", 16, 13, {128}, RC_FAT_CLUSTER_TOO_BIG, "Cluster size (0x0080) is invalid!\n"},
        {"FATs past the total", 16, 22, {0xFF, 0xF0}, RC_FAT_BAD_GEOMETRY, nullptr},
        {"FAT32", 32, 0, {}, RC_FAT_BAD_GEOMETRY, nullptr},
    };
    for (const auto& c : cases) {
        FatDisk d;
        d.Make(c.bits == 32 ? VolumeShape{32, 81920, 1, nullptr} : VolumeShape{16, 40000, 4, nullptr});
        if (!c.bytes.empty()) d.Patch(0, c.offset, c.bytes);
        d.OpenEngine();
        FAT_INFO info;
        RC rc;
        std::string traced;
        {
            TraceCapture trace;
            rc = ReloadFatInfo(&d.pi, &info);
            traced = trace.Text();
        }
        EXPECT_EQ(rc, c.rc) << c.what;
        // A refusal must leave no table behind, so the caller has nothing to free.
        EXPECT_EQ(info.Fat, nullptr) << c.what;
        if (c.trace != nullptr) {
            EXPECT_NE(traced.find(c.trace), std::string::npos) << c.what << "\n" << traced;
        }
    }
}

TEST(FatInfo, EvacuationEmptiesTheRangeAndReloadsTheRecord) {
    FatDisk d;
    d.Make({16, 40000, 4, nullptr});
    const std::string tree = d.tmp.file("tree");
    std::vector<TreeFile> files = MakeTree(tree, 80, 4, 2, 5);
    d.CopyIn(tree);
    d.OpenEngine();
    RECORDING_CALLBACK callback;
    FAT_INFO info;
    ASSERT_EQ(ReloadFatInfo(&d.pi, &info), RC_OK);
    uint32_t used = 0;
    for (uint32_t c = 2; c < 60; c++) used += info.Fat[c] != 0;
    // Without enough used clusters in the range, the evacuation would pass with nothing to move.
    ASSERT_GT(used, 20u);
    // Both bounds are inclusive, so 2 to 59 matches the loops that stop before 60.
    ASSERT_EQ(FatEvacuateClusters(&d.pi, &info, 2, 59), RC_OK);
    ASSERT_NE(info.Fat, nullptr);
    // The record is read without another ReloadFatInfo, so the evacuation itself must have
    // refreshed it.
    for (uint32_t c = 2; c < 60; c++) EXPECT_EQ(info.Fat[c], 0) << c;
    FreeFatInfo(&info);
    EXPECT_EQ(callback.Overall().back(), 100);
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    // Empty entries alone could also mean lost data, so every file is read back and compared with
    // its generated contents.
    for (const auto& f : files) EXPECT_EQ(d.VolumeFile(f.path), Contents(f.path, f.size)) << f.path;
}

TEST(FatInfo, TwelveBitEntriesExpandAndPack) {
    const std::vector<uint16_t> entries = {0xFF8, 0xFFF, 3, 0xFF6, 0xFF7, 0x123, 0xABC};
    // Seven 12-bit entries take 84 bits, or ten and a half bytes. The 0xEE fill exposes a write
    // past that point.
    std::vector<uint8_t> packed(12, 0xEE);
    for (uint32_t i = 0; i < entries.size(); i++) FatStoreEntry(packed.data(), FAT_KIND_12, i, entries[i]);
    // An odd last entry changes only the low 12 bits of its word.
    EXPECT_EQ(packed[10] & 0xF0, 0xE0);
    EXPECT_EQ(packed[11], 0xEE);
    std::vector<uint16_t> back(entries.size());
    FatInfoEntries(back.data(), packed.data(), uint32_t(back.size()), 12);
    // Values from 0xFF7 up widen to 0xFFF7 and above, while 0xFF6 and below keep their value.
    const std::vector<uint16_t> expected = {0xFFF8, 0xFFFF, 3, 0xFF6, 0xFFF7, 0x123, 0xABC};
    EXPECT_EQ(back, expected);
}

}  // namespace
