// The sub-menu items the operation flags allow, typed choices, and the
// selection of a copy destination and of drives on disks made with sfdisk.
#include <string>
#include <vector>

#include "engine/prefs/preferences.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/tty/console_fixture.h"
#include "tty/menus.h"
#include "tty/queries.h"
#include "tty/startup.h"

namespace {

using drivefix::CYL;
using Items = std::vector<uint32_t>;

// Builds partition records in memory for the menu tests, with the fields not passed left at zero.
// The menu and ParseChoice tests need no disk, while the Selection tests open two disk images in
// the engine and answer the prompts from scripted keys. Selections work through globals such as
// g_CurrentDisk and g_Prefs, which a test sets before the call. A result of 0 means that nothing
// was chosen. The screen text accumulates through a test, so prompt counts include earlier calls.
PARTITION_INFO Record(uint8_t kind, uint8_t ops, uint8_t more, uint32_t caps = 0) {
    PARTITION_INFO pi = {};
    pi.Kind = kind;
    pi.Ops = ops;
    pi.MoreOps = more;
    pi.BmCaps = caps;
    return pi;
}

TEST(SubMenuItems, FollowTheOperationFlags) {
    PREFERENCES prefs;
    // The global points at a local object, so it has to be cleared again before this test returns.
    g_Prefs = &prefs;
    struct CASE {
        const char* what;
        int kind;
        PARTITION_INFO pi;
        Items items;
    } cases[] = {
        {"options, every flag", SUBMENU_OPTIONS, Record(FS_FAT, 0xFF, 0xFF),
         {1085, 1069, 1103, 1107, 1146, 1217, 1233, 1240, 1255, 1298}},
        {"options, extended", SUBMENU_OPTIONS, Record(FS_EXTENDED, 0, MOP_MOVE | MOP_RESIZE | MOP_INFO),
         {1233, 1297, 1300}},
        {"options, free space", SUBMENU_OPTIONS, Record(FS_FREE, OP_COPY, MOP_CREATE | MOP_INFO), {1103, 1107, 1233}},
        {"options, none", SUBMENU_OPTIONS, Record(FS_FAT, 0, 0), {}},
        {"advanced, FAT", SUBMENU_ADVANCED,
         Record(FS_FAT, OP_RETEST | OP_HIDE | OP_ROOT_SIZE | OP_SET_ACTIVE, MOP_CONVERT), {1206, 1019, 1229, 1302, 1009, 1101}},
        {"advanced, unhide wins", SUBMENU_ADVANCED, Record(FS_NTFS, OP_HIDE | OP_UNHIDE, 0), {1343}},
        {"advanced, none", SUBMENU_ADVANCED, Record(FS_EXTENDED, 0, MOP_MOVE | MOP_RESIZE | MOP_INFO), {}},
        {"information, FAT", SUBMENU_INFORMATION, Record(FS_FAT, 0, 0), {1155, 1088, 1182, 1265, 1200}},
        {"information, HPFS", SUBMENU_INFORMATION, Record(FS_HPFS, 0, 0), {1155, 1182, 1265, 1232}},
        {"information, NTFS", SUBMENU_INFORMATION, Record(FS_NTFS, 0, 0), {1155, 1182, 1265, 1261}},
        {"boot manager, free space", SUBMENU_BOOT_MANAGER, Record(FS_FREE, 0, 0, 1u << 31), {1024}},
        {"boot manager, on the menu", SUBMENU_BOOT_MANAGER, Record(FS_FAT, 0, 0, 0x38000002u), {1026, 1021, 1041, 1040}},
        {"boot manager, can be added", SUBMENU_BOOT_MANAGER, Record(FS_FAT, 0, 0, 1u << 30), {1026, 1020}},
        {"preferences, defaults", SUBMENU_PREFERENCES, Record(FS_FAT, 0, 0), {1171, 963, 1191, 1043}},
    };
    // Compares the order of the items as well as their presence. Flags can exclude each other:
    // with OP_HIDE and OP_UNHIDE both set the list has the single item 1343. The same extended
    // record gives three options but no advanced item.
    for (const auto& c : cases) EXPECT_EQ(SubMenuItems(c.kind, &c.pi), c.items) << c.what;

    prefs.SetIgnoreOS2EAErrors(1);
    prefs.SetAllowNT64K(1);
    (void)prefs.SetFAT32Mode(FAT32_MODE_ENABLED);   // the mode that follows is tested
    // Three of the four items follow the changed settings: 1171, 963 and 1191 become 1172, 1003
    // and 1190, while 1043 stays. This menu also works without a partition.
    EXPECT_EQ(SubMenuItems(SUBMENU_PREFERENCES, nullptr), (Items{1172, 1003, 1190, 1043}));
    EXPECT_EQ(SubMenuItems(SUBMENU_OPTIONS, nullptr), Items{}) << "no partition, no items";
    g_Prefs = nullptr;
}

// Stands in for the drive letter lookup. No numeric row expects 7, so that value shows the answer
// went through the letter path.
uint16_t LetterSeven(char letter, uint16_t) { return (letter == 'C' || letter == 'c') ? 7 : 0; }

// 0 stands for an invalid answer. Blanks and trailing characters are refused, not trimmed, and a
// letter may be followed by one colon and nothing more. "4294967297" is 2^32 + 1 and would become
// 1 if it wrapped in 32 bits.
TEST(ParseChoice, WholeNumbersOrALetter) {
    struct CASE {
        const char* answer;
        uint32_t value;
    } cases[] = {
        {"1", 1},    {"12", 12},  {"00042", 42}, {"99999", 99999}, {"123456", 0}, {"", 0},
        {"1x", 0},   {" 1", 0},   {"1 ", 0},     {"-1", 0},        {"1,0", 0},    {"c", 7},
        {"C:", 7},   {"C:x", 0},  {"CD", 0},     {"d", 0},         {"4294967297", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseChoice(c.answer, LetterSeven, 1), c.value) << '"' << c.answer << '"';
}

// Two disks: disk 1 an active FAT16 primary and free space, disk 2 two
// FAT16 primaries and free space.
class Selection : public ConsoleFixture {
protected:
    fixtures::TempDir dir;

    // The console comes first and the engine second; TearDown goes the other way. Each FormatFat
    // repeats the start and size from the partition table text, so the two must be changed
    // together.
    void SetUp() override {
        ConsoleFixture::SetUp();
        std::string d1 = dir.file("d1.img"), d2 = dir.file("d2.img");
        drivefix::MakeDisk(d1, 6, "start=63, size=" + std::to_string(2 * CYL - 63) + ", type=6, bootable\n");
        drivefix::FormatFat(d1, 63, 2 * CYL - 63, 16, "ONE", 0x01010101);
        drivefix::MakeDisk(d2, 6,
                           "start=63, size=" + std::to_string(2 * CYL - 63) + ", type=6\nstart=" +
                               std::to_string(2 * CYL) + ", size=" + std::to_string(2 * CYL) + ", type=6\n");
        drivefix::FormatFat(d2, 63, 2 * CYL - 63, 16, "TWO", 0x02020202);
        drivefix::FormatFat(d2, 2 * CYL, 2 * CYL, 16, "THREE", 0x03030303);
        ASSERT_EQ(drivefix::OpenEngine({d1, d2}), 0u);
        ResetStartupState();
        // Copy targets only where a test marks them.
        for (uint16_t d = 1; d <= 2; d++)
            for (PARTITION_INFO* pi = DiskOfNumber(d)->FirstPi; pi; pi = pi->Next) pi->State &= uint8_t(~PS_COPY_TARGET);
    }
    void TearDown() override {
        drivefix::CloseEngine();
        ConsoleFixture::TearDown();
    }
    // ASSERT_NE leaves just this helper when the record is missing, so the calling test carries on
    // with its own checks.
    void Mark(uint16_t disk, uint16_t partition) {
        PARTITION_INFO* pi = nullptr;
        (void)FindPartition(disk, partition, &pi, nullptr);   // a missing record fails what follows
        ASSERT_NE(pi, nullptr);
        pi->State |= PS_COPY_TARGET;
    }
    size_t Count(const std::string& part) {
        std::string text = screen.Text();
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

TEST_F(Selection, DriveByNumberOrLetter) {
    // 3 and 12 lie outside 1-2 and each bring the invalid-entry prompt; the letter then selects
    // the disk that holds D:.
    Keys("3\n12\nd\n");
    EXPECT_EQ(SelectDrive(false), 2) << "D: is on disk 2";
    EXPECT_EQ(Count("Invalid Entry - Enter a drive number (1-2): "), 2u);
    EXPECT_EQ(g_MenuDiskCount, 2);
    Keys("\x1b");
    EXPECT_EQ(SelectDrive(false), 0);
    PREFERENCES prefs;
    prefs.SetBadSectorCheck(2, 0);
    g_Prefs = &prefs;
    Keys("1\n");
    EXPECT_EQ(SelectDrive(true), 1);
    g_Prefs = nullptr;
    EXPECT_NE(screen.Text().find("Drive  1 - Bad Sector Checking ON      46 MB  C:\n"
                                 "Drive  2 - Bad Sector Checking OFF     46 MB  D:\n"),
              std::string::npos)
        << screen.Text();
}

TEST_F(Selection, PartitionByNumberOrLetter) {
    g_CurrentDisk = 2;
    // 4 is past the three records of disk 2, and C: is refused because it lies on disk 1. That
    // makes the two invalid-entry prompts counted below.
    Keys("4\nc\nd\n");
    EXPECT_EQ(SelectPartition(), 1) << "D: is the first primary of disk 2";
    EXPECT_EQ(Count("Invalid Entry - Enter a partition number for drive 2 (1-3): "), 2u);
    Keys("");
    EXPECT_EQ(SelectPartition(), 0) << "the end of input answers as Esc";
}

TEST_F(Selection, CopyDestinationOnlyAmongTargets) {
    uint16_t last = 0;
    EXPECT_EQ(CountCopyDisks(&last), 0);
    EXPECT_EQ(SelectCopyDisk(), 0) << "no disk with a target: none, without a question";
    g_CurrentDisk = 2;
    EXPECT_EQ(SelectCopyPartition(), 0) << "no target on the disk: no destination";

    Mark(2, 3);
    EXPECT_EQ(CountCopyDisks(&last), 1);
    EXPECT_EQ(last, 2);
    EXPECT_TRUE(DiskHasCopyTarget(2));
    EXPECT_FALSE(DiskHasCopyTarget(1));
    EXPECT_EQ(SelectCopyDisk(), 2) << "one disk with a target: that one";

    // 1 and 2 are within the range 1-3 but are not targets, so both are refused. Even a single
    // target is asked for here, unlike a single disk in SelectCopyDisk.
    Keys("1\n2\n3\n");
    EXPECT_EQ(SelectCopyPartition(), 3);
    EXPECT_EQ(Count(" 3 @ *:"), 1u);
    EXPECT_EQ(Count("Valid partition numbers for this copy operation are followed by an '@'."), 1u);
    EXPECT_EQ(Count("Invalid Entry - Enter a partition number for drive 2 (1-3): "), 2u);

    Mark(1, 2);
    // With targets on two disks the question is asked: 9 is refused and 1 is taken.
    Keys("9\n1\n");
    EXPECT_EQ(SelectCopyDisk(), 1);
    EXPECT_EQ(Count("Enter a physical drive number:  "), 1u);
    // SelectCopyPartition works on the current disk, which the test sets itself after choosing
    // one.
    g_CurrentDisk = 1;
    Keys("\x1b");
    EXPECT_EQ(SelectCopyPartition(), 0);
}

}  // namespace
