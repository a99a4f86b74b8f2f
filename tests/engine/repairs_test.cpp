// Repairs to other systems' files: the "\BOOT.INI" renumbering as text and
// on FAT volumes made by mkfs.fat and filled by mcopy (read back with mcopy,
// judged by fsck.fat -n), its undo, a repair cut short by a crash, the ARC
// partition numbers of fdisk layouts, the disk utility's NAVSYS files, and
// the file search with its wildcards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/dirlist.h"
#include "engine/ops/enops.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/repairs/repairs.h"
#include "engine/core/slots.h"
#include "fat/fatvolume.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/tracecapture.h"

using fixtures::Quote;
using fixtures::RunOk;
using fixtures::TempDir;

namespace {

// One cylinder at 255 heads and 63 sectors per track is 16065 sectors. The fdisk scripts below
// count cylinders from 1 while sector numbers start at 0, so fdisk's cylinder 4 begins at sector 3
// * CYL = 48195.
constexpr uint32_t CYL = 255 * 63;

// ------------------------------------------------------------- text fixtures

std::string Crlf(const std::string& s) {
    // The text must hold bare LF line ends: a CR LF pair passed in would come out as CR CR LF.
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Copies the engine's buffer into a string so that callers need not free it. A failure gives "",
// which is also a valid result for empty input, so the caller has to look at rc to tell the two
// apart.
std::string Renumber(const std::string& in, uint32_t mode, uint32_t rdisk, uint32_t n, RC* rc) {
    char* out = nullptr;
    uint32_t length = 0, capacity = 0;
    *rc = RenumberArcPaths(in.data(), uint32_t(in.size()), mode, rdisk, n, &out, &length, &capacity);
    if (*rc != RC_OK) return "";
    EXPECT_GE(capacity, in.size()) << "room to pad in place";
    // The buffer may be larger than the text, so the string is built from the returned length and
    // not from a terminator.
    std::string s(out, length);
    // The free takes the address of the pointer. The string above already holds its own copy, so
    // nothing refers to the buffer afterwards.
    kvFreeMemoryT(&out);
    return s;
}

constexpr uint32_t DEL = BOOTINI_PARTITION_DELETED;
constexpr uint32_t ADD = BOOTINI_PARTITION_ADDED;

// One renumbering: partition n of disk rdisk was deleted or added, and "in" must become "out".
// Both texts are written with LF; the test derives the CR LF variant itself.
struct TextCase {
    const char* name;
    uint32_t mode, rdisk, n;
    const char* in;
    const char* out;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Below "[operating systems]" a delete of n drops that disk's entries numbered n and lowers higher
// numbers by one; an add raises n and above by one, so with n = 5 a 9 becomes 10 and a 4 stays.
// Leading blanks are accepted, and 02 counts as 2, so deleting 1 turns it into 1 without the zero.
// A default that named a dropped entry takes the path of the first entry left, without its title;
// a default with a higher number is renumbered like an entry. Without the section the text stays
// as it is.
const TextCase TEXT_CASES[] = {
    {"SecondPrimaryDeleted", DEL, 0, 2,
     "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\OS2=\"One\"\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Two\" /sos\n"
     "multi(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Three\"\n",
     "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\OS2\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\OS2=\"One\"\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Three\"\n"},
    {"FirstOfSecondDiskAdded", ADD, 1, 1,
     "[boot loader]\ndefault=multi(0)disk(0)rdisk(1)partition(1)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Zero one\"\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Zero two\"\n"
     "multi(0)disk(0)rdisk(1)partition(1)\\WINNT=\"One one\"\n"
     "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"One two\"\n",
     "[boot loader]\ndefault=multi(0)disk(0)rdisk(1)partition(2)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Zero one\"\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Zero two\"\n"
     "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"One one\"\n"
     "multi(0)disk(0)rdisk(1)partition(3)\\WINNT=\"One two\"\n"},
    {"OtherFormsNeverChange", DEL, 0, 1,
     "[operating systems]\n"
     "signature(8b467c12)disk(0)rdisk(0)partition(2)\\WINNT=\"By signature\"\n"
     "scsi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"SCSI\"\n"
     "C:\\=\"Boot multi(0)disk(0)rdisk(0)partition(2)\"\n"
     "  multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Indented\"\n",
     "[operating systems]\n"
     "signature(8b467c12)disk(0)rdisk(0)partition(2)\\WINNT=\"By signature\"\n"
     "scsi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"SCSI\"\n"
     "C:\\=\"Boot multi(0)disk(0)rdisk(0)partition(2)\"\n"
     "  multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Indented\"\n"},
    {"LinesAboveTheSectionStay", DEL, 0, 1,
     "[boot loader]\nmulti(0)disk(0)rdisk(0)partition(3)\\X=\"above\"\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(3)\\X=\"below\"\n",
     "[boot loader]\nmulti(0)disk(0)rdisk(0)partition(3)\\X=\"above\"\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\X=\"below\"\n"},
    {"DefaultLowered", DEL, 0, 1,
     "default=multi(0)disk(0)rdisk(0)partition(3)\\WINNT  \n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Three\"\n",
     "default=multi(0)disk(0)rdisk(0)partition(2)\\WINNT  \n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Three\"\n"},
    {"DefaultGoneWithNothingLeft", DEL, 0, 1,
     "default=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Only\"\nC:\\=\"DOS\"\n",
     "default=C:\\\n[operating systems]\nC:\\=\"DOS\"\n"},
    {"DefaultOfAnotherSystemStays", DEL, 0, 1,
     "default=multi(0)disk(0)rdisk(0)partition(2)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\WINNT40=\"Other path\"\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"The default\"\n",
     "default=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\WINNT40=\"Other path\"\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"The default\"\n"},
    {"NumbersGrowADigit", ADD, 0, 5,
     "default=multi(0)disk(0)rdisk(0)partition(9)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(4)\\A=\"4\"\nmulti(0)disk(0)rdisk(0)partition(5)\\B=\"5\"\n"
     "multi(0)disk(0)rdisk(0)partition(9)\\WINNT=\"9\"\nmulti(0)disk(0)rdisk(0)partition(99)\\C=\"99\"\n",
     "default=multi(0)disk(0)rdisk(0)partition(10)\\WINNT\n[operating systems]\n"
     "multi(0)disk(0)rdisk(0)partition(4)\\A=\"4\"\nmulti(0)disk(0)rdisk(0)partition(6)\\B=\"5\"\n"
     "multi(0)disk(0)rdisk(0)partition(10)\\WINNT=\"9\"\nmulti(0)disk(0)rdisk(0)partition(100)\\C=\"99\"\n"},
    {"MalformedNumbersStay", DEL, 0, 1,
     "[operating systems]\nmulti(0)disk(0)rdisk(0)partition(x)\\A=\"\"\nmulti(0)disk(0)rdisk(0partition(2)\n"
     "multi(0)disk(0)rdisk(0)partition(123456)\\B\nmulti(0)disk(0)rdisk(0)partition(2\n"
     "multi(0)disk(0)rdisk(00)partition(02)\\C\n",
     "[operating systems]\nmulti(0)disk(0)rdisk(0)partition(x)\\A=\"\"\nmulti(0)disk(0)rdisk(0partition(2)\n"
     "multi(0)disk(0)rdisk(0)partition(123456)\\B\nmulti(0)disk(0)rdisk(0)partition(2\n"
     "multi(0)disk(0)rdisk(00)partition(1)\\C\n"},
    {"LastLineWithoutLineEnd", DEL, 0, 2,
     "[operating systems]\nmulti(0)disk(0)rdisk(0)partition(1)\\A\nmulti(0)disk(0)rdisk(0)partition(2)\\B",
     "[operating systems]\nmulti(0)disk(0)rdisk(0)partition(1)\\A\n"},
    {"NoSectionNoChange", DEL, 0, 1,
     "default=multi(0)disk(0)rdisk(0)partition(2)\\WINNT\nmulti(0)disk(0)rdisk(0)partition(2)\\WINNT\n",
     "default=multi(0)disk(0)rdisk(0)partition(2)\\WINNT\nmulti(0)disk(0)rdisk(0)partition(2)\\WINNT\n"},
};

class BootIniText : public ::testing::TestWithParam<TextCase> {};

// Each case with LF line ends and with CR LF line ends gives the same result.
TEST_P(BootIniText, RenumbersAsExpected) {
    const TextCase& c = GetParam();
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        // Input and expectation are converted together, so a CR that the renumbering loses or
        // doubles shows up as a difference.
        const std::string in = crlf ? Crlf(c.in) : c.in, want = crlf ? Crlf(c.out) : c.out;
        RC rc;
        EXPECT_EQ(Renumber(in, c.mode, c.rdisk, c.n, &rc), want);
        EXPECT_EQ(rc, RC_OK);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Cases, BootIniText, ::testing::ValuesIn(TEXT_CASES),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

TEST(BootIniText, UnknownModeIsRefused) {
    RC rc;
    // 3 is neither of the two modes. The returned text is ignored here, since a refusal yields ""
    // in any case.
    Renumber("[operating systems]\n", 3, 0, 1, &rc);
    EXPECT_EQ(rc, RC_BAD_ARGUMENT);
    // Empty text is valid input: it succeeds with an empty result, and the return code is what
    // sets it apart from the refusal above.
    EXPECT_EQ(Renumber("", DEL, 0, 1, &rc), "");
    EXPECT_EQ(rc, RC_OK);
}

// ------------------------------------------------------------- disk fixtures

std::string At(const std::string& img, uint32_t start) { return img + "@@" + std::to_string(uint64_t(start) * 512); }

// The data goes through a scratch file in the host directory, overwritten by the next call,
// because mcopy copies from files. The directory part of volPath must already exist on the volume.
// The function returns void because ASSERT_TRUE needs that, and a failed assertion leaves just
// this helper, not the calling test.
void PutFile(const std::string& img, uint32_t start, const std::string& dir, const std::string& volPath,
             const std::string& data) {
    const std::string host = dir + "/put.bin";
    FILE* f = fopen(host.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    // Closing flushes the buffered bytes; mcopy is another process and would otherwise read a
    // short or empty file.
    fclose(f);
    // The image name carries "@@" and a byte offset, by which mtools finds the volume inside the
    // disk image. -o replaces an existing file without asking, as there is nobody to answer a
    // prompt.
    RunOk("mcopy -o -i " + Quote(At(img, start)) + " " + Quote(host) + " " + Quote("::/" + volPath));
}

// mmd makes one level, so parents have to be created first, outermost before innermost.
void MakeDir(const std::string& img, uint32_t start, const std::string& volPath) {
    RunOk("mmd -i " + Quote(At(img, start)) + " " + Quote("::/" + volPath));
}

// The file as mcopy reads it; "<missing>" when it is not there.
std::string GetFile(const std::string& img, uint32_t start, const std::string& volPath) {
    std::string out;
    // The target "-" sends the file to standard output, where Run collects it. An existing empty
    // file gives "", while a nonzero exit of mcopy for whatever reason gives "<missing>".
    int rc = fixtures::Run("mcopy -n -i " + Quote(At(img, start)) + " " + Quote("::/" + volPath) + " - 2>/dev/null",
                           &out);
    return rc == 0 ? out : "<missing>";
}

// Returns the exit status of fsck.fat, 0 when it finds nothing wrong, with its messages in out.
// start and size are in sectors.
int Fsck(const std::string& img, uint32_t start, uint32_t size, std::string* out) {
    const std::string copy = img + ".fsck";
    // fsck.fat expects the volume at the start of its file, so the partition is cut out into a
    // copy first. conv=sparse keeps the empty areas as holes, which matters as the crash test does
    // this once per round.
    RunOk("dd if=" + Quote(img) + " of=" + Quote(copy) + " bs=512 skip=" + std::to_string(start) +
          " count=" + std::to_string(size) + " conv=sparse status=none");
    int rc = fixtures::Run("fsck.fat -n " + Quote(copy) + " 2>&1", out);
    fixtures::Run("rm -f " + Quote(copy));
    return rc;
}

// 14 cylinders in DOS layout: three FAT16 primaries of three cylinders
// (ARC numbers 1-3) and an extended partition holding one FAT16 logical
// partition (number 4).
struct Layout {
    // In DOS layout the first track belongs to the MBR, so the first partition starts at sector 63
    // and is that much shorter than three cylinders: 48195 - 63 = 48132 sectors.
    static constexpr uint32_t P1 = 63, P1_SIZE = 3 * CYL - 63;
    // These two start on a cylinder boundary with no track in front and keep the full 48195
    // sectors, at sectors 48195 and 96390.
    static constexpr uint32_t P2 = 3 * CYL, P3 = 6 * CYL, P_SIZE = 3 * CYL;
    // The extended partition starts at 9 * CYL = 144585 with its own table in that sector. The
    // logical volume follows one track later, at 144648, and runs to the end of the disk with
    // 80262 sectors.
    static constexpr uint32_t L5 = 9 * CYL + 63, L5_SIZE = 5 * CYL - 63;
};

// The volumes are formatted at the offsets in Layout, so the cylinder numbers in the fdisk script
// and the constants there must change together.
void MakeLayoutDisk(const std::string& img) {
    // The size is computed in 64 bits. The image has about 115 million bytes, but as a sparse file
    // it takes up little real space.
    fixtures::MakeSparseFile(img, uint64_t(14) * CYL * 512);
    // With three primaries present fdisk does not ask for a slot for the extended partition, and
    // with all four slots used it does not ask for a kind for the last one, which is why those
    // answers are missing. The "t" commands then give partitions 1, 2, 3 and 5 type 4, a FAT16
    // type.
    RunOk("printf 'n\\np\\n1\\n1\\n3\\nn\\np\\n2\\n4\\n6\\nn\\np\\n3\\n7\\n9\\nn\\ne\\n10\\n14\\nn\\n10\\n14\\n"
          "t\\n1\\n4\\nt\\n2\\n4\\nt\\n3\\n4\\nt\\n5\\n4\\nw\\n' | fdisk -c=dos -u=cylinders " +
          Quote(img) + " >/dev/null");
    drivefix::FormatFat(img, Layout::P1, Layout::P1_SIZE, 16, "ONE", 0x11111111);
    drivefix::FormatFat(img, Layout::P2, Layout::P_SIZE, 16, "TWO", 0x22222222);
    drivefix::FormatFat(img, Layout::P3, Layout::P_SIZE, 16, "THREE", 0x33333333);
    drivefix::FormatFat(img, Layout::L5, Layout::L5_SIZE, 16, "FIVE", 0x55555555);
}

// A second disk with its one partition in the table's second slot and free
// space in front of it.
constexpr uint32_t D1_P2 = 3 * CYL;
// Cylinders 1 to 3 and slot 1 stay free, so a partition created there pushes the existing one from
// ARC number 1 to 2. The partition is not formatted, so the disk holds no BOOT.INI of its own.
void MakeSecondDisk(const std::string& img) {
    fixtures::MakeSparseFile(img, uint64_t(8) * CYL * 512);
    // With a single partition on the disk, "t" asks for the type straight away, without a
    // partition number.
    RunOk("printf 'n\\np\\n2\\n4\\n8\\nt\\n4\\nw\\n' | fdisk -c=dos -u=cylinders " + Quote(img) + " >/dev/null");
}

// A menu that covers the cases at once: two entries for partition 1, which is also the default,
// higher numbers on the same disk, an entry on disk 1, one by signature and one by drive letter.
// It is longer than a sector, on which the crash test relies.
const char BOOT_INI[] =
    "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\n"
    "[operating systems]\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Workstation Version 4.00\"\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Workstation Version 4.00 [VGA mode]\" /basevideo /sos\n"
    "multi(0)disk(0)rdisk(0)partition(2)\\WINNT40=\"Windows NT on the second partition\"\n"
    "multi(0)disk(0)rdisk(0)partition(4)\\WIN2K=\"Windows 2000 on the logical drive\"\n"
    "multi(0)disk(0)rdisk(1)partition(1)\\WINNT=\"Windows NT on the second disk\"\n"
    "signature(8b467c12)disk(1)rdisk(0)partition(2)\\WINNT=\"Windows NT by signature\"\n"
    "C:\\=\"Previous Operating System on C:\"\n";

// BOOT_INI after the first partition of disk 0 went.
const char BOOT_INI_P1_DELETED[] =
    "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT40\n"
    "[operating systems]\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINNT40=\"Windows NT on the second partition\"\n"
    "multi(0)disk(0)rdisk(0)partition(3)\\WIN2K=\"Windows 2000 on the logical drive\"\n"
    "multi(0)disk(0)rdisk(1)partition(1)\\WINNT=\"Windows NT on the second disk\"\n"
    "signature(8b467c12)disk(1)rdisk(0)partition(2)\\WINNT=\"Windows NT by signature\"\n"
    "C:\\=\"Previous Operating System on C:\"\n";

// BOOT_INI after a partition became number 1 of disk 1.
const char BOOT_INI_D1_ADDED[] =
    "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\n"
    "[operating systems]\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Workstation Version 4.00\"\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Workstation Version 4.00 [VGA mode]\" /basevideo /sos\n"
    "multi(0)disk(0)rdisk(0)partition(2)\\WINNT40=\"Windows NT on the second partition\"\n"
    "multi(0)disk(0)rdisk(0)partition(4)\\WIN2K=\"Windows 2000 on the logical drive\"\n"
    "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows NT on the second disk\"\n"
    "signature(8b467c12)disk(1)rdisk(0)partition(2)\\WINNT=\"Windows NT by signature\"\n"
    "C:\\=\"Previous Operating System on C:\"\n";

// Removes spaces alone, not line ends, so a text that ends in a line end is cut back exactly to
// where the padding began.
std::string RightTrimBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ----------------------------------------------------------- ARC numbers

struct ArcCase {
    const char* name;
    const char* keys;       // fdisk keystrokes on 12 cylinders
    // The start sector identifies the partition, so the order of the pairs is free and need not
    // follow the disk.
    std::vector<std::pair<uint32_t, int>> numbers;  // start -> number
};
void PrintTo(const ArcCase& c, std::ostream* os) { *os << c.name; }

class ArcNumbers : public ::testing::TestWithParam<ArcCase> {};

// ARC numbers run over the primaries in slot order first and then over the logical partitions; an
// unused slot or the extended partition takes no number. In ExtendedInSecondSlot the primary in
// slot 3 is therefore 2, although it lies behind both logical partitions, which become 3 and 4.
TEST_P(ArcNumbers, FollowTheTableSlots) {
    TempDir tmp;
    const std::string img = tmp.file("d.img");
    fixtures::MakeSparseFile(img, uint64_t(12) * CYL * 512);
    RunOk("printf '" + std::string(GetParam().keys) + "' | fdisk -c=dos -u=cylinders " + Quote(img) + " >/dev/null");
    // The vector's order gives the disk numbers, so this single image is disk 0 in the RecordAt
    // calls below.
    ASSERT_EQ(drivefix::OpenEngine({img}), RC_OK);
    for (auto [start, number] : GetParam().numbers) {
        PARTITION_INFO* pi = drivefix::RecordAt(0, start);
        ASSERT_TRUE(pi);
        EXPECT_EQ(ArcPartitionNumber(pi), number) << "partition at " << start;
    }
    drivefix::CloseEngine();
}

// UnusedSlotsBelow fills slots 2 and 4 and expects 1 and 2, which shows that empty slots are not
// counted. In the layouts with logical partitions, each of those starts 63 sectors into its
// cylinder range, behind its own table sector.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ArcNumbers,
    ::testing::Values(
        ArcCase{"ExtendedLast", "n\\np\\n1\\n1\\n3\\nn\\np\\n2\\n4\\n6\\nn\\ne\\n3\\n7\\n12\\nn\\nl\\n7\\n9\\nn\\nl\\n10\\n12\\nw\\n",
                {{63, 1}, {3 * CYL, 2}, {6 * CYL + 63, 3}, {9 * CYL + 63, 4}}},
        ArcCase{"ExtendedInSecondSlot",
                "n\\np\\n1\\n1\\n3\\nn\\ne\\n2\\n4\\n9\\nn\\nl\\n4\\n6\\nn\\nl\\n7\\n9\\nn\\np\\n3\\n10\\n12\\nw\\n",
                {{63, 1}, {9 * CYL, 2}, {3 * CYL + 63, 3}, {6 * CYL + 63, 4}}},
        ArcCase{"UnusedSlotsBelow", "n\\np\\n2\\n1\\n3\\nn\\np\\n4\\n4\\n6\\nw\\n", {{63, 1}, {3 * CYL, 2}}}),
    [](const ::testing::TestParamInfo<ArcCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ "\BOOT.INI" on disks

class BootIniRepair : public ::testing::Test {
protected:
    // Must stay declared before the image paths, whose initialisers call it; members are
    // initialised in order of declaration.
    TempDir tmp;
    std::string d0 = tmp.file("d0.img"), d1 = tmp.file("d1.img");

    // The engine stays closed here, because the tests first put their files on the images and open
    // it afterwards.
    void SetUp() override {
        MakeLayoutDisk(d0);
        MakeSecondDisk(d1);
    }
    // Also runs when an assertion ended the test early. A test that closed the engine itself gets
    // a second close here, so CloseEngine has to accept that.
    void TearDown() override { drivefix::CloseEngine(); }
    // d0 becomes disk 0 and d1 disk 1, matching rdisk(0) and rdisk(1) in the menus.
    void Open() { ASSERT_EQ(drivefix::OpenEngine({d0, d1}), RC_OK); }
    // Looks at the first disk alone, so start and size must describe one of its volumes.
    void ExpectClean(uint32_t start, uint32_t size) {
        std::string out;
        EXPECT_EQ(Fsck(d0, start, size, &out), 0) << out;
    }
};

// A CR LF file on the second primary and an LF file on the third; the
// first primary is deleted in front of them, as the delete does it.
TEST_F(BootIniRepair, PartitionDeletedInFront) {
    PutFile(d0, Layout::P2, tmp.path(), "BOOT.INI", Crlf(BOOT_INI));
    PutFile(d0, Layout::P3, tmp.path(), "BOOT.INI", BOOT_INI);
    // The logical volume gets a menu as well, so the repair has to go beyond the primaries.
    PutFile(d0, Layout::L5, tmp.path(), "BOOT.INI", BOOT_INI);
    Open();
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    EXPECT_EQ(ArcPartitionNumber(p1), 1);
    // The repair comes before the delete because it takes the disk and the ARC number from the
    // record, which must still be in the list. For an added partition the order is the other way
    // round: create, then repair.
    EXPECT_EQ(FixBootIni(BOOTINI_PARTITION_DELETED, p1), RC_OK);
    EXPECT_EQ(DeletePartition(p1), RC_OK);
    drivefix::CloseEngine();

    // Both entries of partition 1 are gone, 2 became 1 and 4 became 3, and the default moved to
    // the first entry left. The lines for disk 1 and the signature are untouched.
    EXPECT_EQ(GetFile(d0, Layout::P2, "BOOT.INI"), Crlf(BOOT_INI_P1_DELETED));
    EXPECT_EQ(GetFile(d0, Layout::P3, "BOOT.INI"), BOOT_INI_P1_DELETED);
    EXPECT_EQ(GetFile(d0, Layout::L5, "BOOT.INI"), BOOT_INI_P1_DELETED);
    ExpectClean(Layout::P2, Layout::P_SIZE);
    ExpectClean(Layout::P3, Layout::P_SIZE);
    ExpectClean(Layout::L5, Layout::L5_SIZE);
    // The searched text includes the blanks by which sfdisk pads the start column. The bare number
    // 63 could turn up inside other values of the dump.
    const std::string table = RunOk("sfdisk -d " + Quote(d0));
    EXPECT_EQ(table.find("start=          63"), std::string::npos) << table;
}

// A partition created as number 1 of disk 1 raises that disk's numbers and
// leaves disk 0's alone; the undo puts the file back byte for byte, as a
// copy that fails afterwards must.
TEST_F(BootIniRepair, PartitionAddedOnSecondDiskAndUndone) {
    PutFile(d0, Layout::P2, tmp.path(), "BOOT.INI", Crlf(BOOT_INI));
    Open();
    DISK_INFO* disk1 = &g_Disks[1];
    // Fills the gap in front of the existing partition exactly: 48195 - 63 = 48132 sectors from
    // sector 63.
    ASSERT_EQ(CreatePartition(disk1, 0x06, 63, D1_P2 - 63, 0), RC_OK);
    PARTITION_INFO* added = FindRecord(disk1->FirstPi, 63, 63, PC_PRIMARY);
    ASSERT_TRUE(added);
    EXPECT_EQ(ArcPartitionNumber(added), 1);

    BOOT_INI_UNDO undo;
    // The new partition is number 1 now, so the old entry for rdisk(1)partition(1) must read
    // partition(2). The undo record collects what is needed to put changed files back.
    EXPECT_EQ(FixBootIni(BOOTINI_PARTITION_ADDED, added, &undo), RC_OK);
    // One file was changed: there is a single BOOT.INI on both disks together.
    EXPECT_EQ(undo.Count, 1u);
    // The engine is still open, so this also checks that the rewritten file has reached the image
    // without waiting for a close.
    EXPECT_EQ(GetFile(d0, Layout::P2, "BOOT.INI"), Crlf(BOOT_INI_D1_ADDED));
    ExpectClean(Layout::P2, Layout::P_SIZE);

    // The operation fails afterwards: its partition goes again, the file comes back.
    EXPECT_EQ(DeletePartition(added), RC_OK);
    // Restoring does not depend on the added partition, which is already gone from the table at
    // this point.
    EXPECT_EQ(undo.Restore(), RC_OK);
    // A successful restore empties the record, so the files are not held as pending any longer.
    EXPECT_EQ(undo.Count, 0u);
    EXPECT_EQ(GetFile(d0, Layout::P2, "BOOT.INI"), Crlf(BOOT_INI));
    ExpectClean(Layout::P2, Layout::P_SIZE);
}

// A failure on a later volume ends the repair with its code; the volumes
// already repaired stand in the undo record and come back.
TEST_F(BootIniRepair, FailureOnALaterVolumeCanBeUndone) {
    PutFile(d0, Layout::P2, tmp.path(), "BOOT.INI", BOOT_INI);
    PutFile(d0, Layout::P3, tmp.path(), "BOOT.INI", BOOT_INI);
    Open();
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    // The fault hits the boot sector of the third primary. P2 comes earlier in the walk and is
    // finished by then. A read error ends the repair, unlike a sector that can be read but holds
    // no FAT, which is passed over.
    plat::AddFault(plat::FaultOp::Read, 0, Layout::P3, 1, 23 /* CRC error */);
    BOOT_INI_UNDO undo;
    const RC rc = FixBootIni(BOOTINI_PARTITION_DELETED, p1, &undo);
    EXPECT_NE(rc, RC_OK);
    EXPECT_EQ(undo.Count, 1u);
    EXPECT_EQ(GetFile(d0, Layout::P2, "BOOT.INI"), BOOT_INI_P1_DELETED) << "the first volume keeps its change";
    // The fault is taken away first, so the restore is tested on its own and cannot trip over the
    // same sector.
    plat::ClearFaults();
    EXPECT_EQ(undo.Restore(), RC_OK);
    EXPECT_EQ(GetFile(d0, Layout::P2, "BOOT.INI"), BOOT_INI);
    // This file was not reached before the failure and has to be in its first state without any
    // restore.
    EXPECT_EQ(GetFile(d0, Layout::P3, "BOOT.INI"), BOOT_INI);
}

// The volume is locked before its file is rewritten: a drive that cannot
// be locked (the program runs from it) keeps its file and the code comes back.
TEST_F(BootIniRepair, VolumeThatCannotBeLockedIsLeftAlone) {
    PutFile(d0, Layout::P1, tmp.path(), "BOOT.INI", BOOT_INI);
    // The second argument is the path the program is taken to run from. It makes C:, the letter of
    // P1, the drive that cannot be locked.
    ASSERT_EQ(drivefix::OpenEngine({d0, d1}, "C:\\CORVALOT.EXE"), RC_OK);
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    PARTITION_INFO* p2 = drivefix::RecordAt(0, Layout::P2);
    ASSERT_TRUE(p1 && p2);
    ASSERT_EQ(p1->Letter, 'C');
    // The hash covers the whole partition, so a changed FAT or directory entry would be noticed as
    // well as a changed file.
    const std::string before = fixtures::Sha256(d0, uint64_t(Layout::P1) * 512, uint64_t(Layout::P1_SIZE) * 512);
    // The partition being deleted is P2, while the file lies on P1. Its partition(2) entry would
    // have to go, so the repair does need to write and must ask for the lock.
    EXPECT_EQ(FixBootIni(BOOTINI_PARTITION_DELETED, p2), RC_RUNNING_FROM);
    EXPECT_EQ(fixtures::Sha256(d0, uint64_t(Layout::P1) * 512, uint64_t(Layout::P1_SIZE) * 512), before);
    // A refused lock may not leave its flag behind, or later operations would take the volume for
    // locked.
    EXPECT_FALSE(p1->Flags & PI_LOCKED);
}

// Nothing to do: no file, a file without ARC lines, a directory named
// BOOT.INI; none of these volumes is written.
TEST_F(BootIniRepair, VolumesWithoutWorkAreNotWritten) {
    PutFile(d0, Layout::P2, tmp.path(), "BOOT.INI", "[operating systems]\nC:\\=\"DOS\"\n");
    // A directory entry with the right name must not be read as a menu file.
    MakeDir(d0, Layout::P3, "BOOT.INI");
    Open();
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    plat::ClearFaults();
    // Taken after the open, so the engine's start does not count. Locking rewrites the MBR and
    // would raise the number too, so an equal count also shows that no volume was locked just to
    // look at it.
    const uint64_t writes = plat::WriteCount();
    EXPECT_EQ(FixBootIni(BOOTINI_PARTITION_DELETED, p1), RC_OK);
    EXPECT_EQ(plat::WriteCount(), writes);
    // An extended partition takes no ARC number, so its deletion renumbers nothing and the repair
    // simply succeeds.
    PARTITION_INFO* ext = FindRecord(g_Disks[0].FirstPi, 0, 0, PC_CONTAINER | PC_ANYWHERE);
    ASSERT_TRUE(ext);
    EXPECT_EQ(FixBootIni(BOOTINI_PARTITION_DELETED, ext), RC_OK);
    EXPECT_EQ(FixBootIni(7, p1), RC_BAD_ARGUMENT);
}

// A partition of a FAT type whose first sector holds no FAT (a boot program
// of its own) has nothing to repair: it is passed over and the others are
// still repaired.
TEST_F(BootIniRepair, PartitionWithoutAReadableFatIsPassedOver) {
    // A sector with the valid 55 AA signature at its end but no FAT parameters: the fields a FAT
    // volume keeps there all hold 0x90 bytes.
    std::vector<uint8_t> boot(512, 0x90);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    fixtures::WriteImage(d0, Layout::P2, boot);
    PutFile(d0, Layout::P3, tmp.path(), "BOOT.INI", BOOT_INI);
    MakeDir(d0, Layout::P3, "NCDTREE");
    PutFile(d0, Layout::P3, tmp.path(), "NCDTREE/NAVSYS.DAT", "stale");
    Open();
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    PARTITION_INFO* p2 = drivefix::RecordAt(0, Layout::P2);
    ASSERT_TRUE(p1 && p2);
    // Checks the premise: the engine still lists the partition as FAT, so the repairs really do
    // come to it and must find out for themselves that the volume cannot be opened.
    ASSERT_EQ(p2->Kind, FS_FAT);
    // Both repairs walk the primaries and meet P2 before P3, so the results on P3 show that
    // neither stopped there.
    EXPECT_EQ(DeleteNavsysFiles(), RC_OK);
    EXPECT_EQ(FixBootIni(BOOTINI_PARTITION_DELETED, p1), RC_OK);
    drivefix::CloseEngine();
    EXPECT_EQ(GetFile(d0, Layout::P3, "BOOT.INI"), BOOT_INI_P1_DELETED);
    EXPECT_EQ(GetFile(d0, Layout::P3, "NCDTREE/NAVSYS.DAT"), "<missing>");
    EXPECT_EQ(fixtures::ReadImage(d0, Layout::P2, 1), boot);
}

// A repair cut short after any write never leaves a truncated file: the
// file holds the old or the new text in full (blanks may follow). A file of
// one sector is rewritten in place and the volume stays clean at every
// point; a larger one is rewritten by copy, and a cut may leave a lost
// chain beside the whole file.
struct CrashCase {
    const char* name;
    // The repair is run for P1, which is number 1 of disk 0, so the texts must describe a delete
    // or an add of number 1.
    uint32_t mode;
    const char* before;
    const char* after;
    // Fill the file up to its cluster's end with a last line.
    bool fillCluster = false;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// The default line reads the same before and after: entry 1 is dropped, the old entry 2 becomes 1
// and, as the first one left, supplies the default, with the same path.
const char SMALL[] =
    "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\r\n[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"One\"\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Two\"\r\n";
const char SMALL_SHRUNK[] =
    "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\r\n[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Two\"\r\n";
// Adding number 1 turns 9 into 10 in two places and 3 into 4, so the text grows by exactly two
// bytes.
const char GROWING[] =
    "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(9)\\WINNT\r\n[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(9)\\WINNT=\"Nine\"\r\nmulti(0)disk(0)rdisk(0)partition(3)\\X=\"Three\"\r\n";
const char GROWN[] =
    "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(10)\\WINNT\r\n[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(10)\\WINNT=\"Nine\"\r\nmulti(0)disk(0)rdisk(0)partition(4)\\X=\"Three\"\r\n";

class BootIniCrash : public ::testing::TestWithParam<CrashCase> {};

// For n = 1, 2, 3 and so on a child process repairs a fresh copy of the disk and dies after its
// n-th write, and the parent then looks at the image left behind. The loop ends with the first
// child that gets through the whole repair, so each point between two writes has been tried by
// then.
TEST_P(BootIniCrash, NeverLeavesATruncatedFile) {
    const CrashCase& c = GetParam();
    TempDir tmp;
    // The master is prepared once and not written again after the file is in place; the rounds
    // work on the second image.
    const std::string master = tmp.file("master.img"), img = tmp.file("d0.img");
    MakeLayoutDisk(master);
    std::string before = c.before, after = c.after;
    if (c.fillCluster) {
        // Byte 13 of a FAT boot sector holds the sectors per cluster.
        const uint32_t cb = 512u * fixtures::ReadImage(master, Layout::P2, 1)[13];
        // The fixed parts of the line take 8 bytes, 5 before the filler and 3 after it, so the
        // file ends exactly at the cluster's end. The line has no ARC path and is the same before
        // and after.
        const std::string filler = "C:\\=\"" + std::string(cb - before.size() - 8, 'x') + "\"\r\n";
        before += filler;
        after += filler;
        // With the old text filling its cluster to the last byte, the two bytes added by the
        // renumbering need a second cluster.
        ASSERT_EQ(before.size(), cb);
    }
    PutFile(master, Layout::P2, tmp.path(), "BOOT.INI", before);
    bool finished = false;
    // The limit keeps a repair that never completes from looping on. Reaching it leaves finished
    // false and fails the check at the end.
    for (uint64_t n = 1; n < 200 && !finished; n++) {
        SCOPED_TRACE("crash after write " + std::to_string(n));
        RunOk("cp --sparse=always " + Quote(master) + " " + Quote(img));
        // The child inherits the stdio buffers, and whatever is still in them could otherwise be
        // written twice.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // The child leaves by _exit alone. A failed ASSERT would return into the test and go
            // on running it in two processes, and a normal return would destroy the TempDir that
            // the parent still uses.
            if (drivefix::OpenEngine({img}) != RC_OK) _exit(2);
            PARTITION_INFO* p1 = nullptr;
            for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
                if (p->StartSect == Layout::P1) p1 = p;
            if (!p1) _exit(3);
            // Armed after the open and the search for the record, so the process can die nowhere
            // but in the repair.
            plat::CrashAfterWrites(n);
            _exit(FixBootIni(c.mode, p1) == RC_OK ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child ended by a signal did not crash as planned and fails the test here.
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        // Accepts a complete repair or the planned crash. Codes 2, 3 and 4 mean that the open, the
        // search or the repair itself failed.
        ASSERT_TRUE(code == 0 || code == plat::CRASH_EXIT_STATUS) << "status " << code;
        finished = code == 0;
        // Trimming is harmless here because both texts end in a line end, so the blanks that go
        // can be nothing but padding.
        const std::string text = RightTrimBlanks(GetFile(img, Layout::P2, "BOOT.INI"));
        // After a complete repair the file is compared untrimmed: it must have the exact length of
        // the new text, with no blanks left over.
        if (finished) EXPECT_EQ(GetFile(img, Layout::P2, "BOOT.INI"), after);
        else EXPECT_TRUE(text == before || text == after) << text;
        std::string out;
        const int fsck = Fsck(img, Layout::P2, Layout::P_SIZE, &out);
        // When both texts fit in one sector, fsck.fat must be content after a cut at any point.
        // For larger files a cut may leave errors, but none that names BOOT.INI; the complete
        // repair must again be clean.
        if (std::max(before.size(), after.size()) <= 512 || finished) EXPECT_EQ(fsck, 0) << out;
        else EXPECT_EQ(out.find("BOOT.INI"), std::string::npos) << out;
    }
    EXPECT_TRUE(finished);
}

// Shrinking and Growing stay within one sector and take the strict check. The two larger cases
// exceed 512 bytes, one through the length of BOOT_INI and the other through the filler line.
INSTANTIATE_TEST_SUITE_P(Files, BootIniCrash,
                         ::testing::Values(CrashCase{"Shrinking", BOOTINI_PARTITION_DELETED, SMALL, SMALL_SHRUNK},
                                           CrashCase{"ShrinkingLargerThanASector", BOOTINI_PARTITION_DELETED,
                                                     BOOT_INI, BOOT_INI_P1_DELETED},
                                           CrashCase{"Growing", BOOTINI_PARTITION_ADDED, GROWING, GROWN},
                                           CrashCase{"LargerThanASector", BOOTINI_PARTITION_ADDED, GROWING,
                                                     GROWN, true}),
                         [](const ::testing::TestParamInfo<CrashCase>& i) { return std::string(i.param.name); });

// The delete operation renumbers the file through its hook.
TEST_F(BootIniRepair, DeleteOperationRenumbers) {
    PutFile(d0, Layout::P3, tmp.path(), "BOOT.INI", BOOT_INI);
    Open();
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    // The test calls neither FixBootIni nor DeletePartition, so the changed menu shows that the
    // operation runs the repair by itself.
    EXPECT_EQ(enDelete(p1), RC_OK);
    drivefix::CloseEngine();
    EXPECT_EQ(GetFile(d0, Layout::P3, "BOOT.INI"), BOOT_INI_P1_DELETED);
    ExpectClean(Layout::P3, Layout::P_SIZE);
}

// A delete whose table write fails leaves every boot menu as it was, so none
// names a partition that is still there by another number.
TEST_F(BootIniRepair, DeleteThatFailsPutsTheFilesBack) {
    PutFile(d0, Layout::P3, tmp.path(), "BOOT.INI", BOOT_INI);
    Open();
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    // The locks of the partition and of the volume holding the file rewrite
    // the MBR as it was; the table edit is the third write.
    plat::AddFault(plat::FaultOp::Write, 0, 0, 1, ERROR_WRITE_FAULT, 1, 2);
    // The code of the failed table write must come through, and not the result of putting the
    // files back.
    EXPECT_EQ(enDelete(p1), RC_WRITE_FAULT);
    drivefix::CloseEngine();
    EXPECT_EQ(GetFile(d0, Layout::P3, "BOOT.INI"), BOOT_INI);
    ExpectClean(Layout::P3, Layout::P_SIZE);
    const std::string table = RunOk("sfdisk -d " + Quote(d0));
    // The partition at sector 63 is still listed, so the menu's old numbers are the right ones.
    EXPECT_NE(table.find("start=          63"), std::string::npos) << table;
}

// ------------------------------------------------------------- NAVSYS files

class Navsys : public ::testing::Test {
protected:
    TempDir tmp;
    std::string d0 = tmp.file("d0.img"), d1 = tmp.file("d1.img");

    void SetUp() override {
        MakeLayoutDisk(d0);
        fixtures::MakeSparseFile(d1, uint64_t(4) * CYL * 512);
        RunOk("printf 'n\\np\\n1\\n1\\n4\\nt\\n4\\nw\\n' | fdisk -c=dos -u=cylinders " + Quote(d1) + " >/dev/null");
        drivefix::FormatFat(d1, 63, 4 * CYL - 63, 16, "OTHER", 0x44444444);
        // P3 is left out, so the cleanup also meets a primary without an NCDTREE directory and
        // still has to succeed.
        for (auto [img, start] : {std::pair{d0, Layout::P1}, {d0, Layout::P2}, {d0, Layout::L5}, {d1, 63u}})
            MakeDir(img, start, "NCDTREE");
        // NAVSYS01.DAT and NAVSYS.DAT both have to go: the part after NAVSYS may be empty. The
        // next two files differ in extension and in name and have to stay.
        PutFile(d0, Layout::P1, tmp.path(), "NCDTREE/NAVSYS01.DAT", "one");
        PutFile(d0, Layout::P1, tmp.path(), "NCDTREE/NAVSYS.DAT", "plain");
        PutFile(d0, Layout::P1, tmp.path(), "NCDTREE/NAVSYS1.TXT", "text");
        PutFile(d0, Layout::P1, tmp.path(), "NCDTREE/TREEINFO.NCD", "tree");
        PutFile(d0, Layout::P2, tmp.path(), "NCDTREE/NAVSYS02.DAT", "two");
        PutFile(d0, Layout::L5, tmp.path(), "NCDTREE/NAVSYS05.DAT", "logical");
        PutFile(d1, 63, tmp.path(), "NCDTREE/NAVSYS11.DAT", "disk 1");
    }
    void TearDown() override { drivefix::CloseEngine(); }
};

// Every primary FAT partition of the first disk loses its NAVSYS*.DAT files
// and keeps the rest; logical partitions and other disks are left alone.
TEST_F(Navsys, StaleFilesOfTheFirstDisksPrimariesGo) {
    ASSERT_EQ(drivefix::OpenEngine({d0, d1}), RC_OK);
    EXPECT_EQ(DeleteNavsysFiles(), RC_OK);
    drivefix::CloseEngine();
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/NAVSYS01.DAT"), "<missing>");
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/NAVSYS.DAT"), "<missing>");
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/NAVSYS1.TXT"), "text");
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/TREEINFO.NCD"), "tree");
    EXPECT_EQ(GetFile(d0, Layout::P2, "NCDTREE/NAVSYS02.DAT"), "<missing>");
    EXPECT_EQ(GetFile(d0, Layout::L5, "NCDTREE/NAVSYS05.DAT"), "logical");
    EXPECT_EQ(GetFile(d1, 63, "NCDTREE/NAVSYS11.DAT"), "disk 1");
    std::string out;
    // Also checks that the deleted files' clusters were freed properly, as a lost chain would make
    // fsck.fat report an error.
    EXPECT_EQ(Fsck(d0, Layout::P1, Layout::P1_SIZE, &out), 0) << out;
    EXPECT_EQ(Fsck(d0, Layout::P2, Layout::P_SIZE, &out), 0) << out;
}

// An entry whose name characters 7 and 8 could not stand in a path builds
// no path: "NAVSYS\B.DAT" would name \NCDTREE\NAVSYS\B.DAT.
TEST_F(Navsys, NamesFromTheDiskAreCheckedBeforeTheyBuildAPath) {
    // Sets up the file that a careless path would reach: NCDTREE\NAVSYS\B.DAT exists, so a wrong
    // deletion would be visible.
    MakeDir(d0, Layout::P1, "NCDTREE/NAVSYS");
    PutFile(d0, Layout::P1, tmp.path(), "NCDTREE/NAVSYS/B.DAT", "inner");
    PutFile(d0, Layout::P1, tmp.path(), "NCDTREE/NAVSYSXB.DAT", "hostile");
    // Rename the entry on disk to "NAVSYS\B.DAT".
    std::vector<uint8_t> part = fixtures::ReadImage(d0, Layout::P1, 2048);
    // A directory entry stores the name as 8 + 3 characters without the dot. The search below
    // takes 11 bytes so that the terminator is left out.
    const char needle[] = "NAVSYSXBDAT";
    auto it = std::search(part.begin(), part.end(), needle, needle + 11);
    ASSERT_NE(it, part.end());
    const size_t at = size_t(it - part.begin());
    // Offset 6 is the seventh character, the X, which mtools would not have let us create as a
    // backslash.
    part[at + 6] = '\\';
    // Writes back the one sector that holds the name: at / 512 is its number in the partition and
    // at / 512 * 512 its first byte. Directory entries are 32 bytes long and aligned, so a name
    // does not cross a sector boundary.
    fixtures::WriteImage(d0, Layout::P1 + uint32_t(at / 512), std::vector<uint8_t>(part.begin() + long(at / 512 * 512),
                                                                                      part.begin() + long(at / 512 * 512 + 512)));
    ASSERT_EQ(drivefix::OpenEngine({d0, d1}), RC_OK);
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    EXPECT_EQ(DeleteNavsysFilesOnVolume(p1), RC_OK);
    drivefix::CloseEngine();
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/NAVSYS/B.DAT"), "inner");
    // The odd entry does not stop the cleanup; the ordinary files beside it are still deleted.
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/NAVSYS01.DAT"), "<missing>");
    // The renamed entry itself is passed over and still carries its backslash.
    EXPECT_EQ(fixtures::ReadImage(d0, Layout::P1 + uint32_t(at / 512), 1)[at % 512 + 6], '\\');
}

// The lock comes before the deletion. When the system holds the drive
// (here the program runs from it) the engine does not write the volume:
// the files are left to the system's own file deletion, which finds no
// mounted partition for the image and deletes nothing; a file of the
// drive path's literal name in the working directory stays.
TEST_F(Navsys, DriveTheSystemHoldsIsNotWritten) {
    ASSERT_EQ(drivefix::OpenEngine({d0, d1}, "C:\\CORVALOT.EXE"), RC_OK);
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    ASSERT_EQ(p1->Letter, 'C');
    const std::string before = fixtures::Sha256(d0, uint64_t(Layout::P1) * 512, uint64_t(Layout::P1_SIZE) * 512);
    // On Linux a backslash is an ordinary character in a file name, so this is one file directly
    // in the temporary directory.
    const std::string literal = tmp.file("C:\\NCDTREE\\NAVSYS01.DAT");
    RunOk("touch " + Quote(literal));
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // A deletion that handed the drive path to Linux unchanged would be relative to the working
    // directory and would hit the file just made.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    TraceCapture trace;
    // Files that could not be deleted do not fail the call; they are reported in the trace alone.
    EXPECT_EQ(DeleteNavsysFilesOnVolume(p1), RC_OK);
    // Goes back before the checks, so the process does not stay in a directory that is removed
    // with tmp.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(trace.Contains("DeleteNavsysFilesOnVolume: C:\\NCDTREE\\NAVSYS01.DAT not deleted, rc = 3\n"))
        << trace.Text();
    EXPECT_EQ(fixtures::Run("test -f " + Quote(literal)), 0);
    EXPECT_EQ(fixtures::Sha256(d0, uint64_t(Layout::P1) * 512, uint64_t(Layout::P1_SIZE) * 512), before);
    EXPECT_FALSE(p1->Flags & PI_LOCKED);
}

// A drive Linux has mounted cannot be locked: its files are deleted where
// the partition is mounted (a loop device stands for the disk, a directory
// of the test's own for the mounted volume), and the image is not written.
TEST_F(Navsys, DriveLinuxHasMountedLosesTheFilesAtItsMountPoint) {
    fixtures::LoopDevice device(d0);
    // Setting up a loop device depends on the machine's rights and kernel, so its absence skips
    // the test and does not fail it.
    if (device.dev.empty()) GTEST_SKIP() << "no loop device";
    const std::string loop = device.dev;
    const std::string mnt = tmp.file("mnt");
    // An ordinary directory with empty files; nothing is really mounted. The names differ from the
    // image's in part, but NAVSYS01.DAT and NAVSYS.DAT exist in both places.
    RunOk("mkdir -p " + Quote(mnt + "/NCDTREE") + " && cd " + Quote(mnt + "/NCDTREE") +
          " && touch NAVSYS01.DAT NAVSYS.DAT NAVSYS1.TXT");
    const std::string table = tmp.file("mounts");
    // A line in the form of /proc/mounts: device, mount point, type and options. "p1" after the
    // loop device's name is its first partition.
    RunOk("printf '" + loop + "p1 " + mnt + " vfat rw 0 0\\n' > " + Quote(table));
    ASSERT_EQ(drivefix::OpenEngine({loop}), RC_OK);
    plat::SetMountTable(table);
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    const std::string before = fixtures::Sha256(d0);
    EXPECT_EQ(DeleteNavsysFilesOnVolume(p1), RC_OK);
    EXPECT_FALSE(p1->Flags & PI_LOCKED);
    drivefix::CloseEngine();
    EXPECT_EQ(RunOk("ls " + Quote(mnt + "/NCDTREE")), "NAVSYS1.TXT\n");
    // The image holds NAVSYS files of its own in P1. The unchanged hash shows that the engine
    // removed the ones under the mount point and did not write the disk as well.
    EXPECT_EQ(fixtures::Sha256(d0), before);
}

// A drive the running operation holds locked is cleaned under that lock,
// which stays the operation's.
TEST_F(Navsys, DriveLockedByTheOperationIsCleanedUnderItsLock) {
    ASSERT_EQ(drivefix::OpenEngine({d0, d1}), RC_OK);
    PARTITION_INFO* p1 = drivefix::RecordAt(0, Layout::P1);
    ASSERT_TRUE(p1);
    int slot = -1;
    ASSERT_EQ(kvLogOpen(p1, &slot), RC_OK);
    // Stands in for a running operation that has its volume locked. The cleanup must use this
    // lock, as asking for one of its own would clash with it.
    ASSERT_EQ(kvLogLock(slot), RC_OK);
    EXPECT_EQ(DeleteNavsysFilesOnVolume(p1), RC_OK);
    // The flag must still be set after the cleanup, because the unlock further down belongs to the
    // caller.
    EXPECT_TRUE(p1->Flags & PI_LOCKED);
    EXPECT_EQ(kvLogUnlock(slot, 1), RC_OK);
    CloseSlot(slot);
    drivefix::CloseEngine();
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/NAVSYS01.DAT"), "<missing>");
    EXPECT_EQ(GetFile(d0, Layout::P1, "NCDTREE/NAVSYS1.TXT"), "text");
}

// ------------------------------------------------------------- file search

TEST(Wildcards, Results) {
    // A name without a dot matches "*.*", and case is ignored. The partial results say which side
    // ran out: SYSTEM against SYSTEM.ALT leaves name over, SYSTEM.ALT against SYSTEM leaves
    // pattern over, and SAM\X against SAM stops at the pattern's backslash, which a caller can
    // tell from a plain mismatch.
    struct {
        const char* pattern;
        const char* name;
        uint32_t result;
    } cases[] = {
        {"*.*", "NTOSKRNL.EXE", WILDCARD_MATCH},  {"*.*", "SAM", WILDCARD_MATCH},
        {"NTOSKRNL.EXE", "ntoskrnl.exe", WILDCARD_MATCH}, {"N?OS*.E?E", "NTOSKRNL.EXE", WILDCARD_MATCH},
        {"*KRNL*", "NTOSKRNL.EXE", WILDCARD_MATCH},  {"SYSTEM", "SYSTEM.ALT", WILDCARD_NAME_LONGER},
        {"SYSTEM.ALT", "SYSTEM", WILDCARD_NAME_ENDED}, {"SAM\\X", "SAM", WILDCARD_BACKSLASH},
        {"SAM", "SAX", WILDCARD_MISMATCH},           {"*.EXE", "NTOSKRNL.DLL", WILDCARD_MISMATCH},
        {"", "", WILDCARD_MATCH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.result) << c.pattern << " / " << c.name;
}

class NtRoot : public ::testing::Test {
protected:
    TempDir tmp;
    std::string d0 = tmp.file("d0.img");
    void SetUp() override { MakeLayoutDisk(d0); }
    void TearDown() override { drivefix::CloseEngine(); }
    // Builds what makes a directory count as a system here: the kernel in SYSTEM32 and the five
    // files in CONFIG. root uses "/" and has no leading one.
    void System(uint32_t start, const std::string& root) {
        // Makes the parents from the outside in. For "APPS/NT40" the loop creates APPS and the
        // line after it APPS/NT40; a root without a slash skips the loop.
        for (size_t slash = root.find('/'); slash != std::string::npos; slash = root.find('/', slash + 1))
            MakeDir(d0, start, root.substr(0, slash));
        MakeDir(d0, start, root);
        MakeDir(d0, start, root + "/SYSTEM32");
        MakeDir(d0, start, root + "/SYSTEM32/CONFIG");
        PutFile(d0, start, tmp.path(), root + "/SYSTEM32/NTOSKRNL.EXE", "kernel");
        for (const char* hive : {"SAM", "SOFTWARE", "SECURITY", "SYSTEM", "SYSTEM.ALT"})
            PutFile(d0, start, tmp.path(), root + "/SYSTEM32/CONFIG/" + hive, hive);
    }
    // Opens its own volume object for the search. The caller must check rc in a statement of its
    // own after this call, since it is set in here.
    std::string Find(uint32_t start, RC* rc) {
        PARTITION_INFO* pi = drivefix::RecordAt(0, start);
        FAT_VOLUME v(pi);
        *rc = v.Open();
        // Starts with a marker text, so a search that leaves the buffer alone cannot pass for one
        // that reports "" for nothing found.
        char dir[261] = "unset";
        if (*rc == RC_OK) *rc = FindNtSystemRoot(pi, &v, nullptr, dir, sizeof dir);
        return dir;
    }
};

TEST_F(NtRoot, FoundByNameOrBySearch) {
    System(Layout::P1, "WINNT");
    // This root has none of the usual names and sits one level down, so it has to be found by the
    // search.
    System(Layout::P2, "APPS/NT40");
    MakeDir(d0, Layout::P3, "WINNT");
    MakeDir(d0, Layout::P3, "WINNT/SYSTEM32");   // a directory without the system's files
    ASSERT_EQ(drivefix::OpenEngine({d0}), RC_OK);
    RC rc;
    EXPECT_EQ(Find(Layout::P1, &rc), "\\WINNT");
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(Find(Layout::P2, &rc), "\\APPS\\NT40");
    EXPECT_EQ(rc, RC_OK);
    // A volume without a system is a normal answer: the path is empty and the code is RC_OK.
    EXPECT_EQ(Find(Layout::P3, &rc), "");
    EXPECT_EQ(rc, RC_OK);
}

TEST_F(NtRoot, FileFindListsAndRefuses) {
    System(Layout::P1, "WINNT");
    ASSERT_EQ(drivefix::OpenEngine({d0}), RC_OK);
    PARTITION_INFO* pi = drivefix::RecordAt(0, Layout::P1);
    FAT_VOLUME v(pi);
    ASSERT_EQ(v.Open(), RC_OK);
    DIRLIST all;
    // From the root with subdirectories the search returns full paths and lists files alone; the
    // directories on the way do not appear.
    EXPECT_EQ(FileFind(pi, &v, nullptr, SEARCH_SUBDIRECTORIES, "\\", &all), RC_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < all.Count; i++) names.push_back(all.Items[i].Name);
    // The expected list is in sorted order, so the test does not depend on the order in which the
    // directories are read.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "\\WINNT\\SYSTEM32\\CONFIG\\SAM", "\\WINNT\\SYSTEM32\\CONFIG\\SECURITY",
                         "\\WINNT\\SYSTEM32\\CONFIG\\SOFTWARE", "\\WINNT\\SYSTEM32\\CONFIG\\SYSTEM",
                         "\\WINNT\\SYSTEM32\\CONFIG\\SYSTEM.ALT", "\\WINNT\\SYSTEM32\\NTOSKRNL.EXE"}));
    DIRLIST one;
    EXPECT_EQ(FileFind(pi, &v, nullptr, SEARCH_STANDARD, "\\WINNT\\SYSTEM32\\CONFIG\\S*", &one), RC_OK);
    // All five files in CONFIG begin with S, so the count proves that SYSTEM and SYSTEM.ALT are
    // both listed.
    EXPECT_EQ(one.Count, 5u);
    // A path has to begin with a backslash, though WINNT exists. A directory that is not there
    // gives the other code, as the next line shows. Both calls pass no list, so a caller may ask
    // for the code alone.
    EXPECT_EQ(FileFind(pi, &v, nullptr, SEARCH_STANDARD, "WINNT", nullptr), RC_PATH_NOT_FOUND);
    EXPECT_EQ(FileFind(pi, &v, nullptr, SEARCH_STANDARD, "\\NOWHERE\\*.*", nullptr), RC_FILE_NOT_FOUND);
}

}  // namespace
