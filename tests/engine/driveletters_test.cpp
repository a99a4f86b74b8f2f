// Drive letters: given as the system gives them, confirmed by serial
// numbers, taken from the system where it disagrees.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/tracecapture.h"

using fixtures::TempDir;
using namespace ptfix;

namespace {

constexpr uint32_t C = CYL;

// Start and size are in sectors and the type is hexadecimal without a prefix, so "b" stands for
// 0x0B.
std::string Line(uint32_t start, uint32_t size, const char* type, bool boot = false) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type +
           (boot ? ", bootable" : "") + "\n";
}

// An extended partition at cylinders 20-39 with two logical partitions
// (cylinders 20-29 and 30-39), EPBRs on cylinder starts.
void TwoLogicals(const std::string& img, uint8_t t1, uint8_t t2) {
    // The table at cylinder 20 describes the first logical partition and links to the table at
    // cylinder 30, where the missing link ends the chain. Each partition starts 63 sectors after
    // its table and is 63 sectors short of ten cylinders, so it ends on a cylinder border. The
    // last number in a row is relative: 63 from the partition's own table, 10 * C from the start
    // of the extended partition.
    PutTable(img, 20 * C, {{0, 0, t1, 20 * C + 63, 10 * C - 63, 63}, {1, 0, 5, 30 * C, 10 * C, 10 * C}});
    PutTable(img, 30 * C, {{0, 0, t2, 30 * C + 63, 10 * C - 63, 63}});
}

// One expected partition, found by its start sector; the letter '*' means that it has none.
struct Want {
    int disk;
    uint32_t start;
    char letter;
    bool confirmed;
};

}  // namespace

