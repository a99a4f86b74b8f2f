// Editing partition tables: every edit leaves a table sfdisk accepts, puts
// the entries where they belong, keeps the list in step with the disk and
// touches no partition's data.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "platform/plat.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/tracecapture.h"

using fixtures::TempDir;
using namespace ptfix;

namespace {

// Sectors per cylinder: 255 heads x 63 sectors, 16065. Starts below are written as n * C and count
// from 0, so the cylinders 21-30 of fdisk begin at 20 * C.
constexpr uint32_t C = CYL;

struct RawEntry {
    uint8_t boot, type;
    uint32_t beginCyl, beginHead, beginSect, endCyl, endHead, endSect;
    uint32_t start, size;
};

// Reads one of the four 16-byte entries at offset 446; slot must be 0 to 3. The top two bits of
// each sector byte are bits 8 and 9 of the cylinder: a sector byte 0xC1 with a cylinder byte 0xFF
// is cylinder 255 + 768 = 1023, sector 1.
RawEntry EntryOf(const std::vector<uint8_t>& sector, int slot) {
    const uint8_t* e = sector.data() + 446 + 16 * slot;
    return RawEntry{e[0],
                    e[4],
                    uint32_t(e[3]) | (uint32_t(e[2] & 0xC0) << 2),
                    e[1],
                    uint32_t(e[2] & 0x3F),
                    uint32_t(e[7]) | (uint32_t(e[6] & 0xC0) << 2),
                    e[5],
                    uint32_t(e[6] & 0x3F),
                    Get32(e + 8),
                    Get32(e + 12)};
}

std::vector<uint8_t> Sector(const std::string& img, uint64_t s) { return fixtures::ReadImage(img, s, 1); }

// The entry as the engine writes it: CHS from the absolute extent.
void ExpectEntry(const std::vector<uint8_t>& sector, int slot, uint8_t boot, uint8_t type, uint64_t absStart,
                 uint64_t size, uint32_t stored, const std::string& what) {
    RawEntry e = EntryOf(sector, slot);
    EXPECT_EQ(e.boot, boot) << what;
    EXPECT_EQ(e.type, type) << what;
    // The stored start is relative for logical partitions: a partition counts from its own EPBR,
    // giving 63, and a link counts from the start of the extended partition, so with that at 5 * C
    // a link to 20 * C stores 15 * C.
    EXPECT_EQ(e.start, stored) << what;
    EXPECT_EQ(e.size, size) << what;
    // The last sector belongs to the partition, hence the minus one; size must not be 0.
    uint64_t last = absStart + size - 1;
    // Cylinders have ten bits, so those past 1023 are stored as 1023. Head and sector are compared
    // only when the cylinder fits.
    auto cyl = [](uint64_t s) { return uint32_t(s / C > 1023 ? 1023 : s / C); };
    EXPECT_EQ(e.beginCyl, cyl(absStart)) << what;
    if (absStart / C <= 1023) {
        // For 5 * C + 63 this gives head 1, sector 1 on cylinder 5: sectors count from 1, heads
        // and cylinders from 0.
        EXPECT_EQ(e.beginHead, (absStart / 63) % 255) << what;
        EXPECT_EQ(e.beginSect, absStart % 63 + 1) << what;
    }
    EXPECT_EQ(e.endCyl, cyl(last)) << what;
    if (last / C <= 1023) {
        EXPECT_EQ(e.endHead, (last / 63) % 255) << what;
        EXPECT_EQ(e.endSect, last % 63 + 1) << what;
    }
}

void ExpectEmpty(const std::vector<uint8_t>& sector, int slot, const std::string& what) {
    EXPECT_EQ(std::vector<uint8_t>(sector.begin() + 446 + 16 * slot, sector.begin() + 462 + 16 * slot),
              std::vector<uint8_t>(16, 0))
        << what;
}

// Gives one line for each free region, such as "321300+160650 log" for the ten free cylinders
// inside the extended partition, so that two states compare as strings.
std::string FreeText(const DISK_INFO* disk) {
    std::string s;
    for (const auto& f : FreeRegions(disk))
        s += std::to_string(f.start) + "+" + std::to_string(f.size) + (f.logical ? " log\n" : " pri\n");
    return s;
}

}  // namespace

// A disk from fdisk in DOS mode: a primary FAT partition (cylinders 1-5),
// an extended partition (6-30) with logical partitions at 6-10, 11-15 and
// 16-20; free space inside (21-30) and outside (31-40).
class PtEdit : public ::testing::Test {
protected:
    TempDir tmp;
    std::string img = tmp.file("d.img");
    std::vector<Part> original;
    std::map<uint64_t, uint64_t> digests;

