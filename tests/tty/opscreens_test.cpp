// The checks and helpers behind the operation screens: label and menu-name
// checks, the texts that describe a partition, the usage percentages, the
// in-use retry and the current partition after a change, on disks made
// with sfdisk and mkfs.fat.
#include <cstring>
#include <string>

#include "engine/ops/enops.h"
#include "engine/prefs/preferences.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/tty/console_fixture.h"
#include "tty/bootmgrscreens.h"
#include "tty/infopages.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/ttycallback.h"

namespace {

using drivefix::CYL;

// Runs the helpers behind the operation screens, first on plain values and then on two disk images
// opened in the engine. The OperationScreens fixture makes partition 1 of disk 1 current and
// installs the preferences and the callback as globals, which the helpers under test may read.
// Tests change records in memory, force a drive lock to fail or run a real engine operation, then
// check the return value and the accumulated screen text. Records are looked up by disk and
// partition number.
TEST(ValidateLabel, CodesAndTrailingBlanks) {
    // A null after means that the text is not compared, which is the case for the rejected labels.
    struct {
        const char* text;
        bool fat;
        RC code;
        const char* after;
    } cases[] = {
        {"DATA", false, RC_OK, "DATA"},
        {"", false, RC_OK, ""},
        {"ELEVENCHARS", false, RC_OK, "ELEVENCHARS"},
        {"TWELVE_CHARS", false, RC_LABEL_TOO_LONG, nullptr},
        {"A*B", false, RC_LABEL_INVALID_CHARS, nullptr},
        {"A|B", false, RC_LABEL_INVALID_CHARS, nullptr},
        {"A\"B", false, RC_LABEL_INVALID_CHARS, nullptr},
        {" DATA", false, RC_LABEL_LEADING_SPACES, nullptr},
        {" MUCH TOO LONG LABEL", false, RC_LABEL_LEADING_SPACES, nullptr},
        {"DATA   ", false, RC_OK, "DATA"},
        {"TWO WORDS", false, RC_OK, "TWO WORDS"},
        {"A\x01" "B", false, RC_LABEL_INVALID_CHARS, nullptr},
        {"A\x7F" "B", false, RC_LABEL_INVALID_CHARS, nullptr},
        {"A\tB", false, RC_LABEL_INVALID_CHARS, nullptr},
        {"A.B", false, RC_OK, "A.B"},
        {"A.B", true, RC_LABEL_INVALID_CHARS, nullptr},
        {"\x8E" "RA", true, RC_OK, "\x8E" "RA"},   // an OEM letter is a label character
    };
    // The limit is 11 characters. A leading blank is reported ahead of excess length, as the row
    // with both faults shows, and a point is refused just when the fat argument is set.
    for (const auto& c : cases) {
        // ValidateLabel cuts trailing blanks in place, so it needs a writable copy and not the
        // literal.
        char text[64];
        strcpy(text, c.text);
        EXPECT_EQ(ValidateLabel(text, c.fat), c.code) << '"' << c.text << '"';
        if (c.after) {
            EXPECT_STREQ(text, c.after) << '"' << c.text << '"';
        }
    }
}

TEST(UsagePercentages, AddUpToOneHundred) {
    struct {
        uint64_t used, free, bad;
        uint32_t expected[3];
    } cases[] = {
        {302, 694, 4, {30, 70, 0}},           // 30 + 69 + 0: the largest takes the rest
        {1, 1, 1, {34, 33, 33}},              // equal parts: the first of them
        {0, 1000, 0, {0, 100, 0}},
        {0, 0, 0, {0, 0, 0}},                 // nothing to divide by
        {3ull << 32, 1ull << 32, 0, {75, 25, 0}},   // past 32 bits
    };
    for (const auto& c : cases) {
        const uint64_t parts[3] = {c.used, c.free, c.bad};
        // No row expects 9, so an element left unwritten shows up, also when the total is 0. In
        // the first row 30.2, 69.4 and 0.4 round down to 99 in all, and the missing 1 goes to the
        // largest part.
        uint32_t out[3] = {9, 9, 9};
        UsagePercentages(parts, c.used + c.free + c.bad, out);
        EXPECT_EQ(out[0], c.expected[0]) << c.used << "/" << c.free << "/" << c.bad;
        EXPECT_EQ(out[1], c.expected[1]) << c.used << "/" << c.free << "/" << c.bad;
        EXPECT_EQ(out[2], c.expected[2]) << c.used << "/" << c.free << "/" << c.bad;
    }
}

// Disk 1: an active FAT16 primary ONE (cylinders 0-1), a FAT16 primary TWO
// (2-3), a FAT16 primary THREE (4-5), free space. Disk 2: a hidden and a
// visible FAT16 primary and free space, nothing active.
class OperationScreens : public ConsoleFixture {
protected:
    fixtures::TempDir dir;
    PREFERENCES prefs;
    // Starts as null because TearDown also runs when SetUp stops at its ASSERT, before the
    // callback is created; deleting null is harmless.
    TTY_CALLBACK* callback = nullptr;

