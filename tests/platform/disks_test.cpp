// The layer's physical disks: the CORVALE_DISKS table, geometry, track and
// run transfers, exclusive use, bad names and the fault plan.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/fixtures.h"

using fixtures::TempDir;

namespace {

// Bytes in one cylinder of the default geometry, 255 heads by 63 sectors: 8,225,280.
constexpr uint64_t CYL = 255ull * 63 * 512;

// Opens a disk by its place in the table, counted from 0, while the names count from 1: index 0 is
// "1:". The name has room for one digit, so index 8 is the last. Without err a failed open shows
// only in the calls that use the handle.
USHORT OpenDisk(int index, APIRET* err = nullptr) {
    char name[3] = {char('1' + index), ':', 0};
    USHORT h = 0;
    APIRET rc = DosPhysicalDisk(INFO_GETIOCTLHANDLE, &h, sizeof h, name, sizeof name);
    if (err) *err = rc;
    return h;
}

// One track request. Callers count sectors from 1 as the disk does, but usFirstSector is an index
// into TrackTable, hence the - 1. Sector 59 with count 5 uses entries 58 to 62.
APIRET Track(USHORT h, ULONG fn, uint16_t cyl, uint16_t head, uint16_t sector, uint16_t count, void* data) {
    TRACKLAYOUT t{};
    t.bCommand = 1;
    t.usCylinder = cyl;
    t.usHead = head;
    t.usFirstSector = uint16_t(sector - 1);
    t.cSectors = count;
    // The table is filled beyond the 63 sectors of a track, so that a request running over the
    // track's end still names real entries and is refused for its geometry, not for an empty
    // entry.
    for (int i = 0; i < 120; i++) {
        t.TrackTable[i].usSectorNumber = uint16_t(i + 1);
        t.TrackTable[i].usSectorSize = 512;
    }
    ULONG pl = sizeof t, dl = count * 512u;
    return DosDevIOCtl(h, IOCTL_PHYSICALDISK, fn, &t, sizeof t, &pl, data, count * 512u, &dl);
}

// One run request, addressed by absolute sector. bytes is separate from count so that a test can
// offer a buffer too short for its run.
APIRET RunIo(USHORT h, ULONG fn, ULONG first, ULONG count, void* data, ULONG bytes) {
    RUNLAYOUT r{first, count};
    ULONG pl = sizeof r, dl = bytes;
    return DosDevIOCtl(h, IOCTL_PHYSICALDISK, fn, &r, sizeof r, &pl, data, bytes, &dl);
}

DEVICEPARAMETERBLOCK Geometry(USHORT h) {
    DEVICEPARAMETERBLOCK b{};
    UCHAR parm = 0;
    ULONG pl = 1, dl = sizeof b;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns the block.
    EXPECT_EQ(DosDevIOCtl(h, IOCTL_PHYSICALDISK, PDSK_GETPHYSDEVICEPARAMS, &parm, 1, &pl, &b, sizeof b, &dl), 0u);
    return b;
}

}  // namespace

TEST(PlatDisks, TableFollowsTheVariable) {
    TempDir tmp;
    std::string a = tmp.file("a.img"), b = tmp.file("b.img");
    fixtures::MakeSparseFile(a, 10 * CYL);
    // Three cylinders at 16 heads by 63 sectors and 100 bytes over, but less than one cylinder of
    // the default geometry. The last case names it without a geometry and still counts it: the
    // count goes by names, and a disk is judged when it is opened.
    fixtures::MakeSparseFile(b, 3 * 16 * 63 * 512 + 100);
    struct Case {
        std::string value;
        int count;
    } cases[] = {{"", 0}, {a, 1}, {a + ":" + b + "@16/63", 2}, {a + "::" + b, 2}};
    for (const auto& c : cases) {
        // The table is rebuilt by Reset, so the variable must be set before it.
        setenv("CORVALE_DISKS", c.value.c_str(), 1);
        plat::Reset();
        // 99 is no expected count, so a call that leaves n alone is caught, above all where 0 is
        // expected.
        USHORT n = 99;
        ASSERT_EQ(DosPhysicalDisk(INFO_COUNT_PARTITIONABLE_DISKS, &n, sizeof n, nullptr, 0), 0u);
        EXPECT_EQ(n, c.count) << c.value;
    }
    // A variable that is not set must give the same empty table as an empty one.
    unsetenv("CORVALE_DISKS");
    plat::Reset();
    USHORT n = 99;
    DosPhysicalDisk(INFO_COUNT_PARTITIONABLE_DISKS, &n, sizeof n, nullptr, 0);
    EXPECT_EQ(n, 0);
}