    void SetUp() override {
        MakeImage(img, 40);
        // An empty line takes fdisk's default. The last commands give partition 1 the type 6, make
        // it active and write the table.
        FdiskDos(img, "n\np\n1\n\n5\nn\ne\n2\n\n30\nn\nl\n\n10\nn\nl\n\n15\nn\nl\n\n20\nt\n1\n6\na\n1\nw\n");
        original = SfdiskParts(img);
        ASSERT_EQ(original.size(), 5u);
        uint8_t seed = 1;
        for (const auto& p : original) {
            // Filling the extended partition would overwrite the EPBRs and logical partitions
            // inside it.
            if (p.type == 5) continue;
            // A different seed for each, so that data copied from one partition to another would
            // change the digest.
            Mark(img, p.start, p.size, seed++);
            digests[p.start] = Digest(img, p.start, p.size);
        }
        ASSERT_EQ(Open({img}), 0u);
        ASSERT_FALSE(disk()->Flags & DI_BAD_TABLE);
    }

    DISK_INFO* disk() { return &g_Disks[0]; }

    // Leaves out free regions and EPBR links, which are records of the same list. Look a partition
    // up again after Verify: it opens the image anew, and pointers taken before belong to the
    // earlier list.
    PARTITION_INFO* At(uint32_t start) {
        for (PARTITION_INFO* p = disk()->FirstPi; p; p = p->Next)
            if (p->StartSect == start && p->Kind != FS_FREE && p->Kind != FS_EPBR) return p;
        return nullptr;
    }

    // sfdisk accepts the table, the data of every partition is as it was
    // (except those named), and reading the disk again gives the list the
    // edit left in memory.
    void Verify(const char* what, const std::vector<uint64_t>& reused = {}) {
        std::string out;
        EXPECT_TRUE(SfdiskVerifies(img, &out)) << what << "\n" << out;
        // The extents are those from before the edits, so the sectors of a deleted or shrunk
        // partition are checked as well: edits change tables, not data. The extended partition is
        // skipped because its EPBRs do change.
        for (const auto& p : original) {
            bool skip = p.type == 5;
            for (uint64_t r : reused) skip = skip || r == p.start;
            if (skip) continue;
            EXPECT_EQ(Digest(img, p.start, p.size), digests[p.start]) << what << ": data of the partition at " << p.start;
        }
        // Taken before Open, which replaces the list these texts describe.
        std::string list = ListText(disk()), free = FreeText(disk());
        ASSERT_EQ(Open({img}), 0u) << what;
        EXPECT_FALSE(disk()->Flags & DI_BAD_TABLE) << what;
        EXPECT_EQ(ListText(disk()), list) << what << ": the list read again";
        EXPECT_EQ(FreeText(disk()), free) << what << ": the free space read again";
        // sfdisk's reading is a second opinion: the engine could misread its own writing the same
        // way twice.
        EXPECT_EQ(ToString(ByStart(EngineParts(disk()))), ToString(ByStart(SfdiskParts(img)))) << what;
    }
};

TEST_F(PtEdit, TheFixtureIsAsExpected) {
    EXPECT_EQ(FreeText(disk()), std::to_string(20 * C) + "+" + std::to_string(10 * C) + " log\n" +
                                    std::to_string(30 * C) + "+" + std::to_string(10 * C) + " pri\n");
    ASSERT_NE(At(5 * C + 63), nullptr);
    ASSERT_NE(At(10 * C + 63), nullptr);
    ASSERT_NE(At(15 * C + 63), nullptr);
}

TEST_F(PtEdit, CreatePrimary) {
    // The last argument is the preferred slot. Slots 0 and 1 hold the FAT and the extended
    // partition, so the entry goes to slot 2.
    ASSERT_EQ(CreatePartition(disk(), 0x06, 30 * C, 10 * C, 0), 0u);
    PARTITION_INFO* p = At(30 * C);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Slot, 2) << "the lowest free slot when the preferred one is taken";
    EXPECT_EQ(p->TableSect, 0u);
    EXPECT_EQ(p->Kind, FS_NO_FS);
    auto mbr = Sector(img, 0);
    ExpectEntry(mbr, 2, 0, 0x06, 30 * C, 10 * C, 30 * C, "new entry");
    EXPECT_EQ(Sector(img, 30 * C), std::vector<uint8_t>(512, 0xF6)) << "its first sector is erased";
    Verify("create primary");
    EXPECT_TRUE(FreeRegions(disk()).size() == 1);
}