    void SetUp() override {
        ConsoleFixture::SetUp();
        std::string d1 = dir.file("d1.img"), d2 = dir.file("d2.img");
        drivefix::MakeDisk(d1, 8,
                           "start=63, size=" + std::to_string(2 * CYL - 63) + ", type=6, bootable\nstart=" +
                               std::to_string(2 * CYL) + ", size=" + std::to_string(2 * CYL) + ", type=6\nstart=" +
                               std::to_string(4 * CYL) + ", size=" + std::to_string(2 * CYL) + ", type=6\n");
        drivefix::FormatFat(d1, 63, 2 * CYL - 63, 16, "ONE", 0x11112222);
        drivefix::FormatFat(d1, 2 * CYL, 2 * CYL, 16, "TWO", 0x33334444);
        drivefix::FormatFat(d1, 4 * CYL, 2 * CYL, 16, "THREE", 0x55556666);
        // sfdisk reads the type as hexadecimal: 16 is the hidden form of type 6, which leaves the
        // second partition as the visible one.
        drivefix::MakeDisk(d2, 6,
                           "start=63, size=" + std::to_string(2 * CYL - 63) + ", type=16\nstart=" +
                               std::to_string(2 * CYL) + ", size=" + std::to_string(2 * CYL) + ", type=6\n");
        drivefix::FormatFat(d2, 63, 2 * CYL - 63, 16, "HIDDEN", 0x77778888);
        drivefix::FormatFat(d2, 2 * CYL, 2 * CYL, 16, "SHOWN", 0x9999AAAA);
        ASSERT_EQ(drivefix::OpenEngine({d1, d2}), 0u);
        ResetStartupState();
        g_Prefs = &prefs;
        callback = new TTY_CALLBACK(&prefs);
        g_Callback = callback;
        g_CurrentDisk = 1;
        g_CurrentPartition = 1;
    }
    // The forced lock failure is process-wide state and is lifted first so that it does not reach
    // the next test. The globals are cleared before the objects behind them go, and the engine
    // closes before the console.
    void TearDown() override {
        plat::FailDriveLock(0);
        g_Callback = nullptr;
        delete callback;
        g_Prefs = nullptr;
        drivefix::CloseEngine();
        ConsoleFixture::TearDown();
    }
    // Gives null when no such record exists, so callers check the pointer before using it.
    PARTITION_INFO* Partition(uint16_t disk, uint16_t number) {
        PARTITION_INFO* pi = nullptr;
        (void)FindPartition(disk, number, &pi, nullptr);   // a missing record fails what follows
        return pi;
    }
    size_t Count(const std::string& part) {
        std::string text = screen.Text();
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

TEST_F(OperationScreens, DescribeAPartition) {
    PARTITION_INFO* one = Partition(1, 1);
    PARTITION_INFO* free = Partition(1, 4);
    ASSERT_TRUE(one && free);
    EXPECT_EQ(PartitionTypeLine(one), "6 (Hex)  FAT");
    EXPECT_EQ(PartitionTypeLine(free), " Free Space") << "type 0: a blank, the word once";
    EXPECT_EQ(PartitionDescription(one), "C: ONE (FAT)");
    EXPECT_EQ(PartitionDescription(free), "(Free Space)");
    EXPECT_EQ(SelectedPartitionLine(one), "Selected Partition: C: ONE (FAT) Serial Number: 1111:2222");
    EXPECT_EQ(ActivePartitionText(1), "C: ONE (FAT)");
    EXPECT_EQ(ActivePartitionText(2), PartitionDescription(Partition(2, 2)))
        << "disk 2: its first primary that can be hidden";
    EXPECT_NE(ActivePartitionText(2).find("SHOWN (FAT)"), std::string::npos);
    // Clears the flag in the engine's record and not in the image, which is enough for the text
    // that is derived from it.
    Partition(1, 1)->Flags &= uint8_t(~PI_ACTIVE);
    EXPECT_EQ(ActivePartitionText(1), "(No Active on Drive)") << "disk 1: only an active one";

    // The 1024-cylinder limit lies past these small disks: no room to report.
    EXPECT_EQ(CylinderLimitRoom(one, 2 * CYL), 0u);
    const uint32_t limit = one->Disk->LimitSects;
    // Moves the limit into the partition, which starts at sector 63. A size of 2 * CYL would cross
    // it, so the room up to the limit, CYL - 63, is reported. A size of CYL - 63 ends exactly at
    // the limit, and the result is 0, as it is when the limit is far away.
    one->Disk->LimitSects = CYL;
    EXPECT_EQ(CylinderLimitRoom(one, 2 * CYL), CYL - 63u);
    EXPECT_EQ(CylinderLimitRoom(one, CYL - 63), 0u);
    one->Disk->LimitSects = limit;
}

TEST_F(OperationScreens, BootManagerNames) {
    PARTITION_INFO* one = Partition(1, 1);
    ASSERT_NE(one, nullptr);
    // Arrays and not literals, because trailing blanks are cut in place. A name of blanks alone
    // becomes empty and is accepted.
    char nine[] = "NINECHARS", blanks[] = "   ", padded[] = "DOS  ", control[] = "A\x01";
    EXPECT_EQ(ValidateBootManagerName(nine, false), RC_LABEL_TOO_LONG);
    EXPECT_EQ(ValidateBootManagerName(padded, false), RC_OK);
    EXPECT_STREQ(padded, "DOS");
    EXPECT_EQ(ValidateBootManagerName(blanks, false), RC_OK);
    EXPECT_STREQ(blanks, "");
    EXPECT_EQ(ValidateBootManagerName(control, false), RC_LABEL_INVALID_CHARS);
    strcpy(one->BmName, "A\x01");   // the present name passes as it is
    EXPECT_EQ(ValidateBootManagerName(control, false), RC_OK);
    EXPECT_EQ(Count("ERROR #"), 0u);
    // The one key answers the wait that follows an error report; the calls with false show nothing
    // and need no key.
    Keys(" ");
    EXPECT_EQ(ValidateBootManagerName(nine, true), RC_LABEL_TOO_LONG);
    EXPECT_EQ(Count("ERROR #971"), 1u) << "shown when asked";
}

TEST_F(OperationScreens, RetryWhileInUse) {
    PARTITION_INFO* one = Partition(1, 1);
    ASSERT_NE(one, nullptr);
    Keys("");
    EXPECT_EQ(AskRetryWhileInUse(one), 1) << "free: go on without a question";
    EXPECT_EQ(screen.Text(), "");

    // The failure stays in force for later lock attempts until it is set back to 0, so R cannot
    // succeed before then.
    plat::FailDriveLock(ERROR_DRIVE_LOCKED);
    g_RunningOperation = TTYOP_DELETE;
    // 'x' brings the invalid-entry text without a new page. 'r' tries again, finds the drive still
    // locked and shows the page a second time, and 'c' ends with 0.
    Keys("x\nr\nc\n");
    EXPECT_EQ(AskRetryWhileInUse(one), 0) << "C gives up";
    EXPECT_EQ(Count("--- Close Other Applications ---"), 2u) << "the page again after R";
    EXPECT_EQ(Count("  The selected partition contains files or programs that are in use.\n"), 2u);
    EXPECT_EQ(Count("Enter 'R' to Resume the deletion or 'C' to Cancel: "), 2u);
    EXPECT_EQ(Count("Invalid entry - Enter 'R' to Resume or 'C' to Cancel: "), 1u);

    Keys("\x1b");
    EXPECT_EQ(AskRetryWhileInUse(one), 0) << "Esc gives up";

    // A copy shows no resume prompt; only R and C count.
    g_RunningOperation = TTYOP_COPY;
    Keys("q\nc\n");
    // The screen still holds the earlier prompts, so the check below compares against this count
    // and not against a fixed number.
    size_t prompts = Count("to Resume");
    EXPECT_EQ(AskRetryWhileInUse(one), 0);
    EXPECT_EQ(Count("to Resume"), prompts + 1) << "only the invalid-answer text names R";

    // The program closes: R, and the partition is free.
    struct FREEING : KEY_SOURCE {
        std::string bytes = "r\n";
        size_t at = 0;
        // Returns -1 at the end of the script. The cast to uint8_t keeps a byte above 0x7F from
        // turning negative and looking like that end.
        int NextByte(int) override {
            if (at == bytes.size()) return -1;
            // Lifts the lock while the Enter after 'r' is being delivered, so it is gone by the
            // time the answer is acted on.
            if (bytes[at] == '\n') plat::FailDriveLock(0);
            return uint8_t(bytes[at++]);
        }
    };
    ConsoleSetKeySource(new FREEING);
    g_RunningOperation = TTYOP_FORMAT;
    EXPECT_EQ(AskRetryWhileInUse(one), 1);
    EXPECT_EQ(Count("Enter 'R' to Resume the format or 'C' to Cancel: "), 1u);
}

TEST_F(OperationScreens, CurrentPartitionAfterAChange) {
    // Deleting partition 2: the free space it leaves is current.
    PARTITION_INFO* two = Partition(1, 2);
    ASSERT_NE(two, nullptr);
    // Saved before the delete, since the record is not to be relied on for its old position
    // afterwards.
    const uint32_t start = two->StartSect;
    SetRunningOperation(TTYOP_DELETE);
    SetCurrentPartition(nullptr);
    ASSERT_EQ(enDelete(two), RC_OK);
    UpdateCurrentPartition(two, start);
    PARTITION_INFO* now = Partition(1, g_CurrentPartition);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->Kind, FS_FREE);
    // Tests that the free space covers the old start, not that it begins there, because it may
    // reach further down.
    EXPECT_LE(now->StartSect, start);
    EXPECT_GT(PiEnd(now), start);

    // Any other operation: the partition that starts where it started.
    PARTITION_INFO* three = nullptr;
    // Searches by start sector, as the numbers may have shifted with the deletion. Partition
    // numbers run from 1 up to and including the count.
    for (uint16_t n = 1; n <= CountPartitions(1); n++)
        if (Partition(1, n)->StartSect == 4 * CYL) three = Partition(1, n);
    ASSERT_NE(three, nullptr);
    SetRunningOperation(TTYOP_NONE);
    // Hiding changes the partition but not its start, so the start sector still identifies it in
    // the update below.
    ASSERT_EQ(enToggleHidden(three), RC_OK);
    UpdateCurrentPartition(nullptr, 4 * CYL);
    ASSERT_NE(Partition(1, g_CurrentPartition), nullptr);
    EXPECT_EQ(Partition(1, g_CurrentPartition)->StartSect, 4 * CYL);

    // A start no record has: none, until the menus make it 1.
    UpdateCurrentPartition(nullptr, 12345);
    EXPECT_EQ(g_CurrentPartition, 0);
}

}  // namespace
