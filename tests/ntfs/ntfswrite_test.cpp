// Writes through the NTFS volume, judged by ntfs-3g's tools and the check:
// the label, "\BOOT.INI" grown from resident to non-resident and rewritten
// in place, its repair after a partition was added, and bad sectors set and
// cleared.
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>

#include "engine/core/badsectors.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/enops.h"
#include "engine/volumes/volumefactory.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "platform/plat.h"
#include "tests/support/recording_callback.h"

using namespace ntfstest;

namespace {

// The check finds nothing above a warning; its statistics in *stats.
void ExpectClean(NtfsDisk& d, CHECK_STATISTICS* stats) {
    // The engine is opened and closed in here, so a caller closes its own first.
    d.OpenEngine();
    RECORDING_CALLBACK cb;
    // The limits are set by hand because kvNtfsCheckDisk is called directly, not through
    // enCheckPartition.
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    EXPECT_EQ(kvNtfsCheckDisk(&d.pi, stats), RC_OK);
    // RC_OK alone does not make the volume clean: findings arrive through the callback, so each
    // recorded one is held to a warning.
    for (const ERROR_CALL& e : cb.Errors) EXPECT_EQ(e.Severity, SEV_WARNING) << e.Code << " " << e.First;
    d.CloseEngine();
}

// Extracts the partition from the disk image and has Judge run the outside tools on it; all three
// verdicts must hold. Called with the engine closed. badSectors is passed as true while $Bad holds
// clusters.
void ExpectJudgedClean(NtfsDisk& d, bool badSectors = false) {
    const Verdict v = Judge(d.Extract(), badSectors);
    EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
}

// Exactly size bytes of text, made of 28-byte pieces and cut: for 300, eleven pieces give 308 and
// the last 8 bytes go. The seed closes each piece, so texts with different seeds differ early and
// bytes left from an older one change the checksum.
std::string Text(uint32_t size, char seed) {
    std::string t;
    while (t.size() < size) t += std::string("[boot loader]\r\ntimeout=30\r\n") + seed;
    t.resize(size);
    return t;
}

// A skip in SetUp keeps the test body from running, so the tests use f->image without looking
// again.
class NtfsWrite : public ::testing::Test {
protected:
    NtfsDisk d;
    const Fixture* f = nullptr;
    void SetUp() override {
        f = &GetFixture("12");
        if (f->image.empty()) GTEST_SKIP() << f->skip;
    }
};

}  // namespace

TEST_F(NtfsWrite, LabelIsTheOneNtfsinfoShowsAndTheMirrorMatches) {
    d.Make(f->image);
    d.OpenEngine();
    PARTITION_INFO* pi = Listed(FS_NTFS, START);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(enSetLabel(pi, "NEWLABEL"), RC_OK);
    EXPECT_STREQ(pi->Label, "NEWLABEL");
    d.CloseEngine();
    const std::string part = d.Extract();
    EXPECT_EQ(MftInfo(part)["Volume Name"], "NEWLABEL");
    ExpectJudgedClean(d);
    Planter p(d);
    // Records 0 to 3 are the ones the mirror repeats. The label lies in record 3 ($Volume), so a
    // label write that missed the mirror shows at i == 3.
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(p.Bytes(p.MftLcn * p.ClusterBytes + i * p.RecordSize, p.RecordSize),
                  p.Bytes(p.MirrorLcn * p.ClusterBytes + i * p.RecordSize, p.RecordSize))
            << "record " << i;
    CHECK_STATISTICS stats{};
    ExpectClean(d, &stats);
}