TEST_F(PtEdit, CreateLogicalAfterTheLastOne) {
    // The caller gives the whole space from 20 * C. Its first track goes to the new EPBR, and the
    // partition gets the other 10 * C - 63 sectors.
    ASSERT_EQ(CreatePartition(disk(), 0x83, 20 * C, 10 * C, 0), 0u);
    PARTITION_INFO* p = At(20 * C + 63);
    ASSERT_NE(p, nullptr) << "the partition begins one track after its EPBR";
    EXPECT_EQ(p->NumSects, 10 * C - 63);
    EXPECT_EQ(p->TableSect, 20 * C);
    EXPECT_EQ(p->Slot, 0);
    auto epbr = Sector(img, 20 * C);
    ExpectEntry(epbr, 0, 0, 0x83, 20 * C + 63, 10 * C - 63, 63, "new EPBR, partition");
    ExpectEmpty(epbr, 1, "new EPBR, no link");
    EXPECT_EQ(Get16(epbr.data() + 510), 0xAA55);
    auto prev = Sector(img, 15 * C);
    ExpectEntry(prev, 0, 0, 0x83, 15 * C + 63, 5 * C - 63, 63, "previous EPBR keeps its partition");
    // The link's size covers the EPBR's track as well as the partition: 10 * C, not 10 * C - 63.
    ExpectEntry(prev, 1, 0, 0x05, 20 * C, 10 * C, 15 * C, "previous EPBR links to the new one");
    Verify("create last logical");
}

TEST_F(PtEdit, CreateLogicalBetweenTwo) {
    ASSERT_EQ(DeletePartition(At(10 * C + 63)), 0u);
    ASSERT_EQ(CreatePartition(disk(), 0x83, 10 * C, 5 * C, 0), 0u);
    auto first = Sector(img, 5 * C);
    ExpectEntry(first, 0, 0, 0x83, 5 * C + 63, 5 * C - 63, 63, "first EPBR keeps its partition");
    ExpectEntry(first, 1, 0, 0x05, 10 * C, 5 * C, 5 * C, "first EPBR links to the new one");
    auto made = Sector(img, 10 * C);
    ExpectEntry(made, 0, 0, 0x83, 10 * C + 63, 5 * C - 63, 63, "new EPBR, partition");
    ExpectEntry(made, 1, 0, 0x05, 15 * C, 5 * C, 10 * C, "new EPBR links to the next");
    // The new partition has taken the deleted one's sectors, so their digest need not hold.
    Verify("create middle logical", {10 * C + 63});
}

TEST_F(PtEdit, DeleteLogicalPartitions) {
    // The middle one: the EPBR before it now links to the one after it.
    ASSERT_EQ(DeletePartition(At(10 * C + 63)), 0u);
    auto first = Sector(img, 5 * C);
    ExpectEntry(first, 0, 0, 0x83, 5 * C + 63, 5 * C - 63, 63, "first EPBR keeps its partition");
    ExpectEntry(first, 1, 0, 0x05, 15 * C, 5 * C, 10 * C, "first EPBR skips the deleted one");
    Verify("delete middle logical");
    // The last one: the link to its EPBR goes.
    ASSERT_EQ(DeletePartition(At(15 * C + 63)), 0u);
    first = Sector(img, 5 * C);
    ExpectEmpty(first, 1, "no link any more");
    Verify("delete last logical");
    // The only one: the first EPBR stays, empty, one track long.
    ASSERT_EQ(DeletePartition(At(5 * C + 63)), 0u);
    // The chain begins at the start of the extended partition, so this EPBR can't be taken out; it
    // is emptied but keeps its 0xAA55 signature, without which it would not be a valid table.
    first = Sector(img, 5 * C);
    for (int i = 0; i < 4; i++) ExpectEmpty(first, i, "first EPBR empty");
    EXPECT_EQ(Get16(first.data() + 510), 0xAA55);
    PARTITION_INFO* link = disk()->Extended->Next;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Kind, FS_EPBR);
    EXPECT_EQ(link->NumSects, 63u);
    Verify("delete only logical");
    EXPECT_TRUE(disk()->Extended->MoreOps & MOP_DELETE) << "an empty extended partition offers delete";
}

TEST_F(PtEdit, DeleteTheFirstOfSeveralLogicalPartitions) {
    ASSERT_EQ(DeletePartition(At(5 * C + 63)), 0u);
    // No link leads to the first EPBR, so it can't be skipped like a middle one: it loses its
    // partition entry and still points to 10 * C.
    auto first = Sector(img, 5 * C);
    ExpectEmpty(first, 0, "its entry goes");
    ExpectEntry(first, 1, 0, 0x05, 10 * C, 5 * C, 5 * C, "the link stays");
    Verify("delete first logical");
    EXPECT_FALSE(disk()->Extended->MoreOps & MOP_DELETE) << "an extended partition with logical ones";
}

