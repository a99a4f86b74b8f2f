// FAT_TABLE: the geometry a boot sector gives, the packed forms of the three
// kinds, the chain step, searches and the sector arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "fat/bootsector.h"
#include "fat/fattable.h"

namespace {

// The defaults describe a valid FAT16 volume. Cases override the leading members by position, so
// the order of the members matters: {1024, 128} changes bps and spc and leaves the rest at their
// defaults.
struct Bpb {
    uint16_t bps = 512;
    uint8_t spc = 4;
    uint16_t reserved = 1;
    uint8_t fats = 2;
    uint16_t root = 512;
    uint32_t total = 40000;
    uint32_t spf = 40;
    bool fat32 = false;
    uint32_t rootCluster = 2;
    uint16_t flags = 0;
    uint16_t version = 0;
};

// Builds a 512-byte boot sector in which fields not written stay zero. In the FAT32 layout that
// leaves the 16-bit total and the 16-bit FAT size at 0, as that layout requires.
std::vector<uint8_t> Sector(const Bpb& b) {
    std::vector<uint8_t> s(512, 0);
    Put16(&s[BS_BYTES_PER_SECTOR], b.bps);
    s[BS_SECTS_PER_CLUSTER] = b.spc;
    Put16(&s[BS_RESERVED_SECTS], b.reserved);
    s[BS_NUM_FATS] = b.fats;
    Put16(&s[BS_ROOT_ENTRIES], b.root);
    if (b.fat32) {
        Put32(&s[BS_TOTAL_SECTS32], b.total);
        Put32(&s[BS32_SECTS_PER_FAT], b.spf);
        Put16(&s[BS32_EXT_FLAGS], b.flags);
        Put16(&s[BS32_VERSION], b.version);
        Put32(&s[BS32_ROOT_CLUSTER], b.rootCluster);
        Put16(&s[BS32_FSINFO], 1);
        Put16(&s[BS32_BACKUP_BOOT], 6);
    } else {
        // The 16-bit field holds at most 65535 sectors. A larger total goes into the 32-bit field
        // and leaves the short one 0; the default 40000 fits the short one.
        if (b.total <= 0xFFFF) Put16(&s[BS_TOTAL_SECTS16], uint16_t(b.total));
        else Put32(&s[BS_TOTAL_SECTS32], b.total);
        Put16(&s[BS_SECTS_PER_FAT16], uint16_t(b.spf));
    }
    Put16(&s[BS_SIGNATURE], 0xAA55);
    return s;
}

// Unpack is handed a block from the engine's own allocator and not a vector's storage. The callers
// keep no pointer to the block after the call.
uint8_t* HeapCopy(const std::vector<uint8_t>& v) {
    void* p = nullptr;
    EXPECT_EQ(kvGetMemory(uint32_t(v.size()), &p), RC_OK);
    std::memcpy(p, v.data(), v.size());
    return static_cast<uint8_t*>(p);
}

TEST(FatTable, BootSectorGivesGeometryAndKindByClusterCount) {
    // The FAT32 rows have 81920 - 32 - 2 x 630 = 80628 clusters, numbered 2 to 80629, so root
    // cluster 80630 is the first one outside. With two sectors per cluster the same layout gives
    // only 40314 clusters, too few for FAT32. Flags 0x85 select a single active FAT, number 5,
    // where only FATs 0 and 1 exist.
    struct Case {
        const char* what;
        Bpb bpb;
        RC rc;
        uint8_t kind;
        uint32_t clusters;
    } cases[] = {
        // 1 + 2 x 40 + 32 = 113 system sectors; (40000 - 113) / 4 = 9971 clusters.
        {"fat16", {}, RC_OK, FAT_KIND_16, 9971},
        // 13 sectors per FAT but only 3000 clusters: FAT12 by its count.
        {"fat12 with a large FAT", {512, 1, 1, 2, 224, 3000 + 1 + 26 + 14, 13}, RC_OK, FAT_KIND_12, 3000},
        // 12 sectors per FAT hold 4096 FAT12 entries, 6000 clusters would be
        // FAT16 and need more.
        {"fat12 FAT cut", {512, 1, 1, 2, 224, 6000 + 1 + 24 + 14, 12}, RC_FAT_BAD_GEOMETRY, 0, 0},
        // A FAT16 FAT of 20 sectors holds 5118 clusters of 9000: the clusters
        // past it would hold data no chain can reach.
        {"FAT too small for the clusters", {512, 1, 1, 2, 512, 9000, 20}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"FAT just large enough", {512, 1, 1, 2, 512, 5118 + 1 + 40 + 32, 20}, RC_OK, FAT_KIND_16, 5118},
        {"fat32", {512, 1, 32, 2, 0, 81920, 630, true}, RC_OK, FAT_KIND_32, 81920 - 32 - 1260},
        {"fat32 layout, fat16 count", {512, 2, 32, 2, 0, 81920, 630, true}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"fat32 version 1", {512, 1, 32, 2, 0, 81920, 630, true, 2, 0, 1}, RC_FS_VERSION, 0, 0},
        {"fat32 root cluster 0", {512, 1, 32, 2, 0, 81920, 630, true, 0}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"fat32 root cluster past the end", {512, 1, 32, 2, 0, 81920, 630, true, 80630}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"fat32 active FAT 5 of 2", {512, 1, 32, 2, 0, 81920, 630, true, 2, 0x85}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"bytes per sector 0", {0}, RC_BAD_BOOT_SECTOR, 0, 0},
        {"bytes per sector 768", {768}, RC_BAD_BOOT_SECTOR, 0, 0},
        {"bytes per sector 8192", {8192}, RC_BAD_BOOT_SECTOR, 0, 0},
        {"sectors per cluster 0", {512, 0}, RC_BAD_BOOT_SECTOR, 0, 0},
        {"sectors per cluster 3", {512, 3}, RC_BAD_BOOT_SECTOR, 0, 0},
        {"clusters of 128 KB", {1024, 128}, RC_FAT_CLUSTER_TOO_BIG, 0, 0},
        {"no reserved sector", {512, 4, 0}, RC_BAD_BOOT_SECTOR, 0, 0},
        {"no FAT", {512, 4, 1, 0}, RC_BAD_BOOT_SECTOR, 0, 0},
        {"FATs past the total", {512, 4, 1, 2, 512, 40000, 30000}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"reserved past the total", {512, 4, 50000, 2, 512, 40000, 40}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"no root entries", {512, 4, 1, 2, 0}, RC_FAT_BAD_GEOMETRY, 0, 0},
        {"no total", {512, 4, 1, 2, 512, 0}, RC_BAD_BOOT_SECTOR, 0, 0},
    };
    for (const auto& c : cases) {
        // A new table for each case keeps the geometry of an accepted sector from hiding what a
        // rejected one leaves behind.
        FAT_TABLE t;
        const std::vector<uint8_t> s = Sector(c.bpb);
        EXPECT_EQ(t.FromBootSector(s.data()), c.rc) << c.what;
        if (c.rc != RC_OK) {
            EXPECT_EQ(t.BytesPerSector, 0) << c.what;   // the old geometry stays
            continue;
        }
        EXPECT_EQ(t.Kind, c.kind) << c.what;
        EXPECT_EQ(t.ClusterCount, c.clusters) << c.what;
        EXPECT_EQ(t.TotalSects, c.bpb.total) << c.what;
        // Works the count out again from the first data sector. Integer division drops a partial
        // cluster at the end: (40000 - 113) / 4 is 9971 with 3 sectors left over.
        EXPECT_EQ((t.TotalSects - t.FirstDataSector()) / t.SectsPerCluster, c.clusters) << c.what;
    }
}

// FAT12 and FAT16 need only the bytes 55 AA at 510, so a nonzero byte 508 is accepted. FAT32 has a
// four-byte signature from 508 on, whose first two bytes must be zero, so a nonzero byte 509 makes
// the sector invalid.
TEST(FatTable, SignatureRulesDifferForFat32) {
    std::vector<uint8_t> s16 = Sector({});
    s16[508] = 1;
    FAT_TABLE t;
    EXPECT_EQ(t.FromBootSector(s16.data()), RC_OK);
    s16[510] = 0;
    EXPECT_EQ(t.FromBootSector(s16.data()), RC_BAD_BOOT_SECTOR);
    std::vector<uint8_t> s32 = Sector({512, 1, 32, 2, 0, 81920, 630, true});
    FAT_TABLE t32;
    EXPECT_EQ(t32.FromBootSector(s32.data()), RC_OK);
    s32[509] = 1;
    EXPECT_EQ(t32.FromBootSector(s32.data()), RC_BAD_BOOT_SECTOR);
}

TEST(FatTable, PackedFormsRoundTrip) {
    // FAT12: 0xFF6 stays a link, 0xFF7 is bad, 0xFF8 and up end chains.
    FAT_TABLE t12;
    ASSERT_EQ(t12.FromBootSector(Sector({512, 1, 1, 2, 224, 3000 + 1 + 26 + 14, 13}).data()), RC_OK);
    std::vector<uint8_t> fat12(13 * 512, 0);
    // Two 12-bit entries share three bytes, and entry i starts at byte i + i / 2. Entry 3 starts
    // at byte 4, whose low half belongs to entry 2: writing 0xFF6 puts 6 in the high half of byte
    // 4 and 0xFF in byte 5. The masks keep the neighbour's half, so entries can be written in any
    // order.
    auto put12 = [&](uint32_t i, uint32_t v) {
        uint8_t* p = &fat12[i + i / 2];
        if (i & 1) {
            p[0] = uint8_t((p[0] & 0x0F) | (v << 4));
            p[1] = uint8_t(v >> 4);
        } else {
            p[0] = uint8_t(v);
            p[1] = uint8_t((p[1] & 0xF0) | (v >> 8));
        }
    };
    put12(0, 0xFF8);
    put12(1, 0xFFF);
    put12(2, 3);
    put12(3, 0xFF6);
    put12(4, 0xFF7);
    put12(5, 0xFF8);
    // With 3000 clusters numbered from 2, 3001 is the last one, so this tests the top end of the
    // table.
    put12(3001, 0xFFF);
    // The entry count is the cluster count plus 2, because entries 0 and 1 belong to no cluster.
    ASSERT_EQ(t12.Unpack(HeapCopy(fat12), uint32_t(fat12.size()), t12.ClusterCount + 2, FAT_KIND_12), RC_OK);
    EXPECT_EQ(t12.Get(2), 3);
    EXPECT_EQ(t12.Get(3), 0xFF6);
    EXPECT_EQ(t12.Get(4), FAT_BAD);
    EXPECT_EQ(t12.Get(5), FAT_EOC);
    // The marks 0xFF8 and 0xFFF both end a chain but read as different values, FAT_EOC and -1, so
    // that Pack can write each one back as it was.
    EXPECT_EQ(t12.Get(3001), -1);
    std::vector<uint8_t> packed(t12.PackedSize());
    ASSERT_EQ(t12.Pack(packed.data()), RC_OK);
    // 3002 entries of 12 bits take 4503 bytes. The comparison stops there, as the rest of the
    // FAT's sectors describes no cluster.
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 4503), std::vector<uint8_t>(fat12.begin(), fat12.begin() + 4503));

    // FAT16: 0xFFF7 is bad, 0xFFF8 ends.
    FAT_TABLE t16;
    ASSERT_EQ(t16.FromBootSector(Sector({}).data()), RC_OK);
    std::vector<uint8_t> fat16(40 * 512, 0);
    Put16(&fat16[0], 0xFFF8);
    Put16(&fat16[2], 0x7FFF);   // the clean-shutdown bits, as read
    Put16(&fat16[4], 0xFFF7);
    Put16(&fat16[6], 0xFFF8);
    ASSERT_EQ(t16.Unpack(HeapCopy(fat16), uint32_t(fat16.size()), t16.ClusterCount + 2, FAT_KIND_16), RC_OK);
    EXPECT_EQ(t16.Get(2), FAT_BAD);
    EXPECT_EQ(t16.Get(3), FAT_EOC);
    // Entry 2 is bad and entry 3 ends a chain, so the first zero entry is 4.
    EXPECT_EQ(t16.FindFree(2), 4u);
    // Entry 1 is not translated into a link or a mark; it comes back as the raw value that was
    // stored.
    EXPECT_EQ(t16.Get(1), 0x7FFF);
    packed.assign(t16.PackedSize(), 0);
    ASSERT_EQ(t16.Pack(packed.data()), RC_OK);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 8), std::vector<uint8_t>(fat16.begin(), fat16.begin() + 8));

    // FAT32: the top four bits are kept, entries 0 and 1 come back as read.
    FAT_TABLE t32;
    ASSERT_EQ(t32.FromBootSector(Sector({512, 1, 32, 2, 0, 81920, 630, true}).data()), RC_OK);
    std::vector<uint8_t> fat32(630 * 512, 0);
    Put32(&fat32[0], 0x0FFFFFF8);
    Put32(&fat32[4], 0x07FFFFFF);
    // Only the low 28 bits are the link, so Get gives 5. The top digit 1 has to survive until
    // Pack, or the byte comparison at the end of the test would fail.
    Put32(&fat32[8], 0x10000005);
    Put32(&fat32[12], 0x0FFFFFF7);
    Put32(&fat32[16], 0xFFFFFFFF);
    ASSERT_EQ(t32.Unpack(HeapCopy(fat32), uint32_t(fat32.size()), t32.ClusterCount + 2, FAT_KIND_32), RC_OK);
    EXPECT_EQ(t32.Get(2), 5);
    EXPECT_EQ(t32.Get(3), FAT_BAD);
    EXPECT_EQ(t32.Get(4), -1);
    packed.assign(t32.PackedSize(), 0);
    ASSERT_EQ(t32.Pack(packed.data()), RC_OK);
    // Twenty bytes cover entries 0 to 4, which are all the entries this test sets.
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 20), std::vector<uint8_t>(fat32.begin(), fat32.begin() + 20));
}