TEST_F(NtfsWrite, BootIniGrowsOutOfItsRecordAndIsRewrittenInPlace) {
    fixtures::TempDir t;
    const std::string part = t.file("part.img"), local = t.file("boot.ini");
    // ntfscp changes its target, and the fixture's image is shared by the tests, so it works on a
    // copy.
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(f->image) + " " + fixtures::Quote(part));
    const std::string first = Text(300, 'a');
    std::ofstream(local, std::ios::binary) << first;
    fixtures::RunOk("ntfscp -q " + fixtures::Quote(part) + " " + fixtures::Quote(local) + " /BOOT.INI");
    d.Make(part);
    // The first pass grows 300 bytes to 3000, too many for the record. The second replaces those
    // 3000 with 1000, which must stay in the clusters the first pass allocated.
    for (const std::string& text : {Text(3000, 'b'), Text(1000, 'c')}) {
        d.OpenEngine();
        VOLUME* v = nullptr;
        ASSERT_EQ(CreateVolume(&d.pi, nullptr, &v), RC_OK);
        VOLUME_FILE* file = nullptr;
        ASSERT_EQ(v->OpenFile("\\BOOT.INI", &file), RC_OK);
        NTFS_FILE* nf = static_cast<NTFS_FILE*>(file);
        if (text.size() == 3000) {
            EXPECT_FALSE(nf->Stream->IsNonResident()) << "the file starts in its record";
        }
        // Taken before the write, because both the padding and the later cut compare against the
        // size the file had.
        const uint32_t old = file->Size;
        std::string padded = text;
        // A shorter text is filled up with blanks to the old length, so that the write covers
        // every old byte: 1000 bytes become 3000 here. SetFileSize then cuts the blanks off again.
        if (padded.size() < old) padded.resize(old, ' ');
        EXPECT_EQ(v->WriteFile(file, 0, padded.data(), uint32_t(padded.size())), RC_OK);
        EXPECT_TRUE(nf->Stream->IsNonResident());
        if (text.size() < old) {
            EXPECT_EQ(v->SetFileSize(file, uint32_t(text.size())), RC_OK);
        }
        EXPECT_EQ(v->CloseFile(file), RC_OK);
        delete v;
        d.CloseEngine();
        // ntfscat reads the extracted partition, so the engine is closed first and the content is
        // judged without the code that wrote it.
        EXPECT_EQ(NtfscatSum(d.Extract(), "BOOT.INI"), Sum(text)) << text.size();
        ExpectJudgedClean(d);
        CHECK_STATISTICS stats{};
        ExpectClean(d, &stats);
    }
}

TEST_F(NtfsWrite, BootIniFollowsAnAddedPartition) {
    fixtures::TempDir t;
    const std::string part = t.file("part.img"), local = t.file("boot.ini");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(f->image) + " " + fixtures::Quote(part));
    // The entry names partition 2. Creating a partition in the free space found from START on must
    // turn it into 3, with the path after it unchanged.
    std::ofstream(local, std::ios::binary) << "[operating systems]\r\n"
                                              "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Windows NT\"\r\n";
    fixtures::RunOk("ntfscp -q " + fixtures::Quote(part) + " " + fixtures::Quote(local) + " /BOOT.INI");
    d.Make(part);
    d.OpenEngine();
    PARTITION_INFO* free = Listed(FS_FREE, START);
    ASSERT_NE(free, nullptr);
    RECORDING_CALLBACK cb;
    EXPECT_EQ(enCreate(free, FS_NO_FS, nullptr, 100 * CYLINDER, free->StartSect, 0), RC_OK);
    d.CloseEngine();
    fixtures::TempDir out;
    std::string text;
    // The exit status is not looked at: without the expected output the search below fails and
    // prints what came.
    fixtures::Run("ntfscat " + fixtures::Quote(d.Extract()) + " /BOOT.INI", &text);
    EXPECT_NE(text.find("partition(3)\\WINNT"), std::string::npos) << text;
    ExpectJudgedClean(d);
}

TEST_F(NtfsWrite, BadSectorsSetAndCleared) {
    d.Make(f->image);
    d.OpenEngine();
    uint32_t spc = 0, freeCluster = 0, usedCluster = 0;
    {
        // The block ends the volume's life before the engine under it is closed.
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(1, 0), RC_OK);
        spc = v.SectorsPerCluster();
        freeCluster = v.UsedMap->NextClear(uint32_t(v.ClusterCount / 4));
        // A cluster of the MFT itself, so surely in use.
        usedCluster = v.MftLcn() + 2;
        BAD_SECTOR_LIST list;
        // The list holds sectors of the disk, not clusters of the volume: START plus cluster times
        // sectors per cluster. One bad sector is enough to condemn its whole cluster.
        for (uint32_t c : {freeCluster, freeCluster + 2, usedCluster}) (void)list.Add(START + c * spc);
        list.Sort();
        // A cluster a file uses is reported, not given to $Bad.
        EXPECT_EQ(v.SetBadSectors(&list), RC_BAD_SECTOR_IN_AREA);
    }
    d.CloseEngine();
    ExpectJudgedClean(d, true);
    CHECK_STATISTICS stats{};
    ExpectClean(d, &stats);
    // Three clusters were listed, but only the two free ones count; the MFT's stayed with its
    // owner.
    EXPECT_EQ(stats.Words[14], 2u) << "bad clusters";
    d.OpenEngine();
    {
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(1, 0), RC_OK);
        EXPECT_TRUE(v.UsedMap->IsSet(freeCluster));
        // The list states the whole set of bad sectors, so an empty one gives the clusters in $Bad
        // back to the free space.
        BAD_SECTOR_LIST none;
        EXPECT_EQ(v.SetBadSectors(&none), RC_OK);
        EXPECT_TRUE(v.UsedMap->IsClear(freeCluster));
    }
    d.CloseEngine();
    ExpectJudgedClean(d);
    ExpectClean(d, &stats);
    EXPECT_EQ(stats.Words[14], 0u);
}