TEST_F(PtEdit, DeleteByTheLinkRecordAndPrimaries) {
    PARTITION_INFO* link = nullptr;
    for (PARTITION_INFO* p = disk()->FirstPi; p; p = p->Next)
        if (p->Kind == FS_EPBR && p->StartSect == 10 * C) link = p;
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(DeletePartition(link), 0u) << "a link stands for its logical partition";
    EXPECT_EQ(At(10 * C + 63), nullptr);
    Verify("delete through the link");
    ASSERT_EQ(DeletePartition(At(63)), 0u);
    ExpectEmpty(Sector(img, 0), 0, "primary entry cleared");
    Verify("delete primary");
    // Two logical partitions are still inside, a state in which MOP_DELETE is not offered.
    // DeletePartition takes them along, and clearing the one MBR entry is enough, since their
    // chain is reached through it.
    ASSERT_EQ(DeletePartition(disk()->Extended), 0u);
    ExpectEmpty(Sector(img, 0), 1, "extended entry cleared");
    for (PARTITION_INFO* p = disk()->FirstPi; p; p = p->Next)
        EXPECT_EQ(p->Kind, FS_FREE) << "nothing of the extended partition is left";
    EXPECT_EQ(disk()->Extended, nullptr);
    Verify("delete extended");
}

TEST_F(PtEdit, Resize) {
    PARTITION_INFO* middle = At(10 * C + 63);
    ASSERT_EQ(ResizePi(middle, 13 * C - (10 * C + 63)), 0u);
    ExpectEntry(Sector(img, 10 * C), 0, 0, 0x83, 10 * C + 63, 3 * C - 63, 63, "shrunk partition");
    ExpectEntry(Sector(img, 5 * C), 1, 0, 0x05, 10 * C, 3 * C, 5 * C, "its link follows");
    Verify("shrink logical");

    // The last logical partition grows past the end of the extended one,
    // which grows with it.
    PARTITION_INFO* last = At(15 * C + 63);
    // The new end 35 * C lies past the extended partition's end at 30 * C. That one starts at 5 *
    // C, so it grows from 25 to 30 cylinders, into the primary free space.
    ASSERT_EQ(ResizePi(last, 35 * C - (15 * C + 63)), 0u);
    ExpectEntry(Sector(img, 0), 1, 0, 0x05, 5 * C, 30 * C, 5 * C, "extended partition grown");
    ExpectEntry(Sector(img, 10 * C), 1, 0, 0x05, 15 * C, 20 * C, 10 * C, "link grown");
    ExpectEntry(Sector(img, 15 * C), 0, 0, 0x83, 15 * C + 63, 20 * C - 63, 63, "partition grown");
    Verify("grow logical past the extended partition");

    PARTITION_INFO* primary = At(63);
    ASSERT_EQ(ResizePi(primary, 4 * C - 63), 0u);
    ExpectEntry(Sector(img, 0), 0, 0x80, 0x06, 63, 4 * C - 63, 63, "primary shrunk, still active");
    Verify("shrink primary");
}

