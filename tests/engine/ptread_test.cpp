// Reading partition tables into the engine's lists: tables made by fdisk and
// sfdisk read as sfdisk reads them; hand-made bad tables give their codes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

// One expected Kind, tied to its record by start sector instead of by position, so a case need not
// list the EPBR and free records that lie in between.
struct Kinds {
    uint32_t start;
    uint8_t kind;
};

// Walks the list of disk 0 for each expectation, so Open must have filled that list first. EPBR
// and free records are passed over because they can share a start with a partition: the first EPBR
// begins at the same sector as its container. A start with no match fails the check after the
// loop, so a lost record can't go unnoticed.
void ExpectKinds(const std::vector<Kinds>& kinds, const std::string& name) {
    for (const auto& k : kinds) {
        bool found = false;
        for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
            if (p->StartSect == k.start && p->Kind != FS_EPBR && p->Kind != FS_FREE) {
                EXPECT_EQ(p->Kind, k.kind) << name << " at " << k.start;
                found = true;
            }
        EXPECT_TRUE(found) << name << ": no record at " << k.start;
    }
}

// The list as sfdisk lists it, with the large-drive types the engine
// replaces below cylinder 1024 changed the same way.
std::vector<Part> AsEngineTypes(std::vector<Part> parts, const std::map<uint32_t, unsigned>& changed) {
    for (auto& p : parts) {
        auto it = changed.find(uint32_t(p.start));
        // Only the type at a listed start changes. In the large-disk case {63, 0x06} turns the
        // first type e partition into 6, while the one at 1000 * C ends in cylinder 1099 and keeps
        // its type. A start that matches no part is ignored without a message.
        if (it != changed.end()) p.type = it->second;
    }
    return parts;
}

}  // namespace