// So many scattered bad clusters that $Bad's runs spill out of record 8
// into extension records named by a new attribute list, which itself grows
// out of the record; clearing them puts the records back.
TEST_F(NtfsWrite, ManyBadClustersSpillIntoExtensionRecords) {
    auto badClusters = [this]() {
        d.OpenEngine();
        NTFS_VOLUME v(&d.pi);
        // Starts at a value no count can have, so a call that fails without storing one cannot
        // pass for 0.
        uint64_t n = ~0ull;
        EXPECT_EQ(v.OpenVolume(0, 0), RC_OK);
        EXPECT_EQ(v.CountBadClusters(&n), RC_OK);
        (void)v.Close();   // tear-down
        d.CloseEngine();
        return n;
    };
    d.Make(f->image);
    d.OpenEngine();
    uint32_t count = 0;
    {
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(1, 0), RC_OK);
        const uint32_t spc = v.SectorsPerCluster();
        BAD_SECTOR_LIST list;
        // The search goes on from c + 7, so no two chosen clusters touch and each needs a run of
        // its own: after cluster 1000 the next is 1007 or later. A volume too full for 400 ends
        // the loop early, which the count check below reports.
        for (uint32_t c = v.UsedMap->NextClear(uint32_t(v.ClusterCount / 8)); count < 400 && c < v.ClusterCount;
             c = v.UsedMap->NextClear(c + 7), count++)
            (void)list.Add(START + c * spc);   // a small list has room
        EXPECT_EQ(v.SetBadSectors(&list), RC_OK);
    }
    d.CloseEngine();
    EXPECT_EQ(count, 400u);
    ExpectJudgedClean(d, true);
    CHECK_STATISTICS stats{};
    ExpectClean(d, &stats);
    EXPECT_EQ(badClusters(), count);
    d.OpenEngine();
    {
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(1, 0), RC_OK);
        BAD_SECTOR_LIST none;
        EXPECT_EQ(v.SetBadSectors(&none), RC_OK);
    }
    d.CloseEngine();
    ExpectJudgedClean(d);
    ExpectClean(d, &stats);
    EXPECT_EQ(badClusters(), 0u);
}

// A volume that cannot be locked is read (the check goes on) but never
// written: the label change stops with the lock's error.
TEST_F(NtfsWrite, NoWriteWithoutTheLock) {
    d.Make(f->image);
    // The sum covers the whole disk and not just the partition, so a change to the master boot
    // record would show too.
    const std::string before = d.DiskSum();
    d.OpenEngine();
    // The lock's write test of the master boot record fails.
    plat::AddFault(plat::FaultOp::Write, 0, 0, 1, 29);
    PARTITION_INFO* pi = Listed(FS_NTFS, START);
    ASSERT_NE(pi, nullptr);
    EXPECT_NE(enSetLabel(pi, "LOCKED"), RC_OK);
    RECORDING_CALLBACK cb;
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    CHECK_STATISTICS stats{};
    EXPECT_EQ(kvNtfsCheckDisk(pi, &stats), RC_OK) << Findings(cb);
    // A figure above zero shows that the check really worked through the volume and did not return
    // RC_OK early.
    EXPECT_GT(stats.Words[16], 0u);
    plat::ClearFaults();
    d.CloseEngine();
    EXPECT_EQ(d.DiskSum(), before);
}
