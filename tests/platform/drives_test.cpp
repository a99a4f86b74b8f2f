// The layer's logical drives: letters as the system gives them at boot, the
// file-system information queries, category 8 on "X:" handles, the mount
// check, the test hooks and the reboot device.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"

using drivefix::CYL;
using fixtures::TempDir;

namespace {

// Two cylinders per partition; logical partitions one track after their record.
constexpr uint32_t P = 2 * CYL;

// Opens "X:" as a whole volume. The handle starts at 0, so a caller that wants a working drive can
// test for nonzero, and a caller that expects a refusal reads the code through err. DENYREADWRITE
// does not stop a second open of the same drive; LockBelongsToOneHandle needs two at once.
HFILE OpenDrive(char letter, APIRET* err = nullptr) {
    char name[3] = {letter, ':', 0};
    HFILE h = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(name, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_FLAGS_DASD | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE,
                        nullptr);
    if (err) *err = rc;
    return h;
}

// For the category 8 functions that need nothing but the drive: one zero byte goes in each
// direction. The lengths are variables because the call takes their addresses.
APIRET Cat8(HFILE h, ULONG function) {
    UCHAR parm = 0, data = 0;
    ULONG pl = 1, dl = 1;
    return DosDevIOCtl(h, IOCTL_DISK, function, &parm, 1, &pl, &data, 1, &dl);
}

APIRET Params(HFILE h, ULONG function, BIOSPARAMETERBLOCK* b) {
    // Both parameter bytes count: DeviceParametersFromBootSectorThenAsSet passes a length of 1 and
    // expects ERROR_INVALID_PARAMETER.
    UCHAR parm[2] = {1, 0};
    ULONG pl = 2, dl = sizeof *b;
    return DosDevIOCtl(h, IOCTL_DISK, function, parm, 2, &pl, b, sizeof *b, &dl);
}

// The letter must be upper case, since the drive number is computed from it: 'C' - 'A' + 1 = 3.
// The structure starts zeroed, so a refused query that writes nothing leaves an empty label and
// serial 0.
FSINFO Info(char letter, APIRET* err = nullptr) {
    FSINFO info{};
    APIRET rc = DosQueryFSInfo(ULONG(letter - 'A' + 1), FSIL_VOLSER, &info, sizeof info);
    if (err) *err = rc;
    return info;
}

// Gives the name of the file system on a drive, or an empty string when the query fails; the type
// is stored only on success.
std::string FsName(char letter, ULONG* type = nullptr) {
    // The answer carries its names behind the fixed fields, so the structure alone is too small.
    // The union lends it 64 bytes of storage, and cb announces all of them.
    union {
        FSQBUFFER2 b;
        uint8_t raw[64];
    } u{};
    ULONG cb = sizeof u;
    char name[3] = {letter, ':', 0};
    if (DosQueryFSAttach(name, 0, FSAIL_QUERYNAME, &u.b, &cb) != NO_ERROR) return "";
    if (type) *type = u.b.iType;
    // Two terminated strings follow each other from szName on, the drive's name first. Skipping
    // cbName characters and the zero reaches the file system's name: with "C:" and cbName 2 it
    // starts at offset 3.
    return reinterpret_cast<const char*>(u.b.szName) + u.b.cbName + 1;
}

// One volume to put on a disk that Build has partitioned. The disk is an index into the scripts,
// and start is counted in sectors from the beginning of the disk, so it must repeat a start given
// in that disk's script.
struct Volume {
    int disk;
    uint32_t start;
    int fat;        // 12, 16, 32, or 0 for an HPFS boot sector
    const char* label;
    uint32_t serial;
};

// Lays out the disks and formats the volumes.
std::vector<std::string> Build(const TempDir& tmp, const std::vector<std::string>& scripts,
                               const std::vector<Volume>& volumes) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < scripts.size(); i++) {
        // Disk i gets the name "d<i>.img"; RebootDeviceAsksNothingOfImages opens "d0.img" by that
        // name.
        paths.push_back(tmp.file("d" + std::to_string(i) + ".img"));
        drivefix::MakeDisk(paths.back(), 40, scripts[i]);
    }
    for (const Volume& v : volumes) {
        // A volume ends with its two-cylinder slot, so the size follows from the start: 63 and P +
        // 63 both give P - 63, while P gives the full P. This only holds for a start in the first
        // cylinder of a slot, and it must agree with the size in the script.
        uint32_t size = P - (v.start % CYL);
        if (v.fat) drivefix::FormatFat(paths[size_t(v.disk)], v.start, size, v.fat, v.label, v.serial);
        else drivefix::WriteHpfsBoot(paths[size_t(v.disk)], v.start, size, v.label, v.serial);
    }
    return paths;
}

