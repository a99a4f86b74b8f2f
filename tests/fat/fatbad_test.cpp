// Bad clusters and the used-sector map of FAT volumes.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "fat/fatvolume.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/fat/fatfixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace fattest;

namespace {

// Start cluster of a file or directory, or 0 with a test failure when it can't be opened; 0 is
// never the number of a data cluster. The file is released before the function returns.
uint32_t StartOf(FAT_VOLUME& v, const char* path) {
    FAT_FILE* raw = nullptr;
    EXPECT_EQ(v.OpenFile(path, &raw, 0), RC_OK) << path;
    std::unique_ptr<FAT_FILE> f(raw);
    return f ? f->StartCluster() : 0;
}

// The used map marks small clusters whole, while larger ones are marked just as far as the file's
// size reaches. 4 and 8 sectors per cluster lie on either side of that limit.
TEST(FatUsedMap, SmallClustersWholeLargeClustersBySize) {
    for (int spc : {4, 8}) {
        FatDisk d;
        d.Make({16, 80000, spc, nullptr});
        const std::string tree = d.tmp.file("tree");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/DIR"));
        WriteHostFile(tree + "/A.TXT", Contents("a", 1000));
        WriteHostFile(tree + "/DIR/B.TXT", Contents("b", 600));
        d.CopyIn(tree);
        d.OpenEngine();
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const FAT_TABLE& t = *v.Table;
        BITMAP* map = nullptr;
        uint32_t spb = 0, bits = 0;
        ASSERT_EQ(v.GetUsedMap(&map, &spb, &bits), RC_OK);
        // The map handed out is the volume's own, so the test doesn't free it.
        EXPECT_EQ(map, v.UsedMap);
        EXPECT_EQ(spb, 1u);
        EXPECT_EQ(bits, t.TotalSects);
        // Everything before the first data sector counts as used: boot sector, FATs and root
        // directory. CountSet takes the last sector as part of the range, hence the - 1 here and
        // below.
        EXPECT_EQ(map->CountSet(0, t.FirstDataSector() - 1, 0xFFFFFFFF), t.FirstDataSector());
        const uint32_t a = t.ClusterToSector(StartOf(v, "\\A.TXT"));
        const uint32_t dir = t.ClusterToSector(StartOf(v, "\\DIR"));
        const uint32_t b = t.ClusterToSector(StartOf(v, "\\DIR\\B.TXT"));
        // 1000 and 600 bytes both need two 512-byte sectors, so a cluster of 8 has 2 sectors
        // marked and a cluster of 4 has all 4.
        const uint32_t wholeOrSize = spc < 5 ? uint32_t(spc) : 2;
        EXPECT_EQ(map->CountSet(a, a + spc - 1, 0xFFFFFFFF), wholeOrSize) << spc;
        EXPECT_EQ(map->CountSet(b, b + spc - 1, 0xFFFFFFFF), wholeOrSize) << spc;
        // A directory's entry carries no size, so its cluster counts whole at either cluster size.
        EXPECT_EQ(map->CountSet(dir, dir + spc - 1, 0xFFFFFFFF), uint32_t(spc)) << spc;
        const uint32_t freeSector = t.ClusterToSector(t.FirstFree());
        // The few files lie at the front of the volume, so nothing from the first free cluster to
        // the end may be marked.
        EXPECT_EQ(map->CountSet(freeSector, t.TotalSects - 1, 0xFFFFFFFF), 0u) << spc;
    }
}

// A FAT16 volume of 300000 sectors, large enough for sector numbers above 65535, with one file
// whose cluster must not be marked bad without care.
class FatBadClusters : public ::testing::Test {
protected:
    FatDisk d;
    std::unique_ptr<FAT_VOLUME> v;
    uint32_t dataCluster = 0;

