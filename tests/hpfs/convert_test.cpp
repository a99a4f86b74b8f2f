// The conversion of FAT volumes made by mkfs.fat and filled by mcopy, judged
// by the kernel: every file with its checksum, name and time, free space as
// the engine counts it, and the engine's own check clean.
#include <gtest/gtest.h>

#include <memory>

#include "engine/messages/messages.h"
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

// Each refusal comes before the first write: the whole disk image is as it
// was, and the code has a text to show.
TEST(HpfsConvert, RefusalsLeaveTheImageUnchanged) {
    struct Refusal {
        const char* name;
        fattest::VolumeShape fat;
        RC expected;
        void (*spoil)(ConvertDisk& d);
    };
    const std::vector<Refusal> cases = {
        {"fat32", {32, 140000, 1, "BIG32"}, RC_FS_NOT_SUPPORTED, [](ConvertDisk&) {}},
        {"no room", {12, 4096, 1, "FULL"}, RC_FAT_NO_SPACE,
         [](ConvertDisk& d) {
             // Leaves fewer free sectors than the structures take.
             fixtures::RunOk("head -c 1960000 /dev/urandom > " + fixtures::Quote(d.tmp.file("big")));
             d.Mtools("mcopy", fixtures::Quote(d.tmp.file("big")) + " ::/BIG.BIN");
         }},
        {"compressed", {16, 16384, 1, "STAC"}, RC_HPFS_STAC_VOLUME,
         [](ConvertDisk& d) {
             fixtures::RunOk("echo stac > " + fixtures::Quote(d.tmp.file("s")));
             d.Mtools("mcopy", fixtures::Quote(d.tmp.file("s")) + " ::/STACVOL.DSK");
         }},
        {"size against chain", {16, 16384, 1, "DAMAGED"}, RC_FAT_SIZE_MISMATCH,
         [](ConvertDisk& d) {
             fixtures::RunOk("head -c 3000 /dev/urandom > " + fixtures::Quote(d.tmp.file("f")));
             d.Mtools("mcopy", fixtures::Quote(d.tmp.file("f")) + " ::/FILE.BIN");
             // The first root entry's size claims more clusters than its chain.
             const std::vector<uint8_t> boot = d.Read(0, 1);
             const uint32_t root = (boot[14] | boot[15] << 8) + boot[16] * (boot[22] | boot[23] << 8);
             std::vector<uint8_t> dir = d.Read(root, 1);
             uint32_t at = 0;
             while (at < 512 && (dir[at] == 0xE5 || (dir[at + 11] & 0x08))) at += 32;
             ASSERT_LT(at, 512u);
             d.Patch(root, at + 28, {0x00, 0x40, 0x00, 0x00});
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertDisk d;
        d.Make(c.fat);
        c.spoil(d);
        const std::string before = fixtures::Sha256(d.disk);
        const RC rc = d.Convert();
        EXPECT_EQ(rc, c.expected);
        EXPECT_STRNE(GetErrorText(rc), "");
        EXPECT_EQ(fixtures::Sha256(d.disk), before);
    }
}