// The expected partitions aren't worked out by hand: a tool writes the table, the engine reads it,
// and sfdisk's own listing of the same image is the reference. The kinds, free regions and trace
// lines in a case add what that listing doesn't tell.
TEST(PtRead, ToolTablesReadAsSfdiskReadsThem) {
    const uint32_t C = CYL;
    struct Case {
        const char* name;
        uint32_t cylinders;
        const char* fdisk;   // keys for fdisk -c=dos -u=cylinders, or null
        std::string sfdisk;  // sfdisk script when no fdisk keys
        // Keyed by start sector and passed to AsEngineTypes; empty when the engine should show the
        // same types as sfdisk.
        std::map<uint32_t, unsigned> changed;
        std::vector<Kinds> kinds;
        // Start, size and whether the gap lies inside the extended partition. An empty list means
        // the gaps go unchecked, not that there are none. A gap at the front of the disk begins at
        // sector 63, not 0: with the first partition at 10 * C it is {63, 10 * C - 63}.
        std::vector<Free> free;
        // Pieces of text that must occur in the trace. Sizes in them follow from CYL = 16065: a
        // partition from 63 up to 10 * C has 160650 - 63 = 160587 sectors, beginning at cylinder
        // 0, head 1, sector 1 and ending at 9, 254, 63.
        std::vector<const char*> traced;
    } cases[] = {
        {"primary partitions only", 100, nullptr,
         "start=63, size=" + std::to_string(10 * C - 63) + ", type=6, bootable\nstart=" + std::to_string(10 * C) +
             ", size=" + std::to_string(20 * C) + ", type=7\nstart=" + std::to_string(40 * C) +
             ", size=" + std::to_string(30 * C) + ", type=83\n",
         {},
         {{63, FS_NO_FS}, {10 * C, FS_NO_FS}, {40 * C, FS_LINUX}},
         {{30 * C, 10 * C, false}, {70 * C, 30 * C, false}},
         {"      0 0 80     0    1    1 06    9  254   63      63  160587\n"}},
        {"fdisk: extended partition with three logical ones", 100,
         "n\np\n1\n\n10\nn\ne\n2\n\n80\nn\nl\n\n30\nn\nl\n\n50\nn\nl\n\n\nt\n1\n6\na\n1\nw\n",
         "",
         {},
         {{63, FS_NO_FS}, {160650, FS_EXTENDED}, {160713, FS_LINUX}, {482013, FS_LINUX}, {803313, FS_LINUX}},
         {{80 * C, 20 * C, false}},
         {" 481950 0 00    30    1    1 83   49  254   63  482013  321237\n",
          "              EPBR            Log        156.9  160650 1  481950  321300\n"}},
        {"free gaps inside and outside the extended partition", 100, nullptr,
         "start=63, size=" + std::to_string(10 * C - 63) + ", type=6\nstart=" + std::to_string(20 * C) +
             ", size=" + std::to_string(40 * C) + ", type=5\nstart=" + std::to_string(20 * C + 63) +
             ", size=" + std::to_string(10 * C - 63) + ", type=83\n",
         {},
         {{63, FS_NO_FS}, {20 * C, FS_EXTENDED}, {20 * C + 63, FS_LINUX}},
         {{10 * C, 10 * C, false}, {30 * C, 30 * C, true}, {60 * C, 40 * C, false}},
         {}},
        {"sfdisk: extended partition with three logical ones", 50, nullptr,
         "start=" + std::to_string(10 * C) + ", size=" + std::to_string(30 * C) + ", type=5\nstart=" +
             std::to_string(10 * C + 63) + ", size=" + std::to_string(10 * C - 63) + ", type=83\nstart=" +
             std::to_string(20 * C + 63) + ", size=" + std::to_string(10 * C - 63) + ", type=83\nstart=" +
             std::to_string(30 * C + 63) + ", size=" + std::to_string(10 * C - 63) + ", type=82\n",
         {},
         {{10 * C, FS_EXTENDED}, {10 * C + 63, FS_LINUX}, {20 * C + 63, FS_LINUX}, {30 * C + 63, FS_LINUX}},
         {{63, 10 * C - 63, false}, {40 * C, 10 * C, false}},
         // sfdisk puts the later EPBRs one sector in front of their partitions.
         {"Info: Logical starting at 321363 is not one head away from EPBR.\n"}},
        {"partitions past cylinder 1023 on a large disk", 1400, nullptr,
         "start=63, size=" + std::to_string(1000 * C - 63) + ", type=e, bootable\nstart=" +
             std::to_string(1000 * C) + ", size=" + std::to_string(100 * C) + ", type=e\nstart=" +
             std::to_string(1100 * C) + ", size=" + std::to_string(300 * C) + ", type=7\n",
         {{63, 0x06}},
         {{63, FS_NO_FS}, {1000 * C, FS_OTHER}, {1100 * C, FS_NO_FS}},
         {},
         {"CreatePi: 0E treated as 06\n", "Info: Begin C,H,S values were large drive placeholders.\n",
          "Info: End C,H,S values were large drive placeholders.\n  Actual values are:\n"
          "      0 2 00  1100    0    1 07 1399  254   63"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::string img = tmp.file("d.img");
        MakeImage(img, c.cylinders);
        // Both tools work on the image MakeImage has just made. The sfdisk script is used only
        // when the fdisk keys are null.
        if (c.fdisk) FdiskDos(img, c.fdisk);
        else Sfdisk(img, c.sfdisk);
        // Must exist before Open, since the lines looked for below are written while the table is
        // read.
        TraceCapture trace;
        ASSERT_EQ(Open({img}), 0u) << c.name;
        DISK_INFO* disk = &g_Disks[0];
        EXPECT_FALSE(disk->Flags & DI_BAD_TABLE) << c.name << "\n" << trace.Text();
        std::vector<Part> want = AsEngineTypes(SfdiskParts(img), c.changed);
        // Without this check, a listing that came back empty would equal an empty engine list and
        // the comparison below would pass with nothing tested.
        ASSERT_FALSE(want.empty()) << c.name;
        // Both sides are sorted by start, so the comparison doesn't depend on the order of table
        // slots or of the engine's list. As strings, a mismatch shows both lists in full.
        EXPECT_EQ(ToString(ByStart(EngineParts(disk))), ToString(ByStart(want))) << c.name;
        ExpectKinds(c.kinds, c.name);
        for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
            // Applies to all records, free gaps and EPBRs included: PI_LOGICAL must be set exactly
            // when the record lies wholly within the extended partition. The container itself is
            // excluded, as its own bounds would otherwise count it as inside. With no extended
            // partition, nothing may carry the flag.
            bool inside = disk->Extended && p->StartSect >= disk->Extended->StartSect &&
                          PiEnd(p) <= PiEnd(disk->Extended) && p != disk->Extended;
            EXPECT_EQ(bool(p->Flags & PI_LOGICAL), inside) << c.name << " at " << p->StartSect;
            EXPECT_TRUE(p->Flags & PI_LINKED);
        }
        if (!c.free.empty()) {
            auto free = FreeRegions(disk);
            // The count is asserted before the loop because both lists are read with the same
            // index.
            ASSERT_EQ(free.size(), c.free.size()) << c.name;
            for (size_t i = 0; i < free.size(); i++) {
                EXPECT_EQ(free[i].start, c.free[i].start) << c.name << " free " << i;
                EXPECT_EQ(free[i].size, c.free[i].size) << c.name << " free " << i;
                EXPECT_EQ(free[i].logical, c.free[i].logical) << c.name << " free " << i;
            }
        }
        std::string text = trace.Text();
        // Good tables may produce Info lines, and two of the cases demand them, but no numbered
        // error.
        EXPECT_EQ(text.find("Error #"), std::string::npos) << c.name << "\n" << text;
        for (const char* line : c.traced) EXPECT_TRUE(trace.Contains(line)) << c.name << ": " << line << "\n" << text;
    }
}

// Pins down the order of the records in a chain and where each says it was read from. The two
// logical partitions end at cylinders 20 and 40 of a container that starts at sector 63 instead of
// on a cylinder.
TEST(PtRead, TheFirstEpbrRecordAndTheLinkSizes) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 100);
    FdiskDos(img, "n\ne\n1\n\n60\nn\nl\n\n20\nn\nl\n\n40\nw\n");
    ASSERT_EQ(Open({img}), 0u);
    DISK_INFO* disk = &g_Disks[0];
    ASSERT_NE(disk->Extended, nullptr);
    EXPECT_EQ(disk->Extended->StartSect, 63u);
    // Container, first EPBR, logical, link, logical: in that order.
    PARTITION_INFO* first = disk->Extended->Next;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Kind, FS_EPBR);
    EXPECT_EQ(first->StartSect, 63u);
    // The first EPBR has no table position of its own to point back to, so it carries the two NO_
    // values. The link further down does have one: slot 1 of the EPBR at sector 63.
    EXPECT_EQ(first->TableSect, NO_TABLE_SECTOR);
    EXPECT_EQ(first->Slot, NO_SLOT);
    PARTITION_INFO* logical = first->Next;
    ASSERT_NE(logical, nullptr);
    // One track after the EPBR: 63 + 63 = 126.
    EXPECT_EQ(logical->StartSect, 126u);
    EXPECT_EQ(PiEnd(first), PiEnd(logical)) << "the first EPBR reaches the end of its logical partition";
    PARTITION_INFO* link = logical->Next;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Kind, FS_EPBR);
    EXPECT_EQ(link->TableSect, 63u);
    EXPECT_EQ(link->Slot, 1);
    ASSERT_NE(link->Next, nullptr);
    EXPECT_EQ(PiEnd(link), PiEnd(link->Next));
    // The second logical partition was read from the EPBR its link points to, so its table sector
    // is the start of the link record just before it.
    EXPECT_EQ(link->Next->TableSect, link->StartSect);
}

