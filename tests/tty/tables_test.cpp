// Partition tables, the queries behind them, title frames, the banner and
// the reboot notice, on disks made with sfdisk and mkfs.fat.
#include <string>

#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/tty/console_fixture.h"
#include "tty/banner.h"
#include "tty/queries.h"
#include "tty/startup.h"
#include "tty/tables.h"

namespace {

using drivefix::CYL;

// The dash runs below give the column widths, and the rows keep to them. A logical partition is
// indented by two, so "  *:" and an 11-character label fill the 15 of the first column exactly.
const std::string HEADER =
    "Volume          Type         Size MB  Used MB  Free MB  Status     Pri/Log\n";
const std::string DASHES =
    "--------------- ------------ -------- -------- -------- ---------- -------\n";

// Disk 1: an active FAT16 primary (2 cylinders), an extended partition of 3
// cylinders holding one FAT16 logical partition, free space after it. Disk 2:
// 1024 cylinders with one FAT12 primary.
class Tables : public ConsoleFixture {
protected:
    fixtures::TempDir dir;
    // These point to the engine's own records, so a test can change what the tables read. They are
    // not freed here and are stale once CloseEngine has run.
    PARTITION_INFO* primary = nullptr;
    PARTITION_INFO* extended = nullptr;
    PARTITION_INFO* logical = nullptr;
    PARTITION_INFO* freeSpace = nullptr;

