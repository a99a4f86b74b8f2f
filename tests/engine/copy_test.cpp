// Copying partitions into free space on the same disk and on a second one:
// the copy checks clean, holds the same files under a new serial number, and
// the source (and everything else) is byte for byte as it was. A failure
// removes the copy and leaves other systems' files as they were.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/diskio.h"
#include "engine/move/move.h"
#include "engine/tables/ptable.h"
#include "platform/plat.h"
#include "tests/engine/movefixture.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace movefix;
using fixtures::Quote;

namespace {

constexpr uint32_t HIDDEN_SECTORS = 0x1C;
constexpr uint32_t FAT16_SERIAL = 0x27, FAT32_SERIAL = 0x43;

// A callback that runs `action` once, at the first progress report for
// which `when` holds.
class HOOK_CALLBACK : public RECORDING_CALLBACK {
public:
    std::function<bool(const PROGRESS_BLOCK&)> when;
    std::function<void()> action;
    bool done = false;
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override {
        RC rc = RECORDING_CALLBACK::ShowProgress(block, mode);
        if (!done && when && when(*block)) {
            done = true;
            action();
        }
        return rc;
    }
};

bool CopyEnded(const PROGRESS_BLOCK& b) {
    for (int i = 0; i < 4; i++)
        if (b.StepMessage[i] == 880 && b.StepPercent[i] == 100) return true;
    return false;
}

class CopyTest : public ::testing::Test {
protected:
    Disk d;
    std::string second = d.tmp.file("second.img");
    void TearDown() override {
        ptfix::Close();
        plat::ClearFaults();
    }