// Runs each bad table twice, first strictly and then with /IPE. A strict read has three outcomes:
// Open fails, Open succeeds but the list is replaced by one placeholder, or the list stays. With
// /IPE, Open must succeed and the disk must not be flagged.
TEST(PtRead, BadTablesGiveTheirCodes) {
    const uint32_t C = CYL;
    struct Case {
        const char* name;
        // Writes the bad table into an image of 100 cylinders that already exists at the given
        // path.
        std::function<void(const std::string&)> make;
        RC openRc;       // without /IPE
        RC placeholder;  // the code in the placeholder, 0 when the list stays
        // Expected in both runs: an error that /IPE tolerates is still reported.
        const char* traced;
        RC tolerantRc;   // with /IPE
        // Looked at only in the strict run, and only when the list stays. The default lets the
        // other cases leave it out.
        std::vector<uint32_t> kept = {};  // Linux partitions still in the list
    };
    // How strict the reader is depends on the partition type. A start of 2048 is 32 * 63 + 32,
    // which lies on head 32: with type 7 that gives RC_WRONG_BOUNDARY, with type 83 only an Info
    // line and the list stays.
    std::vector<Case> cases = {
        {"two extended entries",
         [&](const std::string& img) {
             // An entry holds slot, boot mark, type, absolute start, size, and the start as stored
             // in the table. The stored value counts from sector 0 in the MBR, from the EPBR for a
             // logical partition, and from the start of the extended partition for a link. Both
             // containers get an empty table here, so the second extended entry is the only thing
             // wrong. This is the one case where a strict Open itself fails.
             PutTable(img, 0, {{0, 0, 5, 10 * C, 20 * C, 10 * C}, {1, 0, 5, 40 * C, 20 * C, 40 * C}});
             PutTable(img, 10 * C, {});
             PutTable(img, 40 * C, {});
         },
         RC_BAD_TABLE, 0, "Error #100: Partition table contains two extended partitions.\n", 0},
        {"a link to its own EPBR",
         [&](const std::string& img) {
             PutTable(img, 0, {{0, 0, 5, 10 * C, 40 * C, 10 * C}});
             // The link's stored start is 0, counted from the extended partition at 10 * C, so it
             // leads back to the very sector it stands in.
             PutTable(img, 10 * C, {{0, 0, 0x83, 10 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 10 * C, 10 * C, 0}});
         },
         0, RC_CHAIN_INCOMPATIBLE, "Error #120: Logical Drive chain extends toward start of drive.\n", 0},
        {"a link back to an earlier EPBR",
         [&](const std::string& img) {
             PutTable(img, 0, {{0, 0, 5, 10 * C, 40 * C, 10 * C}});
             PutTable(img, 10 * C, {{0, 0, 0x83, 10 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 20 * C, 10 * C, 10 * C}});
             // The first EPBR links forward to 20 * C, and this one links back to 10 * C with a
             // stored start of 0. Following it blindly would go round for ever.
             PutTable(img, 20 * C, {{0, 0, 0x83, 20 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 10 * C, 10 * C, 0}});
         },
         0, RC_CHAIN_INCOMPATIBLE, "Error #120: Logical Drive chain extends toward start of drive.\n", 0},
        {"an extended partition at sector 0",
         [&](const std::string& img) { PutTable(img, 0, {{0, 0, 5, 0, 10 * C, 0}}); },
         0, RC_CHAIN_INCOMPATIBLE, "Error #120: Logical Drive chain extends toward start of drive.\n", 0},
        {"overlapping primary partitions",
         [&](const std::string& img) {
             // The first partition covers cylinders 1 to 20 and the second starts at cylinder 10,
             // sector 160650, which is the number in the message.
             PutTable(img, 0, {{0, 0, 0x83, C, 20 * C, C}, {1, 0, 0x83, 10 * C, 20 * C, 10 * C}});
         },
         0, RC_OVERLAP, "Error #113: Primary partition starting at 160650 overlaps previous partition.\n", 0},
        {"a logical partition outside its extended partition",
         [&](const std::string& img) {
             PutTable(img, 0, {{0, 0, 5, 10 * C, 10 * C, 10 * C}});
             // The container ends at 20 * C, but the logical partition runs from 10 * C + 63 to 30
             // * C.
             PutTable(img, 10 * C, {{0, 0, 0x83, 10 * C + 63, 20 * C - 63, 63}});
         },
         0, RC_OVERLAP, "Error #113: Logical starting at 160713 overlaps extended partition.\n", 0},
        {"no signature",
         [&](const std::string& img) {
             // The final false leaves the signature off. The entry itself is well formed, so only
             // the signature decides that the drive counts as having no table.
             PutTable(img, 0, {{0, 0, 6, 63, C - 63, 63}}, false);
         },
         0, 0, "Info: No partition table present on this drive.\n", 0},
        {"sfdisk's 1 MiB alignment, strict type",
         [&](const std::string& img) { Sfdisk(img, "start=2048, size=204800, type=7\n"); },
         0, RC_WRONG_BOUNDARY,
         "Error #105: Partition didn't begin on head boundary.\n  ucBeginHead expected to be 0 or 1, not 32.\n", 0},
        {"sfdisk's 1 MiB alignment, Linux type",
         [&](const std::string& img) { Sfdisk(img, "start=2048, size=204800, type=83\n"); },
         0, 0, "Info: Partition didn't begin on head boundary.\n  ucBeginHead expected to be 0 or 1, not 32.\n", 0},
        {"a second EPBR without signature",
         [&](const std::string& img) {
             PutTable(img, 0, {{0, 0, 5, 10 * C, 40 * C, 10 * C}});
             PutTable(img, 10 * C, {{0, 0, 0x83, 10 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 20 * C, 10 * C, 10 * C}});
             // Only the second EPBR lacks its signature. The chain breaks off with a warning, not
             // an error, and the logical partition of the first EPBR, at 10 * C + 63, must
             // survive.
             PutTable(img, 20 * C, {{0, 0, 0x83, 20 * C + 63, 10 * C - 63, 63}}, false);
         },
         0, 0, "Warning: Logical drive chain points to sector without partition table.\n", 0, {10 * C + 63}},
        {"a strict logical partition not one track after its EPBR",
         [&](const std::string& img) {
             PutTable(img, 0, {{0, 0, 5, 10 * C, 40 * C, 10 * C}});
             // The logical partition starts a whole cylinder after its EPBR instead of one track:
             // 11 * 16065 = 176715. Type 06 makes this an error, while the sfdisk case above, with
             // a Linux type, gives only an Info line for an odd distance.
             PutTable(img, 10 * C, {{0, 0, 0x06, 11 * C, 9 * C, C}});
         },
         0, RC_LOGICAL_VS_EPBR_START, "Error #114: Logical starting at 176715 is not one head away from EPBR.\n", 0},
        {"a strict partition without sectors",
         [&](const std::string& img) {
             auto s = TableSector({{0, 0, 0x06, C, C, C}});
             // The sector count is the 4-byte field 12 bytes into an entry, and the entries start
             // at offset 446. Clearing it afterwards leaves the other fields as TableSector built
             // them for a partition of one cylinder.
             Put32(s.data() + 446 + 12, 0);
             fixtures::WriteImage(img, 0, s);
         },
         0, RC_NO_SECTORS, "Error #104: This partition unexpectedly contains no sectors.\n", 0},
    };
    for (const auto& c : cases) {
        for (int tolerant = 0; tolerant < 2; tolerant++) {
            TempDir tmp;
            std::string img = tmp.file("d.img");
            MakeImage(img, 100);
            c.make(img);
            TraceCapture trace;
            RC rc = Open({img}, tolerant ? std::vector<std::string>{"/IPE"} : std::vector<std::string>{});
            std::string name = std::string(c.name) + (tolerant ? " /IPE" : "");
            EXPECT_TRUE(trace.Contains(c.traced)) << name << "\n" << trace.Text();
            EXPECT_EQ(plat::WriteCount(), 0u) << name << ": reading never writes";
            // The placeholder and the kept partitions concern the strict run only, so the tolerant
            // one stops after its code and the flag.
            if (tolerant) {
                EXPECT_EQ(rc, c.tolerantRc) << name;
                EXPECT_FALSE(g_Disks[0].Flags & DI_BAD_TABLE) << name;
                continue;
            }
            EXPECT_EQ(rc, c.openRc) << name;
            if (rc) continue;
            DISK_INFO* disk = &g_Disks[0];
            // The placeholder stands alone in the list and spans the whole disk, 100 cylinders.
            // Its TableSect holds the error code instead of a sector number, and checking is the
            // only operation MoreOps offers.
            if (c.placeholder) {
                ASSERT_NE(disk->FirstPi, nullptr) << name;
                EXPECT_TRUE(disk->Flags & DI_BAD_TABLE) << name;
                EXPECT_EQ(disk->FirstPi->Kind, FS_BAD_TABLE) << name;
                EXPECT_EQ(disk->FirstPi->TableSect, c.placeholder) << name;
                EXPECT_EQ(disk->FirstPi->NumSects, 100u * C) << name;
                EXPECT_EQ(disk->FirstPi->Next, nullptr) << name;
                EXPECT_EQ(disk->FirstPi->MoreOps, MOP_CHECK) << name;
                char line[80];
                snprintf(line, sizeof line, "BadMbr: Drive 0, Partition table error #%u.\n", unsigned(c.placeholder));
                EXPECT_TRUE(trace.Contains(line)) << name;
            } else {
                EXPECT_FALSE(disk->Flags & DI_BAD_TABLE) << name << "\n" << trace.Text();
                // Applies to a disk without a partition table too: its list must still hold at
                // least one record.
                EXPECT_NE(disk->FirstPi, nullptr) << name;
                for (uint32_t start : c.kept) EXPECT_NE(Find(start, FS_LINUX), nullptr) << name << ": " << start;
            }
        }
    }
}