// Start line of a partition: primaries from cylinder 0, logicals one track in.
std::string Line(uint32_t start, uint32_t size, const char* type, bool boot = false) {
    // One line of an sfdisk script. The type is text in hexadecimal as sfdisk reads it, such as
    // "7" or "83", and the newline lets callers join lines into a whole table.
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type +
           (boot ? ", bootable" : "") + "\n";
}

// One disk: a FAT16 primary C: (the kernel's first partition) and a FAT16
// logical D: (its fifth).
std::string PrimaryAndLogical(const TempDir& tmp) {
    // The extended partition starts at P and has its first record there, so the logical volume
    // begins one track later at P + 63. Only one script goes in, hence the single path taken from
    // the result.
    return Build(tmp, {Line(63, P - 63, "6") + Line(P, P, "5") + Line(P + 63, P - 63, "6")},
                 {{0, 63, 16, "PRI", 1}, {0, P + 63, 16, "LOG", 2}})[0];
}

}  // namespace

// Each case builds its own disks and then asks for all 26 letters, so a letter too many fails just
// as a missing one does. A letter that exists must agree in both directions: from its number to
// the volume's label and serial, and from the partition's disk and start back to the letter.
TEST(PlatDrives, LettersAsTheSystemGivesThemAtBoot) {
    struct Case {
        const char* name;
        std::vector<std::string> scripts;
        std::vector<Volume> volumes;
        // Letters not listed here must be refused; an empty map therefore means that no partition
        // gets a letter.
        std::map<char, std::pair<int, uint32_t>> letters;  // letter -> disk, start
    };
    // Room for three logical partitions in slots at 2 * P, 3 * P and 4 * P, each starting 63
    // sectors into its slot.
    const std::string ext = Line(2 * P, 3 * P, "5");
    // A disk gives a letter to one primary at most, and the first pass over the disks hands these
    // out before any logical one. In the two-disk case C: and D: are the primaries of disks 0 and
    // 1, and only then E: and F: their logical partitions. A skipped partition uses up no letter:
    // with Linux in the middle, the third logical one becomes D:.
    const std::vector<Case> cases = {
        {"active FAT16 wins over an earlier HPFS primary",
         {Line(63, P - 63, "7") + Line(P, P, "6", true)},
         {{0, 63, 0, "HPFSVOL", 0x11111111}, {0, P, 16, "FATVOL", 0x22222222}},
         {{'C', {0, P}}}},
        {"no active one: the first FAT or HPFS primary; FAT32 gets none",
         {Line(63, P - 63, "c") + Line(P, P, "7")},
         {{0, 63, 32, "BIG", 0x33333333}, {0, P, 0, "HPFSVOL", 0x44444444}},
         {{'C', {0, P}}}},
        {"primaries of every disk before the logical ones",
         {Line(63, P - 63, "6") + ext + Line(2 * P + 63, P - 63, "6"),
          Line(63, P - 63, "6") + ext + Line(2 * P + 63, P - 63, "7")},
         {{0, 63, 16, "D0P", 0x10}, {0, 2 * P + 63, 16, "D0L", 0x11}, {1, 63, 16, "D1P", 0x20},
          {1, 2 * P + 63, 0, "D1L", 0x21}},
         {{'C', {0, 63}}, {'D', {1, 63}}, {'E', {0, 2 * P + 63}}, {'F', {1, 2 * P + 63}}}},
        {"logical partitions in chain order; Linux gets none",
         {Line(63, P - 63, "83") + ext + Line(2 * P + 63, P - 63, "6") + Line(3 * P + 63, P - 63, "83") +
          Line(4 * P + 63, P - 63, "7")},
         {{0, 2 * P + 63, 16, "L1", 0x51}, {0, 4 * P + 63, 0, "L3", 0x53}},
         {{'C', {0, 2 * P + 63}}, {'D', {0, 4 * P + 63}}}},
        {"FAT16 of the large-drive type below cylinder 1024 counts as FAT16",
         {Line(63, P - 63, "e") + ext + Line(2 * P + 63, P - 63, "e")},
         {{0, 63, 16, "LBAPRI", 0x71}, {0, 2 * P + 63, 16, "LBALOG", 0x72}},
         {{'C', {0, 63}}, {'D', {0, 2 * P + 63}}}},
        {"hidden and FAT32 primaries get none",
         {Line(63, P - 63, "16", true) + Line(P, P, "b")},
         {{0, 63, 16, "HID", 0x61}, {0, P, 32, "F32", 0x62}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fixtures::UseDisks(Build(tmp, c.scripts, c.volumes));
        for (char l = 'A'; l <= 'Z'; l++) {
            APIRET err = 0;
            FSINFO info = Info(l, &err);
            auto want = c.letters.find(l);
            if (want == c.letters.end()) {
                EXPECT_EQ(err, ERROR_INVALID_DRIVE) << l;
                continue;
            }
            ASSERT_EQ(err, NO_ERROR) << l;
            EXPECT_EQ(plat::DriveLetterOf(want->second.first, want->second.second), l);
            for (const Volume& v : c.volumes) {
                // Picks the volume that was formatted at the expected place, so label and serial
                // show that the letter reads that partition's boot sector and not a neighbour's.
                if (v.disk != want->second.first || v.start != want->second.second) continue;
                // The unary plus hands EXPECT_EQ a temporary value instead of the field itself;
                // the macro takes references, which cannot bind to a field of a packed structure.
                EXPECT_EQ(+info.ulVSN, v.serial) << l;
                EXPECT_STREQ(info.vol.szVolLabel, v.label) << l;
                EXPECT_EQ(size_t(info.vol.cch), strlen(v.label)) << l;
                ULONG type = 0;
                EXPECT_EQ(FsName(l, &type), v.fat ? "FAT" : "HPFS") << l;
                EXPECT_EQ(type, ULONG(FSAT_LOCALDRV));
            }
        }
    }
}

// The letters are worked out once and kept: moving the active flag on disk changes nothing until
// Reset stands in for the restart.
TEST(PlatDrives, LettersStayAsAtBootUntilReset) {
    TempDir tmp;
    auto paths = Build(tmp, {Line(63, P - 63, "6", true) + Line(P, P, "6")},
                       {{0, 63, 16, "FIRST", 1}, {0, P, 16, "SECOND", 2}});
    fixtures::UseDisks(paths);
    EXPECT_EQ(plat::DriveLetterOf(0, 63), 'C');
    // Make the second one active on disk: the system sees it after a restart.
    fixtures::RunOk("sfdisk -q --no-reread --no-tell-kernel -A " + fixtures::Quote(paths[0]) + " 2");
    EXPECT_EQ(plat::DriveLetterOf(0, 63), 'C');
    EXPECT_STREQ(Info('C').vol.szVolLabel, "FIRST");
    // UseDisks is not called again, so Reset has to keep the list of disks while it drops the
    // letters. Afterwards the newly active partition at P takes C: from the one at 63.
    plat::Reset();
    EXPECT_EQ(plat::DriveLetterOf(0, P), 'C');
    EXPECT_STREQ(Info('C').vol.szVolLabel, "SECOND");
}

// A walk along the chain of extended records has to stop when a link leads back to a record
// already seen. The logical partition found before that keeps its letter, and it is not counted a
// second time as E:.
TEST(PlatDrives, ChainThatLoopsEnds) {
    TempDir tmp;
    auto paths = Build(tmp, {Line(63, P - 63, "6") + Line(P, 3 * P, "5") + Line(P + 63, P - 63, "6")},
                       {{0, 63, 16, "PRI", 1}, {0, P + 63, 16, "LOG", 2}});
    // The first extended record's link points back at itself.
    auto ebr = fixtures::ReadImage(paths[0], P, 1);
    // The partition table begins at byte 446 with 16 bytes per entry, and the second entry of an
    // extended record is the link to the next one. Its type is at byte 466, the relative start at
    // 470 and the size at 474. Link starts count from the beginning of the extended partition,
    // which is where this first record lies.
    ebr[446 + 16 + 4] = 0x05;
    memset(&ebr[446 + 16 + 8], 0, 4);  // relative start 0: the record itself
    // A nonzero size keeps the link from looking like an unused entry.
    ebr[446 + 16 + 12] = 1;
    fixtures::WriteImage(paths[0], P, ebr);
    // The disks are announced only after the record is changed, so the first reading of the table
    // already meets the loop.
    fixtures::UseDisks(paths);
    EXPECT_EQ(plat::DriveLetterOf(0, P + 63), 'D');
    APIRET err = 0;
    Info('E', &err);
    EXPECT_EQ(err, ERROR_INVALID_DRIVE);
}

// Each refusal has its own code: a drive without a volume, number 0, a buffer one byte short, and
// an unknown level on a drive that exists.
TEST(PlatDrives, QueriesOfDrivesNobodyHas) {
    TempDir tmp;
    fixtures::UseDisks(Build(tmp, {Line(63, P - 63, "6")}, {{0, 63, 16, "ONLY", 7}}));
    FSINFO info{};
    // The numbers stand for letters: 4 is D: and 1 is A:, neither of which exists here, while 3
    // below is the one drive present.
    EXPECT_EQ(DosQueryFSInfo(4, FSIL_VOLSER, &info, sizeof info), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosQueryFSInfo(0, FSIL_VOLSER, &info, sizeof info), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosQueryFSInfo(1, FSIL_VOLSER, &info, sizeof info), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosQueryFSInfo(3, FSIL_VOLSER, &info, sizeof info - 1), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQueryFSInfo(3, 1, &info, sizeof info), ERROR_INVALID_LEVEL);
    APIRET err = 0;
    OpenDrive('D', &err);
    EXPECT_EQ(err, ERROR_INVALID_DRIVE);
    EXPECT_EQ(FsName('D'), "");
    // Labels are never set through the system.
    VOLUMELABEL vl{5, "HELLO"};
    // The drive is checked before the refusal to write: an existing drive answers
    // ERROR_ACCESS_DENIED, a missing one ERROR_INVALID_DRIVE.
    EXPECT_EQ(DosSetFSInfo(3, FSIL_VOLSER, &vl, sizeof vl), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosSetFSInfo(4, FSIL_VOLSER, &vl, sizeof vl), ERROR_INVALID_DRIVE);
    EXPECT_STREQ(Info('C').vol.szVolLabel, "ONLY");
    // A buffer too small for the attached-file-system answer.
    FSQBUFFER2 small{};
    // cb goes in as the room available and comes back as the room needed, which is why it must
    // have grown past the bare structure.
    ULONG cb = sizeof small;
    EXPECT_EQ(DosQueryFSAttach("C:", 0, FSAIL_QUERYNAME, &small, &cb), ERROR_BUFFER_OVERFLOW);
    EXPECT_GT(cb, sizeof small);
}

// The lock is tied to the handle that took it, not to the drive or the process. With no lock held,
// unlock and redetermine answer ERROR_NOT_LOCKED; while one handle holds it, the other gets
// ERROR_DRIVE_LOCKED for everything tried here, unlocking included.
TEST(PlatDrives, LockBelongsToOneHandle) {
    TempDir tmp;
    fixtures::UseDisks(Build(tmp, {Line(63, P - 63, "6")}, {{0, 63, 16, "VOL", 7}}));
    // Both opens must succeed and reach the same drive, the lower-case letter included; otherwise
    // the two handles could not compete for one lock.
    HFILE a = OpenDrive('C'), b = OpenDrive('c');
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(Cat8(a, DSK_UNLOCKDRIVE), ERROR_NOT_LOCKED);
    EXPECT_EQ(Cat8(a, DSK_REDETERMINEMEDIA), ERROR_NOT_LOCKED);
    EXPECT_EQ(Cat8(a, DSK_LOCKDRIVE), NO_ERROR);
    EXPECT_TRUE(plat::DriveLocked('C'));
    EXPECT_EQ(Cat8(b, DSK_LOCKDRIVE), ERROR_DRIVE_LOCKED);
    EXPECT_EQ(Cat8(b, DSK_UNLOCKDRIVE), ERROR_DRIVE_LOCKED);
    EXPECT_EQ(Cat8(b, DSK_REDETERMINEMEDIA), ERROR_DRIVE_LOCKED);
    // The parameter of DSK_BEGINFORMAT is the file system's name, passed as three bytes without
    // the terminating zero.
    char fat[] = "FAT";
    ULONG pl = 3, dl = 1;
    UCHAR data = 0;
    EXPECT_EQ(DosDevIOCtl(a, IOCTL_DISK, DSK_BEGINFORMAT, fat, 3, &pl, &data, 1, &dl), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(b, IOCTL_DISK, DSK_BEGINFORMAT, fat, 3, &pl, &data, 1, &dl), ERROR_DRIVE_LOCKED);
    EXPECT_EQ(Cat8(a, DSK_UNLOCKDRIVE), NO_ERROR);
    EXPECT_FALSE(plat::DriveLocked('C'));
    // The lock is free again and goes to the handle that was refused before, so a refusal leaves
    // nothing behind.
    EXPECT_EQ(Cat8(b, DSK_LOCKDRIVE), NO_ERROR);
    // Closing the handle that holds the lock releases it.
    EXPECT_EQ(DosClose(b), NO_ERROR);
    EXPECT_FALSE(plat::DriveLocked('C'));
    EXPECT_EQ(Cat8(a, DSK_LOCKDRIVE), NO_ERROR);
    // The function code is a valid one, so only the category can be the reason for the refusal.
    // The next line turns this round: right category, unknown function.
    EXPECT_EQ(DosDevIOCtl(a, 9, DSK_LOCKDRIVE, nullptr, 0, nullptr, nullptr, 0, nullptr), ERROR_INVALID_CATEGORY);
    EXPECT_EQ(Cat8(a, 0x7F), ERROR_INVALID_FUNCTION);
    DosClose(a);
}

// Label and serial are kept from an earlier reading of the boot sector. Changing the sector on
// disk shows only after DSK_REDETERMINEMEDIA, which works only on a handle holding the lock.
TEST(PlatDrives, RedetermineMediaReadsSerialAndLabelAgain) {
    TempDir tmp;
    auto paths = Build(tmp, {Line(63, P - 63, "6")}, {{0, 63, 16, "OLD", 0x1234}});
    fixtures::UseDisks(paths);
    HFILE h = OpenDrive('C');
    ASSERT_EQ(Cat8(h, DSK_LOCKDRIVE), NO_ERROR);
    auto boot = fixtures::ReadImage(paths[0], 63, 1);
    // In a FAT16 boot sector the label takes 11 bytes from offset 43, padded with blanks that must
    // not appear in the answer. The serial starts at offset 39 with its low byte first, so 0x1234
    // is stored as 34 12 00 00, and replacing the first byte by 0x99 gives 0x1299.
    memcpy(&boot[43], "NEWLABEL   ", 11);
    boot[39] = 0x99;
    fixtures::WriteImage(paths[0], 63, boot);
    EXPECT_STREQ(Info('C').vol.szVolLabel, "OLD");
    EXPECT_EQ(Cat8(h, DSK_REDETERMINEMEDIA), NO_ERROR);
    FSINFO info = Info('C');
    EXPECT_STREQ(info.vol.szVolLabel, "NEWLABEL");
    EXPECT_EQ(+info.ulVSN, 0x1299u);
    DosClose(h);
}

// The parameters come from the boot sector until somebody sets them; from then on the system
// returns the block as it was set, byte for byte.
TEST(PlatDrives, DeviceParametersFromBootSectorThenAsSet) {
    TempDir tmp;
    fixtures::UseDisks(Build(tmp, {Line(63, P - 63, "6")}, {{0, 63, 16, "VOL", 7}}));
    HFILE h = OpenDrive('C');
    BIOSPARAMETERBLOCK b{};
    ASSERT_EQ(Params(h, DSK_GETDEVICEPARAMS, &b), NO_ERROR);
    EXPECT_EQ(+b.usBytesPerSector, 512);
    EXPECT_EQ(+b.cHiddenSectors, 63u);
    EXPECT_EQ(+b.cHeads, 255);
    EXPECT_EQ(+b.usSectorsPerTrack, 63);
    // A FAT boot sector keeps its sector count in a 16-bit field and uses the 32-bit one when that
    // field is 0, so the total must be taken from whichever is in use.
    uint32_t total = b.cSectors ? b.cSectors : b.cLargeSectors;
    // P is even, so P - 63 is odd, and rounding down to whole kilobytes of two sectors loses
    // exactly one: P - 64.
    EXPECT_GE(total, P - 64);  // mkfs.fat counts whole kilobytes
    EXPECT_LE(total, P - 63);
    // The volume is one track short of two cylinders, and the count is rounded up.
    EXPECT_EQ(+b.cCylinders, 2);
    EXPECT_NE(+b.usSectorsPerFAT, 0);

    BIOSPARAMETERBLOCK set = b;
    // The new values do not match the partition on disk, so getting them back proves that the boot
    // sector was not read again.
    set.cLargeSectors = 3 * CYL;
    set.cCylinders = 3;
    set.bSectorsPerCluster = 16;
    ASSERT_EQ(Params(h, DSK_SETDEVICEPARAMS, &set), NO_ERROR);
    BIOSPARAMETERBLOCK got{};
    ASSERT_EQ(Params(h, DSK_GETDEVICEPARAMS, &got), NO_ERROR);
    EXPECT_EQ(memcmp(&got, &set, sizeof got), 0);

    // The hook: the system keeps what it had.
    plat::RefuseDeviceParams(true);
    BIOSPARAMETERBLOCK other = set;
    other.cCylinders = 9;
    // With the hook on, the call still reports success. Only reading the block back shows that the
    // old value 3 stayed and 9 was dropped, so a caller has to compare.
    ASSERT_EQ(Params(h, DSK_SETDEVICEPARAMS, &other), NO_ERROR);
    ASSERT_EQ(Params(h, DSK_GETDEVICEPARAMS, &got), NO_ERROR);
    EXPECT_EQ(+got.cCylinders, 3);

    UCHAR parm[2] = {1, 0};
    // The data length of 10 is shorter than the parameter block and is refused. The call after it
    // offers the full block but only one parameter byte, which gives a different code.
    ULONG pl = 2, dl = 10;
    EXPECT_EQ(DosDevIOCtl(h, IOCTL_DISK, DSK_GETDEVICEPARAMS, parm, 2, &pl, &got, 10, &dl), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosDevIOCtl(h, IOCTL_DISK, DSK_GETDEVICEPARAMS, parm, 1, &pl, &got, sizeof got, &dl),
              ERROR_INVALID_PARAMETER);
    DosClose(h);
}

// The hooks make a call return a chosen code, and 0 switches them off. The lock is taken before
// the media hook is tried, because without it DSK_REDETERMINEMEDIA would already fail for another
// reason.
TEST(PlatDrives, HooksFailLockAndRedetermineMedia) {
    TempDir tmp;
    fixtures::UseDisks(Build(tmp, {Line(63, P - 63, "6")}, {{0, 63, 16, "VOL", 7}}));
    HFILE h = OpenDrive('C');
    plat::FailDriveLock(ERROR_DRIVE_LOCKED);
    EXPECT_EQ(Cat8(h, DSK_LOCKDRIVE), ERROR_DRIVE_LOCKED);
    // A lock refused by the hook must not be recorded as held.
    EXPECT_FALSE(plat::DriveLocked('C'));
    plat::FailDriveLock(0);
    ASSERT_EQ(Cat8(h, DSK_LOCKDRIVE), NO_ERROR);
    plat::FailRedetermineMedia(ERROR_NOT_READY);
    EXPECT_EQ(Cat8(h, DSK_REDETERMINEMEDIA), ERROR_NOT_READY);
    plat::FailRedetermineMedia(0);
    EXPECT_EQ(Cat8(h, DSK_REDETERMINEMEDIA), NO_ERROR);
    // Reset forgets the hooks with the letters.
    plat::FailDriveLock(ERROR_DRIVE_LOCKED);
    plat::Reset();
    // The drive is opened afresh after Reset. That the lock now succeeds shows both that the hook
    // is gone and that the lock held through the earlier handle no longer counts.
    h = OpenDrive('C');
    EXPECT_EQ(Cat8(h, DSK_LOCKDRIVE), NO_ERROR);
    DosClose(h);
}

TEST(PlatDrives, RebootDeviceAsksNothingOfImages) {
    TempDir tmp;
    fixtures::UseDisks(Build(tmp, {Line(63, P - 63, "6")}, {{0, 63, 16, "VOL", 7}}));
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("\\DEV\\DOS$", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READONLY, nullptr),
              NO_ERROR);
    // Sectors 0 to 63 take in the partition table and the boot sector of the volume at 63, so a
    // write to either would show in the comparison below.
    auto before = fixtures::ReadImage(tmp.file("d0.img"), 0, 64);
    EXPECT_EQ(DosDevIOCtl(h, IOCTL_DOSDEVICE, DOS_REBOOT, nullptr, 0, nullptr, nullptr, 0, nullptr), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(h, IOCTL_DOSDEVICE, 0x01, nullptr, 0, nullptr, nullptr, 0, nullptr), ERROR_INVALID_FUNCTION);
    // DOS_REBOOT is meaningful only in its own category: sent as a disk function, it is refused by
    // category, not by function.
    EXPECT_EQ(DosDevIOCtl(h, IOCTL_DISK, DOS_REBOOT, nullptr, 0, nullptr, nullptr, 0, nullptr), ERROR_INVALID_CATEGORY);
    EXPECT_EQ(fixtures::ReadImage(tmp.file("d0.img"), 0, 64), before);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// A block device whose partition Linux has mounted: the lock is refused.
// Needs a loop device (root); the mount table is a file of the test's own.
TEST(PlatDrives, LockRefusedWhileLinuxHasThePartitionMounted) {
    TempDir tmp;
    // The device is declared after tmp and therefore destroyed first, while the image below it
    // still exists.
    fixtures::LoopDevice device(PrimaryAndLogical(tmp));
    if (device.dev.empty()) GTEST_SKIP() << "no loop device";
    const std::string loop = device.dev;
    // Cuts the directory off the name: "/dev/loop0" gives "loop0", whose partitions are then
    // "loop0p1" and "loop0p5".
    std::string base = loop.substr(loop.rfind('/') + 1);

    std::string table = tmp.file("mounts");
    // Only the fifth partition, the logical D:, is listed as mounted. C: on the same disk must
    // stay lockable, so the check has to go by partition and not by disk.
    fixtures::RunOk("printf '/dev/" + base + "p5 /mnt/x vfat rw 0 0\\n' > " + fixtures::Quote(table));
    fixtures::UseDisks({loop});
    ASSERT_FALSE(plat::DiskIsImage(0));
    plat::SetMountTable(table);
    ASSERT_EQ(plat::DriveLetterOf(0, 63), 'C');
    ASSERT_EQ(plat::DriveLetterOf(0, P + 63), 'D');
    HFILE c = OpenDrive('C'), d = OpenDrive('D');
    EXPECT_EQ(Cat8(c, DSK_LOCKDRIVE), NO_ERROR);
    EXPECT_EQ(Cat8(d, DSK_LOCKDRIVE), ERROR_DRIVE_LOCKED);
    EXPECT_FALSE(plat::DriveLocked('D'));
    // Unmounted: the lock is given.
    fixtures::RunOk("printf '/dev/" + base + "p1x /mnt/x vfat rw 0 0\\n' > " + fixtures::Quote(table));
    EXPECT_EQ(Cat8(d, DSK_LOCKDRIVE), NO_ERROR);
    DosClose(c);
    DosClose(d);
    // The reboot request re-reads the device's table (refusals only warn).
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("\\DEV\\DOS$", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY,
                      nullptr),
              NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(h, IOCTL_DOSDEVICE, DOS_REBOOT, nullptr, 0, nullptr, nullptr, 0, nullptr), NO_ERROR);
    DosClose(h);
    plat::Reset();
}

// A file of a drive is deleted in the directory where Linux has the drive's
// partition mounted (a loop device stands for the disk, a directory of the
// test's own for the mounted volume), and only there.
TEST(PlatDrives, FileDeletionOnAMountedDriveStaysBelowItsMountPoint) {
    TempDir tmp;
    fixtures::LoopDevice device(PrimaryAndLogical(tmp));
    if (device.dev.empty()) GTEST_SKIP() << "no loop device";
    const std::string loop = device.dev;
    const std::string mnt = tmp.file("mnt"), outside = tmp.file("outside");
    // Every forbidden target really exists: ESCAPE.DAT lies beside the mount directory, two levels
    // above NCDTREE's files, and NAVSYS02.DAT lies in the outside directory. A refusal is
    // therefore due to the path and not to a missing file.
    fixtures::RunOk("mkdir -p " + mnt + "/NCDTREE/SUB " + outside + " && cd " + mnt +
                    " && touch NCDTREE/NAVSYS01.DAT NCDTREE/SUB/B.DAT " + outside + "/NAVSYS02.DAT " + tmp.path() +
                    "/ESCAPE.DAT && ln -s " + outside + " LINKED && ln -s " + outside +
                    "/NAVSYS02.DAT NCDTREE/NAVSYS02.DAT");
    const std::string table = tmp.file("mounts");
    // The primary is mounted (the kernel's first partition); the logical one is not.
    fixtures::RunOk("printf '" + loop + "p1 " + mnt + " vfat rw 0 0\\n' > " + fixtures::Quote(table));
    fixtures::UseDisks({loop});
    plat::SetMountTable(table);
    ASSERT_EQ(plat::DriveLetterOf(0, 63), 'C');
    ASSERT_EQ(plat::DriveLetterOf(0, P + 63), 'D');
    // The cases run in order on one tree: the first deletes NAVSYS01.DAT, so the same path then
    // gives ERROR_FILE_NOT_FOUND. Forward slashes separate names as well, and a path without a
    // separator after the colon is refused. D: has a letter but no mount point, which is a path
    // error, while Q: has no letter at all.
    struct Case {
        const char* path;
        APIRET rc;
    } cases[] = {
        {"C:\\NCDTREE\\NAVSYS01.DAT", NO_ERROR},
        {"C:\\NCDTREE\\NAVSYS01.DAT", ERROR_FILE_NOT_FOUND},
        {"c:\\NCDTREE\\SUB\\B.DAT", NO_ERROR},
        {"C:\\NCDTREE", ERROR_ACCESS_DENIED},                  // a directory stays
        {"C:\\NCDTREE\\..\\..\\ESCAPE.DAT", ERROR_PATH_NOT_FOUND},
        {"C:\\LINKED\\NAVSYS02.DAT", ERROR_PATH_NOT_FOUND},    // a link to a directory outside
        {"C:\\NCDTREE\\NAVSYS02.DAT", ERROR_PATH_NOT_FOUND},   // a link to a file outside
        {"C:\\NCDTREE/../../ESCAPE.DAT", ERROR_PATH_NOT_FOUND},
        {"C:NCDTREE\\NAVSYS01.DAT", ERROR_PATH_NOT_FOUND},
        {"D:\\NCDTREE\\NAVSYS01.DAT", ERROR_PATH_NOT_FOUND},   // not mounted
        {"Q:\\NCDTREE\\NAVSYS01.DAT", ERROR_INVALID_DRIVE},
    };
    for (const auto& c : cases) EXPECT_EQ(DosDelete(c.path), c.rc) << c.path;
    // Only the two ordinary files are gone. Both links are still there themselves, and SUB stays
    // although it is now empty; each newline becomes a blank, hence the one at the end.
    EXPECT_EQ(fixtures::RunOk("cd " + mnt + " && find . | sort | tr '\\n' ' '"),
              ". ./LINKED ./NCDTREE ./NCDTREE/NAVSYS02.DAT ./NCDTREE/SUB ");
    EXPECT_EQ(fixtures::Run("test -f " + outside + "/NAVSYS02.DAT -a -f " + tmp.path() + "/ESCAPE.DAT"), 0);
    plat::Reset();
}
