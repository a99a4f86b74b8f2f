// Resize of partitions that are not FAT: limits by kind, the resize on whole
// cylinders, the type that follows the size, the question past cylinder
// 1023, and the free space next to a partition.
#include <gtest/gtest.h>

#include "engine/ops/enops.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/engine/ops_fixture.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/recording_callback.h"

using namespace opsfix;

namespace {

PARTITION_INFO* Container() {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->Kind == FS_EXTENDED) return p;
    return nullptr;
}

// A boot sector the table reader takes for NTFS.
void WriteNtfsBoot(const std::string& img, uint32_t start) {
    std::vector<uint8_t> b(512, 0);
    memcpy(b.data() + 3, "NTFS    ", 8);
    Put16(b.data() + 11, 512);
    b[13] = 8;
    Put16(b.data() + 510, 0xAA55);
    fixtures::WriteImage(img, start, b);
}

}  // namespace

TEST(OpsLimits, MinimumAndMaximumByKind) {
    DISK_INFO disk{};
    disk.Heads = 255;
    disk.SectsPerTrack = 63;
    disk.Cylinders = 2000;
    disk.LimitSects = 1024 * C;
    disk.TotalSects = disk.Extent = 2000 * C;
    auto rec = [&](uint8_t kind, uint8_t type, uint32_t start, uint32_t size, uint32_t used, uint32_t entries,
                   uint32_t room) {
        PARTITION_INFO p{};
        p.Disk = &disk;
        p.Kind = kind;
        p.Type = type;
        p.StartSect = start;
        p.NumSects = size;
        p.UsedSects = used;
        p.FreeSects = used > size ? 0 : size - used;
        p.EntryCount = entries;
        p.Room = room;
        p.SectsPerCyl = C;
        p.ToNextCyl = C - start % C;
        return p;
    };
    struct Case {
        const char* name;
        PARTITION_INFO pi;
        RC rc;
        uint32_t min, max;
    } cases[] = {
        // used + 500 is the margin for a volume with few entries.
        {"HPFS with few entries", rec(FS_HPFS, 0x07, 10 * C, 10 * C, 3 * C, 10, 20 * C), RC_OK, 4 * C, 20 * C},
        // used / 16 when it is the smallest and above 500.
        {"HPFS with many entries", rec(FS_HPFS, 0x07, 10 * C, 10 * C, 3 * C + 100, 100000, 20 * C), RC_OK, 4 * C,
         20 * C},
        {"HPFS nearly full: never above the present size", rec(FS_HPFS, 0x07, 10 * C, 10 * C, 10 * C - 10, 10, 0),
         RC_OK, 10 * C, 1990 * C},
        {"NTFS", rec(FS_NTFS, 0x07, 10 * C, 10 * C, 5 * C, 0, 10 * C), RC_OK, 6 * C, 10 * C},
        // Counts that do not add up are taken no further than the partition.
        {"NTFS with a used count past its size", rec(FS_NTFS, 0x07, 10 * C, 10 * C, 0xFFFFFFF0u, 0, 10 * C), RC_OK,
         10 * C, 10 * C},
        {"empty extended partition", rec(FS_EXTENDED, 0x05, 10 * C, 10 * C, 0, 0, 30 * C), RC_OK, C, 30 * C},
        {"full extended partition", rec(FS_EXTENDED, 0x05, 10 * C, 10 * C, 10 * C, 0, 30 * C), RC_OK, 10 * C, 30 * C},
        {"no file system, IFS type", rec(FS_NO_FS, 0x07, 63, 5 * C - 63, 0, 0, 10 * C), RC_OK, C - 63, 10 * C},
        {"no file system, other type", rec(FS_NO_FS, 0x83, 63, 5 * C - 63, 0, 0, 10 * C), RC_OK, C - 63, 10 * C},
        {"room past the disk's end", rec(FS_NO_FS, 0x83, 1990 * C, 5 * C, 0, 0, 50 * C), RC_OK, C, 10 * C},
        {"Linux", rec(FS_LINUX, 0x83, 63, 5 * C - 63, 0, 0, 10 * C), RC_WRONG_KIND, 0, 0},
    };
    for (auto& c : cases) {
        uint32_t min = 0, max = 0;
        EXPECT_EQ(GetNonFatLimits(&c.pi, &min, &max), c.rc) << c.name;
        if (c.rc != RC_OK) continue;
        EXPECT_EQ(min, c.min) << c.name;
        EXPECT_EQ(max, c.max) << c.name;
    }
}