// Strict reading swaps the whole list for a placeholder, so only /IPE can show how far a faulty
// chain was followed.
TEST(PtRead, ToleratedChainErrorsKeepWhatWasRead) {
    const uint32_t C = CYL;
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 100);
    PutTable(img, 0, {{0, 0, 5, 10 * C, 40 * C, 10 * C}});
    PutTable(img, 10 * C, {{0, 0, 0x83, 10 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 20 * C, 10 * C, 10 * C}});
    PutTable(img, 20 * C, {{0, 0, 0x83, 20 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 10 * C, 10 * C, 0}});
    ASSERT_EQ(Open({img}, {"/IPE"}), 0u);
    std::vector<uint32_t> logicals;
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (IsLogicalPartition(p)) logicals.push_back(p->StartSect);
    // The exact list matters: had the link back to 10 * C been followed, 10 * C + 63 would appear
    // a second time.
    EXPECT_EQ(logicals, (std::vector<uint32_t>{10 * C + 63, 20 * C + 63})) << "each EPBR read once";

    // Two extended entries: the first one's chain is read.
    MakeImage(img, 100);
    PutTable(img, 0, {{0, 0, 5, 10 * C, 20 * C, 10 * C}, {1, 0, 5, 40 * C, 20 * C, 40 * C}});
    // Both containers hold a logical partition at the same distance from their start, so the two
    // Find calls below tell which chain was read.
    PutTable(img, 10 * C, {{0, 0, 0x83, 10 * C + 63, 10 * C - 63, 63}});
    PutTable(img, 40 * C, {{0, 0, 0x83, 40 * C + 63, 10 * C - 63, 63}});
    ASSERT_EQ(Open({img}, {"/IPE"}), 0u);
    ASSERT_NE(g_Disks[0].Extended, nullptr);
    EXPECT_EQ(g_Disks[0].Extended->StartSect, 10 * C);
    EXPECT_NE(Find(10 * C + 63, FS_LINUX), nullptr);
    EXPECT_EQ(Find(40 * C + 63, FS_LINUX), nullptr);
}