    // The free-space record of `disk` that holds `sector`.
    static PARTITION_INFO* FreeAt(int disk, uint32_t sector) {
        for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
            if (p->Kind == FS_FREE && p->StartSect <= sector && sector < PiEnd(p)) return p;
        return nullptr;
    }
    RC Copy(uint32_t source, int disk, uint32_t sector, uint32_t flags = 0,
            const std::function<void()>& setup = nullptr) {
        EXPECT_EQ(ptfix::Open({d.img, second}), 0u);
        if (setup) setup();
        PARTITION_INFO* p = Partition(source);
        PARTITION_INFO* f = FreeAt(disk, sector);
        EXPECT_NE(p, nullptr);
        EXPECT_NE(f, nullptr) << ptfix::ListText(&g_Disks[disk]);
        if (!p || !f) return RC_BAD_ARGUMENT;
        return kvCopyPartition(p, f, 0, flags);
    }
    // The second disk: blank, or with a partition of another system on its
    // first cylinder.
    void MakeSecond(uint32_t cylinders, bool firstCylinderTaken) {
        ptfix::MakeImage(second, cylinders);
        if (firstCylinderTaken) {
            ptfix::FdiskDos(second, "n\np\n1\n1\n1\nw\n");
            fixtures::RunOk("sfdisk -q --part-type " + Quote(second) + " 1 83");
        }
    }
};

struct CopyCase {
    const char* name;
    uint32_t source;
    int disk;               // where the free space is
    uint32_t into;          // a sector of the free space
    uint32_t expected;      // the copy's start
    bool logical;           // the copy is a logical partition
};
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyIntoTest : public CopyTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyIntoTest, SameFilesNewSerialSourceUntouched) {
    const CopyCase& c = GetParam();
    const Volume* v = VolumeAt(c.source);
    ASSERT_NE(v, nullptr);
    d.Make(c.source);
    MakeSecond(40, false);
    const std::string sums = d.FileSums(c.source, v->size);
    const uint32_t serialAt = v->bits == 32 ? FAT32_SERIAL : FAT16_SERIAL;
    const uint32_t serial = d.BootField(c.source, serialAt);
    const std::string before = d.Snapshot("before.img");
    const auto table = ptfix::SfdiskParts(d.img);

    RECORDING_CALLBACK cb;
    ASSERT_EQ(Copy(c.source, c.disk, c.into), RC_OK);
    PARTITION_INFO* n = Partition(c.expected, c.disk);
    ASSERT_NE(n, nullptr) << ptfix::ListText(&g_Disks[c.disk]);
    EXPECT_EQ(n->Kind, FS_FAT);
    EXPECT_EQ(n->NumSects, v->size);
    EXPECT_NE(n->Serial, serial);
    ptfix::Close();

    const std::string& img = c.disk == 0 ? d.img : second;
    std::string text;
    EXPECT_TRUE(ptfix::SfdiskVerifies(img, &text)) << text;
    EXPECT_EQ(d.Fsck(c.expected, v->size, &text, img), 0) << text;
    EXPECT_EQ(d.FileSums(c.expected, v->size, img), sums);
    EXPECT_NE(d.BootField(c.expected, serialAt, img), serial);
    EXPECT_EQ(d.BootField(c.expected, HIDDEN_SECTORS, img), c.logical ? T : c.expected);
    // The source and everything but the copy's area and the tables it
    // joined are as they were.
    std::vector<Range> allowed;
    if (c.disk == 0) allowed = {{0, 1}, {c.expected - (c.logical ? T : 0), v->size + (c.logical ? T : 0)}, {L5 - T, 1}};
    const auto changed = ChangedOutside(before, d.img, allowed);
    EXPECT_TRUE(changed.empty()) << Describe(changed);
    auto parts = ptfix::SfdiskParts(img);
    bool found = false;
    for (const auto& p : parts) found |= p.start == c.expected && p.size == v->size && p.type == (v->bits == 32 ? 0xBu : 6u);
    EXPECT_TRUE(found) << ptfix::ToString(parts);
    // The next start takes both volumes, with their own serial numbers.
    ASSERT_EQ(ptfix::Open({d.img, second}), 0u);
    EXPECT_NE(Partition(c.expected, c.disk), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyIntoTest,
                         ::testing::Values(CopyCase{"Fat32PrimaryIntoPrimaryFreeSpace", P2, 0, 7 * C, 7 * C, false},
                                           CopyCase{"Fat16LogicalIntoLogicalFreeSpace", L5, 0, 30 * C, 28 * C + T,
                                                    true},
                                           CopyCase{"Fat32LogicalOntoASecondDisk", L6, 1, 5 * C, T, false},
                                           CopyCase{"Fat16LogicalOntoASecondDisk", L7, 1, 5 * C, T, false}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(CopyTest, ActivePrimaryIsMadeActiveOnADiskWithoutOne) {
    d.Make(P2);
    fixtures::RunOk("sfdisk -q -A " + Quote(d.img) + " 2");
    MakeSecond(40, true);
    RECORDING_CALLBACK cb;
    ASSERT_EQ(Copy(P2, 1, 3 * C), RC_OK);
    ptfix::Close();
    auto parts = ptfix::ByStart(ptfix::SfdiskParts(second));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], (ptfix::Part{C, P2_SIZE, 0x0B, true}));
    std::string text;
    EXPECT_EQ(d.Fsck(C, P2_SIZE, &text, second), 0) << text;
}

TEST_F(CopyTest, RefusalsComeBeforeAnythingIsWritten) {
    d.Make(0);
    MakeSecond(1100, false);
    // The second disk's first 1022 cylinders are taken: what is free lies
    // across cylinder 1024.
    ptfix::FdiskDos(second, "n\np\n1\n1\n1022\nw\n");
    fixtures::RunOk("sfdisk -q --part-type " + Quote(second) + " 1 83");
    const std::string before = d.Snapshot("before.img"), beforeSecond = d.tmp.file("second-before.img");
    fixtures::RunOk("cp --sparse=always " + Quote(second) + " " + Quote(beforeSecond));
    RECORDING_CALLBACK cb;
    TraceCapture trace;
    EXPECT_EQ(Copy(EXT, 0, 10 * C), RC_COPY_SECOND_EXTENDED);
    EXPECT_EQ(Copy(P2, 0, 30 * C), RC_FREE_SPACE_TOO_SMALL);
    EXPECT_EQ(Copy(P1, 1, 1030 * C), RC_COPY_FAT_PAST_LIMIT);
    const std::string t = trace.Text();
    EXPECT_NE(t.find("kvCopyPartition: Attempted to create a second extended partition\n"), std::string::npos);
    EXPECT_NE(t.find("kvCopyPartition: Free space is too small to copy the partition\n"), std::string::npos);
    EXPECT_NE(t.find("kvCopyPartition: Attempted to copy a FAT partition past the 1024 cylinder boundary\n"),
              std::string::npos);
    ptfix::Close();
    EXPECT_TRUE(ChangedOutside(before, d.img, {}).empty());
    EXPECT_TRUE(ChangedOutside(beforeSecond, second, {}).empty());
}

TEST_F(CopyTest, ExtendedPartitionOntoADiskWithoutOneIsAnEmptyOne) {
    d.Make(0);
    MakeSecond(60, true);
    RECORDING_CALLBACK cb;
    ASSERT_EQ(Copy(EXT, 1, 3 * C), RC_OK);
    ptfix::Close();
    auto parts = ptfix::ByStart(ptfix::SfdiskParts(second));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].start, uint64_t(C));
    EXPECT_EQ(parts[1].size, uint64_t(EXT_SIZE));
    EXPECT_EQ(parts[1].type, 5u);
    std::string text;
    EXPECT_TRUE(ptfix::SfdiskVerifies(second, &text)) << text;
}