TEST(OpsResize, UnformattedPartitionOnWholeCylinders) {
    Disk d(30, Primary(1, 1, 5) + Primary(2, 21, 25) + Type(1, "6") + Type(2, "83"));
    const uint64_t other = d.Digest(20 * C, 5 * C);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* pi = d.At(63);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->Kind, FS_NO_FS);
    struct Step {
        uint32_t requested;
        RC rc;
        uint32_t size;
        uint8_t type;
    } steps[] = {
        {8 * C + 100, RC_OK, 8 * C - 63, 0x06},        // nearest cylinder end
        {8 * C + C / 3, RC_NO_CHANGE, 8 * C - 63, 0x06},
        {2 * C, RC_OK, 2 * C - 63, 0x01},              // below 32,768 sectors
        {3 * C, RC_OK, 3 * C - 63, 0x04},
        {0, RC_OK, C - 63, 0x01},                      // the smallest: one cylinder
        {0xFFFFFFFFu, RC_OK, 20 * C - 63, 0x06},       // up to the next partition
    };
    for (const auto& s : steps) {
        EXPECT_EQ(ResizeNonFat(pi, s.requested, 0), s.rc) << s.requested;
        ptfix::Part p = PartAt(d, 63);
        EXPECT_EQ(p.size, s.size) << s.requested;
        EXPECT_EQ(p.type, s.type) << s.requested;
        EXPECT_EQ(pi->NumSects, s.size);
        EXPECT_EQ(pi->FreeSects, s.size);
        std::string why;
        EXPECT_TRUE(d.Verifies(&why)) << why;
    }
    EXPECT_EQ(d.Digest(20 * C, 5 * C), other);
    // A partition formatted since the start is not resized.
    std::vector<uint8_t> boot(512, 0);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    fixtures::WriteImage(d.img, 63, boot);
    EXPECT_EQ(ResizeNonFat(pi, 5 * C, 0), RC_FORMATTED_SINCE_START);
    EXPECT_EQ(PartAt(d, 63).size, 20 * C - 63);
}

// The table changed, so the partition is unlocked as changed (its drive
// stays locked, the restart requested) when the first-disk clean-up after
// the resize fails (here the other primary's boot sector cannot be read).
TEST(OpsResize, UnformattedPartitionKeepsTheRestartWhenTheCleanUpFails) {
    Disk d(30, Primary(1, 1, 5) + Primary(2, 21, 25) + Type(1, "6") + Type(2, "6"));
    d.Fat(20 * C, 5 * C, 16, "OTHER");
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* pi = d.At(63);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->Kind, FS_NO_FS);
    // The system gives the unformatted type-6 partition the letter C: (the
    // engine gives letters only to volumes it recognises).
    ASSERT_EQ(plat::DriveLetterOf(0, 63), 'C');
    pi->Letter = 'C';
    pi->State |= PS_LETTER_CONFIRMED;
    g_LibFlags &= uint8_t(~LF_REBOOT_NEEDED);
    plat::AddFault(plat::FaultOp::Read, 0, 20 * C, 1, ERROR_CRC);
    EXPECT_EQ(ResizeNonFat(pi, 8 * C, 0), RC_CRC);
    plat::ClearFaults();
    EXPECT_EQ(PartAt(d, 63).size, 8 * C - 63);
    EXPECT_TRUE(g_LibFlags & LF_REBOOT_NEEDED);
    EXPECT_TRUE(pi->State & PS_CHANGED);
    EXPECT_FALSE(pi->Flags & PI_LOCKED);
    EXPECT_TRUE(plat::DriveLocked('C')) << "a changed drive stays locked until the restart";
}

TEST(OpsResize, HiddenStateIsKept) {
    Disk d(30, Primary(1, 1, 5) + Type(1, "16", false));
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* pi = d.At(63);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(ResizeNonFat(pi, 2 * C, 0), RC_OK);
    EXPECT_EQ(PartAt(d, 63).type, 0x11u);
}

TEST(OpsResize, ExtendedPartitionGrowsAndKeepsItsLogicalPartitions) {
    Disk d(30, Primary(1, 1, 5) + Extended(2, 6, 15) + Logical(6, 10) + Type(1, "6") + Type(5, "83"));
    const uint64_t logical = d.Digest(5 * C + 63, 5 * C - 63);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* ext = Container();
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(ResizeNonFat(ext, 20 * C, 0), RC_OK);
    std::string why;
    EXPECT_TRUE(d.Verifies(&why)) << why;
    EXPECT_EQ(PartAt(d, 5 * C).size, 20 * C);
    // Shrinking stops at the logical partition's end.
    ASSERT_EQ(ResizeNonFat(ext, C, 0), RC_OK);
    EXPECT_EQ(PartAt(d, 5 * C).size, 5 * C);
    EXPECT_TRUE(d.Verifies(&why)) << why;
    EXPECT_EQ(d.Digest(5 * C + 63, 5 * C - 63), logical);
    EXPECT_EQ(PartAt(d, 5 * C + 63).size, 5 * C - 63);
}