// The links move forward and stay inside the container, so neither the check for backward links
// nor the one for bounds ends this chain. Only the limit on the number of links does.
TEST(PtRead, ACraftedLongChainNeitherHangsNorExhaustsMemory) {
    const uint32_t C = CYL;
    // Well past the 1024 named in the expected message. The last EPBR lies at C + 5998, far below
    // the container's end at 51 * C.
    const uint32_t links = 3000;
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 100);
    PutTable(img, 0, {{0, 0, 5, C, 50 * C, C}});
    // Every EPBR links to one two sectors further on.
    for (uint32_t k = 0; k < links; k++) {
        uint32_t next = C + 2 * (k + 1);
        // The link sits in slot 0 and there is no logical partition at all. For k = 0 the table at
        // C points to C + 2 with a stored start of 2, counted from the container.
        PutTable(img, C + 2 * k, {{0, 0, 5, next, 2, next - C}});
    }
    for (int tolerant = 0; tolerant < 2; tolerant++) {
        auto t0 = std::chrono::steady_clock::now();
        TraceCapture trace;
        RC rc = Open({img}, tolerant ? std::vector<std::string>{"/IPE"} : std::vector<std::string>{});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Two extended entries also trace Error #100, but there a strict Open fails. Here it
        // succeeds in both runs, and the strict one shows the code in the placeholder instead.
        EXPECT_EQ(rc, 0u);
        // A generous bound, meant to catch work that grows out of proportion with the chain, not
        // to measure speed.
        EXPECT_LT(seconds, 60.0);
        EXPECT_TRUE(trace.Contains("Error #100: Logical drive chain has more than 1024 links.\n"));
        uint32_t records = 0;
        for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next) records++;
        if (tolerant) {
            // The 6 leaves room for the few records that aren't links. Had all 3000 links been
            // listed, the count would be far above this.
            EXPECT_LE(records, MAX_CHAIN_LINKS + 6);
        } else {
            EXPECT_TRUE(g_Disks[0].Flags & DI_BAD_TABLE);
            EXPECT_EQ(g_Disks[0].FirstPi->TableSect, RC_BAD_TABLE);
        }
    }
}

TEST(PtRead, LargeDriveTypesAndCylinderAlignment) {
    const uint32_t C = CYL;
    struct Case {
        const char* name;
        // The absolute start sets the CHS values, the last number is the start sector as stored.
        // The last case makes them differ, C against C + 63, and that is an error even for a Linux
        // type. A start of C + 126 is head 2, which fails for FAT but not for Linux; a size of 9 *
        // C - 1 ends one sector short of the cylinder's end.
        std::vector<Entry> mbr;
        uint8_t type;  // of the first record
        // For a case with a placeholder, this is the kind expected once the table is read again
        // with /IPE; the type is then not checked.
        uint8_t kind;
        RC placeholder;
    } cases[] = {
        {"FAT16 LBA ending below cylinder 1024", {{0, 0, 0x0E, 63, 10 * C - 63, 63}}, 0x06, FS_NO_FS, 0},
        {"FAT16 LBA ending above cylinder 1024", {{0, 0, 0x0E, 63, 1100 * C - 63, 63}}, 0x0E, FS_OTHER, 0},
        {"FAT32 LBA ending below cylinder 1024", {{0, 0, 0x0C, 63, 10 * C - 63, 63}}, 0x0B, FS_NO_FS, 0},
        {"FAT partition starting at head 1", {{0, 0, 0x06, C + 63, 9 * C - 63, C + 63}}, 0x06, FS_NO_FS, 0},
        {"FAT partition starting at head 2", {{0, 0, 0x06, C + 126, 9 * C - 126, C + 126}}, 0x06, FS_NO_FS,
         RC_WRONG_BOUNDARY},
        {"Linux partition starting at head 2", {{0, 0, 0x83, C + 126, 9 * C - 126, C + 126}}, 0x83, FS_LINUX, 0},
        {"FAT partition ending inside a cylinder", {{0, 0, 0x06, C, 9 * C - 1, C}}, 0x06, FS_NO_FS,
         RC_NOT_CYLINDER_END},
        {"start disagreeing with the CHS values", {{0, 0, 0x83, C, 9 * C, C + 63}}, 0x83, FS_LINUX,
         RC_BEGIN_START_INCONSISTENT},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::string img = tmp.file("d.img");
        // Large enough for the partition that ends in cylinder 1099, so it is not also past the
        // end of the disk.
        MakeImage(img, 1200);
        PutTable(img, 0, c.mbr);
        TraceCapture trace;
        ASSERT_EQ(Open({img}), 0u) << c.name;
        // A partition that starts at cylinder 1 has a free gap before it, so free records are
        // skipped to reach the first real one.
        PARTITION_INFO* p = g_Disks[0].FirstPi;
        while (p && p->Kind == FS_FREE) p = p->Next;
        ASSERT_NE(p, nullptr) << c.name;
        if (c.placeholder) {
            EXPECT_EQ(p->Kind, FS_BAD_TABLE) << c.name << "\n" << trace.Text();
            EXPECT_EQ(p->TableSect, c.placeholder) << c.name << "\n" << trace.Text();
            // Tolerated, the list stays as read.
            ASSERT_EQ(Open({img}, {"/IPE"}), 0u) << c.name;
            // Has to be fetched again: the second Open replaced the placeholder with the list as
            // read.
            p = g_Disks[0].FirstPi;
            while (p && p->Kind == FS_FREE) p = p->Next;
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_EQ(p->Kind, c.kind) << c.name << " /IPE";
            continue;
        }
        EXPECT_EQ(p->Kind, c.kind) << c.name << "\n" << trace.Text();
        EXPECT_EQ(p->Type, c.type) << c.name;
    }
}