TEST_F(CopyTest, CancelRemovesTheCopy) {
    d.Make(P2);
    MakeSecond(40, false);
    const std::string before = d.Snapshot("before.img"), beforeSecond = d.tmp.file("second-before.img");
    fixtures::RunOk("cp --sparse=always " + Quote(second) + " " + Quote(beforeSecond));
    RECORDING_CALLBACK cb;
    cb.CancelAtProgress(6);
    EXPECT_EQ(Copy(P2, 0, 7 * C), RC_CANCELLED);
    ptfix::Close();
    EXPECT_EQ(ptfix::SfdiskParts(d.img), ptfix::SfdiskParts(before));
    // The copy's sectors may hold what was copied; the table does not name them.
    const auto changed = ChangedOutside(before, d.img, {{0, 1}, {7 * C, P2_SIZE}});
    EXPECT_TRUE(changed.empty()) << Describe(changed);
}

// "\BOOT.INI" on P1 names partitions of the second disk; the copy there
// becomes its partition 2.
class CopyRepairTest : public CopyTest {
protected:
    const std::string original =
        "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(1)partition(2)\\WINNT\r\n"
        "[operating systems]\r\nmulti(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows NT\"\r\n"
        "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT on 0\"\r\n";
    void SetUp() override {
        d.Make(P2);
        fixtures::RunOk("sfdisk -q -A " + Quote(d.img) + " 2");
        const std::string file = d.tmp.file("boot.ini");
        FILE* f = fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(original.data(), 1, original.size(), f);
        fclose(f);
        fixtures::RunOk("mcopy -i " + Quote(d.img + "@@" + std::to_string(uint64_t(P1) * 512)) + " " + Quote(file) +
                        " ::/BOOT.INI");
        MakeSecond(40, true);
    }
    std::string BootIni() {
        std::string text;
        fixtures::Run("mtype -i " + Quote(d.img + "@@" + std::to_string(uint64_t(P1) * 512)) + " ::/BOOT.INI", &text);
        return text;
    }
};

TEST_F(CopyRepairTest, TheNewPartitionIsNamedInOtherSystemsFiles) {
    RECORDING_CALLBACK cb;
    ASSERT_EQ(Copy(P2, 1, 3 * C), RC_OK);
    ptfix::Close();
    const std::string text = BootIni();
    EXPECT_NE(text.find("multi(0)disk(0)rdisk(1)partition(3)\\WINNT=\"Windows NT\""), std::string::npos) << text;
    EXPECT_NE(text.find("rdisk(0)partition(1)"), std::string::npos) << text;
}

TEST_F(CopyRepairTest, AFailureAfterTheRepairPutsTheFilesBack) {
    HOOK_CALLBACK cb;
    // The write that makes the copy active fails, once.
    cb.when = CopyEnded;
    cb.action = [] { plat::AddFault(plat::FaultOp::Write, 1, 0, 1, 29, 1); };
    EXPECT_EQ(Copy(P2, 1, 3 * C), RC_WRITE_FAULT);
    EXPECT_TRUE(cb.done);
    ptfix::Close();
    plat::ClearFaults();
    EXPECT_EQ(BootIni(), original);
    auto parts = ptfix::SfdiskParts(second);
    ASSERT_EQ(parts.size(), 1u) << ptfix::ToString(parts);
    EXPECT_EQ(parts[0].type, 0x83u);
}

TEST_F(CopyTest, BootTrackIsCopiedWithoutItsTable) {
    d.Make(0);
    MakeSecond(40, false);
    ASSERT_EQ(ptfix::Open({d.img, second}), 0u);
    ASSERT_EQ(CopyBootTrack(&g_Disks[0], &g_Disks[1]), RC_OK);
    ptfix::Close();
    auto from = fixtures::ReadImage(d.img, 0, T), to = fixtures::ReadImage(second, 0, T);
    for (size_t i = 446; i < 510; i++) from[i] = 0;
    EXPECT_EQ(from, to);
}

}  // namespace

