// Create, delete, set active, hide and unhide through the engine entry
// points: sfdisk accepts every table, the entries carry the expected types
// and boot indicators, and the other partitions keep every byte.
#include <gtest/gtest.h>

#include "engine/bootmgr/bootmanager.h"
#include "engine/ops/enops.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/engine/ops_fixture.h"
#include "tests/support/recording_callback.h"

using namespace opsfix;

namespace {

// Reads one bit of the global g_LibFlags. The bit may still be set from earlier work, so a test
// that ties the request to one call clears it just before that call.
bool RebootRequested() { return (g_LibFlags & LF_REBOOT_NEEDED) != 0; }

// A disk with a FAT16 primary (cylinders 1-5, active, lettered), a second
// FAT16 primary (6-8), an extended partition (9-20) holding two logical FAT
// partitions (9-12, 13-16) and free space behind it.
struct Layout {
    // The numbers passed here count cylinders from 1. Logical partitions are numbered from 5
    // whatever the number of primaries, so Type(5) and Type(6) apply to the two logical ones
    // although slot 4 is empty.
    Disk d{30, Primary(1, 1, 5) + Primary(2, 6, 8) + Extended(3, 9, 20) + Logical(9, 12) + Logical(13, 16) +
                   Type(1, "6") + Type(2, "6") + Type(5, "6") + Type(6, "6") + Active(1)};
    // Start sectors follow from the cylinder number less one: cylinder 6 begins at 5 * C, cylinder
    // 9 at 8 * C. The first primary and both logical partitions start 63 sectors later, behind the
    // track of the MBR or EPBR, which is why their sizes below lose 63 while the second primary
    // has its full 3 * C.
    uint32_t p1 = 63, p2 = 5 * C, l1 = 8 * C + 63, l2 = 12 * C + 63;
    Layout() {
        d.Fat(p1, 5 * C - 63, 16, "ONE", 1);
        d.Fat(p2, 3 * C, 16, "TWO", 2);
        d.Fat(l1, 4 * C - 63, 16, "THREE", 3);
        d.Fat(l2, 4 * C - 63, 16, "FOUR", 4);
        d.PutFile(p2, "A.TXT", "second primary");
        d.PutFile(l2, "B.TXT", "second logical");
    }
    // Taken before and after an operation over the same range; equal values show that the
    // operation left that range alone.
    uint64_t Sum(uint32_t start, uint32_t size) const { return d.Digest(start, size); }
};

}  // namespace

// ------------------------------------------------------------------ create

TEST(OpsCreate, AtTheBeginningAndAtTheEndOfAFreeSpace) {
    // Each round builds its own disk, so the partition created at the beginning cannot influence
    // the placement at the end.
    for (bool atEnd : {false, true}) {
        Disk d(30, Primary(1, 1, 5) + Type(1, "6", false) + Active(1, false));
        d.Fat(63, 5 * C - 63, 16, "FIRST");
        d.PutFile(63, "KEEP.TXT", "kept as it was");
        const uint64_t first = d.Digest(63, 5 * C - 63);
        ASSERT_TRUE(d.Open());
        PARTITION_INFO* free = d.Free();
        ASSERT_NE(free, nullptr);
        ASSERT_EQ(free->StartSect, 5 * C);
        const uint32_t size = 6 * C;
        const uint32_t start = atEnd ? uint32_t(PiEnd(free)) - size : free->StartSect;
        // Must exist before enCreate runs, as it records the progress reported during the call;
        // the last overall value has to be 100.
        RECORDING_CALLBACK cb;
        ASSERT_EQ(enCreate(free, FS_NO_FS, nullptr, size, start, 0), RC_OK) << atEnd;
        std::string why;
        EXPECT_TRUE(d.Verifies(&why)) << why;
        // Worked out from the disk size and not from PiEnd, so a wrong end of the free space would
        // show here: 30 * C - 6 * C = 24 * C at the end, 5 * C at the beginning.
        const uint64_t expected = atEnd ? 30 * C - size : 5 * C;
        ptfix::Part p = PartAt(d, expected);
        EXPECT_EQ(p.size, size) << atEnd;
        // A visible primary FAT partition makes the new primary hidden.
        EXPECT_EQ(p.type, 0x16u) << atEnd;
        // The record is looked up again by its start sector, because free described the space
        // before the creation. The engine's record must agree with the table entry checked above.
        PARTITION_INFO* pi = d.At(uint32_t(expected));
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(pi->Kind, FS_NO_FS);
        EXPECT_EQ(pi->Type, 0x16);
        EXPECT_EQ(d.Digest(63, 5 * C - 63), first) << "the first partition keeps every byte";
        EXPECT_TRUE(d.FsckClean(63, 5 * C - 63));
        EXPECT_NE(d.Mtools("mtype", 63, "::/KEEP.TXT").find("kept as it was"), std::string::npos);
        ASSERT_FALSE(cb.Progress.empty());
        EXPECT_EQ(cb.Overall().back(), 100);
    }
}