TEST(OpsResize, NtfsWithinHalfACylinderIsNoChange) {
    Disk d(30, Primary(1, 1, 10) + Type(1, "7", false));
    WriteNtfsBoot(d.img, 63);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* pi = d.At(63);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->Kind, FS_NTFS);
    pi->UsedSects = 2 * C;
    pi->FreeSects = pi->NumSects - pi->UsedSects;
    EXPECT_EQ(ResizeNonFat(pi, pi->NumSects + C / 2 - 1, 0), RC_NO_CHANGE);
    EXPECT_EQ(ResizeNonFat(pi, pi->NumSects - C / 2 + 1, 0), RC_NO_CHANGE);
    // A real change goes to the NTFS engine, whose first check finds no
    // volume behind the bare boot sector (a critical finding ends it with
    // 7): nothing changes.
    EXPECT_EQ(ResizeNonFat(pi, 5 * C, 0), RC_CANCELLED);
    EXPECT_EQ(PartAt(d, 63).size, 10 * C - 63);
}

TEST(OpsResize, GrowingPastCylinder1023Asks) {
    Disk d(1100, Primary(1, 1001, 1020) + Type(1, "7", false));
    drivefix::WriteHpfsBoot(d.img, 1000 * C, 20 * C, "HPFS", 7);
    const std::vector<uint8_t> mbr = fixtures::ReadImage(d.img, 0, 1);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* pi = d.At(1000 * C);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->Kind, FS_HPFS);
    RECORDING_CALLBACK cb;
    cb.AnswerQuestion(1, RC_CANCELLED);
    EXPECT_EQ(ResizeNonFat(pi, 40 * C, 0), RC_CANCELLED);
    ASSERT_EQ(cb.Questions.size(), 1u);
    EXPECT_EQ(cb.Questions[0].Slot, 8);
    EXPECT_EQ(cb.Questions[0].Title, 818u);
    EXPECT_EQ(cb.Questions[0].Text, 817u);
    EXPECT_EQ(fixtures::ReadImage(d.img, 0, 1), mbr);
    EXPECT_EQ(pi->NumSects, 20 * C);
    // Yes goes on to the HPFS engine, which finds no volume behind the boot
    // sector and changes nothing; a resize that stays below asks nothing.
    EXPECT_EQ(ResizeNonFat(pi, 40 * C, 0), RC_HPFS_VOLUME_SIZE);
    EXPECT_EQ(cb.Questions.size(), 2u);
    EXPECT_EQ(ResizeNonFat(pi, 22 * C, 0), RC_HPFS_VOLUME_SIZE);
    EXPECT_EQ(cb.Questions.size(), 2u);
    EXPECT_EQ(fixtures::ReadImage(d.img, 0, 1), mbr);
}

TEST(OpsAdjacent, FreeSpaceBeforeAndAfter) {
    Disk d(40, Primary(1, 1, 5) + Primary(2, 11, 15) + Extended(3, 21, 30) + Primary(4, 31, 35) + Type(1, "6") +
                   Type(2, "83") + Type(4, "83"));
    ASSERT_TRUE(d.Open());
    ADJACENT_SPACE a{};
    ASSERT_EQ(enGetAdjacentSpace(d.At(10 * C), &a), RC_OK);
    EXPECT_EQ(a.Before, 5 * C);
    EXPECT_EQ(a.Size, 5 * C);
    EXPECT_EQ(a.After, 5 * C);
    // Behind an extended partition lies no room for a primary, whatever is
    // free in front of the container.
    ASSERT_EQ(enGetAdjacentSpace(d.At(30 * C), &a), RC_OK);
    EXPECT_EQ(a.Before, 0u);
    EXPECT_EQ(a.After, 5 * C);
    // The extended partition itself: the free space in front of it, and its
    // empty inside behind its start.
    PARTITION_INFO* ext = Container();
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(enGetAdjacentSpace(ext, &a), RC_OK);
    EXPECT_EQ(a.Before, 5 * C);
    EXPECT_EQ(a.After, 9 * C);
    // The first partition of the disk has nothing in front of it.
    ASSERT_EQ(enGetAdjacentSpace(d.At(63), &a), RC_OK);
    EXPECT_EQ(a.Before, 0u);
    EXPECT_EQ(a.After, 5 * C);
}