    void SetUp() override {
        d.Make({16, 300000, 8, nullptr});
        const std::string tree = d.tmp.file("tree");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(tree));
        WriteHostFile(tree + "/DATA.BIN", Contents("data", 10000));
        d.CopyIn(tree);
        d.OpenEngine();
        v = std::make_unique<FAT_VOLUME>(&d.pi);
        ASSERT_EQ(v->Open(), RC_OK);
        dataCluster = StartOf(*v, "\\DATA.BIN");
    }
    // Sector counted from the start of the volume. Calls that take disk sectors need START added.
    uint32_t SectorOf(uint32_t cluster, uint32_t i = 0) { return v->Table->ClusterToSector(cluster) + i; }
};

TEST_F(FatBadClusters, MarkedReadBackAndClearedInMemory) {
    const FAT_TABLE& t = *v->Table;
    // Close to the end, so that its sectors need more than 16 bits.
    const uint32_t high = t.MaxCluster() - 2;
    BAD_SECTOR_LIST list;
    (void)list.Add(SectorOf(100, 3));   // a small list has room
    (void)list.Add(SectorOf(high, 7));   // a small list has room
    (void)list.Add(t.TotalSects + 100);   // past the last cluster: no cluster
    // One bad sector condemns its whole cluster, and the sector past the last cluster is passed
    // over without an error.
    ASSERT_EQ(v->AddBadSectors(&list), RC_OK);
    EXPECT_EQ(t.Get(100), FAT_BAD);
    EXPECT_EQ(t.Get(high), FAT_BAD);
    EXPECT_EQ(t.CountBadClusters(), 2u);

    BAD_SECTOR_LIST out;
    BAD_SECTOR_LIST* p = &out;
    ASSERT_EQ(v->GetBadSectors(&p), RC_OK);
    // Reading back gives the sectors of both clusters, not the two that were added: 2 * 8 = 16 in
    // ascending order, 0 to 7 from cluster 100 and 8 to 15 from the high one.
    ASSERT_EQ(out.Count, 16u);
    EXPECT_EQ(out.Items[0], SectorOf(100));
    EXPECT_EQ(out.Items[15], SectorOf(high, 7));
    EXPECT_GT(out.Items[15], 65535u);

    // Two lists, so that each refusal shows its own code: a system sector and a sector in a
    // cluster that holds data.
    BAD_SECTOR_LIST system, data;
    (void)system.Add(1);   // a small list has room
    (void)data.Add(SectorOf(dataCluster, 2));   // a small list has room
    EXPECT_EQ(v->AddBadSectors(&system), RC_BAD_SECTOR_IN_FS);
    EXPECT_EQ(v->AddBadSectors(&data), RC_FAT_BAD_NOT_CLEARED);
    ASSERT_EQ(v->ClearBadSectors(), RC_OK);
    EXPECT_EQ(t.CountBadClusters(), 0u);
}