// The request names 40,000 sectors, but what is rounded is the end of the partition and not its
// size: starting at sector 63 and ending at 3 * C, it gets 3 * C - 63 sectors.
TEST(OpsCreate, TypeFollowsTheRequestedSizeAndTheSizeEndsOnACylinder) {
    Disk d(30, "");
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* free = d.Free();
    ASSERT_NE(free, nullptr);
    // 40,000 sectors below cylinder 1024 start as type 0x04; the partition
    // itself runs to the end of its last cylinder.
    ASSERT_EQ(enCreate(free, FS_NO_FS, nullptr, 40000, free->StartSect, 0), RC_OK);
    EXPECT_TRUE(d.Verifies());
    ptfix::Part p = PartAt(d, 63);
    EXPECT_EQ(p.type, 0x04u);
    EXPECT_EQ((p.start + p.size) % C, 0u);
    EXPECT_EQ(p.start + p.size, 3u * C);
    EXPECT_TRUE(RebootRequested()) << "a type that gets a drive letter";
    // No file system was asked for, so no format writes a boot sector here; the creation itself
    // has to leave all 512 bytes as 0xF6.
    EXPECT_EQ(fixtures::ReadImage(d.img, 63, 1), std::vector<uint8_t>(512, 0xF6)) << "first sector erased";
}

TEST(OpsCreate, LogicalPartitionInAnEmptyExtendedPartition) {
    // The extended partition takes cylinders 6-30, everything the primary leaves, so the new
    // partition can only go inside it.
    Disk d(30, Primary(1, 1, 5) + Extended(2, 6, 30) + Type(1, "6"));
    d.Fat(63, 5 * C - 63, 16, "FIRST");
    const uint64_t first = d.Digest(63, 5 * C - 63);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* free = nullptr;
    // PI_LOGICAL on a free record marks space inside the extended partition. The loop does not
    // stop at a match, so the last one in the list is used.
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE && (p->Flags & PI_LOGICAL)) free = p;
    ASSERT_NE(free, nullptr);
    ASSERT_EQ(enCreate(free, FS_NO_FS, nullptr, 10 * C, free->StartSect, 0), RC_OK);
    std::string why;
    EXPECT_TRUE(d.Verifies(&why)) << why;
    ptfix::Part p = PartAt(d, 5 * C + 63);
    // The ten cylinders asked for include the 63 sectors in front of the partition: it starts at 5
    // * C + 63 and ends at 15 * C, hence 10 * C - 63.
    EXPECT_EQ(p.size, 10 * C - 63);
    // Inside the extended partition no primary hides it.
    EXPECT_EQ(p.type, 0x06u);
    EXPECT_EQ(d.Digest(63, 5 * C - 63), first);
    // A second one behind it gets its own EPBR.
    PARTITION_INFO* rest = nullptr;
    // The free space has shrunk, so it is searched for again instead of using the earlier record.
    for (PARTITION_INFO* q = g_Disks[0].FirstPi; q; q = q->Next)
        if (q->Kind == FS_FREE && (q->Flags & PI_LOGICAL)) rest = q;
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(enCreate(rest, FS_NO_FS, nullptr, 5 * C, rest->StartSect, 0), RC_OK);
    EXPECT_TRUE(d.Verifies(&why)) << why;
    // The first logical partition ends at 15 * C. The next one starts 63 sectors later, leaving
    // that track for its EPBR, and ends at 20 * C.
    EXPECT_EQ(PartAt(d, 15 * C + 63).size, 5 * C - 63);
}