TEST_F(PtEdit, ResizeRefusalsWriteNothing) {
    // Why the sizes fail: 63 + 3 * C is not a multiple of C; 5 * C + 63 + 5 * C runs 63 sectors
    // past 10 * C, where the next EPBR lies; the extended partition would end at 15 * C, while its
    // last logical one ends at 20 * C.
    struct Case {
        const char* name;
        uint32_t start;  // 0: the extended partition, 1: a link
        uint32_t size;
        RC rc;
    } cases[] = {
        {"strict type off the cylinder grid", 63, 3 * C, RC_RESIZE_UNALIGNED},
        {"beyond the next partition", 5 * C + 63, 5 * C, RC_RESIZE_TOO_LARGE},
        {"to zero", 5 * C + 63, 0, RC_BAD_ARGUMENT},
        {"a link", 1, 5 * C, RC_BAD_ARGUMENT},
        {"extended smaller than its last logical", 0, 10 * C, RC_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        PARTITION_INFO* p = c.start == 0 ? disk()->Extended : c.start == 1 ? disk()->Extended->Next : At(c.start);
        ASSERT_NE(p, nullptr) << c.name;
        std::string list = ListText(disk()), free = FreeText(disk());
        // Comparing the count also catches a write that puts the same bytes back, which a look at
        // the sectors would miss.
        uint64_t writes = plat::WriteCount();
        EXPECT_EQ(ResizePi(p, c.size), c.rc) << c.name;
        EXPECT_EQ(plat::WriteCount(), writes) << c.name;
        EXPECT_EQ(ListText(disk()), list) << c.name;
        EXPECT_EQ(FreeText(disk()), free) << c.name;
    }
    // A Linux partition may end anywhere.
    ASSERT_EQ(ResizePi(At(5 * C + 63), 3 * C), 0u);
    Verify("unaligned Linux partition");
}

TEST_F(PtEdit, SetTypeHideAndUnhide) {
    PARTITION_INFO* p = At(63);
    p->Letter = 'C';  // as if the system had given it one
    ASSERT_EQ(SetPiType(p, 0x16, p->Kind), 0u);
    EXPECT_TRUE(g_LibFlags & LF_REBOOT_NEEDED) << "a lettered partition that loses its letter";
    auto mbr = Sector(img, 0);
    ExpectEntry(mbr, 0, 0x80, 0x16, 63, 5 * C - 63, 63, "hidden");
    EXPECT_EQ(p->Type, 0x16);
    Verify("hide");

    // Cleared so that the check below sees a flag set by the second change, not the one left from
    // the first.
    g_LibFlags &= uint8_t(~LF_REBOOT_NEEDED);
    p = At(63);
    // Verify has opened the disk again, which replaced the 'C' set by hand; the hidden type gets
    // no letter.
    ASSERT_EQ(p->Letter, '*');
    ASSERT_EQ(SetPiType(p, 0x06, p->Kind), 0u);
    EXPECT_TRUE(g_LibFlags & LF_REBOOT_NEEDED) << "an unlettered partition that gains a letter";
    ExpectEntry(Sector(img, 0), 0, 0x80, 0x06, 63, 5 * C - 63, 63, "unhidden");
    Verify("unhide");

    // A logical partition: the type byte in its EPBR.
    p = At(10 * C + 63);
    ASSERT_EQ(SetPiType(p, 0x07, FS_NO_FS), 0u);
    ExpectEntry(Sector(img, 10 * C), 0, 0, 0x07, 10 * C + 63, 5 * C - 63, 63, "logical type");
    Verify("set logical type");

    // The moving marker leaves type and kind in the record.
    p = At(10 * C + 63);
    uint8_t kind = p->Kind;
    // MOVING_TYPE goes to the disk only. The record keeps type 0x07 and its kind, so the real type
    // is still known while the entry carries the marker, and PS_MOVING records that state.
    ASSERT_EQ(SetPiType(p, MOVING_TYPE, FS_MOVING), 0u);
    EXPECT_EQ(p->Type, 0x07);
    EXPECT_EQ(p->Kind, kind);
    EXPECT_TRUE(p->State & PS_MOVING);
    EXPECT_EQ(EntryOf(Sector(img, 10 * C), 0).type, MOVING_TYPE);

    // No slot, no type byte: refused, nothing written.
    uint64_t writes = plat::WriteCount();
    EXPECT_EQ(SetPiType(disk()->Extended->Next, 0x07, FS_HPFS), RC_BAD_ARGUMENT);
    p = At(15 * C + 63);
    // A table has slots 0 to 3, so 4 stands for no slot. The record is spoiled on purpose, and no
    // Verify follows.
    p->Slot = 4;
    EXPECT_EQ(SetPiType(p, 0x07, FS_HPFS), RC_BAD_ARGUMENT);
    EXPECT_EQ(plat::WriteCount(), writes);
}

TEST_F(PtEdit, RestartRule) {
    // A restart is needed when having a letter and the new type do not agree: a lettered partition
    // becomes hidden or Linux, or an unlettered one becomes a type that gets a letter. Type 0x07
    // alone does not decide it: with FS_HPFS an unlettered partition needs a restart, with FS_NTFS
    // it does not.
    struct Case {
        bool letter;
        uint8_t type, kind;
        bool restart;
    } cases[] = {
        {true, 0x16, FS_FAT, true},   {true, 0x06, FS_FAT, false},  {true, 0x07, FS_HPFS, false},
        {true, 0x83, FS_LINUX, true}, {false, 0x06, FS_FAT, true},  {false, 0x01, FS_FAT, true},
        {false, 0x07, FS_HPFS, true}, {false, 0x07, FS_NTFS, false}, {false, 0x16, FS_FAT, false},
    };
    for (const auto& c : cases) {
        PARTITION_INFO* p = At(10 * C + 63);
        p->Letter = c.letter ? 'E' : '*';
        g_LibFlags &= uint8_t(~LF_REBOOT_NEEDED);
        ASSERT_EQ(SetPiType(p, c.type, c.kind), 0u);
        EXPECT_EQ(bool(g_LibFlags & LF_REBOOT_NEEDED), c.restart)
            << (c.letter ? "lettered, " : "no letter, ") << std::hex << int(c.type);
    }
}

TEST_F(PtEdit, SetActiveRewritesOnlyTheBootIndicators) {
    ASSERT_EQ(CreatePartition(disk(), 0x83, 30 * C, 10 * C, 0), 0u);
    PARTITION_INFO* old = At(63);
    PARTITION_INFO* now = At(30 * C);
    auto before = Sector(img, 0);
    // The last sector is passed, not the end, so PiEnd minus 1. The old indicator is cleared
    // first, so the table on disk does not have two active entries between the writes.
    ASSERT_EQ(WriteTableEntry(disk(), 0, old->Slot, old->StartSect, uint32_t(PiEnd(old) - 1), 0x00, old->Type), 0u);
    ASSERT_EQ(WriteTableEntry(disk(), 0, now->Slot, now->StartSect, uint32_t(PiEnd(now) - 1), 0x80, now->Type), 0u);
    auto after = Sector(img, 0);
    // WriteTableEntry is given start, last sector and type as well, so it must produce the same
    // bytes for them as before; just the first byte of the two entries may differ.
    for (size_t i = 0; i < 512; i++) {
        bool indicator = i == 446u + 16u * old->Slot || i == 446u + 16u * now->Slot;
        if (!indicator) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after[446 + 16 * old->Slot], 0x00);
    EXPECT_EQ(after[446 + 16 * now->Slot], 0x80);
    // The calls above wrote the sector; the records' flags are changed here so that the list
    // Verify compares agrees with the disk.
    old->Flags &= uint8_t(~PI_ACTIVE);
    now->Flags |= PI_ACTIVE;
    Verify("set active");
    auto parts = SfdiskParts(img);
    for (const auto& p : parts) EXPECT_EQ(p.boot, p.start == 30 * C) << p.start;
}

TEST_F(PtEdit, CreateRefusalsWriteNothing) {
    // Four rows return RC_OVERLAP, so the traced text helps to tell which check refused. 25 * C +
    // 10 * C ends at 35 * C, past the extended partition's end at 30 * C. The 63 sectors at 20 * C
    // would all go to the EPBR's track and leave nothing for the partition. Sector 0 is the MBR
    // itself.
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t start, size;
        RC rc;
        const char* traced;
    } cases[] = {
        {"no sectors", 0x83, 30 * C, 0, RC_NO_SECTORS, nullptr},
        {"overlapping a primary", 0x83, 4 * C, C, RC_OVERLAP, "pi.886\n"},
        {"overlapping a logical", 0x83, 9 * C, 2 * C, RC_OVERLAP, "pi.886\n"},
        {"across the end of the extended partition", 0x83, 25 * C, 10 * C, RC_OVERLAP, "pi.900\n"},
        {"a logical partition of one track only", 0x83, 20 * C, 63, RC_OVERLAP, "pi.944\n"},
        {"at sector 0", 0x83, 0, 63, RC_BAD_ARGUMENT, nullptr},
    };
    for (const auto& c : cases) {
        std::string list = ListText(disk()), free = FreeText(disk());
        uint64_t writes = plat::WriteCount();
        // A new capture for each row, so a line traced by an earlier row can't satisfy this one.
        TraceCapture trace;
        EXPECT_EQ(CreatePartition(disk(), c.type, c.start, c.size, 0), c.rc) << c.name;
        if (c.traced) {
            EXPECT_TRUE(trace.Contains(c.traced)) << c.name;
        }
        EXPECT_EQ(plat::WriteCount(), writes) << c.name;
        EXPECT_EQ(ListText(disk()), list) << c.name;
        EXPECT_EQ(FreeText(disk()), free) << c.name;
    }
    // One sector after the EPBR's track is still a partition.
    ASSERT_EQ(CreatePartition(disk(), 0x83, 20 * C, 64, 0), 0u);
    PARTITION_INFO* tiny = At(20 * C + 63);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->NumSects, 1u);
}