TEST(DriveLetters, Scenarios) {
    struct Case {
        const char* name;
        int disks;
        std::function<void(const std::vector<std::string>&)> make;
        RC rc;
        std::vector<Want> want;
        std::vector<const char*> traced;
    };
    std::vector<Case> cases = {
        {"active FAT16 before an HPFS primary, a second disk, logical partitions", 2,
         [](const std::vector<std::string>& d) {
             // The active primary gets C although another stands before it, and one primary per
             // disk is lettered. Then comes D for the first primary of the second disk that
             // qualifies, and after the primaries the logical partitions, E and F on the first
             // disk and G on the second.
             drivefix::MakeDisk(d[0], 40, Line(C, 9 * C, "7") + Line(10 * C, 10 * C, "6", true) +
                                              Line(20 * C, 20 * C, "5"));
             drivefix::WriteHpfsBoot(d[0], C, 9 * C, "OS2", 0x11);
             drivefix::FormatFat(d[0], 10 * C, 10 * C, 16, "DOS", 0x22);
             TwoLogicals(d[0], 0x06, 0x07);
             drivefix::FormatFat(d[0], 20 * C + 63, 10 * C - 63, 16, "DATA", 0x33);
             drivefix::WriteHpfsBoot(d[0], 30 * C + 63, 10 * C - 63, "MORE", 0x44);
             // Second disk: a FAT32 primary (no letter) before an HPFS one.
             drivefix::MakeDisk(d[1], 40, Line(C, 9 * C, "b") + Line(10 * C, 10 * C, "7") + Line(20 * C, 20 * C, "5"));
             drivefix::FormatFat(d[1], C, 9 * C, 32, "BIG", 0x55);
             drivefix::WriteHpfsBoot(d[1], 10 * C, 10 * C, "TWO", 0x66);
             TwoLogicals(d[1], 0x06, 0x83);
             drivefix::FormatFat(d[1], 20 * C + 63, 10 * C - 63, 16, "LAST", 0x77);
         },
         0,
         {{0, 10 * C, 'C', true}, {0, C, '*', false}, {1, 10 * C, 'D', true}, {0, 20 * C + 63, 'E', true},
          {0, 30 * C + 63, 'F', true}, {1, 20 * C + 63, 'G', true}, {1, C, '*', false}, {1, 30 * C + 63, '*', false}},
         {}},
        {"letters the system gives otherwise are taken from it", 1,
         [](const std::vector<std::string>& d) {
             // The system gives the unformatted FAT16 primary a letter; the
             // engine gives it none (no file system).
             drivefix::MakeDisk(d[0], 40, Line(C, 19 * C, "6", true) + Line(20 * C, 20 * C, "5"));
             TwoLogicals(d[0], 0x06, 0x06);
             // The engine begins with C at the first logical partition, the system with C at the
             // unformatted primary, so both logical partitions are one letter off. The trace
             // counts two mismatches up, and back to 0 as D and E are taken over by serial number.
             drivefix::FormatFat(d[0], 20 * C + 63, 10 * C - 63, 16, "ONE", 0xA1);
             drivefix::FormatFat(d[0], 30 * C + 63, 10 * C - 63, 16, "TWO", 0xA2);
         },
         0,
         {{0, C, '*', false}, {0, 20 * C + 63, 'D', true}, {0, 30 * C + 63, 'E', true}},
         {"DriveLetters: ++ulNumNonDefault = 1 Drive C:\n", "DriveLetters: ++ulNumNonDefault = 2 Drive D:\n",
          "DriveLetters: ulNumNonDefault = 2\n", "DriveLetters: --ulNumNonDefault = 1 Drive D:\n",
          "DriveLetters: --ulNumNonDefault = 0 Drive E:\n"}},
        {"one letter never goes to two partitions", 1,
         [](const std::vector<std::string>& d) {
             drivefix::MakeDisk(d[0], 40, Line(C, 19 * C, "6", true) + Line(20 * C, 20 * C, "5"));
             TwoLogicals(d[0], 0x06, 0x06);
             // Both volumes carry serial number 0xB0, so by the number alone D and E fit either.
             // Each letter must still go to one partition: E to the first and D to the second.
             drivefix::FormatFat(d[0], 20 * C + 63, 10 * C - 63, 16, "ONE", 0xB0);
             drivefix::FormatFat(d[0], 30 * C + 63, 10 * C - 63, 16, "TWO", 0xB0);
         },
         0,
         {{0, 20 * C + 63, 'E', true}, {0, 30 * C + 63, 'D', true}},
         {}},
        {"duplicated serial numbers", 2,
         [](const std::vector<std::string>& d) {
             // The two disks are alike down to the serial number of their single formatted volume.
             // Here the open itself fails, so no letters are expected.
             for (int i = 0; i < 2; i++) {
                 drivefix::MakeDisk(d[i], 40, Line(C, 19 * C, "6", true) + Line(20 * C, 20 * C, "5"));
                 PutTable(d[i], 20 * C, {{0, 0, 0x06, 20 * C + 63, 10 * C - 63, 63}});
                 drivefix::FormatFat(d[i], 20 * C + 63, 10 * C - 63, 16, "SAME", 0xC0C0);
             }
         },
         RC_SAME_SERIAL,
         {},
         {"DriveLetters: Error #118, SerialNumber = 0x0000C0C0\n"}},
        {"a serial number of 0 confirms nothing", 1,
         [](const std::vector<std::string>& d) {
             drivefix::MakeDisk(d[0], 20, Line(C, 9 * C, "6", true));
             // The letter C stays, but without PS_LETTER_CONFIRMED; the mismatch that is left over
             // counts as 1 and does not fail the open.
             drivefix::FormatFat(d[0], C, 9 * C, 16, "NOSERIAL", 0);
         },
         0,
         {{0, C, 'C', false}},
         {"DriveLetters: Error #117 (ignored), ulNumNonDefault = 1\n"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::vector<std::string> disks;
        for (int i = 0; i < c.disks; i++) disks.push_back(tmp.file("d" + std::to_string(i) + ".img"));
        c.make(disks);
        // Set up before Open, since the lines looked for are written while it runs.
        TraceCapture trace;
        ASSERT_EQ(Open(disks), c.rc) << c.name << "\n" << trace.Text();
        for (const auto& w : c.want) {
            PARTITION_INFO* p = nullptr;
            // Free regions and EPBR records are passed over, so a start sector they share cannot
            // be taken for the partition. No match leaves p null, which the ASSERT reports.
            for (PARTITION_INFO* q = g_Disks[w.disk].FirstPi; q; q = q->Next)
                if (q->StartSect == w.start && q->Kind != FS_FREE && q->Kind != FS_EPBR) p = q;
            ASSERT_NE(p, nullptr) << c.name << ": disk " << w.disk << " at " << w.start;
            EXPECT_EQ(char(p->Letter), w.letter) << c.name << ": disk " << w.disk << " at " << w.start;
            EXPECT_EQ(bool(p->State & PS_LETTER_CONFIRMED), w.confirmed)
                << c.name << ": disk " << w.disk << " at " << w.start;
        }
        // No letter is held twice.
        std::string seen;
        for (int d = 0; d < c.disks; d++)
            for (PARTITION_INFO* p = g_Disks[d].FirstPi; p; p = p->Next)
                if (p->Letter != '*') {
                    EXPECT_EQ(seen.find(char(p->Letter)), std::string::npos) << c.name << ": " << char(p->Letter);
                    seen += char(p->Letter);
                }
        for (const char* line : c.traced) EXPECT_TRUE(trace.Contains(line)) << c.name << ": " << line << "\n" << trace.Text();
    }
}