// The new partition's letter needs the restart also when telling the
// system about it fails (here the boot manager's menu cannot be read).
TEST(OpsCreate, RestartStaysRequestedWhenTheNotificationFails) {
    Disk d(30, Primary(1, 1, 5) + Type(1, "6"));
    ASSERT_TRUE(d.Open());
    ASSERT_EQ(enInstallBootManager(d.Free(), 0), RC_OK);
    const uint32_t bm = 5 * C;
    ASSERT_NE(d.At(bm), nullptr);
    // Opened again so that the engine works from the boot manager as it is on the disk. The fault
    // is added after this, otherwise it could already disturb the opening.
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* free = d.Free();
    ASSERT_NE(free, nullptr);
    // The installation may have asked for a restart itself. With the bit cleared, the check at the
    // end can be met only by enCreate.
    g_LibFlags &= uint8_t(~LF_REBOOT_NEEDED);
    plat::AddFault(plat::FaultOp::Read, 0, bm + 3, 1, ERROR_CRC);
    EXPECT_EQ(enCreate(free, FS_NO_FS, nullptr, 8 * C, free->StartSect, 0), RC_CRC);
    plat::ClearFaults();
    // The boot manager occupies the cylinder from 5 * C, so the free space began at 6 * C. The
    // partition is there although the call returned an error: a failed notification does not undo
    // the creation.
    EXPECT_EQ(PartAt(d, 6 * C).type, 0x06u) << "created";
    EXPECT_TRUE(RebootRequested());
}

TEST(OpsCreate, Refusals) {
    Disk d(30, Primary(1, 1, 5) + Extended(2, 6, 20) + Type(1, "6"));
    // Kept to show at the end that neither refusal changed the partition table.
    const std::vector<uint8_t> mbr = fixtures::ReadImage(d.img, 0, 1);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* fat = d.At(63);
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(enCreate(fat, FS_NO_FS, nullptr, C, 63, 0), RC_FIRST_EPBR_ORDER) << "not free space";
    PARTITION_INFO* free = nullptr;
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE && !(p->Flags & PI_LOGICAL)) free = p;
    ASSERT_NE(free, nullptr);
    // This space lies outside the extended partition, cylinders 21-30, and is larger than the five
    // cylinders requested. RC_NO_ROOM therefore does not mean too few sectors here, but that an
    // extended partition exists already.
    EXPECT_EQ(enCreate(free, FS_EXTENDED, nullptr, 5 * C, free->StartSect, 0), RC_NO_ROOM)
        << "a second extended partition";
    EXPECT_EQ(fixtures::ReadImage(d.img, 0, 1), mbr);
}