TEST(PtRead, WarningsThatAreNoErrors) {
    const uint32_t C = CYL;
    TempDir tmp;
    std::string a = tmp.file("a.img"), b = tmp.file("b.img");
    MakeImage(a, 100);
    MakeImage(b, 100);
    // A link whose size disagrees with its CHS values; two active primaries
    // on each disk; an odd boot indicator.
    for (const auto& img : {a, b}) {
        PutTable(img, 0, {{0, 0x80, 0x83, 63, C - 63, 63}, {1, 0x80, 0x83, C, C, C}, {2, 0, 5, 10 * C, 40 * C, 10 * C}});
        PutTable(img, 10 * C, {{0, 0x81, 0x83, 10 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 20 * C, 10 * C, 10 * C}});
        auto s = TableSector({{0, 0, 0x83, 20 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 30 * C, 10 * C, 20 * C}});
        // Offset 446 + 16 + 12 is the sector count of the second entry, the link. It becomes 5 * C
        // = 80325, the number in the warning, while the CHS values still describe 10 cylinders.
        Put32(s.data() + 446 + 16 + 12, 5 * C);
        fixtures::WriteImage(img, 20 * C, s);
        PutTable(img, 30 * C, {{0, 0, 0x83, 30 * C + 63, 10 * C - 63, 63}});
    }
    TraceCapture trace;
    ASSERT_EQ(Open({a, b}), 0u);
    std::string text = trace.Text();
    EXPECT_FALSE(g_Disks[0].Flags & DI_BAD_TABLE) << text;
    EXPECT_FALSE(g_Disks[1].Flags & DI_BAD_TABLE) << text;
    EXPECT_NE(text.find("Warning #110: Number of sectors in partition is inconsistent.\n  ucSectors   = 80325\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Warning: Partition boot flag expected to be 0x00 or 0x80,\n  not 0x81."), std::string::npos);
    size_t first = text.find("Warning: More than one partition is marked active.\n");
    ASSERT_NE(first, std::string::npos) << text;
    // Both disks have two active primaries, so a second hit would mean that the other disk had
    // been checked as well.
    EXPECT_EQ(text.find("Warning: More than one partition is marked active.\n", first + 1), std::string::npos)
        << "only the first disk is checked for active marks";
    // The link record reaches the end of its logical partition all the same.
    PARTITION_INFO* link = Find(30 * C, FS_EPBR);
    ASSERT_NE(link, nullptr);
    // The logical partition runs to 30 * C + 63 + 10 * C - 63 = 40 * C. Going by the altered
    // count, the link would end at 35 * C.
    EXPECT_EQ(PiEnd(link), 40u * C);
}

// Only ext2 gets a kind of its own. The minix and swap partitions stay FS_LINUX, so the trace is
// the only sign that the minix superblock was recognised.
TEST(PtRead, LinuxSuperblocks) {
    const uint32_t C = CYL;
    TempDir tmp;
    std::string img = tmp.file("d.img"), minix = tmp.file("m.img");
    MakeImage(img, 30);
    PutTable(img, 0, {{0, 0, 0x83, C, 10 * C, C}, {1, 0, 0x81, 11 * C, 10 * C, 11 * C}, {2, 0, 0x82, 21 * C, C, 21 * C}});
    fixtures::RunOk("mkfs.ext2 -q -F -E offset=" + std::to_string(uint64_t(C) * 512) + " " + fixtures::Quote(img) +
                    " 40000");
    fixtures::MakeSparseFile(minix, 2 * 1024 * 1024);
    fixtures::RunOk("mkfs.minix -1 " + fixtures::Quote(minix));
    // mkfs.minix works on a file of its own, and its start is copied in. Eight sectors are enough,
    // because the superblock lies 1024 bytes from the start, in sector 2.
    fixtures::WriteImage(img, 11 * C, fixtures::ReadImage(minix, 0, 8));
    TraceCapture trace;
    ASSERT_EQ(Open({img}), 0u);
    ASSERT_NE(Find(C, FS_EXT2), nullptr) << trace.Text();
    ASSERT_NE(Find(11 * C, FS_LINUX), nullptr);
    ASSERT_NE(Find(21 * C, FS_LINUX), nullptr);
    EXPECT_TRUE(trace.Contains("CheckSuperBlock: ext2 fs\n"));
    EXPECT_TRUE(trace.Contains("CheckSuperBlock: minix (30) fs\n")) << trace.Text();
}