TEST(PlatDisks, GeometryDefaultAndPerDisk) {
    TempDir tmp;
    std::string a = tmp.file("a.img"), b = tmp.file("b.img");
    // The 12345 bytes after the tenth cylinder do not make another: cylinders are rounded down.
    fixtures::MakeSparseFile(a, 10 * CYL + 12345);
    fixtures::MakeSparseFile(b, 7 * 16 * 63 * 512);
    // The suffix gives heads and sectors per track for that disk alone. With the default geometry
    // the second image would not fill even one cylinder.
    fixtures::UseDisks({a, b + "@16/63"});
    DEVICEPARAMETERBLOCK g = Geometry(OpenDisk(0));
    EXPECT_EQ(g.cCylinders, 10);
    EXPECT_EQ(g.cHeads, 255);
    EXPECT_EQ(g.cSectorsPerTrack, 63);
    g = Geometry(OpenDisk(1));
    EXPECT_EQ(g.cCylinders, 7);
    EXPECT_EQ(g.cHeads, 16);
    EXPECT_EQ(g.cSectorsPerTrack, 63);
}

TEST(PlatDisks, CylindersStopAt65535) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 70000ull * 512);
    // With one head and one sector a cylinder is a single sector, so the file has 70000 of them.
    // The field has 16 bits: without the stop it would wrap to 4464.
    fixtures::UseDisks({a + "@1/1"});
    EXPECT_EQ(Geometry(OpenDisk(0)).cCylinders, 65535);
}

TEST(PlatDisks, TrackTransfersLandAtTheirSectors) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 4 * 16 * 63 * 512);
    fixtures::UseDisks({a + "@16/63"});
    USHORT h = OpenDisk(0);
    std::vector<uint8_t> data(5 * 512);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 1);
    // Cylinder 2, head 3, sectors 59..63: LBA (2*16+3)*63 + 58.
    ASSERT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 2, 3, 59, 5, data.data()), 0u);
    // Sector 35 * 63 + 58 = 2263 is read from the image file directly. Reading back through the
    // layer alone would not show an address wrong in the same way both times.
    EXPECT_EQ(fixtures::ReadImage(a, (2 * 16 + 3) * 63 + 58, 5), data);
    std::vector<uint8_t> back(5 * 512);
    ASSERT_EQ(Track(h, PDSK_READPHYSTRACK, 2, 3, 59, 5, back.data()), 0u);
    EXPECT_EQ(back, data);
}

TEST(PlatDisks, TransfersOutsideTheGeometryFail) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    // 4 * 1008 + 10 = 4042 sectors, so the partial cylinder holds sectors 4032 to 4041.
    fixtures::MakeSparseFile(a, 4 * 16 * 63 * 512 + 10 * 512);  // a partial fifth cylinder
    fixtures::UseDisks({a + "@16/63"});
    USHORT h = OpenDisk(0);
    std::vector<uint8_t> buf(64 * 512);
    struct Case {
        const char* what;
        uint16_t cyl, head, sector, count;
        APIRET expect;
    } cases[] = {
        {"last whole track", 3, 15, 1, 63, NO_ERROR},
        {"sector past the track", 0, 0, 60, 5, ERROR_SECTOR_NOT_FOUND},
        {"head past the geometry", 0, 16, 1, 1, ERROR_SECTOR_NOT_FOUND},
        {"inside the partial cylinder", 4, 0, 1, 10, NO_ERROR},
        {"past the end of the disk", 4, 0, 1, 11, ERROR_SECTOR_NOT_FOUND},
        {"far past the end", 100, 0, 1, 1, ERROR_SECTOR_NOT_FOUND},
    };
    // Head and sector are bound by the geometry, the far end by the image's size: ten sectors of
    // cylinder 4 can be read although only four cylinders are whole. The eleventh would be sector
    // 4042, one past the last. Sectors 60 to 64 fail because a track transfer does not go on to
    // the next track.
    for (const auto& c : cases)
        EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, c.cyl, c.head, c.sector, c.count, buf.data()), c.expect) << c.what;
    struct stat st;
    stat(a.c_str(), &st);
    EXPECT_EQ(uint64_t(st.st_size), 4 * 16 * 63 * 512 + 10 * 512ull) << "a failed write must not extend the image";
    // The same eleven sectors as a write: it must be refused as a whole, since writing past the
    // end of a file would make it longer.
    EXPECT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 4, 0, 1, 11, buf.data()), ERROR_SECTOR_NOT_FOUND);
    stat(a.c_str(), &st);
    EXPECT_EQ(uint64_t(st.st_size), 4 * 16 * 63 * 512 + 10 * 512ull);
}