TEST(PtEditBlank, PrimaryPartitionsOnABlankDisk) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 50);
    ASSERT_EQ(Open({img}), 0u);
    DISK_INFO* disk = &g_Disks[0];
    // The image has no table at all, so the first partition also brings the MBR with it: the bytes
    // of g_MbrTemplate up to offset 446, then the entries and the signature.
    ASSERT_EQ(CreatePartition(disk, 0x06, 63, 10 * C - 63, 2), 0u);
    auto mbr = Sector(img, 0);
    EXPECT_EQ(std::vector<uint8_t>(mbr.begin(), mbr.begin() + 446),
              std::vector<uint8_t>(g_MbrTemplate, g_MbrTemplate + 446))
        << "the MBR template";
    EXPECT_EQ(Get16(mbr.data() + 510), 0xAA55);
    ExpectEntry(mbr, 2, 0, 0x06, 63, 10 * C - 63, 63, "the preferred slot");
    for (int slot : {0, 1, 3}) ExpectEmpty(mbr, slot, "other slots");
    std::string out;
    EXPECT_TRUE(SfdiskVerifies(img, &out)) << out;

    // Slot 2 is asked for again but taken, so these three go to 0, 1 and 3.
    ASSERT_EQ(CreatePartition(disk, 0x83, 10 * C, 10 * C, 2), 0u);
    ASSERT_EQ(CreatePartition(disk, 0x83, 20 * C, 10 * C, 2), 0u);
    ASSERT_EQ(CreatePartition(disk, 0x83, 30 * C, 10 * C, 2), 0u);
    mbr = Sector(img, 0);
    ExpectEntry(mbr, 0, 0, 0x83, 10 * C, 10 * C, 10 * C, "then the lowest free slots");
    ExpectEntry(mbr, 1, 0, 0x83, 20 * C, 10 * C, 20 * C, "then the lowest free slots");
    ExpectEntry(mbr, 3, 0, 0x83, 30 * C, 10 * C, 30 * C, "then the lowest free slots");
    EXPECT_FALSE(FreeRegions(disk).empty());
    for (const auto& f : FreeRegions(disk)) EXPECT_EQ(f.start, 40u * C);
    // The last ten cylinders are still listed as free, but with four entries in use they offer no
    // create, and CreatePartition refuses as well.
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE) {
            EXPECT_FALSE(p->MoreOps & MOP_CREATE) << "no slot left for it";
        }
    uint64_t writes = plat::WriteCount();
    EXPECT_EQ(CreatePartition(disk, 0x83, 40 * C, 10 * C, 0), RC_NO_FREE_SLOT);
    EXPECT_EQ(plat::WriteCount(), writes);
    EXPECT_TRUE(SfdiskVerifies(img, &out)) << out;
    EXPECT_EQ(SfdiskParts(img).size(), 4u);
}