TEST(OpsCreate, FailedFormatRemovesThePartitionAgain) {
    // An HPFS format that cannot write its volume: the new partition goes
    // again and the table is as it was.
    Disk d(30, Primary(1, 1, 5) + Type(1, "6", false));
    const std::vector<uint8_t> mbr = fixtures::ReadImage(d.img, 0, 1);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* free = d.Free();
    ASSERT_NE(free, nullptr);
    // Copied as plain numbers, since the creation and its undoing change the partition list and
    // the record behind free may not survive them.
    const uint32_t freeStart = free->StartSect, freeSize = free->NumSects;
    // The fault covers just the free space. Sector 0 stays writable, so the table entry can be
    // written and, once the format has failed, taken out again.
    plat::AddFault(plat::FaultOp::Write, 0, freeStart, freeSize, 29);
    EXPECT_NE(enCreate(free, FS_HPFS, "X", 5 * C, freeStart, 0), 0u);
    plat::ClearFaults();
    EXPECT_EQ(fixtures::ReadImage(d.img, 0, 1), mbr);
    PARTITION_INFO* again = d.Free();
    ASSERT_NE(again, nullptr);
    // The engine's list has to be back as well as the sector: one free space with the old start
    // and size, not split at the abandoned partition.
    EXPECT_EQ(again->StartSect, freeStart);
    EXPECT_EQ(again->NumSects, freeSize);
}

TEST(OpsCreate, Info) {
    Disk d(1100, Primary(1, 1, 5) + Extended(2, 6, 20) + Type(1, "6"));
    ASSERT_TRUE(d.Open());
    CREATE_INFO info{};
    PARTITION_INFO* logicalFree = nullptr;
    PARTITION_INFO* highFree = nullptr;
    // Sorts the free space by place: logicalFree inside the extended partition, highFree behind it
    // from cylinder 21 up to 1100, beyond the limit of 1024 that is reported below.
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next) {
        if (p->Kind != FS_FREE) continue;
        if (p->Flags & PI_LOGICAL) logicalFree = p;
        else highFree = p;
    }
    ASSERT_NE(logicalFree, nullptr);
    ASSERT_NE(highFree, nullptr);
    ASSERT_EQ(enGetCreateInfo(logicalFree, &info), RC_OK);
    EXPECT_EQ(info.SectorBytes, 512u);
    EXPECT_EQ(info.CylinderLimit, 1024u);
    // The whole mask is compared, so an additional offer fails the test just as a lacking one
    // does.
    EXPECT_EQ(info.Kinds, OFFER_FAT | OFFER_HPFS | OFFER_NTFS) << "the disk has an extended partition";
    EXPECT_EQ(info.FirstSize, logicalFree->ToNextCyl);
    // The first EPBR covers the sector before this space: no track for a new one.
    EXPECT_EQ(info.UsableSects, logicalFree->NumSects);
    ASSERT_EQ(enGetCreateInfo(highFree, &info), RC_OK);
    EXPECT_EQ(info.UsableSects, highFree->NumSects);
}

// ------------------------------------------------------------------ delete