// 100 bytes hold 50 FAT16 entries, 0 to 49. The table still gets its full 9973 entries, and those
// from 50 on read as free. The value 0xABAB is far above the last cluster, yet Get returns it as
// stored: judging a link is left to Step.
TEST(FatTable, AShortBufferFillsOnlyTheEntriesItHolds) {
    FAT_TABLE t;
    ASSERT_EQ(t.FromBootSector(Sector({}).data()), RC_OK);
    std::vector<uint8_t> part(100, 0xAB);
    ASSERT_EQ(t.Unpack(HeapCopy(part), uint32_t(part.size()), t.ClusterCount + 2, FAT_KIND_16), RC_OK);
    EXPECT_EQ(t.EntryCount, t.ClusterCount + 2);
    EXPECT_EQ(t.Get(49), 0xABAB);
    EXPECT_EQ(t.Get(50), FAT_FREE);
    EXPECT_EQ(t.Get(t.EntryCount), FAT_RESERVED);   // out of range: no cluster
}

// Starts each test with a FAT16 table of 9971 free clusters, numbered 2 to 9972, and with the
// usual marks in entries 0 and 1.
class FatTableEntries : public ::testing::Test {
protected:
    FAT_TABLE t;
    void SetUp() override {
        ASSERT_EQ(t.FromBootSector(Sector({}).data()), RC_OK);
        std::vector<uint8_t> fat(40 * 512, 0);
        Put16(&fat[0], 0xFFF8);
        Put16(&fat[2], 0xFFFF);
        ASSERT_EQ(t.Unpack(HeapCopy(fat), uint32_t(fat.size()), t.ClusterCount + 2, FAT_KIND_16), RC_OK);
    }
};