TEST(PtEditBlank, ExtendedPartitionThenItsFirstLogicalOne) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 50);
    ASSERT_EQ(Open({img}), 0u);
    DISK_INFO* disk = &g_Disks[0];
    ASSERT_EQ(CreatePartition(disk, 0x05, 10 * C, 30 * C, 0), 0u);
    auto epbr = Sector(img, 10 * C);
    EXPECT_EQ(Get16(epbr.data() + 510), 0xAA55) << "an empty extended partition has a valid, empty EPBR";
    for (int i = 0; i < 4; i++) ExpectEmpty(epbr, i, "empty EPBR");
    std::string out;
    EXPECT_TRUE(SfdiskVerifies(img, &out)) << out;
    ASSERT_NE(disk->Extended, nullptr);
    ASSERT_NE(disk->Extended->Next, nullptr);
    EXPECT_EQ(disk->Extended->Next->Kind, FS_EPBR);
    EXPECT_EQ(disk->Extended->Next->NumSects, 63u);
    // The free space inside begins one track into the extended partition.
    bool found = false;
    for (const auto& f : FreeRegions(disk))
        if (f.logical) {
            EXPECT_EQ(f.start, 10u * C + 63);
            EXPECT_EQ(f.size, 30u * C - 63);
            found = true;
        }
    EXPECT_TRUE(found);

    // A partition there goes into the first EPBR.
    ASSERT_EQ(CreatePartition(disk, 0x83, 10 * C + 63, 10 * C - 63, 0), 0u);
    epbr = Sector(img, 10 * C);
    ExpectEntry(epbr, 0, 0, 0x83, 10 * C + 63, 10 * C - 63, 63, "first EPBR reused");
    ExpectEmpty(epbr, 1, "no link");
    EXPECT_TRUE(SfdiskVerifies(img, &out)) << out;
    std::string list = ListText(disk);
    ASSERT_EQ(Open({img}), 0u);
    EXPECT_EQ(ListText(&g_Disks[0]), list);
    EXPECT_EQ(ToString(ByStart(EngineParts(&g_Disks[0]))), ToString(ByStart(SfdiskParts(img))));

    // A logical partition away from the first EPBR, when it is empty:
    // the first EPBR only links to the new one.
    disk = &g_Disks[0];
    ASSERT_EQ(DeletePartition(Find(10 * C + 63, FS_LINUX)), 0u);
    ASSERT_EQ(CreatePartition(disk, 0x83, 20 * C, 10 * C, 0), 0u);
    epbr = Sector(img, 10 * C);
    // The new link goes to slot 0, since this EPBR has no partition entry; beside a partition it
    // goes to slot 1.
    ExpectEntry(epbr, 0, 0, 0x05, 20 * C, 10 * C, 10 * C, "first EPBR: only the link");
    ExpectEntry(Sector(img, 20 * C), 0, 0, 0x83, 20 * C + 63, 10 * C - 63, 63, "new EPBR");
    EXPECT_TRUE(SfdiskVerifies(img, &out)) << out;
    list = ListText(disk);
    ASSERT_EQ(Open({img}), 0u);
    EXPECT_EQ(ListText(&g_Disks[0]), list);
    EXPECT_EQ(ToString(ByStart(EngineParts(&g_Disks[0]))), ToString(ByStart(SfdiskParts(img))));
}

