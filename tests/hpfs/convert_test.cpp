// The conversion of FAT volumes made by mkfs.fat and filled by mcopy, judged
// by the kernel: every file with its checksum, name and time, free space as
// the engine counts it, and the engine's own check clean.
#include <gtest/gtest.h>

#include <memory>

#include "tests/hpfs/convertfixture.h"
#include "tests/support/fixtures.h"

using namespace converttest;

namespace {

struct Shape {
    const char* name;
    fattest::VolumeShape fat;
    uint32_t files;
};

struct Converted {
    std::unique_ptr<ConvertDisk> d = std::make_unique<ConvertDisk>();
    FileList before;
    uint32_t freeSects = 0;
};

}  // namespace

TEST(HpfsConvertOracle, FilledVolumesOfEveryClusterSize) {
    HPFS_ORACLE_OR_SKIP();
    const std::vector<Shape> shapes = {
        {"fat12 2M spc1", {12, 4096, 1, "TINY"}, 60},
        {"fat12 8M spc4", {12, 16384, 4, "SMALL4"}, 120},
        {"fat16 8M spc1", {16, 16384, 1, "SMALL16"}, 120},
        {"fat16 100M spc4", {16, 204800, 4, "MID4"}, 300},
        {"fat16 100M spc16", {16, 204800, 16, "MID16"}, 300},
    };
    std::vector<Converted> done(shapes.size());
    std::vector<hpfsoracle::Job> jobs;
    for (size_t i = 0; i < shapes.size(); i++) {
        SCOPED_TRACE(shapes[i].name);
        Converted& c = done[i];
        c.d->Make(shapes[i].fat);
        const std::string tree = c.d->tmp.file("tree");
        MakeTree(tree, shapes[i].files, uint32_t(i + 1));
        c.d->Fill(tree);
        c.before = c.d->Files();
        ASSERT_GE(c.before.md5.size(), shapes[i].files);
        ASSERT_EQ(c.d->Convert(0, &c.freeSects), 0u);
        EXPECT_EQ(c.d->TableType(), 0x07);
        EXPECT_EQ(c.d->CheckHpfs(), 0u);
        jobs.emplace_back(c.d->disk, 1);
    }
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, {true}, &output)) << output;
    ASSERT_EQ(reports.size(), shapes.size()) << output;
    for (size_t i = 0; i < shapes.size(); i++) {
        SCOPED_TRACE(shapes[i].name);
        ExpectSame(reports[i], done[i].before, done[i].freeSects);
    }
}