TEST_F(FatTableEntries, StepsEndAtMarksAndStopCycles) {
    t.Set(2, 3);
    t.Set(3, 4);
    t.Set(4, FAT_EOC);
    // Step moves c along a link but leaves it on the last cluster when the chain ends. The counter
    // steps carries over from call to call, so it has to start at 0 for each new chain.
    uint32_t c = 2, steps = 0;
    EXPECT_EQ(t.Step(&c, &steps), STEP_LINK);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(t.Step(&c, &steps), STEP_LINK);
    EXPECT_EQ(t.Step(&c, &steps), STEP_END);
    EXPECT_EQ(c, 4u);
    uint32_t last, length;
    EXPECT_EQ(t.ChainEnd(2, &last, &length), RC_OK);
    EXPECT_EQ(last, 4u);
    // The length counts clusters, not links: 2, 3 and 4 make three.
    EXPECT_EQ(length, 3u);

    t.Set(4, 2);   // a cycle
    EXPECT_EQ(t.ChainEnd(2, &last, &length), RC_FAT_INVALID_ENTRIES);
    c = 2;
    steps = 0;
    CHAIN_STEP s = STEP_LINK;
    uint32_t n = 0;
    while (s == STEP_LINK) {
        s = t.Step(&c, &steps);
        n++;
    }
    EXPECT_EQ(s, STEP_LOOP);
    // A chain that visits no cluster twice cannot be longer than the number of clusters. The limit
    // therefore catches any cycle, however short: here 9971 calls return a link and the 9972nd
    // reports the loop.
    EXPECT_EQ(n, t.ClusterCount + 1);

    // The last cluster, 9972, is still a valid link and 9973 is not. Zero and one get different
    // answers, free and invalid, though neither leads to a cluster.
    struct {
        int32_t value;
        CHAIN_STEP step;
    } values[] = {{0, STEP_FREE}, {1, STEP_INVALID}, {FAT_BAD, STEP_BAD}, {int32_t(t.MaxCluster() + 1), STEP_INVALID},
                  {-1, STEP_END}, {int32_t(t.MaxCluster()), STEP_LINK}};
    for (const auto& v : values) {
        t.Set(5, v.value);
        // Both values are set back for each case, since a call that finds a link moves c.
        c = 5;
        steps = 0;
        EXPECT_EQ(t.Step(&c, &steps), v.step) << v.value;
    }
    // The cluster to step from is checked as well as the value found in its entry: 9973 and 1 are
    // refused as starting points.
    c = t.MaxCluster() + 1;
    EXPECT_EQ(t.Step(&c, &steps), STEP_INVALID);
    c = 1;
    EXPECT_EQ(t.Step(&c, &steps), STEP_INVALID);
}