TEST_F(PtEdit, PlaceLogicalMovesItsEpbr) {
    // Make room behind the last partition, then place it one cylinder later.
    PARTITION_INFO* last = At(15 * C + 63);
    last->SavedType = last->Type;
    // The EPBR goes one track before the given start, to 16 * C. That is inside the sectors the
    // partition had before, 15 * C + 63 up to 20 * C, so its digest would no longer match, and
    // this test compares tables instead of calling Verify.
    ASSERT_EQ(PlaceLogical(last, 16 * C + 63, 5 * C - 63), 0u);
    EXPECT_EQ(last->TableSect, 16 * C);
    ExpectEntry(Sector(img, 16 * C), 0, 0, 0x83, 16 * C + 63, 5 * C - 63, 63, "the moved EPBR");
    ExpectEntry(Sector(img, 10 * C), 1, 0, 0x05, 16 * C, 5 * C, 11 * C, "the link to it");
    std::string out;
    EXPECT_TRUE(SfdiskVerifies(img, &out)) << out;
    auto parts = SfdiskParts(img);
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[4].start, 16u * C + 63);
}

TEST_F(PtEdit, RemoveAfterLogical) {
    // After the middle logical partition: the next link and a logical one.
    PARTITION_INFO* middle = At(10 * C + 63);
    ASSERT_EQ(RemoveAfterLogical(middle), 0u);
    ASSERT_NE(middle->Next, nullptr);
    EXPECT_EQ(middle->Next->Kind, FS_EPBR) << "a link followed by its partition stays";
    // The last one: free space inside follows, then the primary free space.
    PARTITION_INFO* last = At(15 * C + 63);
    ASSERT_EQ(RemoveAfterLogical(last), 0u);
    ASSERT_NE(last->Next, nullptr);
    EXPECT_FALSE(last->Next->Flags & PI_LOGICAL) << "the free space inside is gone";
    // A logical partition right behind another is not a shape it knows.
    PARTITION_INFO* link = middle->Next;
    PARTITION_INFO* saved = link;
    // Takes the link out of the list by hand, so that the next logical partition follows directly.
    // It is put back afterwards so that the list is whole again.
    middle->Next = link->Next;
    EXPECT_EQ(RemoveAfterLogical(middle), RC_REMOVE_AFTER_LOGICAL);
    middle->Next = saved;
}

TEST(PtEditBlank, AnEmptyEpbrInTheMiddleOfTheChainIsReused) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 50);
    // Each entry gives slot, boot byte, type, absolute start, size and stored start. The chain
    // runs 10 * C, 20 * C, 30 * C, and the middle EPBR has a link but no partition, so the link to
    // it covers one track of 63 sectors.
    PutTable(img, 0, {{0, 0, 5, 10 * C, 30 * C, 10 * C}});
    PutTable(img, 10 * C, {{0, 0, 0x83, 10 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 20 * C, 63, 10 * C}});
    PutTable(img, 20 * C, {{1, 0, 5, 30 * C, 10 * C, 20 * C}});
    PutTable(img, 30 * C, {{0, 0, 0x83, 30 * C + 63, 10 * C - 63, 63}});
    TraceCapture trace;
    ASSERT_EQ(Open({img}), 0u);
    ASSERT_FALSE(g_Disks[0].Flags & DI_BAD_TABLE) << trace.Text();
    // 321300 is 20 * C. The empty EPBR earns a warning, but the table still counts as good.
    EXPECT_TRUE(trace.Contains("Warning: EPBR partition starting at 321300 is without logical partition.\n"));
    DISK_INFO* disk = &g_Disks[0];
    ASSERT_EQ(CreatePartition(disk, 0x83, 20 * C + 63, 10 * C - 63, 0), 0u);
    auto reused = Sector(img, 20 * C);
    ExpectEntry(reused, 0, 0, 0x83, 20 * C + 63, 10 * C - 63, 63, "the empty EPBR now holds the partition");
    ExpectEntry(reused, 1, 0, 0x05, 30 * C, 10 * C, 20 * C, "and links to the next one");
    ExpectEntry(Sector(img, 10 * C), 1, 0, 0x05, 20 * C, 10 * C, 10 * C, "the link to it covers the partition");
    std::string out;
    EXPECT_TRUE(SfdiskVerifies(img, &out)) << out;
    std::string list = ListText(disk);
    ASSERT_EQ(Open({img}), 0u);
    EXPECT_EQ(ListText(&g_Disks[0]), list);
    EXPECT_EQ(ToString(ByStart(EngineParts(&g_Disks[0]))), ToString(ByStart(SfdiskParts(img))));
}
