// The format of a new NTFS 1.2 volume, judged by ntfs-3g's tools and the
// engine's own check: the size table, the boot sector's three places, a
// read-write mount, and unreadable sectors under the fixed places.
#include <gtest/gtest.h>
#include <cstring>

#include "engine/core/badsectors.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfschange.h"
#include "ntfs/ntfsvolume.h"
#include "platform/plat.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/qemuscreen.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;

namespace {

// The partition of the table ends on a cylinder; the format is given a
// record of exactly `sectors` over its start.
// Sixteen heads: cylinders of 512 sectors reach past 8 GiB.
void MakeFor(NtfsDisk& d, uint32_t sectors) {
    // Must be set before MakeTable and DiskName use the geometry. For 4096 sectors the partition
    // is rounded up to 9 cylinders less START, 4576 sectors, so it is usually larger than the
    // volume to be formatted.
    d.heads = 16;
    const uint32_t cylinder = d.heads * d.spt;
    d.MakeTable((START + sectors + cylinder - 1) / cylinder * cylinder - START, 2);
}

// `unreadable` lists partition sectors that the layer fails to read.
RC FormatExactly(NtfsDisk& d, uint32_t sectors, const uint16_t* label, int testAll = 0,
                 const std::vector<uint32_t>& unreadable = {}) {
    // Uses EXPECT_ and an explicit null test because the ASSERT_ macros return no value and cannot
    // stand in a function that returns an RC.
    fixtures::UseDisks({d.DiskName()});
    EXPECT_EQ(kvLibOpen(), RC_OK);
    // Added once the library is open, and at START + s because faults count sectors from the start
    // of the disk. They are not removed here; the tests that pass some call plat::ClearFaults
    // afterwards.
    for (uint32_t s : unreadable) plat::AddFault(plat::FaultOp::Read, 0, START + s, 1, 23);
    d.open = true;
    DISK_INFO* list = nullptr;
    EXPECT_EQ(kvGetDiskList(&list), RC_OK);
    PARTITION_INFO* pi = list ? list->FirstPi : nullptr;
    while (pi && pi->StartSect != START) pi = pi->Next;
    EXPECT_NE(pi, nullptr);
    if (!pi) return RC_BAD_ARGUMENT;
    const uint32_t table = pi->NumSects;
    // This is the engine's own record, so the table's size is put back after the format.
    pi->NumSects = sectors;
    RECORDING_CALLBACK cb;
    const RC rc = NtfsFormat(pi, label, testAll);
    pi->NumSects = table;
    d.CloseEngine();
    // From here on the volume's size counts, not the partition's: Extract cuts the image by it and
    // CheckClean checks by it.
    d.sectors = sectors;
    return rc;
}

const uint16_t NEWVOL[] = {'N', 'E', 'W', 'V', 'O', 'L', 0};

// The engine's check: clean, and its trace.
std::string CheckClean(NtfsDisk& d) {
    const uint32_t sectors = d.sectors;
    d.OpenEngine();
    // OpenEngine took the size from the partition table. The check needs the volume's, since the
    // last backup boot sector is at the volume's end.
    d.pi.NumSects = sectors;
    d.sectors = sectors;
    RECORDING_CALLBACK cb;
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    // Begun after the engine is open, so the text does not include what opening it traced.
    TraceCapture trace;
    EXPECT_EQ(kvNtfsCheckDisk(&d.pi, nullptr), RC_OK) << Findings(cb);
    for (const ERROR_CALL& e : cb.Errors) EXPECT_EQ(e.Severity, SEV_WARNING) << e.Code << " " << e.First;
    d.CloseEngine();
    return trace.Text();
}

// `sectors` is the volume's size in 512-byte sectors; `cluster` and `record` are the expected
// sizes in bytes.
struct SizeCase {
    uint32_t sectors, cluster, record;
};

class NtfsFormatSize : public ::testing::TestWithParam<SizeCase> {};

}  // namespace

TEST(NtfsFormat, BelowFourThousandNinetySixSectorsIsRefusedAndNothingWritten) {
    NtfsDisk d;
    MakeFor(d, 4096);
    const std::string before = d.DiskSum();
    // The partition itself has 4576 sectors, so the refusal comes from the 4095 in the record.
    // 4096 is accepted, as the first size case shows.
    EXPECT_EQ(FormatExactly(d, 4095, NEWVOL), RC_HPFS_TOO_SMALL);
    EXPECT_EQ(d.DiskSum(), before);
}