TEST(PlatDisks, RunTransfersTakeAbsoluteSectors) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    const uint64_t sectors = 4 * 16 * 63 + 10;  // a partial fifth cylinder
    fixtures::MakeSparseFile(a, sectors * 512);
    fixtures::UseDisks({a + "@16/63"});
    USHORT h = OpenDisk(0);
    std::vector<uint8_t> data(3000 * 512);
    // i / 512 shifts the pattern by one from sector to sector, so data that lands a sector off
    // does not compare equal.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + i / 512);
    // Across tracks and cylinders in one request, up to the disk's last sector.
    const uint64_t before = plat::TransferCount();
    // Sectors 1042 to 4041, the last one the disk has.
    ASSERT_EQ(RunIo(h, PDSK_WRITEPHYSRUN, ULONG(sectors - 3000), 3000, data.data(), ULONG(data.size())), 0u);
    // The run is one transfer however many tracks it crosses.
    EXPECT_EQ(plat::TransferCount() - before, 1u);
    EXPECT_EQ(fixtures::ReadImage(a, sectors - 3000, 3000), data);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(RunIo(h, PDSK_READPHYSRUN, ULONG(sectors - 3000), 3000, back.data(), ULONG(back.size())), 0u);
    EXPECT_EQ(back, data);

    struct Case {
        const char* what;
        ULONG first, count, bytes;
        APIRET expect;
    } cases[] = {
        {"no sectors", 0, 0, 512, ERROR_INVALID_PARAMETER},
        {"a buffer shorter than the run", 0, 2, 1023, ERROR_INVALID_PARAMETER},
        {"one past the end", ULONG(sectors - 1), 2, 1024, ERROR_SECTOR_NOT_FOUND},
        {"far past the end", 0xFFFFFFFFu, 1, 512, ERROR_SECTOR_NOT_FOUND},
    };
    // Reads and writes are refused alike. For the last case, first + count is 0 in 32 bits, so a
    // bounds check done in that width would let it through.
    for (const auto& c : cases) {
        EXPECT_EQ(RunIo(h, PDSK_READPHYSRUN, c.first, c.count, back.data(), c.bytes), c.expect) << c.what;
        EXPECT_EQ(RunIo(h, PDSK_WRITEPHYSRUN, c.first, c.count, data.data(), c.bytes), c.expect) << c.what;
    }
    struct stat st;
    stat(a.c_str(), &st);
    EXPECT_EQ(uint64_t(st.st_size), sectors * 512) << "a failed write must not extend the image";

    // The fault plan judges a run by every sector it touches.
    plat::AddFault(plat::FaultOp::Write, 0, 2047, 1, ERROR_WRITE_FAULT);
    // Sectors 1000 to 2999 include the faulty 2047, so the whole run fails. The next run starts at
    // 2048, right behind it, and succeeds.
    EXPECT_EQ(RunIo(h, PDSK_WRITEPHYSRUN, 1000, 2000, data.data(), 2000 * 512), ERROR_WRITE_FAULT);
    EXPECT_EQ(RunIo(h, PDSK_WRITEPHYSRUN, 2048, 100, data.data(), 100 * 512), 0u);
    plat::ClearFaults();
}

// An image the process may not write: without write permission, or, for
// root (whom permissions do not stop), on a file system mounted read-only
// in a mount namespace of the test's own.
TEST(PlatDisks, ReadOnlyImageRefusesWrites) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    const std::string ro = tmp.file("ro");
    const bool root = geteuid() == 0;
    if (root) {
        mkdir(ro.c_str(), 0755);
        // The root mount is made private after unshare, so that the tmpfs mounted next does not
        // spread to the namespace the process came from.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "no mount namespace: " << strerror(errno);
        a = ro + "/a.img";
    }
    // The image is sparse, which lets its 16 MB fit the tmpfs of 4 MB.
    fixtures::MakeSparseFile(a, 2 * CYL);
    // The file system turns read-only only now, as the image had to be created on it first.
    if (root) ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    else chmod(a.c_str(), 0444);
    fixtures::UseDisks({a});
    USHORT h = OpenDisk(0);
    std::vector<uint8_t> buf(512);
    // The disk still opens and reads; only the write is refused, with an error of its own.
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 0, 1, 1, buf.data()), 0u);
    EXPECT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 0, 0, 1, 1, buf.data()), ERROR_WRITE_PROTECT);
    if (root) {
        // The layer is reset before the mount goes. MNT_DETACH takes the mount away even if
        // something still uses it.
        plat::Reset();
        umount2(ro.c_str(), MNT_DETACH);
    }
}