// The table type alone doesn't settle the file system: the partitions at 31 * C and 41 * C + 63
// both have type 7, and only their boot sectors tell NTFS from HPFS.
TEST(PtRead, BootSectorProbes) {
    const uint32_t C = CYL;
    TempDir tmp;
    std::string img = tmp.file("d.img");
    drivefix::MakeDisk(img, 80,
                       "start=" + std::to_string(C) + ", size=" + std::to_string(10 * C) + ", type=6\n" +
                           "start=" + std::to_string(11 * C) + ", size=" + std::to_string(20 * C) + ", type=b\n" +
                           "start=" + std::to_string(31 * C) + ", size=" + std::to_string(10 * C) + ", type=7\n" +
                           "start=" + std::to_string(41 * C) + ", size=" + std::to_string(10 * C) + ", type=5\n");
    // sfdisk made only the container, so the chain is written by hand: a first logical partition
    // in cylinders 41 to 45, then a link to 46 * C with a stored start of 5 * C.
    PutTable(img, 41 * C, {{0, 0, 0x07, 41 * C + 63, 5 * C - 63, 63}, {1, 0, 5, 46 * C, 5 * C, 5 * C}});
    PutTable(img, 46 * C, {{0, 0, 0x06, 46 * C + 63, 5 * C - 63, 63}});
    drivefix::FormatFat(img, C, 10 * C, 16, "FAT16 VOL", 0x12345678);
    drivefix::FormatFat(img, 11 * C, 20 * C, 32, "BIG VOL", 0x0B0B0B0B);
    std::string ntfsImg = tmp.file("ntfs.img");
    fixtures::MakeSparseFile(ntfsImg, uint64_t(10 * C) * 512);
    // The file is as large as the partition, and -p gives the sector where the partition will
    // start, so the boot sector suits its later place. Only that one sector is copied into the
    // disk image.
    fixtures::RunOk("mkntfs -q -f -F -s 512 -H 255 -S 63 -p " + std::to_string(31 * C) + " " +
                    fixtures::Quote(ntfsImg));
    fixtures::WriteImage(img, 31 * C, fixtures::ReadImage(ntfsImg, 0, 1));
    drivefix::WriteHpfsBoot(img, 41 * C + 63, 5 * C - 63, "HPFS VOL", 0x0C0FFEE0);
    // A FAT boot sector that claims 0 bytes per sector.
    drivefix::FormatFat(img, 46 * C + 63, 5 * C - 63, 16, "ZERO", 0x5);
    auto boot = fixtures::ReadImage(img, 46 * C + 63, 1);
    // Bytes 11 and 12 of a FAT boot sector hold the bytes per sector. The sector is read, changed
    // and written back so that the rest still looks like FAT.
    Put16(boot.data() + 11, 0);
    fixtures::WriteImage(img, 46 * C + 63, boot);

    ASSERT_EQ(Open({img}), 0u);
    PARTITION_INFO* fat = Find(C, FS_FAT);
    ASSERT_NE(fat, nullptr);
    EXPECT_STREQ(fat->Label, "FAT16 VOL");
    EXPECT_EQ(fat->Serial, 0x12345678u);
    EXPECT_EQ(fat->BytesPerSect, 512);
    EXPECT_EQ(fat->SectMultiplier, 1);
    // The mask picks out three bits and all of them must be set; other operations may be on or
    // off.
    EXPECT_EQ(fat->Ops & (OP_LABEL | OP_RETEST | OP_CLUSTER_SIZE), OP_LABEL | OP_RETEST | OP_CLUSTER_SIZE);
    PARTITION_INFO* fat32 = Find(11 * C, FS_FAT);
    ASSERT_NE(fat32, nullptr);
    EXPECT_STREQ(fat32->Label, "BIG VOL");
    EXPECT_EQ(fat32->Serial, 0x0B0B0B0Bu);
    PARTITION_INFO* ntfs = Find(31 * C, FS_NTFS);
    ASSERT_NE(ntfs, nullptr);
    // mkntfs chooses the serial number itself, so the test can only ask that one was read.
    EXPECT_NE(ntfs->Serial, 0u);
    EXPECT_EQ(ntfs->BytesPerSect, 512);
    PARTITION_INFO* hpfs = Find(41 * C + 63, FS_HPFS);
    ASSERT_NE(hpfs, nullptr);
    EXPECT_STREQ(hpfs->Label, "HPFS VOL");
    EXPECT_EQ(hpfs->Serial, 0x0C0FFEE0u);
    PARTITION_INFO* zero = Find(46 * C + 63, FS_FAT);
    ASSERT_NE(zero, nullptr);
    // The partition is still recognised as FAT, but a sector size of 0 gives a multiplier of 0,
    // and the operations named below must then not be offered.
    EXPECT_EQ(zero->BytesPerSect, 0);
    EXPECT_EQ(zero->SectMultiplier, 0);
    EXPECT_EQ(zero->Ops & (OP_LABEL | OP_RETEST | OP_CLUSTER_SIZE | OP_ROOT_SIZE), 0);
    EXPECT_EQ(zero->MoreOps & (MOP_RESIZE | MOP_CONVERT | MOP_MOVE | MOP_CHECK), 0);
}

TEST(PtRead, UnreadableFirstSectorKeepsTheKind) {
    const uint32_t C = CYL;
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 30);
    PutTable(img, 0, {{0, 0, 0x07, C, 10 * C, C}, {1, 0, 0x0B, 11 * C, 10 * C, 11 * C}});
    drivefix::FormatFat(img, 11 * C, 10 * C, 32, "BACKUP", 0xBACC);
    // Disks first, then the faults, then Open: the read errors have to be in place before the boot
    // sectors are probed.
    fixtures::UseDisks({img});
    plat::AddFault(plat::FaultOp::Read, 0, C, 1, 30);
    plat::AddFault(plat::FaultOp::Read, 0, 11 * C, 1, 30);
    ASSERT_EQ(Open({img}, {}, false), 0u);
    // With no boot sector to look at, the kind comes from type 07 alone. The record is marked
    // unreadable, yet format, check and move must stay available.
    PARTITION_INFO* hpfs = Find(C, FS_HPFS);
    ASSERT_NE(hpfs, nullptr);
    EXPECT_TRUE(hpfs->Flags & PI_UNREADABLE);
    EXPECT_EQ(hpfs->MoreOps & (MOP_FORMAT | MOP_CHECK | MOP_MOVE), MOP_FORMAT | MOP_CHECK | MOP_MOVE);
    // FAT32 keeps a copy of its boot sector further into the partition. The label BACKUP shows
    // that the contents were still found although the first sector can't be read.
    PARTITION_INFO* fat32 = Find(11 * C, FS_FAT);
    ASSERT_NE(fat32, nullptr);
    EXPECT_FALSE(fat32->Flags & PI_UNREADABLE) << "the backup boot sector was read";
    EXPECT_STREQ(fat32->Label, "BACKUP");
}

