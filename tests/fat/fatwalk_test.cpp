// The directory walk on damaged trees: a directory that contains itself or
// an ancestor, one that starts at the root, a cyclic directory chain and
// cross-linked directories all end with a code in bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "engine/core/bitmap.h"
#include "engine/core/dirlist.h"
#include "fat/fatvolume.h"
#include "tests/fat/fatfixture.h"

using namespace fattest;

namespace {

// Lets every fault pass and counts it.
class TOLERANT : public DIR_VISITOR {
public:
    // Indexed by the DIR_FAULT value, so a test can ask for the one kind of fault it provoked.
    uint32_t faults[5] = {};
    uint32_t entries = 0;
    RC Entry(DIR_WALK&, uint8_t*, uint32_t*) override {
        entries++;
        return RC_OK;
    }
    // Returning RC_OK makes the walk go on past the fault, so Run can end with RC_OK even on a
    // damaged tree.
    RC Fault(DIR_WALK&, DIR_FAULT fault, const uint8_t*, uint32_t) override {
        faults[fault]++;
        return RC_OK;
    }
};

// The name must supply 11 characters, padded with spaces, because that many are copied. The start
// cluster is split: the low half goes to bytes 26 and 27, the high half to 20 and 21, on FAT32
// only. Cluster 80630, or 0x13AF6, becomes F6 3A and 01 00.
std::vector<uint8_t> DirEntry(const char* name11, uint32_t start, bool fat32) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = ATTR_DIRECTORY;
    e[26] = uint8_t(start);
    e[27] = uint8_t(start >> 8);
    if (fat32) {
        e[20] = uint8_t(start >> 16);
        e[21] = uint8_t(start >> 24);
    }
    return e;
}

