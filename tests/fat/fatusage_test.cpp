// FAT volumes in the engine's records: used and free sectors as fsck.fat
// counts them, the label, the resize test of the operation flags, the label
// written through SetVolumeLabel, and the FAT32 system probe.
#include <gtest/gtest.h>

#include <regex>

#include "engine/core/charset.h"
#include "engine/ops/engine.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "engine/core/sysnotify.h"
#include "engine/volumes/volumelabels.h"
#include "fat/fatvolume.h"
#include "tests/fat/fatfixture.h"

using namespace fattest;

namespace {

// Returns the first captured group as a number. A pattern that is not found records a failure and
// gives 0, and the test carries on, so results computed from it may fail as well.
uint32_t Field(const std::string& text, const char* pattern) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex(pattern))) << pattern;
    return m.size() > 1 ? uint32_t(std::stoul(m[1].str())) : 0;
}

struct UsageCase {
    const char* name;
    VolumeShape shape;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class FatUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(FatUsage, FreeSectorsAsFsckCountsThem) {
    FatDisk d;
    d.Make(GetParam().shape);
    const std::string tree = d.tmp.file("tree");
    MakeTree(tree, 150, 8, 4, 5);
    d.CopyIn(tree);
    const std::string copy = d.tmp.file("v.img");
    // Cuts the partition out of the disk image, because fsck.fat expects the boot sector at the
    // very start of its file.
    fixtures::RunOk("dd if=" + fixtures::Quote(d.disk) + " of=" + fixtures::Quote(copy) + " bs=512 skip=" +
                    std::to_string(START) + " count=" + std::to_string(d.sectors) + " conv=sparse status=none");
    std::string out;
    ASSERT_EQ(fixtures::Run("fsck.fat -n -v " + fixtures::Quote(copy) + " 2>&1", &out), 0) << out;
    // The text reads used/total clusters; only the number before the slash is captured.
    const uint32_t used = Field(out, "(\\d+)/\\d+ clusters");
    const uint32_t perCluster = Field(out, "(\\d+) bytes per cluster") / 512;
    const uint32_t firstData = Field(out, "Data area starts at byte \\d+ \\(sector (\\d+)\\)");
    const uint32_t total = Field(out, "(\\d+) sectors total");

    d.OpenEngine();
    // A value the call would not produce, so that the 1 expected below shows the field was really
    // written.
    d.pi.EntryCount = 77;
    ASSERT_EQ(GetPartitionUsage(&d.pi), RC_OK);
    // Free space is all that remains after the system sectors and the used clusters. Sectors at
    // the end that are too few for a whole cluster therefore count as free too.
    EXPECT_EQ(d.pi.FreeSects, total - used * perCluster - firstData);
    EXPECT_EQ(d.pi.UsedSects, d.pi.NumSects - d.pi.FreeSects);
    EXPECT_EQ(d.pi.EntryCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatUsage,
                         ::testing::Values(UsageCase{"Fat12", {12, 8000, 2, "U12"}},
                                           UsageCase{"Fat16", {16, 60000, 4, "U16"}},
                                           UsageCase{"Fat32", {32, 90000, 1, "U32"}}),
                         [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(FatUsageDamaged, AnUnreadableVolumeIsAllInUseAWrongSignatureLeavesTheCounts) {
    FatDisk d;
    d.Make({16, 40000, 4, "BAD"});
    d.OpenEngine();
    // The FATs claim more than the volume holds: 2013, everything in use.
    d.Patch(0, 22, {0xFF, 0xFF});
    // A value other than the expected 0, to show that the failed call changes the count. The patch
    // set the sectors per FAT to 65535, more than the 40000 of the whole volume.
    d.pi.FreeSects = 5;
    EXPECT_GE(GetPartitionUsage(&d.pi), 500u);
    EXPECT_TRUE(d.pi.Flags & PI_UNREADABLE);
    EXPECT_EQ(d.pi.FreeSects, 0u);
    EXPECT_EQ(d.pi.UsedSects, d.pi.NumSects);
    // No boot signature: 102, the counts stay.
    d.pi.Flags = uint8_t(d.pi.Flags & ~PI_UNREADABLE);
    d.Patch(0, 510, {0, 0});
    d.pi.FreeSects = 5;
    d.pi.UsedSects = 6;
    EXPECT_EQ(GetPartitionUsage(&d.pi), RC_BAD_BOOT_SECTOR);
    EXPECT_EQ(d.pi.FreeSects, 5u);
    EXPECT_EQ(d.pi.UsedSects, 6u);
    // The flag was cleared by hand before this second call, so finding it clear shows that a
    // missing signature does not set it.
    EXPECT_FALSE(d.pi.Flags & PI_UNREADABLE);
}

TEST(FatLabels, TheRecordGetsTheRootsLabelTrimmed) {
    FatDisk d;
    d.Make({16, 40000, 4, "BOOTLBL"});
    d.Mtools("mlabel", "::RootLabel");
    d.OpenEngine();
    g_Start.CharSet = CS_OEM;
    ReadVolumeLabel(&d.pi);
    // On disk a label is padded with spaces to 11 bytes. ROOTLABEL has nine letters, so two spaces
    // have to be removed; the capitals come from mlabel.
    EXPECT_STREQ(d.pi.Label, "ROOTLABEL");
}

TEST(FatLabels, SetVolumeLabelWritesTheFatLabel) {
    FatDisk d;
    d.Make({32, 80000, 1, "OLD"});
    d.OpenEngine();
    g_Start.CharSet = CS_OEM;
    d.pi.Letter = '*';
    ASSERT_EQ(SetVolumeLabel(&d.pi, "NEW ONE"), RC_OK);
    EXPECT_STREQ(d.pi.Label, "NEW ONE");
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    // Reads the label back with mtools, so that the write is not judged by the engine's own record
    // alone.
    EXPECT_NE(d.Mtools("mlabel", "-s ::").find("NEW ONE"), std::string::npos);
}

TEST(FatResizeTest, ResizeIsOfferedOnlyWithACylinderOfRoomBeyondTheUsedSize) {
    FatDisk d;
    d.Make({16, 60000, 4, "RSZ"});
    const std::string tree = d.tmp.file("tree");
    MakeTree(tree, 60, 4, 3, 9);
    d.CopyIn(tree);
    d.OpenEngine();
    uint32_t used = 0;
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        // The smallest size in sectors: used clusters times their size, plus everything before the
        // data area. The surrounding block ends the volume object's life before ComputeOperations
        // works on the same partition.
        used = v.Table->CountUsedClusters() * v.Table->SectsPerCluster + v.Table->FirstDataSector();
    }
    const uint32_t cyl = d.pi.Disk->Heads * d.pi.Disk->SectsPerTrack;
    d.pi.Kind = FS_FAT;
    // Exactly one cylinder above the used size is enough; one sector less, tried next, is not.
    d.pi.Room = used + cyl;
    ASSERT_EQ(ComputeOperations(&d.pi), RC_OK);
    EXPECT_TRUE(d.pi.MoreOps & MOP_RESIZE);
    d.pi.Room = used + cyl - 1;
    ASSERT_EQ(ComputeOperations(&d.pi), RC_OK);
    EXPECT_FALSE(d.pi.MoreOps & MOP_RESIZE);
    // Room below the used size needs its own case: an unsigned difference of -1 would wrap to a
    // huge number and look like plenty of space.
    d.pi.Room = used - 1;
    ASSERT_EQ(ComputeOperations(&d.pi), RC_OK);
    EXPECT_FALSE(d.pi.MoreOps & MOP_RESIZE);
    // A volume that does not open keeps resize.
    d.Patch(0, 510, {0, 0});
    // Room is still below the used size here, so resize can only be offered because the volume did
    // not open.
    ASSERT_EQ(ComputeOperations(&d.pi), RC_OK);
    EXPECT_TRUE(d.pi.MoreOps & MOP_RESIZE);
}

struct ProbeCase {
    const char* name;
    const char* date;       // IO.SYS's time stamp, or nullptr for no file
    uint32_t size;
    uint32_t flag;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class Fat32Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Fat32Probe, FindsARecentSystemFile) {
    const ProbeCase& c = GetParam();
    FatDisk d;
    d.Make({16, 40000, 4, "SYS"});
    if (c.date != nullptr) {
        const std::string file = d.tmp.file("IO.SYS");
        WriteHostFile(file, std::string(c.size, 'i'));
        fixtures::RunOk("touch -d " + fixtures::Quote(c.date) + " " + fixtures::Quote(file));
        // The -m option keeps the file's time. Without it the copy would carry the current time,
        // and the dates in the cases would mean nothing.
        d.Mtools("mcopy", "-m " + fixtures::Quote(file) + " ::/IO.SYS");
    }
    d.OpenEngine();
    // Neither 0 nor 1, so the comparison below also proves that the call stores a result when
    // there is no file.
    uint32_t flag = 7;
    EXPECT_EQ(enDetectFat32Support(&flag), RC_OK);
    EXPECT_EQ(flag, c.flag);
}

// The first two cases lie on either side of the start of August 1996. January 1999 has an earlier
// month but a later year, so the year must decide first. An empty file does not count, however
// recent it is, while 10 bytes are enough.
INSTANTIATE_TEST_SUITE_P(Files, Fat32Probe,
                         ::testing::Values(ProbeCase{"August1996", "1996-08-02 10:00", 4000, 1},
                                           ProbeCase{"July1996", "1996-07-30 10:00", 4000, 0},
                                           ProbeCase{"Year1999", "1999-01-01 10:00", 10, 1},
                                           ProbeCase{"Empty", "1999-01-01 10:00", 0, 0},
                                           ProbeCase{"NoFile", nullptr, 0, 0}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

}  // namespace