TEST(PlatDisks, BadNamesAreRefusedAndNothingIsWritten) {
    TempDir tmp;
    std::string empty = tmp.file("empty.img"), shortf = tmp.file("short.img"), dir = tmp.file("dir");
    fixtures::MakeSparseFile(empty, 0);
    // One sector short of a cylinder in the default geometry, so it has no whole cylinder and is
    // refused like the empty file.
    fixtures::MakeSparseFile(shortf, CYL - 512);
    mkdir(dir.c_str(), 0755);
    std::string before = fixtures::Sha256(shortf);
    for (const std::string& name : {tmp.file("missing.img"), dir, empty, shortf}) {
        fixtures::UseDisks({name});
        APIRET err = 0;
        OpenDisk(0, &err);
        EXPECT_EQ(err, ERROR_ACCESS_DENIED) << name;
    }
    // Refusing the disk must leave the file as it was.
    EXPECT_EQ(fixtures::Sha256(shortf), before);
    struct stat st;
    EXPECT_NE(stat(tmp.file("missing.img").c_str(), &st), 0) << "a missing disk must not be created";
}

TEST(PlatDisks, SecondProgramGetsALockViolation) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 2 * CYL);
    fixtures::UseDisks({a});
    // Starts at 1, so that the 0 asserted below can only come from the call.
    APIRET err = 1;
    OpenDisk(0, &err);
    ASSERT_EQ(err, 0u);
    // The parent keeps its disk open across the fork, so the child plays the second program.
    pid_t pid = fork();
    if (pid == 0) {
        plat::Reset();  // the child's own view: it must open the image again
        APIRET childErr = 0;
        OpenDisk(0, &childErr);
        // The result travels as the exit status, since a failed expectation in the child would not
        // reach the parent. _exit also skips destructors, so tmp is left to the parent.
        _exit(childErr == ERROR_LOCK_VIOLATION ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PlatDisks, FaultPlanFailsChosenSectors) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 2 * CYL);
    fixtures::UseDisks({a});
    USHORT h = OpenDisk(0);
    // Sectors 100 and 101 fail to read, and only for the first two tries.
    plat::AddFault(plat::FaultOp::Read, 0, 100, 2, ERROR_CRC, 2);
    plat::AddFault(plat::FaultOp::Write, 0, 5, 1, ERROR_WRITE_FAULT);
    std::vector<uint8_t> buf(63 * 512);
    // Sector 100 lies in track 1 (sectors 63..125).
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 1, 1, 63, buf.data()), ERROR_CRC);
    // Head 1 starts at sector 63, so its sector 38 is 63 + 37 = 100. This is the second try and
    // uses the fault up.
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 1, 38, 1, buf.data()), ERROR_CRC) << "sector 100 alone";
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 1, 1, 63, buf.data()), 0u) << "only the first two tries fail";
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 0, 1, 5, buf.data()), 0u) << "a neighbour reads";
    // Sectors 0 to 62 include 5, so the whole track write fails.
    EXPECT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 0, 0, 1, 63, buf.data()), ERROR_WRITE_FAULT);
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 0, 6, 1, buf.data()), 0u) << "reads of a write-fault sector work";

    plat::ClearFaults();
    // The last argument lets two matching writes pass before the fault begins, so the third one
    // fails.
    plat::AddFault(plat::FaultOp::Write, 0, 0, 1, ERROR_WRITE_FAULT, -1, 2);
    for (int i = 0; i < 2; i++) EXPECT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 0, 0, 1, 1, buf.data()), 0u) << "skipped " << i;
    EXPECT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 0, 0, 1, 1, buf.data()), ERROR_WRITE_FAULT) << "after the skipped ones";
}