// The same damage is checked in two ways: rc is what the engine's own directory table build
// returns, and fault is what a visitor is told.
struct Damage {
    const char* what;
    int bits;
    RC rc;
    DIR_FAULT fault;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

class FatDamagedTree : public ::testing::TestWithParam<Damage> {};

TEST_P(FatDamagedTree, EndsWithTheFaultsCode) {
    const Damage& c = GetParam();
    FatDisk d;
    // Eight sectors per cluster on FAT16 also lets these cases reach the GetUsedMap check further
    // down, which the FAT32 shape with one sector skips.
    d.Make(c.bits == 32 ? VolumeShape{32, 81920, 1, nullptr} : VolumeShape{16, 40000, 8, nullptr});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/A/B") + " " + fixtures::Quote(tree + "/C"));
    // Enough entries in A for a chain of several clusters.
    for (int i = 0; i < 300; i++) WriteHostFile(tree + "/A/F" + std::to_string(i), "x");
    WriteHostFile(tree + "/C/G", "y");
    d.CopyIn(tree);
    d.OpenEngine();
    {
        // This volume serves only to find the clusters to damage. It goes out of scope before the
        // checks, which open a new one that reads the patched FAT.
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const FAT_TABLE& t = *v.Table;
        FAT_FILE* raw = nullptr;
        ASSERT_EQ(v.OpenFile("\\A", &raw, ATTR_DIRECTORY), RC_OK);
        // The caller owns each opened file. The pointers are declared after the volume, so they
        // are destroyed before it.
        std::unique_ptr<FAT_FILE> a(raw);
        ASSERT_EQ(v.OpenFile("\\A\\B", &raw, ATTR_DIRECTORY), RC_OK);
        std::unique_ptr<FAT_FILE> b(raw);
        ASSERT_EQ(v.OpenFile("\\C", &raw, ATTR_DIRECTORY), RC_OK);
        std::unique_ptr<FAT_FILE> cdir(raw);
        const bool fat32 = c.bits == 32;
        // B's first sector: ".", "..", then a free place for one more entry.
        const uint32_t bSector = t.ClusterToSector(b->StartCluster());
        const std::string what = c.what;
        if (what == "ContainsItself") {
            d.Patch(bSector, 64, DirEntry("SELF       ", b->StartCluster(), fat32));
        } else if (what == "ContainsItsParent") {
            d.Patch(bSector, 64, DirEntry("UP         ", a->StartCluster(), fat32));
        } else if (what == "StartsAtTheRoot") {
            // On FAT16 the root has no cluster and the entry starts at 0, which is a bad start. On
            // FAT32 the root is an ordinary chain, so the same damage is found as an ancestor.
            d.Patch(bSector, 64, DirEntry("ROOT       ", fat32 ? t.RootCluster : 0, fat32));
        } else if (what == "StartsPastTheEnd") {
            // The first number after the last valid cluster, so an off-by-one in the range check
            // would show.
            d.Patch(bSector, 64, DirEntry("FAR        ", t.MaxCluster() + 1, fat32));
        } else if (what == "CrossLinked") {
            // C is no ancestor of B, so this is no cycle; the fault is that two directory entries
            // lead to the same cluster.
            d.Patch(bSector, 64, DirEntry("ALSOC      ", cdir->StartCluster(), fat32));
        } else if (what == "CyclicChain") {
            // A's first cluster, full of entries, links back to itself.
            uint32_t last = 0, length = 0;
            ASSERT_EQ(t.ChainEnd(a->StartCluster(), &last, &length), RC_OK);
            // The entries ".", "..", B and 300 files make 303 x 32 = 9696 bytes, which need at
            // least three clusters of 4096 bytes. The cycle therefore cuts off a real remainder of
            // the chain.
            ASSERT_GT(length, 2u);
            d.SetFatEntry(t, a->StartCluster(), a->StartCluster());
        } else if (what == "ChainLinksToClusterOne") {
            d.SetFatEntry(t, a->StartCluster(), 1);
        }
    }
    // Confirms through fsck.fat that the patch landed and really is damage, before the engine is
    // judged on it.
    std::string out;
    EXPECT_NE(d.Fsck(&out), 0) << out;

    const auto t0 = std::chrono::steady_clock::now();
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    EXPECT_EQ(v.BuildDirectoryTable(), c.rc);
    // A failed build must leave no half-filled table behind.
    EXPECT_EQ(v.DirTable, nullptr);
    BITMAP* map = nullptr;
    uint32_t spb = 0, bits = 0;
    if (v.Table->SectsPerCluster >= 5) {
        EXPECT_EQ(v.GetUsedMap(&map, &spb, &bits), c.rc);
    }
    TOLERANT tolerant;
    DIR_WALK walk;
    EXPECT_EQ(walk.Run(&v, &tolerant), RC_OK);
    EXPECT_GE(tolerant.faults[c.fault], 1u);
    // Shows that the walk kept reading entries and did not stop quietly at the fault.
    EXPECT_GT(tolerant.entries, 10u);
    // The limit covers opening, both strict passes and the tolerant walk. A walk that followed a
    // cycle without end would hang and never get this far.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FatDamagedTree,
    ::testing::Values(Damage{"ContainsItself", 16, RC_BAD_SUBDIRECTORY, DIR_ANCESTOR},
                      Damage{"ContainsItsParent", 32, RC_BAD_SUBDIRECTORY, DIR_ANCESTOR},
                      Damage{"StartsAtTheRoot", 16, RC_FAT_INVALID_CLUSTER, DIR_BAD_START},
                      Damage{"StartsAtTheRoot", 32, RC_BAD_SUBDIRECTORY, DIR_ANCESTOR},
                      Damage{"StartsPastTheEnd", 16, RC_FAT_INVALID_CLUSTER, DIR_BAD_START},
                      Damage{"CrossLinked", 16, RC_CROSS_LINKED, DIR_CROSSED},
                      Damage{"CyclicChain", 16, RC_FAT_INVALID_ENTRIES, DIR_CHAIN},
                      Damage{"CyclicChain", 32, RC_FAT_INVALID_ENTRIES, DIR_CHAIN},
                      Damage{"ChainLinksToClusterOne", 16, RC_FAT_INVALID_ENTRIES, DIR_CHAIN}),
    [](const ::testing::TestParamInfo<Damage>& info) {
        // The width is part of the name because gtest needs unique names, and some kinds of damage
        // are listed for both widths.
        return std::string(info.param.what) + "Fat" + std::to_string(info.param.bits);
    });

TEST(FatTree, TheDirectoryTableCoversEveryDirectoryCluster) {
    FatDisk d;
    d.Make({32, 81920, 1, nullptr});
    const std::string tree = d.tmp.file("tree");
    MakeTree(tree, 200, 10, 4, 3);
    d.CopyIn(tree);
    d.OpenEngine();
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    ASSERT_EQ(v.BuildDirectoryTable(), RC_OK);
    ASSERT_NE(v.DirTable, nullptr);
    // The first row belongs to the root, which on FAT32 has a cluster number like any other
    // directory.
    EXPECT_EQ(v.DirTable->Rows[0].Key, v.Table->RootCluster);

    // Every cluster of every directory chain has a row; every row's children
    // are the non-empty entries of that cluster.
    struct COUNTER : DIR_VISITOR {
        const FAT_TABLE* t;
        uint32_t dirClusters = 0;
        uint32_t children = 0;
        RC Sector(DIR_WALK& w, uint32_t, const uint8_t*, uint32_t) override {
            // Called once per sector; counting only sector 0 counts each cluster once, whatever
            // the cluster size.
            if (w.Top->Sector == 0) dirClusters++;
            return RC_OK;
        }
        RC Entry(DIR_WALK&, uint8_t* e, uint32_t*) override {
            // Long-name entries and the label own no clusters. An entry whose start is not a valid
            // cluster, such as an empty file with start 0, is no child either.
            if (!IsLongNameEntry(e) && !(e[DE_ATTR] & ATTR_LABEL) && t->IsCluster(DirEntryStart(t, e))) children++;
            return RC_OK;
        }
    } counter;
    // Entry uses this pointer, so it must be set before the walk runs.
    counter.t = v.Table;
    DIR_WALK walk;
    ASSERT_EQ(walk.Run(&v, &counter), RC_OK);
    EXPECT_EQ(v.DirTable->Count, counter.dirClusters);
    uint32_t children = 0;
    for (uint32_t i = 0; i < v.DirTable->Count; i++) children += v.DirTable->Rows[i].Children;
    EXPECT_EQ(children, counter.children);
}

TEST(FatTree, ListDirectoryAndRootEntryCount) {
    for (int bits : {16, 32}) {
        FatDisk d;
        d.Make(bits == 32 ? VolumeShape{32, 81920, 1, "LISTED"} : VolumeShape{16, 40000, 4, "LISTED"});
        const std::string tree = d.tmp.file("tree");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/Sub"));
        WriteHostFile(tree + "/one.txt", "1");
        WriteHostFile(tree + "/A long name.txt", "2");
        WriteHostFile(tree + "/Sub/two.txt", "3");
        d.CopyIn(tree);
        d.OpenEngine();
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        DIRLIST root;
        ASSERT_EQ(v.ListDirectory(&root, "\\"), RC_OK);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < root.Count; i++) names.push_back(root.Items[i].Name);
        // The listing gives short names only and leaves out the volume label LISTED and the
        // long-name entries, which CountRootEntries below does count.
        EXPECT_EQ(names, (std::vector<std::string>{"ALONGN~1.TXT", "SUB", "ONE.TXT"})) << bits;
        DIRLIST sub;
        ASSERT_EQ(v.ListDirectory(&sub, "\\SUB"), RC_OK);
        names.clear();
        for (uint32_t i = 0; i < sub.Count; i++) names.push_back(sub.Items[i].Name);
        EXPECT_EQ(names, (std::vector<std::string>{".", "..", "TWO.TXT"})) << bits;
        EXPECT_EQ(sub.Items[0].Value, uint32_t(ATTR_DIRECTORY));
        DIRLIST none;
        // The path exists but names a file, and listing it as a directory reports that nothing was
        // found.
        EXPECT_EQ(v.ListDirectory(&none, "\\ONE.TXT"), RC_FILE_NOT_FOUND);
        // The label, two files (one with two long-name entries) and a
        // directory whose mixed-case name has a long-name entry.
        uint32_t count = 0;
        ASSERT_EQ(v.CountRootEntries(&count), RC_OK);
        // One label, one entry for one.txt, three for the long name (15 characters at 13 per entry
        // need two, plus the short one) and two for Sub: 1 + 1 + 3 + 2 = 7.
        EXPECT_EQ(count, 7u) << bits;
    }
}

}  // namespace