TEST_F(FatTableEntries, SearchesReservationsAndCounts) {
    const uint32_t high = t.MaxCluster();
    // The range is cut to the real clusters, 2 to MaxCluster, so even these extreme bounds leave
    // entries 0 and 1 alone.
    t.Reserve(0, 0xFFFFFFFF);
    EXPECT_EQ(t.Get(1), -1);     // entries 0 and 1 are untouched
    EXPECT_EQ(t.Get(2), FAT_RESERVED);
    EXPECT_EQ(t.Get(high), FAT_RESERVED);
    EXPECT_EQ(t.CountFreeClusters(), 0u);
    // Reserved entries count as used, so used and free clusters still add up to ClusterCount.
    EXPECT_EQ(t.CountUsedClusters(), t.ClusterCount);
    const uint32_t hint = t.FreeHint;
    // 0 is never the number of a data cluster, so it can stand for "none found". A failed search
    // leaves the hint where it was.
    EXPECT_EQ(t.FindFree(10), 0u);
    EXPECT_EQ(t.FreeHint, hint);
    t.Release(100, 200);
    // Both bounds of Release are included: 100 to 200 are 101 clusters.
    EXPECT_EQ(t.CountFree(2, high), 101u);
    EXPECT_EQ(t.FindFree(150), 150u);
    // The hint moves to the cluster after the one found. FindFree does not claim that cluster, so
    // 150 stays free until the caller sets its entry.
    EXPECT_EQ(t.FreeHint, 151u);
    EXPECT_EQ(t.FindFree(250), 100u);   // wraps to the start
    EXPECT_EQ(t.FirstFree(), 100u);
    EXPECT_EQ(t.Get(1), -1);     // the hint stays in memory
    t.Set(120, FAT_BAD);
    // The other reserved entries are not counted as bad.
    EXPECT_EQ(t.CountBadClusters(), 1u);

    // Links 100 to 150 to 120. PrevCluster answers 0 for 100, because no entry points to it.
    t.Set(100, 150);
    t.Set(150, 120);
    EXPECT_EQ(t.PrevCluster(150), 100u);
    EXPECT_EQ(t.PrevCluster(100), 0u);
    // The answers must be the same with the reverse links built and after they are freed, so
    // callers may build them for speed without depending on them.
    ASSERT_EQ(t.BuildPrevLinks(), RC_OK);
    EXPECT_EQ(t.PrevCluster(120), 150u);
    t.FreePrevLinks();
    EXPECT_EQ(t.PrevCluster(120), 150u);
}

TEST_F(FatTableEntries, SectorArithmetic) {
    // 1 reserved + 2 x 40 FAT + 32 root sectors.
    EXPECT_EQ(t.RootDirSector(), 81u);
    EXPECT_EQ(t.FirstDataSector(), 113u);
    // Clusters 0 and 1 map to the fixed root directory. From 2 on the sector is 113 + (cluster -
    // 2) x 4, so cluster 3 starts at 117.
    EXPECT_EQ(t.ClusterToSector(0), 81u);
    EXPECT_EQ(t.ClusterToSector(1), 81u);
    EXPECT_EQ(t.ClusterToSector(2), 113u);
    EXPECT_EQ(t.ClusterToSector(3), 117u);
    // Sectors before the data area give 0. Sector 116 is the last of the four in cluster 2, so any
    // sector of a cluster leads back to it.
    EXPECT_EQ(t.SectorToCluster(112), 0u);
    EXPECT_EQ(t.SectorToCluster(116), 2u);
    EXPECT_EQ(t.SectorToCluster(117), 3u);
    // The packed size covers the FAT's whole sectors, 20480 bytes, and not just the 19946 bytes
    // that 9973 entries need.
    EXPECT_EQ(t.PackedSize(), 40u * 512);
}

}  // namespace