TEST(OpsDelete, OtherPartitionsKeepEveryByte) {
    Layout l;
    // Digests of the three partitions that must survive the first deletion, taken before the
    // engine opens the disk so that a write during opening would show too.
    const uint64_t a = l.Sum(l.p1, 5 * C - 63), c = l.Sum(l.l1, 4 * C - 63), e = l.Sum(l.l2, 4 * C - 63);
    ASSERT_TRUE(l.d.Open());
    // The primary in the middle: it has no drive letter.
    g_LibFlags &= uint8_t(~LF_REBOOT_NEEDED);
    ASSERT_EQ(enDelete(l.d.At(l.p2)), RC_OK);
    std::string why;
    EXPECT_TRUE(l.d.Verifies(&why)) << why;
    // PartAt gives a size of 0 when no partition starts at that sector.
    EXPECT_EQ(PartAt(l.d, l.p2).size, 0u);
    EXPECT_FALSE(RebootRequested());
    EXPECT_EQ(l.Sum(l.p1, 5 * C - 63), a);
    EXPECT_EQ(l.Sum(l.l1, 4 * C - 63), c);
    EXPECT_EQ(l.Sum(l.l2, 4 * C - 63), e);
    EXPECT_EQ(l.d.At(l.p2), nullptr);
    // The freed cylinders are offered as free space.
    bool found = false;
    // Start and size must both match: cylinders 6-8 give 5 * C and 3 * C. Partitions lie directly
    // on both sides, so there is no other free space to join with.
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE && p->StartSect == 5 * C && p->NumSects == 3 * C) found = true;
    EXPECT_TRUE(found);

    // The first logical partition: the second keeps its data and its EPBR is
    // linked from the first one.
    ASSERT_EQ(enDelete(l.d.At(l.l1)), RC_OK);
    EXPECT_TRUE(l.d.Verifies(&why)) << why;
    // The bit was still clear after the first deletion, so this one has set it.
    EXPECT_TRUE(RebootRequested()) << "logical FAT partitions have letters";
    EXPECT_EQ(l.Sum(l.l2, 4 * C - 63), e);
    // Found by start sector and not by number, because removing the logical partition in front
    // gives this one a new number while its place stays the same.
    EXPECT_EQ(PartAt(l.d, l.l2).size, 4 * C - 63);
    EXPECT_TRUE(l.d.FsckClean(l.l2, 4 * C - 63));
    EXPECT_NE(l.d.Mtools("mtype", l.l2, "::/B.TXT").find("second logical"), std::string::npos);
    // The engine reads the same layout back.
    ASSERT_TRUE(l.d.Open());
    // After the new opening the list comes from the disk and not from what enDelete left in
    // memory, so a broken EPBR chain would show as a difference from sfdisk.
    EXPECT_EQ(ptfix::EngineParts(&g_Disks[0]), ptfix::ByStart(ptfix::SfdiskParts(l.d.img)));
}

TEST(OpsDelete, TheActivePartitionOfTheFirstDiskAsksFirst) {
    Layout l;
    const std::vector<uint8_t> mbr = fixtures::ReadImage(l.d.img, 0, 1);
    ASSERT_TRUE(l.d.Open());
    {
        // The block ends this recorder's life before the second attempt, so the count of one
        // question further down belongs to that attempt alone.
        RECORDING_CALLBACK cb;
        cb.AnswerQuestion(1, RC_CANCELLED);
        EXPECT_EQ(enDelete(l.d.At(l.p1)), RC_CANCELLED);
        ASSERT_EQ(cb.Questions.size(), 1u);
        EXPECT_EQ(cb.Questions[0].Slot, 7);
        EXPECT_EQ(cb.Questions[0].Title, 820u);
        EXPECT_EQ(cb.Questions[0].Text, 819u);
        EXPECT_EQ(fixtures::ReadImage(l.d.img, 0, 1), mbr);
    }
    RECORDING_CALLBACK cb;
    g_LibFlags &= uint8_t(~LF_REBOOT_NEEDED);
    // No answer is prepared this time, and the deletion goes ahead after the question.
    ASSERT_EQ(enDelete(l.d.At(l.p1)), RC_OK);
    EXPECT_EQ(cb.Questions.size(), 1u);
    EXPECT_TRUE(RebootRequested()) << "the active primary has the letter C";
    // Slots count from 0. The entry is emptied in place, and the later entries do not move up.
    EXPECT_EQ(l.d.MbrType(0), 0);
    EXPECT_TRUE(l.d.Verifies());
}

TEST(OpsDelete, AFailedWriteLeavesTheRecordUnlocked) {
    Layout l;
    ASSERT_TRUE(l.d.Open());
    PARTITION_INFO* pi = l.d.At(l.p2);
    // The write test passes (first write), the entry's write fails.
    plat::AddFault(plat::FaultOp::Write, 0, 0, 1, ERROR_WRITE_FAULT, -1);
    EXPECT_NE(enDelete(pi), RC_OK);
    plat::ClearFaults();
    // Looked up again, since the failed deletion may have rebuilt the list.
    pi = l.d.At(l.p2);
    ASSERT_NE(pi, nullptr);
    EXPECT_FALSE(pi->Flags & PI_LOCKED);
    // The same deletion must succeed once writing works again, which a lock left over from the
    // failure would prevent.
    EXPECT_EQ(enDelete(pi), RC_OK);
}