TEST(PtRead, DisksThatReportTooFewCylinders) {
    const uint32_t C = CYL;
    TempDir tmp;
    std::string img = tmp.file("d.img");
    MakeImage(img, 100);
    PutTable(img, 0, {{0, 0, 0x83, C, 59 * C, C}});
    TraceCapture trace;
    // The option gives the disk 50 cylinders while the partition ends at 60 * C. The image really
    // holds 100, so the sectors beyond cylinder 50 do exist and the disk is raised to 60.
    ASSERT_EQ(Open({img}, {"/USG=1,50,255,63"}), 0u);
    EXPECT_EQ(g_Disks[0].Cylinders, 60);
    EXPECT_EQ(g_Disks[0].TotalSects, 60u * C);
    EXPECT_EQ(g_Disks[0].Extent, 60u * C);
    EXPECT_TRUE(trace.Contains("Warning: The OS reported too few cylinders.  60 cylinders are present.\n"));
    EXPECT_TRUE(trace.Contains("----Disk 0 changed to 60 Cylinders\n"));

    // A partition reaching a cylinder the disk does not have: the disk keeps
    // its size, only the extent covers the partition.
    MakeImage(img, 100);
    PutTable(img, 0, {{0, 0, 0x83, C, 100 * C, C}});
    ASSERT_EQ(Open({img}), 0u);
    EXPECT_EQ(g_Disks[0].Cylinders, 100);
    EXPECT_EQ(g_Disks[0].TotalSects, 100u * C);
    // The partition runs from cylinder 1 to the end of cylinder 100, one more than the disk has: C
    // + 100 * C = 101 * C.
    EXPECT_EQ(g_Disks[0].Extent, 101u * C);
    PARTITION_INFO* p = Find(C, FS_LINUX);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->MoreOps & MOP_FORMAT) << "no format past the disk's end";
    auto free = FreeRegions(&g_Disks[0]);
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].start, 63u) << "only the gap in front of it";
}

TEST(PtRead, PartitionInformationTable) {
    const uint32_t C = CYL;
    TempDir tmp;
    std::string img = tmp.file("d.img");
    drivefix::MakeDisk(img, 100,
                       "start=63, size=" + std::to_string(10 * C - 63) + ", type=6, bootable\n" + "start=" +
                           std::to_string(10 * C) + ", size=" + std::to_string(2 * C) + ", type=3c\n");
    drivefix::FormatFat(img, 63, 10 * C - 63, 16, "SYSTEM", 0xCAFE);
    TraceCapture trace;
    ASSERT_EQ(Open({img}), 0u);
    EXPECT_TRUE(trace.Contains("========================================================================\n"
                               "Disk 0:  784.4 Megabytes\n"
                               "============================= Partition Information ====================\n"
                               "Volume        Partition"))
        << trace.Text();
    // Sizes are in units of 1048576 bytes: 160587 * 512 gives 78.4, and the whole disk, 100 *
    // 16065 * 512, gives 784.4. The star stands where the drive letter goes until letters are
    // assigned.
    EXPECT_TRUE(trace.Contains("*:SYSTEM      FAT16B          Pri,Boot    78.4       0 0      63  160587\n"))
        << trace.Text();
    EXPECT_TRUE(trace.Contains("              ZaZE            Pri         15.7       0 1  160650   32130\n"))
        << trace.Text();
    // Slot 0 starts at 63 and slot 1 at 160650, so the entries are in order and the note must not
    // appear.
    EXPECT_FALSE(trace.Contains("Info: MBR Partition Table not in sequential order.\n"));
    // Written again once the letters are known.
    trace.Clear();
    EXPECT_EQ(CheckDiskList(&g_Disks[0], 0), 0u);
    EXPECT_TRUE(trace.Contains("C:SYSTEM      FAT16B          Pri,Boot    78.4       0 0      63  160587\n"))
        << trace.Text();
}

// A gap is rounded down to whole cylinders, and one shorter than a cylinder isn't listed.
TEST(PtRead, FreeGapsOfWholeCylindersOnly) {
    const uint32_t C = CYL;
    struct Case {
        uint32_t gap;
        // Regions expected between the two partitions, not counting the one in front of the first.
        size_t regions;
    } cases[] = {{C, 1}, {C - 1, 0}, {2 * C + 1, 1}};
    for (const auto& c : cases) {
        TempDir tmp;
        std::string img = tmp.file("d.img");
        MakeImage(img, 30);
        // Linux partitions may end anywhere: the first ends one gap before
        // the second, which fills the disk.
        uint32_t second = 10 * C + c.gap;
        PutTable(img, 0, {{0, 0, 0x83, C, 9 * C, C}, {1, 0, 0x83, second, 30 * C - second, second}});
        ASSERT_EQ(Open({img}), 0u);
        auto free = FreeRegions(&g_Disks[0]);
        // The region in front of the first partition is always there.
        ASSERT_EQ(free.size(), 1 + c.regions) << c.gap;
        if (c.regions) {
            EXPECT_EQ(free[1].start, 10u * C) << c.gap;
            // For a gap of 2 * C + 1 = 32131 sectors the division gives 2, so the region has 32130
            // sectors and the odd one is left out at its end.
            EXPECT_EQ(free[1].size, (c.gap / C) * C) << c.gap;
        }
    }
}