TEST_P(NtfsFormatSize, IsJudgedCleanWithItsClusterAndRecordSize) {
    const SizeCase c = GetParam();
    NtfsDisk d;
    MakeFor(d, c.sectors);
    ASSERT_EQ(FormatExactly(d, c.sectors, NEWVOL), RC_OK);
    const std::string part = d.Extract();
    auto info = MftInfo(part);
    EXPECT_EQ(info["Volume Version"], "1.2");
    EXPECT_EQ(info["Cluster Size"], std::to_string(c.cluster));
    EXPECT_EQ(info["MFT Record Size"], std::to_string(c.record));
    EXPECT_EQ(info["Volume Name"], "NEWVOL");
    // The last sector holds the backup boot sector and belongs to no cluster, and a partial
    // cluster is dropped: 0x400000 + 96 sectors with 4096-byte clusters give 4194399 / 8 = 524299.
    EXPECT_EQ(info["Volume Size in Clusters"], std::to_string((c.sectors - 1) / (c.cluster / 512)));
    const Verdict v = Judge(part);
    EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
    // The boot sector stands identically in its three places.
    const std::vector<uint8_t> boot = d.Read(0, 1);
    EXPECT_EQ(d.Read(c.sectors / 2, 1), boot);
    EXPECT_EQ(d.Read(c.sectors - 1, 1), boot);
    // The boot sector's total at 0x28 leaves out the backup at the end as well: 4095 for a volume
    // of 4096 sectors.
    uint64_t total = 0;
    std::memcpy(&total, &boot[0x28], 8);
    EXPECT_EQ(total, c.sectors - 1);
    EXPECT_EQ(boot[0x1FE], 0x55);
    EXPECT_EQ(boot[0x1FF], 0xAA);
    const std::string trace = CheckClean(d);
    EXPECT_NE(trace.find("Upcase table has NT 4.x format."), std::string::npos) << trace;
    EXPECT_NE(trace.find("NTFS Version: 1.2"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Backup boot records at center and end of partition"), std::string::npos) << trace;
}

// The sizes stand on both sides of each step in cluster size: 0xFFFFF sectors still get 512 bytes,
// 0x100000 get 1024, and likewise at 0x200000 and 0x400000. 0x1000000 sectors are 8 GiB.
INSTANTIATE_TEST_SUITE_P(Sizes, NtfsFormatSize,
                         ::testing::Values(SizeCase{4096, 512, 1024}, SizeCase{0xFFFFF, 512, 1024},
                                           SizeCase{0x100000, 1024, 1024}, SizeCase{0x1FFFFF, 1024, 1024},
                                           SizeCase{0x200000, 2048, 2048}, SizeCase{0x3FFFFF, 2048, 2048},
                                           SizeCase{0x400000, 4096, 4096}, SizeCase{0x400000 + 96, 4096, 4096},
                                           SizeCase{0x1000000, 4096, 4096}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) {
                             return "S" + std::to_string(i.param.sectors);
                         });

// Through the engine's format: the partition becomes type 7 and NTFS, and
// ntfs-3g mounts the new volume read-write and fills it.
TEST(NtfsFormat, NtfsThreeGMountsItReadWriteAndFillsIt) {
    NtfsDisk d;
    // The partition ends with cylinder 1365 and has 131008 sectors. It is formatted whole, so
    // `sectors` from MakeTable already fits the volume and the record's size is left alone.
    d.MakeTable(1365 * CYLINDER - START, 2);
    fixtures::UseDisks({d.DiskName()});
    ASSERT_EQ(kvLibOpen(), RC_OK);
    d.open = true;
    PARTITION_INFO* pi = nullptr;
    DISK_INFO* list = nullptr;
    ASSERT_EQ(kvGetDiskList(&list), RC_OK);
    for (PARTITION_INFO* p = list->FirstPi; p; p = p->Next)
        if (p->StartSect == START) pi = p;
    ASSERT_NE(pi, nullptr);
    {
        RECORDING_CALLBACK cb;
        ASSERT_EQ(enFormat(pi, FS_NTFS, "FILLED", 0), RC_OK);
        // The format updates the engine's record in place, so it is looked at before CloseEngine.
        EXPECT_EQ(pi->Kind, FS_NTFS);
        EXPECT_EQ(pi->Type, 0x07);
        EXPECT_STREQ(pi->Label, "FILLED");
    }
    d.CloseEngine();
    const std::string part = d.Extract(), mnt = d.tmp.file("mnt");
    std::string out;
    if (fixtures::Run("mkdir -p " + fixtures::Quote(mnt) + " && ntfs-3g " + fixtures::Quote(part) + " " +
                          fixtures::Quote(mnt) + " 2>&1",
                      &out) != 0)
        GTEST_SKIP() << "ntfs-3g does not mount here: " << out;
    // 300 files in twelve nested directories, each file's text its own.
    const std::string fill =
        "cd " + fixtures::Quote(mnt) +
        " && p=. && for d in 0 1 2 3 4 5 6 7 8 9 10 11; do p=$p/dir$d; mkdir -p $p; done && "
        "for i in $(seq 0 299); do q=.; for d in $(seq 0 $((i % 12))); do q=$q/dir$d; done; "
        "head -c $((i * 97 + 1)) /dev/zero | tr '\\0' \"$((i % 10))\" > $q/file$i.txt; done";
    const int filled = fixtures::Run(fill + " 2>&1", &out);
    // Unmounted before the result is asserted, so a failed fill leaves no mount behind, and before
    // the tools below read the image. `out` still holds the fill's output.
    fixtures::Run("umount " + fixtures::Quote(mnt));
    ASSERT_EQ(filled, 0) << out;
    EXPECT_EQ(fixtures::Run("ntfsfix -n " + fixtures::Quote(part) + " 2>&1", &out), 0) << out;
    // Rebuilds what the shell loop wrote: file i lies i % 12 + 1 directories deep and holds i * 97
    // + 1 times the digit i % 10. File 13 is dir0/dir1/file13.txt with 1262 bytes of '3'.
    for (uint32_t i = 0; i < 300; i++) {
        std::string path;
        for (uint32_t k = 0; k <= i % 12; k++) path += "dir" + std::to_string(k) + "/";
        path += "file" + std::to_string(i) + ".txt";
        EXPECT_EQ(NtfscatSum(part, path), Sum(std::string(i * 97 + 1, char('0' + i % 10)))) << path;
    }
    // ntfs-3g filled the extracted copy, while the engine reads the disk, so the copy goes back to
    // START. Zero blocks are written too, as the disk already holds the freshly formatted volume.
    fixtures::RunOk("dd if=" + fixtures::Quote(part) + " of=" + fixtures::Quote(d.disk) + " bs=512 seek=" +
                    std::to_string(START) + " conv=notrunc status=none");
    CheckClean(d);
}

// Unreadable sectors at the $MFT's start and the $MFTMirr's move them to
// the next good cluster; $Bad lists the clusters at their own numbers. One
// inside $Boot, which cannot move, ends the format with 1049.
TEST(NtfsFormat, UnreadableSectorsMoveTheMftAndAreListedInBad) {
    // n is 20448, which fills the partition exactly. Clusters are one sector at this size, so
    // sector and cluster numbers agree: the center boot sector is at 10224 and the $MFTMirr would
    // start right behind it, at 10225.
    const uint32_t n = 40 * 512 - START;
    const uint32_t mirror = n / 2 + 1;
    {
        NtfsDisk d;
        MakeFor(d, n);
        ASSERT_EQ(FormatExactly(d, n, NEWVOL, 0, {32, mirror}), RC_OK);
        plat::ClearFaults();
        const std::vector<uint8_t> boot = d.Read(0, 1);
        // The boot sector gives the first clusters of $MFT at 0x30 and of $MFTMirr at 0x38. With
        // 32 and 10225 unreadable, they move by one to 33 and 10226.
        uint64_t mft = 0, mirr = 0;
        std::memcpy(&mft, &boot[0x30], 8);
        std::memcpy(&mirr, &boot[0x38], 8);
        EXPECT_EQ(mft, 33u);
        EXPECT_EQ(mirr, mirror + 1);
        const Verdict v = Judge(d.Extract(), true);
        EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
        CheckClean(d);
        d.OpenEngine();
        NTFS_VOLUME vol(&d.pi);
        ASSERT_EQ(vol.OpenVolume(1, 0), RC_OK);
        BAD_SECTOR_LIST bad;
        // GetBadSectors takes the address of a list pointer; here it points at `bad`, which is
        // then read directly. The numbers are relative to the partition, like those given to
        // FormatExactly.
        BAD_SECTOR_LIST* list = &bad;
        ASSERT_EQ(vol.GetBadSectors(&list), RC_OK);
        ASSERT_EQ(bad.Count, 2u);
        EXPECT_EQ(bad.Items[0], 32u);
        EXPECT_EQ(bad.Items[1], mirror);
        (void)vol.Close();   // tear-down
        d.CloseEngine();
    }
    {
        NtfsDisk d;
        MakeFor(d, n);
        EXPECT_EQ(FormatExactly(d, n, NEWVOL, 1, {5}), RC_HPFS_BAD_SYSTEM_AREA);
        // The fault was added outside the NtfsDisk, so it is removed here rather than left for the
        // next test.
        plat::ClearFaults();
    }
}

// The boot sector's own loader runs when the BIOS starts the volume.
TEST(NtfsFormat, ItsLoaderShowsItsMessageWhenBooted) {
    if (fixtures::FindQemu() == nullptr) GTEST_SKIP() << "QEMU missing";
    NtfsDisk d;
    MakeFor(d, 8192);
    ASSERT_EQ(FormatExactly(d, 8192, NEWVOL), RC_OK);
    // The extracted image begins with the volume's boot sector, so the BIOS loads that directly
    // and no MBR code takes part.
    const std::string screen = fixtures::BootScreen(d.Extract(), "restart", d.tmp.path());
    EXPECT_NE(screen.find("A kernel file is missing from the disk."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Insert a system diskette and restart"), std::string::npos) << screen;
}