namespace {

// A primary partition that starts on a cylinder copied to the first track
// of another disk would end inside a cylinder: it grows to the cylinder's
// end (its file system with it), unless told to keep its size.
TEST_F(CopyTest, ACopyEndingInsideACylinderGrowsToItsEnd) {
    d.Make(P1);
    MakeSecond(40, false);
    const std::string sums = d.FileSums(P1, P1_SIZE);
    RECORDING_CALLBACK cb;
    const RC rc = Copy(P1, 1, 5 * C);
    ptfix::Close();
    auto parts = ptfix::SfdiskParts(second);
    ASSERT_EQ(rc, RC_OK);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].start, uint64_t(T));
    EXPECT_EQ(parts[0].size, uint64_t(4 * C - T));
    std::string text;
    EXPECT_TRUE(ptfix::SfdiskVerifies(second, &text)) << text;
    EXPECT_EQ(d.Fsck(T, 4 * C - T, &text, second), 0) << text;
    EXPECT_EQ(d.FileSums(T, 4 * C - T, second), sums);
    EXPECT_EQ(d.BootField(T, 0x20, second), 4 * C - T);
}

}  // namespace

namespace {

// An NTFS volume of version 3.1 (mkntfs) is refused before anything is
// made, its checks left out or not.
TEST_F(CopyTest, NtfsThreePointOneIsRefused) {
    if (!fixtures::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs is missing";
    const std::string first = d.img;
    ptfix::MakeImage(first, 10);
    ptfix::FdiskDos(first, "n\np\n1\n1\n3\nt\n7\nw\n");
    const uint32_t size = 3 * C - T;
    const std::string part = d.tmp.file("ntfs.img");
    fixtures::MakeSparseFile(part, uint64_t(size) * 512);
    fixtures::RunOk("mkntfs -q -F -Q -H 255 -S 63 -p 63 -L SOURCE " + Quote(part) + " && dd if=" + Quote(part) +
                    " of=" + Quote(first) + " bs=1M oflag=seek_bytes seek=32256 conv=notrunc,sparse status=none");
    MakeSecond(10, false);
    const std::string before = fixtures::Sha256(second);
    RECORDING_CALLBACK cb;
    EXPECT_EQ(Copy(T, 1, 5 * C, COPY_NO_SOURCE_CHECK | COPY_NO_TARGET_CHECK), RC_NTFS_VERSION);
    ptfix::Close();
    EXPECT_EQ(fixtures::Sha256(second), before);
}

// A version 1.2 volume goes through the NTFS engine: checked before and
// after, its new serial number in both halves of the field in the boot
// sector and both backups, and grown to the end of its cylinder.
TEST_F(CopyTest, NtfsCopyTakesItsSerialInEveryBootSector) {
    const std::string first = d.img;
    ptfix::MakeImage(first, 10);
    ptfix::FdiskDos(first, "n\np\n1\n1\n3\nt\n7\nw\n");
    const uint32_t size = 3 * C - T;
    const std::string part = d.tmp.file("ntfs.img");
    fixtures::MakeSparseFile(part, uint64_t(size) * 512);
    fixtures::RunOk("python3 " + Quote(std::string(CORVALE_TOOLS_DIR) + "/ntfs-fixtures/ntfs12format.py") + " " +
                    Quote(part) + " --label SOURCE >/dev/null && dd if=" + Quote(part) + " of=" + Quote(first) +
                    " bs=1M oflag=seek_bytes seek=32256 conv=notrunc,sparse status=none");
    MakeSecond(10, false);
    const uint32_t serial = d.BootField(T, 0x48);
    RECORDING_CALLBACK cb;
    ASSERT_EQ(Copy(T, 1, 5 * C), RC_OK);
    PARTITION_INFO* n = Partition(T, 1);
    ASSERT_NE(n, nullptr);
    const uint32_t recorded = n->Serial;
    ptfix::Close();
    const auto parts = ptfix::SfdiskParts(second);
    ASSERT_EQ(parts.size(), 1u);
    const uint32_t grown = uint32_t(parts[0].size);
    const uint32_t copied = d.BootField(T, 0x48, second);
    EXPECT_NE(copied, serial);
    EXPECT_EQ(recorded, copied);   // the record took the new number
    EXPECT_EQ(d.BootField(T, 0x4C, second), copied);
    EXPECT_EQ(d.BootField(T + grown / 2, 0x48, second), copied);
    EXPECT_EQ(d.BootField(T + grown - 1, 0x4C, second), copied);
    const std::string out = d.tmp.file("copy.img");
    fixtures::RunOk("dd if=" + Quote(second) + " of=" + Quote(out) + " iflag=skip_bytes,count_bytes bs=1M skip=32256 count=" +
                    std::to_string(uint64_t(grown) * 512) + " status=none");
    fixtures::RunOk("ntfsfix -n " + Quote(out) + " && ntfsresize --info --check --force " + Quote(out));
}

}  // namespace