// -------------------------------------------------------------- set active

TEST(OpsActive, HidesTheOtherPrimariesAndMovesTheBootIndicator) {
    Disk d(30, Primary(1, 1, 5) + Primary(2, 6, 10) + Primary(3, 11, 15) + Primary(4, 16, 20) + Type(1, "6") +
                   Type(2, "6") + Type(3, "7") + Type(4, "83") + Active(1));
    d.Fat(63, 5 * C - 63, 16, "ONE", 1);
    d.Fat(5 * C, 5 * C, 16, "TWO", 2);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* two = d.At(5 * C);
    ASSERT_NE(two, nullptr);
    ASSERT_TRUE(two->Ops & OP_SET_ACTIVE);
    RECORDING_CALLBACK cb;
    ASSERT_EQ(enSetActive(two), RC_OK);
    EXPECT_TRUE(cb.Questions.empty());
    // Slots count from 0, so the indicator moves from partition 1 to partition 2. Hiding adds 0x10
    // to the type: 0x06 becomes 0x16 and 0x07 becomes 0x17, whereas 0x83 has no hidden form and
    // stays.
    EXPECT_EQ(d.MbrBoot(0), 0);
    EXPECT_EQ(d.MbrBoot(1), 0x80);
    EXPECT_EQ(d.MbrType(0), 0x16) << "the old active FAT partition is hidden";
    EXPECT_EQ(d.MbrType(1), 0x06);
    EXPECT_EQ(d.MbrType(2), 0x17) << "and the IFS one";
    EXPECT_EQ(d.MbrType(3), 0x83) << "a Linux partition cannot be hidden";
    EXPECT_TRUE(d.Verifies());
    EXPECT_TRUE(two->Flags & PI_ACTIVE);
    EXPECT_FALSE(d.At(63)->Flags & PI_ACTIVE);
    EXPECT_TRUE(d.FsckClean(5 * C, 5 * C));

    // Setting the hidden one active again makes it visible and hides the other.
    PARTITION_INFO* one = d.At(63);
    // Confirms that the first partition is really hidden now; otherwise the next call would not
    // show that activation also unhides.
    ASSERT_TRUE(one->Ops & OP_UNHIDE);
    ASSERT_EQ(enSetActive(one), RC_OK);
    EXPECT_EQ(d.MbrType(0), 0x06);
    EXPECT_EQ(d.MbrBoot(0), 0x80);
    EXPECT_EQ(d.MbrType(1), 0x16);
    EXPECT_EQ(d.MbrBoot(1), 0);
    EXPECT_TRUE(d.Verifies());
}

TEST(OpsActive, AFailureIsReported) {
    Disk d(30, Primary(1, 1, 5) + Primary(2, 6, 10) + Type(1, "6") + Type(2, "6") + Active(1));
    d.Fat(63, 5 * C - 63, 16, "ONE", 1);
    d.Fat(5 * C, 5 * C, 16, "TWO", 2);
    ASSERT_TRUE(d.Open());
    const std::vector<uint8_t> mbr = fixtures::ReadImage(d.img, 0, 1);
    plat::AddFault(plat::FaultOp::Write, 0, 0, 1, ERROR_WRITE_FAULT, -1);
    EXPECT_NE(enSetActive(d.At(5 * C)), RC_OK);
    plat::ClearFaults();
    EXPECT_EQ(fixtures::ReadImage(d.img, 0, 1), mbr);
    // The record in memory must not run ahead of the disk: as the sector was not written, the flag
    // stays clear.
    EXPECT_FALSE(d.At(5 * C)->Flags & PI_ACTIVE);
}

// ----------------------------------------------------------- hide and unhide