TEST(PlatDisks, FaultPlanFromTheEnvironment) {
    std::string err;
    struct Case {
        const char* plan;
        bool ok;
    } cases[] = {{"r:0:100", true},      {"w:1:5:3:29:2;crash:10", true}, {"r:0", false},
                 {"x:0:1", false},       {"r:9:1", false},                {"crash:0", false},
                 {"r:0:1:0", false},     {"r:0:abc", false}};
    for (const auto& c : cases) {
        // Plans would otherwise add up from case to case.
        plat::ClearFaults();
        EXPECT_EQ(plat::ParseFaultPlan(c.plan, &err), c.ok) << c.plan;
    }
    plat::ClearFaults();

    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 2 * CYL);
    // The variable is set before the disks are set up and removed once the disk is open; the plan
    // taken from it stays in force for the reads below.
    setenv("CORVALE_FAULTS", "r:0:7", 1);
    fixtures::UseDisks({a});
    USHORT h = OpenDisk(0);
    unsetenv("CORVALE_FAULTS");
    std::vector<uint8_t> buf(512);
    // The plan names sector 7 of the disk, which is sector 8 of the first track as tracks count
    // from 1. It gives no error code, and ERROR_CRC is what comes.
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 0, 8, 1, buf.data()), ERROR_CRC);
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 0, 7, 1, buf.data()), 0u);
}

TEST(PlatDisks, CrashAfterTheNthWrite) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 2 * CYL);
    fixtures::UseDisks({a});
    // The crash ends the process that writes, so it happens in a child and the parent looks at
    // what is left on the image.
    pid_t pid = fork();
    if (pid == 0) {
        USHORT h = OpenDisk(0);
        plat::CrashAfterWrites(3);
        std::vector<uint8_t> buf(512);
        for (uint16_t s = 1; s <= 10; s++) {
            // Each sector is filled with its own number, which tells afterwards which writes
            // arrived.
            memset(buf.data(), s, buf.size());
            Track(h, PDSK_WRITEPHYSTRACK, 0, 0, s, 1, buf.data());
        }
        // Reached only if the crash did not come; the status check below then fails.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), plat::CRASH_EXIT_STATUS);
    // Read from the file after the child is gone: sectors 0 to 2 hold 1 to 3, and sector 3 still
    // has the zeros of the sparse file.
    auto data = fixtures::ReadImage(a, 0, 4);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[2 * 512], 3) << "the third write is on the medium";
    EXPECT_EQ(data[3 * 512], 0) << "the fourth never happened";
}

TEST(PlatDisks, FlushAndCloseAreAccepted) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 2 * CYL);
    fixtures::UseDisks({a});
    USHORT h = OpenDisk(0);
    // Only a disk written since its last flush is flushed again.
    std::vector<uint8_t> buf(512, 0x5A);
    // The counter runs on from earlier tests, so the expectations are relative to this value.
    const uint64_t start = plat::FlushCount();
    EXPECT_EQ(DosResetBuffer(h), 0u);
    EXPECT_EQ(plat::FlushCount(), start);
    EXPECT_EQ(Track(h, PDSK_READPHYSTRACK, 0, 0, 1, 1, buf.data()), 0u);
    EXPECT_EQ(DosResetBuffer(h), 0u);
    EXPECT_EQ(plat::FlushCount(), start) << "a read leaves nothing to flush";
    EXPECT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 0, 0, 1, 1, buf.data()), 0u);
    EXPECT_EQ(DosResetBuffer(h), 0u);
    // The second reset finds nothing new to flush, so the two together count once.
    EXPECT_EQ(DosResetBuffer(h), 0u);
    EXPECT_EQ(plat::FlushCount(), start + 1);
    // A run write must mark the disk as written just as a track write does.
    EXPECT_EQ(RunIo(h, PDSK_WRITEPHYSRUN, 10, 1, buf.data(), 512), 0u);
    EXPECT_EQ(DosResetBuffer(h), 0u);
    EXPECT_EQ(plat::FlushCount(), start + 2);
    // This write is left without a reset, so that the close has something to flush.
    EXPECT_EQ(Track(h, PDSK_WRITEPHYSTRACK, 0, 0, 1, 1, buf.data()), 0u);
    EXPECT_EQ(DosPhysicalDisk(INFO_FREEIOCTLHANDLE, nullptr, 0, &h, sizeof h), 0u);
    EXPECT_EQ(plat::FlushCount(), start + 3) << "the close flushes what was written";
    // The handle is gone after the close, so a reset through it is an error and not a flush
    // without work.
    EXPECT_EQ(DosResetBuffer(h), ERROR_INVALID_HANDLE);
}
