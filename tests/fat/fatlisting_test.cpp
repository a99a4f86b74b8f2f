// The engine's directory walk over volumes made by mkfs.fat and filled by
// mtools lists what mdir lists: names, long names, sizes, in order.
#include <gtest/gtest.h>

#include "fat/fatvolume.h"
#include "tests/fat/fatfixture.h"

using namespace fattest;

namespace {

// The shape to format and the tree copied onto it. With fragment set, the root is thinned out and
// refilled before the listings are compared.
struct Case {
    const char* name;
    VolumeShape shape;
    uint32_t files, dirs, depth;
    bool fragment;
};

// gtest finds this overload through the argument's namespace and prints the name instead of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FatListing : public ::testing::TestWithParam<Case> {};

TEST_P(FatListing, EqualsMdir) {
    const Case& c = GetParam();
    FatDisk d;
    d.Make(c.shape);
    const std::string tree = d.tmp.file("tree");
    std::vector<TreeFile> files = MakeTree(tree, c.files, c.dirs, c.depth, 7);
    d.CopyIn(tree);
    if (c.fragment) {
        // Every other root file goes, then bigger files fill the holes.
        std::string victims;
        for (size_t i = 0; i < files.size(); i += 2)
            if (files[i].path.find('/') == std::string::npos) victims += " " + fixtures::Quote("::/" + files[i].path);
        if (!victims.empty()) d.Mtools("mdel", victims);
        const std::string more = d.tmp.file("more");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(more));
        // Sizes run from 3000 to 41103 bytes, so with clusters of 1024 or 2048 bytes even the
        // smallest needs two or more.
        for (int i = 0; i < 40; i++)
            WriteHostFile(more + "/frag" + std::to_string(i) + ".bin", Contents("frag" + std::to_string(i), 3000 + i * 977));
        d.CopyIn(more);
    }
    // The volume must be sound before the engine sees it; otherwise a difference below could come
    // from the copying and not from the walk.
    std::string fsck;
    ASSERT_EQ(d.Fsck(&fsck), 0) << fsck;

    d.OpenEngine();
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    uint32_t rc = 0;
    Listing mine = EngineListing(&v, &rc);
    ASSERT_EQ(rc, RC_OK);
    Listing theirs = MdirListing(d);
    EXPECT_EQ(mine, theirs) << "engine:\n" << Describe(mine) << "mdir:\n" << Describe(theirs);
    // Two empty listings would also be equal, so the count is checked against the number of
    // directories asked for.
    EXPECT_GT(mine.size(), c.dirs);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FatListing,
    ::testing::Values(Case{"Fat12OneSector", {12, 4000, 1, "SMALL12"}, 120, 6, 4, false},
                      Case{"Fat12FourSectors", {12, 8000, 4, nullptr}, 150, 8, 5, true},
                      Case{"Fat16FourSectors", {16, 40000, 4, "VOL16"}, 400, 20, 8, false},
                      Case{"Fat16Fragmented", {16, 40000, 2, "FRAG16"}, 300, 10, 6, true},
                      Case{"Fat16BigClusters", {16, 300000, 16, "BIG16"}, 200, 12, 6, false},
                      Case{"Fat32", {32, 81920, 1, "VOL32"}, 500, 25, 10, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