// SetBadSectors takes sectors of the disk, where AddBadSectors takes sectors of the volume; hence
// START in the second list and not in the first.
TEST_F(FatBadClusters, SetReplacesTheMarksAndPassesFsck) {
    const FAT_TABLE& t = *v->Table;
    BAD_SECTOR_LIST first;
    (void)first.Add(SectorOf(200));   // a small list has room
    ASSERT_EQ(v->AddBadSectors(&first), RC_OK);
    BAD_SECTOR_LIST absolute;
    (void)absolute.Add(START + SectorOf(300, 1));   // a small list has room
    (void)absolute.Add(START + 2);                        // system area
    (void)absolute.Add(START + SectorOf(dataCluster));    // holds data
    (void)absolute.Add(START - 1);                        // outside the partition
    std::string traced;
    RC rc;
    {
        // The capture lives just for this call and its text is copied out before it ends.
        TraceCapture trace;
        rc = v->SetBadSectors(&absolute);
        traced = trace.Text();
    }
    // Three of the four sectors can't be marked, yet the call succeeds. The two inside the
    // partition are told in the trace only.
    ASSERT_EQ(rc, RC_OK);
    EXPECT_NE(traced.find("Error: bad sector in FS area\r\n"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Error: data in bad cluster\r\n"), std::string::npos) << traced;
    EXPECT_EQ(t.Get(200), FAT_FREE);
    EXPECT_EQ(t.Get(300), FAT_BAD);
    EXPECT_EQ(t.CountBadClusters(), 1u);
    // Read from the disk, to show that the marks reached every FAT copy: 0xFFF7 is the FAT16 mark
    // for a bad cluster, and the old mark on 200 is free again.
    for (uint32_t copy = 0; copy < t.NumFats; copy++) {
        EXPECT_EQ(d.FatEntry(t, 300, copy), 0xFFF7u);
        EXPECT_EQ(d.FatEntry(t, 200, copy), 0u);
    }
    // The volume is let go before the host's tool looks at the disk. t refers into it and can't be
    // used from here on.
    v.reset();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
}

// When a volume is copied, bad sectors of the target must not receive data. They become bad
// clusters of this volume before the map of sectors to copy is made, and a file in the way is
// moved.
TEST_F(FatBadClusters, ACopyTargetsBadSectorsBecomeBadClusters) {
    const FAT_TABLE& t = *v->Table;
    BAD_SECTOR_LIST own;
    (void)own.Add(SectorOf(400));   // a small list has room
    ASSERT_EQ(v->AddBadSectors(&own), RC_OK);
    // The target has the same start as the source, so START plus a volume sector names the same
    // place on both.
    PARTITION_INFO target = d.pi;
    BAD_SECTOR_LIST bad;
    (void)bad.Add(START + SectorOf(500, 4));   // a small list has room
    BITMAP* map = nullptr;
    uint32_t spb, bits;
    ASSERT_EQ(v->GetTargetUsedMap(&map, &bad, &target, &spb, &bits), RC_OK);
    EXPECT_EQ(t.Get(500), FAT_BAD);
    // One sector was given; the eight sectors of cluster 400, marked above, were added to it.
    EXPECT_EQ(bad.Count, 1u + 8u);   // this volume's bad cluster, absolute, joined the list
    EXPECT_NE(map, nullptr);
    // Data under a bad sector move to another cluster first.
    BAD_SECTOR_LIST onData;
    (void)onData.Add(START + SectorOf(dataCluster));   // a small list has room
    EXPECT_EQ(v->GetTargetUsedMap(&map, &onData, &target, &spb, &bits), RC_OK);
    // The old cluster is marked bad and the file starts elsewhere; its contents are compared
    // further down, once the volume is closed.
    EXPECT_EQ(t.Get(dataCluster), FAT_BAD);
    EXPECT_NE(StartOf(*v, "\\DATA.BIN"), dataCluster);
    BAD_SECTOR_LIST onSystem;
    (void)onSystem.Add(START + 3);   // a small list has room
    // System sectors can't be moved out of the way, so here the call fails.
    EXPECT_EQ(v->GetTargetUsedMap(&map, &onSystem, &target, &spb, &bits), RC_BAD_SECTOR_IN_FS);
    v.reset();
    EXPECT_EQ(d.VolumeFile("DATA.BIN"), Contents("data", 10000));
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
}

// The callback isn't passed to anything, but has to exist before the retest to record its
// progress.
TEST_F(FatBadClusters, RetestKeepsWhatIsStillBad) {
    RECORDING_CALLBACK callback;
    BAD_SECTOR_LIST marks;
    (void)marks.Add(SectorOf(600));   // a small list has room
    (void)marks.Add(SectorOf(700));   // a small list has room
    ASSERT_EQ(v->AddBadSectors(&marks), RC_OK);
    // Reads of this one disk sector fail, so cluster 700 stays bad while 600 reads well.
    plat::AddFault(plat::FaultOp::Read, 0, START + SectorOf(700, 5), 1, ERROR_CRC);
    BAD_SECTOR_LIST still;
    ASSERT_EQ(v->RetestBadClusters(&still), RC_OK);
    // The list names the failing sector itself, counted from the volume's start, and not all eight
    // of its cluster.
    ASSERT_EQ(still.Count, 1u);
    EXPECT_EQ(still.Items[0], SectorOf(700, 5));
    EXPECT_EQ(callback.Overall().back(), 100);
}

}  // namespace