    void SetUp() override {
        ConsoleFixture::SetUp();
        std::string d1 = dir.file("d1.img"), d2 = dir.file("d2.img");
        // The primary runs from sector 63 to the end of the second cylinder, where the extended
        // partition starts. The logical one begins 63 sectors into that, leaving room for the
        // extended boot record. Three of the 8 cylinders stay free.
        drivefix::MakeDisk(d1, 8,
                           "start=63, size=" + std::to_string(2 * CYL - 63) + ", type=6, bootable\n" +
                               "start=" + std::to_string(2 * CYL) + ", size=" + std::to_string(3 * CYL) +
                               ", type=5\n" + "start=" + std::to_string(2 * CYL + 63) +
                               ", size=" + std::to_string(3 * CYL - 63) + ", type=6\n");
        drivefix::FormatFat(d1, 63, 2 * CYL - 63, 16, "PRIM", 0x11112222);
        drivefix::FormatFat(d1, 2 * CYL + 63, 3 * CYL - 63, 16, "LOGIC", 0x33334444);
        // 63 + 16002 = 16065 sectors, exactly the first cylinder; the rest of the disk is free.
        drivefix::MakeDisk(d2, 1024, "start=63, size=16002, type=1\n");
        drivefix::FormatFat(d2, 63, 16002, 12, "BIG", 0x55556666);
        ASSERT_EQ(drivefix::OpenEngine({d1, d2}), 0u);
        ResetStartupState();
        ASSERT_EQ(FindPartition(1, 1, &primary, nullptr), 0u);
        (void)FindPartition(1, 2, &extended, nullptr);   // a missing record fails what follows
        (void)FindPartition(1, 3, &logical, nullptr);   // a missing record fails what follows
        (void)FindPartition(1, 4, &freeSpace, nullptr);   // a missing record fails what follows
        // A fatal failure in SetUp keeps the test body from running with null pointers.
        ASSERT_TRUE(primary && extended && logical && freeSpace);
        // Fixed usage figures (the counts are not what is tested here).
        Usage(primary, 20480, 11587);
        Usage(extended, 3 * CYL, 0);
        // Used and free add up to the partition's size: 40960 + 7172 = 48132 = 3 x 16065 - 63
        // sectors. At 2048 sectors a megabyte they print as 20.0 and 3.5.
        Usage(logical, 40960, 7172);
        Usage(freeSpace, 0, freeSpace->NumSects);
    }
    void TearDown() override {
        drivefix::CloseEngine();
        ConsoleFixture::TearDown();
    }
    static void Usage(PARTITION_INFO* pi, uint32_t used, uint32_t free) {
        pi->UsedSects = used;
        pi->FreeSects = free;
    }
    // The screen text grows through a test, so the row is cut out from the length noted before the
    // call.
    std::string Row(uint16_t n) {
        size_t before = screen.Text().size();
        EXPECT_EQ(PartitionRow(n, false, false, nullptr, false), 0u);
        return screen.Text().substr(before);
    }
};

TEST_F(Tables, NumberedTableWithTheCurrentPartitionFlagged) {
    // '@' marks the partition whose number is passed in, '-' the others. The logical partition is
    // E because D belongs to disk 2; the extended partition and the free space have no letter and
    // show '*'.
    PartitionTable(1);
    EXPECT_EQ(screen.Text(),
              "\n     " + HEADER + "     " + DASHES +
                  " 1 @ C:PRIM          FAT              15.7     10.0      5.7 Active     Primary\n"
                  " 2 - *:              Extended         23.5     23.5      0.0 None       Primary\n"
                  " 3 -   E:LOGIC       FAT              23.5     20.0      3.5 None       Logical\n"
                  " 4 - *:              Free Space       23.5      0.0     23.5 None       Primary\n");
}

TEST_F(Tables, UnnumberedRowWithHeaderAndCopyTargets) {
    PARTITION_INFO* record = nullptr;
    EXPECT_EQ(PartitionRow(3, false, true, &record, false), 0u);
    EXPECT_EQ(record, logical);
    EXPECT_EQ(screen.Text(), HEADER + DASHES +
                                 "  E:LOGIC       FAT              23.5     20.0      3.5 None       Logical\n");

    // The flag is cleared on each record of the disk first, so the '@' on row 4 can come only from
    // the one set next. With the second argument true, the mark shows a copy target. The cast is
    // there because ~ yields an int.
    for (PARTITION_INFO* p = primary->Disk->FirstPi; p; p = p->Next) p->State &= uint8_t(~PS_COPY_TARGET);
    freeSpace->State |= PS_COPY_TARGET;
    size_t before = screen.Text().size();
    PartitionTable(0, true);
    std::string table = screen.Text().substr(before);
    EXPECT_NE(table.find(" 4 @ *:"), std::string::npos) << table;
    EXPECT_NE(table.find(" 1 - C:PRIM"), std::string::npos) << table;

    before = screen.Text().size();
    // Starts out non-null, so the test sees that a number past the end clears it.
    record = primary;
    EXPECT_EQ(PartitionRow(9, true, true, &record, true), 0u);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(screen.Text().size(), before) << "a number past the end writes nothing";
}

TEST_F(Tables, RowVariants) {
    struct CASE {
        const char* what;
        // Lambdas without captures convert to plain function pointers. Each one alters the good
        // logical record, and the loop copies the saved record back afterwards, so changes do not
        // add up from row to row. In the "large" row, 2100000 / 2048 = 1025.39 prints as 1,025.4.
        void (*change)(PARTITION_INFO*);
        std::string row;
    } cases[] = {
        {"check failed", [](PARTITION_INFO* p) { p->Flags |= PI_UNREADABLE; },
         "  E:LOGIC       FAT              23.5    Check Failed   None       Logical\n"},
        {"unformatted", [](PARTITION_INFO* p) { p->Kind = FS_NO_FS; },
         "  E:LOGIC       FAT16B           23.5    Unformatted    None       Logical\n"},
        {"hidden", [](PARTITION_INFO* p) { p->Ops |= OP_UNHIDE; p->Type = 0x16; },
         "  E:LOGIC       Hidden FAT       23.5     20.0      3.5 Hidden     Logical\n"},
        {"hidden on the boot menu", [](PARTITION_INFO* p) { p->Ops |= OP_UNHIDE; p->BmCaps = 0x02; },
         "  E:LOGIC       FAT              23.5     20.0      3.5 Boot.Hid.  Logical\n"},
        {"on the boot menu", [](PARTITION_INFO* p) { p->BmCaps = 0x03; },
         "  E:LOGIC       FAT              23.5     20.0      3.5 Bootable   Logical\n"},
        {"interrupted move", [](PARTITION_INFO* p) { p->State |= PS_MOVING; },
         "  E:LOGIC       FAT              23.5     20.0      3.5 *None      Logical\n"},
        {"large", [](PARTITION_INFO* p) { p->NumSects = 2100000; p->UsedSects = 2048000; },
         "  E:LOGIC       FAT           1,025.4  1,000.0      3.5 None       Logical\n"},
        {"no letter, full label", [](PARTITION_INFO* p) { p->Letter = '*'; snprintf(p->Label, 16, "ABCDEFGHIJK"); },
         "  *:ABCDEFGHIJK FAT              23.5     20.0      3.5 None       Logical\n"},
        {"unusable table", [](PARTITION_INFO* p) { p->Kind = FS_BAD_TABLE; p->TableSect = 105; },
         "Partition table error #105 found\n"},
    };
    for (const auto& c : cases) {
        PARTITION_INFO saved = *logical;
        c.change(logical);
        EXPECT_EQ(Row(3), c.row) << c.what;
        *logical = saved;
    }
    // This change needs no undoing: SetUp opens the disks again for the next test.
    primary->Flags &= uint8_t(~PI_ACTIVE);
    EXPECT_EQ(Row(1), "C:PRIM          FAT              15.7     10.0      5.7 None       Primary\n");
}

// Kind and type decide the text together: type 0x17 is Hidden NTFS or Hidden HPFS depending on the
// kind, while FS_FAT is FAT or FAT32 depending on the type. A kind without a name shows its number
// in hex, "Type 42".
TEST_F(Tables, TypeTexts) {
    struct CASE {
        uint8_t kind, type;
        const char* text;
    } cases[] = {
        {FS_FAT, 0x06, "FAT"},          {FS_FAT, 0x16, "Hidden FAT"},   {FS_FAT, 0x0B, "FAT32"},
        {FS_FAT, 0x1B, "Hidden FAT32"}, {FS_FAT, 0x1C, "Hidden FAT32"}, {FS_NTFS, 0x07, "NTFS"},
        {FS_NTFS, 0x17, "Hidden NTFS"}, {FS_HPFS, 0x17, "Hidden HPFS"}, {FS_EXTENDED, 0x0F, "Extended"},
        {FS_FREE, 0x00, "Free Space"},  {FS_BAD_TABLE, 0x00, "BAD"},    {FS_BOOT_MANAGER, 0x0A, "Boot Manager"},
        {FS_LINUX, 0x83, "Linux"},      {0x42, 0x42, "Type 42"},
    };
    PARTITION_INFO saved = *logical;
    for (const auto& c : cases) {
        logical->Kind = c.kind;
        logical->Type = c.type;
        EXPECT_STREQ(PartitionTypeText(logical), c.text) << int(c.kind) << "/" << int(c.type);
    }
    *logical = saved;
}

TEST_F(Tables, DiskQueries) {
    EXPECT_EQ(CountDisks(), 2);
    EXPECT_EQ(DiskSizeMB(1), 62u);
    // 255 heads are halved to 127, so 1024 x 127 x 63 / 1024 gives 8001 MB, where the full product
    // would give 8032. The fraction is dropped: disk 1 has 8 x 127 x 63 / 1024 = 62.5 and shows
    // 62.
    EXPECT_EQ(DiskSizeMB(2), 8001u) << "heads halved before the product";
    EXPECT_EQ(DiskSizeMB(3), 0u);
    EXPECT_EQ(DiskLetters(1), " C:, E:") << "primaries of every disk first, then the logical ones";
    EXPECT_EQ(DiskLetters(2), " D:");
    EXPECT_EQ(CountPartitions(1), 4) << "the extended boot record link is not counted";
    // Free space counts as a partition: disk 2 has its FAT12 primary and the space behind it.
    EXPECT_EQ(CountPartitions(2), 2);
    EXPECT_EQ(DiskOfLetter('e'), 1);
    EXPECT_EQ(DiskOfLetter('D'), 2);
    // Disks and partitions are numbered from 1, so 0 can mean "not found"; PartitionOfLetter gives
    // the same for C on disk 2, since that letter is on disk 1.
    EXPECT_EQ(DiskOfLetter('Q'), 0);
    EXPECT_EQ(PartitionOfLetter(1, 'E'), 3);
    EXPECT_EQ(PartitionOfLetter(2, 'C'), 0);

    PARTITION_ROW row;
    PARTITION_INFO* pi = nullptr;
    EXPECT_EQ(FindPartition(1, 1, &pi, &row), 0u);
    EXPECT_EQ(pi, primary);
    EXPECT_STREQ(row.KindWord, "Primary Bootable");
    EXPECT_STREQ(row.PriLog, "Primary");
    // A partition number past the end, or a disk that does not exist, still returns 0, so a caller
    // has to test the pointer and not the return code.
    EXPECT_EQ(FindPartition(1, 5, &pi, &row), 0u);
    EXPECT_EQ(pi, nullptr);
    EXPECT_EQ(FindPartition(7, 1, &pi, &row), 0u);
    EXPECT_EQ(pi, nullptr);

    // Disk 2 as a disk whose table is unusable: one placeholder record.
    PARTITION_INFO* bad = drivefix::HandMadeRecord(1, 0, 1, 0, FS_BAD_TABLE);
    ASSERT_NE(bad, nullptr);
    DISK_INFO* disk2 = DiskOfNumber(2);
    ASSERT_EQ(disk2->FirstPi, bad);
    // Cutting the list behind the placeholder leaves it alone on the disk. The rest is linked back
    // before the test ends, so CloseEngine meets the whole list.
    PARTITION_INFO* rest = bad->Next;
    bad->TableSect = 114;
    bad->Next = nullptr;
    EXPECT_EQ(DiskLetters(2), "Partition table error #114 found");
    bad->Next = rest;
}

TEST_F(ConsoleFixture, BannerAndTitleFrame) {
    const std::string rule62(62, '_'), rule74(74, '_');
    Banner();
    EXPECT_EQ(screen.Text(), "\n\n\n\n\n" + rule62 + "\n\n               Corvale by Tamberline\n\n\n" + rule62 + "\n\n");
    size_t before = screen.Text().size();
    TitleFrame(909);
    EXPECT_EQ(screen.Text().substr(before), "\n" + rule74 + "\n\n  --- Reboot Machine ---\n" + rule74 + "\n\n");
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// In these rows H or Esc shows the help page and then the reboot page again, so there is one more
// notice than help pages. In the second row x is refused, H opens the help, k closes it and R
// leaves.
TEST_F(ConsoleFixture, RebootScreenLeavesOnlyOnR) {
    const std::string notice = "--- Reboot Machine ---";
    const std::string help = "--- Norton Disk Doctor and Norton AntiVirus Users ---";
    const std::string invalid = "Invalid entry - Enter 'R' to Reboot or 'H' for Help: ";
    struct CASE {
        const char* keys;
        size_t notices, helps, invalids;
    } cases[] = {
        {"r\n", 1, 0, 0},
        {"x\nH\nkR\n", 2, 1, 1},       // the help page waits for one key
        {"\x1b" "kR\n", 2, 1, 0},       // Esc shows the help page too
        {"help\nk\nreboot\n", 2, 1, 1},
        {"", 1, 0, 0},                   // the end of input leaves the page
        {"H\n", 2, 1, 0},
    };
    for (const auto& c : cases) {
        Keys(c.keys);
        size_t before = screen.Text().size();
        RebootScreen();
        std::string text = screen.Text().substr(before);
        EXPECT_EQ(Occurrences(text, notice), c.notices) << c.keys;
        EXPECT_EQ(Occurrences(text, help), c.helps) << c.keys;
        EXPECT_EQ(Occurrences(text, invalid), c.invalids) << c.keys;
        EXPECT_NE(text.find("Enter 'R' to Reboot or 'H' for Help: "), std::string::npos);
        EXPECT_NE(text.find("    Important:  Norton Disk Doctor (NDD) and Norton AntiVirus (NAV)\n"), std::string::npos);
    }
}

}  // namespace