TEST(OpsHide, HideAndUnhideAPrimary) {
    Disk d(30, Primary(1, 1, 5) + Primary(2, 6, 10) + Type(1, "6") + Type(2, "6") + Active(1));
    d.Fat(63, 5 * C - 63, 16, "ONE", 1);
    d.Fat(5 * C, 5 * C, 16, "TWO", 2);
    // Hiding changes the type in the table and nothing in the volume, so this digest must still
    // hold after hiding and unhiding.
    const uint64_t data = d.Digest(5 * C, 5 * C);
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* two = d.At(5 * C);
    RECORDING_CALLBACK cb;
    ASSERT_TRUE(two->Ops & OP_HIDE);
    ASSERT_EQ(enToggleHidden(two), RC_OK);
    EXPECT_EQ(d.MbrType(1), 0x16);
    EXPECT_TRUE(two->Ops & OP_UNHIDE);
    EXPECT_TRUE(cb.Questions.empty());
    // Unhiding next to another visible FAT primary asks; No keeps it hidden.
    cb.AnswerQuestion(1, RC_CANCELLED);
    EXPECT_EQ(enToggleHidden(two), RC_CANCELLED);
    ASSERT_EQ(cb.Questions.size(), 1u);
    EXPECT_EQ(cb.Questions[0].Slot, 8);
    EXPECT_EQ(cb.Questions[0].Title, 820u);
    EXPECT_EQ(cb.Questions[0].Text, 784u);
    EXPECT_EQ(d.MbrType(1), 0x16);
    // Without a prepared answer the question is no obstacle, and 0x16 returns to 0x06.
    ASSERT_EQ(enToggleHidden(two), RC_OK);
    EXPECT_EQ(d.MbrType(1), 0x06);
    EXPECT_EQ(d.Digest(5 * C, 5 * C), data);
    EXPECT_TRUE(d.Verifies());
    // The active primary of the first disk is not offered hide, and a
    // visible type is never changed by unhide.
    PARTITION_INFO* one = d.At(63);
    EXPECT_FALSE(one->Ops & OP_HIDE);
    // The entry point checks for itself and does not rely on callers to respect Ops.
    EXPECT_EQ(enToggleHidden(one), RC_WRONG_KIND);
    EXPECT_EQ(d.MbrType(0), 0x06);
}

TEST(OpsHide, UnhideActsOnlyOnHiddenTypes) {
    Disk d(30, Primary(1, 1, 5) + Primary(2, 6, 10) + Type(1, "6") + Type(2, "83"));
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* linux = d.At(5 * C);
    ASSERT_NE(linux, nullptr);
    // Switching 0x10 without looking at the type would turn 0x83 into 0x93; the call has to refuse
    // and leave both table and record alone.
    EXPECT_EQ(enToggleHidden(linux), RC_WRONG_KIND);
    EXPECT_EQ(d.MbrType(1), 0x83);
    EXPECT_EQ(linux->Type, 0x83);
}

TEST(OpsHide, ALogicalPartitionOnTheBootManagerMenuAsks) {
    Layout l;
    ASSERT_TRUE(l.d.Open());
    PARTITION_INFO* pi = l.d.At(l.l1);
    ASSERT_NE(pi, nullptr);
    // Set in memory only, which is enough to bring up the question without installing a boot
    // manager.
    pi->BmFlag = 1;
    RECORDING_CALLBACK cb;
    cb.AnswerQuestion(1, RC_CANCELLED);
    EXPECT_EQ(enToggleHidden(pi), RC_CANCELLED);
    ASSERT_EQ(cb.Questions.size(), 1u);
    EXPECT_EQ(cb.Questions[0].Text, 783u);
    EXPECT_EQ(pi->Type, 0x06);
    ASSERT_EQ(enToggleHidden(pi), RC_OK);
    // After the agreed change the record and the entry in the EPBR must both carry the hidden
    // type.
    EXPECT_EQ(pi->Type, 0x16);
    EXPECT_EQ(PartAt(l.d, l.l1).type, 0x16u);
    EXPECT_TRUE(l.d.Verifies());
}
