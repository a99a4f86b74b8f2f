// Volume locks: the refusals, the write test, unlocking with and without a
// change, and the restart that a failed remount asks for.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/tracecapture.h"

using drivefix::CYL;
using fixtures::TempDir;

namespace {

// In units of P: C: runs from 63 to P, the container from P to 3P with D: from P + 63 to 2P, and
// the unlettered partition from 4P to 5P.
constexpr uint32_t P = 2 * CYL;
constexpr uint32_t PRI = 63;             // C:, FAT16
constexpr uint32_t EXT = P;              // extended container
constexpr uint32_t LOG = P + 63;         // D:, FAT16, entry in the record at EXT
constexpr uint32_t FREE_START = 4 * P;   // unlettered primary (type 0x83)

class LockTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string disk = tmp.file("d.img");
    PARTITION_INFO* c = nullptr;
    PARTITION_INFO* d = nullptr;
    PARTITION_INFO* other = nullptr;

    // Tests call this themselves, since the program path differs and some open the engine several
    // times; c, d and other are fetched anew for each opening. A failed ASSERT leaves only this
    // function, not the calling test.
    void Open(const char* program = "corvalot") {
        ASSERT_EQ(drivefix::OpenEngine({disk}, program), 0u);
        c = drivefix::RecordAt(0, PRI);
        d = drivefix::RecordAt(0, LOG);
        other = drivefix::RecordAt(0, FREE_START);
        ASSERT_EQ(c->Letter, 'C');
        ASSERT_EQ(d->Letter, 'D');
        ASSERT_TRUE(c->State & PS_LETTER_CONFIRMED);
        ASSERT_TRUE(d->State & PS_LETTER_CONFIRMED);
        ASSERT_EQ(other->Letter, '*');
    }

    void SetUp() override {
        drivefix::MakeDisk(disk, 40,
                           "start=63, size=" + std::to_string(P - 63) + ", type=6\n" +
                               "start=" + std::to_string(EXT) + ", size=" + std::to_string(2 * P) + ", type=5\n" +
                               "start=" + std::to_string(FREE_START) + ", size=" + std::to_string(P) + ", type=83\n" +
                               "start=" + std::to_string(LOG) + ", size=" + std::to_string(P - 63) + ", type=6\n");
        drivefix::FormatFat(disk, PRI, P - 63, 16, "CVOL", 0xC);
        drivefix::FormatFat(disk, LOG, P - 63, 16, "DVOL", 0xD);
    }

    int Slot(PARTITION_INFO* pi) {
        int s = -1;
        EXPECT_EQ(kvLogOpen(pi, &s), 0u);
        return s;
    }
};

// Another handle of this process asks for the drive's lock.
APIRET LockFromElsewhere(char letter) {
    char name[3] = {letter, ':', 0};
    HFILE h = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(name, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_FLAGS_DASD | OPEN_ACCESS_READWRITE, nullptr);
    // The result is that of the open if it fails, otherwise that of the lock request, so a caller
    // sees a refusal at either step.
    if (rc) return rc;
    UCHAR parm = 0, data = 0;
    ULONG pl = 1, dl = 1;
    rc = DosDevIOCtl(h, IOCTL_DISK, DSK_LOCKDRIVE, &parm, 1, &pl, &data, 1, &dl);
    DosClose(h);
    return rc;
}

}  // namespace

TEST_F(LockTest, LockAndUnlockALetteredPartition) {
    Open();
    int s = Slot(c);
    ASSERT_EQ(kvLogLock(s), 0u);
    EXPECT_TRUE(c->Flags & PI_LOCKED);
    EXPECT_TRUE(plat::DriveLocked('C'));
    EXPECT_FALSE(plat::DriveLocked('D'));
    EXPECT_EQ(LockFromElsewhere('C'), ERROR_DRIVE_LOCKED);
    EXPECT_EQ(kvLogLock(s), RC_ALREADY_LOCKED);
    EXPECT_EQ(kvLogUnlock(s, 0), 0u);
    EXPECT_FALSE(c->Flags & PI_LOCKED);
    EXPECT_FALSE(plat::DriveLocked('C'));
    // A second unlock is an error at this level, whereas VOLUME::Unlock answers RC_OK when nothing
    // is locked.
    EXPECT_EQ(kvLogUnlock(s, 0), RC_NOT_LOCKED);
    EXPECT_FALSE(g_LibFlags & LF_REBOOT_NEEDED);
    EXPECT_EQ(LockFromElsewhere('C'), NO_ERROR);
    CloseSlot(s);
    EXPECT_EQ(drivefix::CloseEngine(), 0u);
}

TEST_F(LockTest, RefusalsLeaveNothingLocked) {
    struct Case {
        const char* name;
        const char* program;
        bool unconfirm;
        uint32_t layerError;
        RC want;
    };
    const Case cases[] = {
        {"running from the partition", "c:\\corvale\\corvalot.exe", false, 0, RC_RUNNING_FROM},
        {"running from it (program path in upper case)", "C:\\CORVALOT.EXE", false, 0, RC_RUNNING_FROM},
        {"letter not confirmed", "corvalot", true, 0, RC_LETTER_UNKNOWN},
        {"the system refuses the lock", "corvalot", false, ERROR_DRIVE_LOCKED, RC_CANNOT_LOCK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Open(k.program);
        if (k.unconfirm) c->State &= uint8_t(~PS_LETTER_CONFIRMED);
        plat::FailDriveLock(k.layerError);
        uint64_t writes = plat::WriteCount();
        TraceCapture trace;
        int s = Slot(c);
        EXPECT_EQ(kvLogLock(s), k.want);
        EXPECT_FALSE(c->Flags & PI_LOCKED);
        EXPECT_FALSE(plat::DriveLocked('C'));
        // These refusals come before the write test, so not even an unchanged sector has been
        // rewritten.
        EXPECT_EQ(plat::WriteCount(), writes);
        if (k.layerError) {
            // 108 is the value of ERROR_DRIVE_LOCKED. The caller only sees RC_CANNOT_LOCK, so the
            // trace is where the system's own code can be found.
            EXPECT_TRUE(trace.Contains("kvLogLock: DosDevIOCtl failed = 108\n"));
        }
        CloseSlot(s);
        drivefix::CloseEngine();
    }
    // Another drive of the same program is fine.
    Open("c:\\corvalot.exe");
    int s = Slot(d);
    EXPECT_EQ(kvLogLock(s), 0u);
    EXPECT_EQ(kvLogUnlock(s, 0), 0u);
}

TEST_F(LockTest, WriteTestRewritesMbrTableSectorAndBootSector) {
    Open();
    // Covers both lettered partitions and the container. The write test puts back the bytes it has
    // read, so the comparison has to hold although writes are counted.
    auto before = fixtures::ReadImage(disk, 0, 4 * P);
    uint64_t writes = plat::WriteCount();
    int s = Slot(d);
    ASSERT_EQ(kvLogLock(s), 0u);
    // MBR, the extended record holding D:'s entry, D:'s boot sector.
    EXPECT_EQ(plat::WriteCount() - writes, 3u);
    EXPECT_EQ(fixtures::ReadImage(disk, 0, 4 * P), before);
    EXPECT_EQ(kvLogUnlock(s, 0), 0u);

    // A primary: no table sector besides the MBR.
    writes = plat::WriteCount();
    int t = Slot(c);
    ASSERT_EQ(kvLogLock(t), 0u);
    EXPECT_EQ(plat::WriteCount() - writes, 2u);
    EXPECT_EQ(kvLogUnlock(t, 0), 0u);
    EXPECT_EQ(fixtures::ReadImage(disk, 0, 4 * P), before);
}

TEST_F(LockTest, FailedWriteTestUnlocksAgain) {
    struct Case {
        plat::FaultOp op;
        uint64_t sector;
        RC want;
    };
    const Case cases[] = {
        {plat::FaultOp::Write, 0, RC_BOOT_SECTOR_WRITE},
        {plat::FaultOp::Write, EXT, RC_BOOT_SECTOR_WRITE},
        {plat::FaultOp::Write, LOG, RC_BOOT_SECTOR_WRITE},
        {plat::FaultOp::Read, EXT, RC_READ_FAULT},
        {plat::FaultOp::Read, LOG, RC_READ_FAULT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sector);
        Open();
        // Set after Open, because opening reads the record at EXT to find D: and a read fault
        // there would strike too early. 29 and 30 are the system's codes for write and read
        // faults; a write fault on any of the three sectors becomes RC_BOOT_SECTOR_WRITE.
        plat::AddFault(k.op, 0, k.sector, 1, k.op == plat::FaultOp::Write ? 29 : 30);
        int s = Slot(d);
        EXPECT_EQ(kvLogLock(s), k.want);
        // The drive lock is taken before the write test, so a failure has to release it, or D:
        // would stay locked with no flag to show it.
        EXPECT_FALSE(d->Flags & PI_LOCKED);
        EXPECT_FALSE(plat::DriveLocked('D'));
        EXPECT_FALSE(g_LibFlags & LF_REBOOT_NEEDED);
        CloseSlot(s);
        EXPECT_EQ(drivefix::CloseEngine(), 0u);
    }
}

TEST_F(LockTest, PartitionWithoutLetterOnlyRunsTheWriteTest) {
    Open();
    uint64_t writes = plat::WriteCount();
    int s = Slot(other);
    ASSERT_EQ(kvLogLock(s), 0u);
    EXPECT_TRUE(other->Flags & PI_LOCKED);
    // Without a letter there is no drive to open, so LockHandle stays 0; PI_LOCKED rests on the
    // write test alone, here the MBR and the boot sector.
    EXPECT_EQ(other->LockHandle, 0u);
    EXPECT_EQ(plat::WriteCount() - writes, 2u);
    EXPECT_EQ(kvLogUnlock(s, 1), 0u);
    // A change there needs no restart: the system never mounted it.
    EXPECT_FALSE(other->State & PS_CHANGED);
    EXPECT_FALSE(g_LibFlags & LF_REBOOT_NEEDED);
    CloseSlot(s);
    EXPECT_EQ(drivefix::CloseEngine(), 0u);
}

TEST_F(LockTest, ChangedDriveStaysLockedAndLibraryCloseAsksForRestart) {
    Open();
    int s = Slot(c);
    ASSERT_EQ(kvLogLock(s), 0u);
    // The 1 reports a change. PI_LOCKED goes, but the drive lock is kept, so others cannot lock
    // the drive while the system's view of it is out of date.
    EXPECT_EQ(kvLogUnlock(s, 1), 0u);
    EXPECT_FALSE(c->Flags & PI_LOCKED);
    EXPECT_TRUE(c->State & PS_CHANGED);
    EXPECT_TRUE(g_LibFlags & LF_REBOOT_NEEDED);
    EXPECT_TRUE(plat::DriveLocked('C'));
    // Locking it again only sets the flag: the drive is still ours.
    uint64_t writes = plat::WriteCount();
    ASSERT_EQ(kvLogLock(s), 0u);
    EXPECT_EQ(plat::WriteCount(), writes);
    // Unlocking without a further change does not undo the earlier one: the drive stays locked,
    // even after the library has closed.
    EXPECT_EQ(kvLogUnlock(s, 0), 0u);
    EXPECT_TRUE(plat::DriveLocked('C'));
    CloseSlot(s);

    EXPECT_EQ(drivefix::CloseEngine(), RC_REBOOT);
    EXPECT_TRUE(plat::DriveLocked('C'));
    EXPECT_EQ(LockFromElsewhere('C'), ERROR_DRIVE_LOCKED);
}

TEST_F(LockTest, FailedRemountAsksForRestart) {
    Open();
    plat::FailRedetermineMedia(ERROR_NOT_READY);
    TraceCapture trace;
    int s = Slot(c);
    ASSERT_EQ(kvLogLock(s), 0u);
    // The unlock itself succeeds and the drive is released; the restart flag records the failed
    // remount (21 is ERROR_NOT_READY). PS_CHANGED stays clear, as the caller reported no change.
    EXPECT_EQ(kvLogUnlock(s, 0), 0u);
    EXPECT_TRUE(trace.Contains("kvLogUnlock: DosDevIOCtl(LOG_REDETERMINEMEDIA) failed = 21\n"));
    EXPECT_TRUE(g_LibFlags & LF_REBOOT_NEEDED);
    EXPECT_FALSE(c->State & PS_CHANGED);
    EXPECT_FALSE(plat::DriveLocked('C'));
    CloseSlot(s);
    EXPECT_EQ(drivefix::CloseEngine(), RC_REBOOT);
}

TEST_F(LockTest, NoRemountWithoutFileSystem) {
    Open();
    c->Kind = FS_NO_FS;
    // The same fault as in the test before, but without a file system no remount is tried, so it
    // has no effect.
    plat::FailRedetermineMedia(ERROR_NOT_READY);
    int s = Slot(c);
    ASSERT_EQ(kvLogLock(s), 0u);
    EXPECT_EQ(kvLogUnlock(s, 0), 0u);
    EXPECT_FALSE(g_LibFlags & LF_REBOOT_NEEDED);
    EXPECT_FALSE(plat::DriveLocked('C'));
}

TEST_F(LockTest, RemountSeesTheNewLabel) {
    Open();
    int s = Slot(c);
    ASSERT_EQ(kvLogLock(s), 0u);
    auto boot = fixtures::ReadImage(disk, PRI, 1);
    // Offset 43 is the label field of a FAT16 boot sector, 11 bytes padded with blanks; the 10
    // letters need one. Sector 0 in the write below counts from the start of the partition.
    memcpy(&boot[43], "RELABELLED ", 11);
    ASSERT_EQ(kvLogWrite(s, 0, boot.data(), 1), 0u);
    FSINFO info{};
    // Drive 3 is C:, counting from A: as 1. Until the unlock the system answers with the label it
    // knew before the write.
    ASSERT_EQ(DosQueryFSInfo(3, FSIL_VOLSER, &info, sizeof info), NO_ERROR);
    EXPECT_STREQ(info.vol.szVolLabel, "CVOL");
    EXPECT_EQ(kvLogUnlock(s, 0), 0u);
    ASSERT_EQ(DosQueryFSInfo(3, FSIL_VOLSER, &info, sizeof info), NO_ERROR);
    EXPECT_STREQ(info.vol.szVolLabel, "RELABELLED");
}

// A partition Linux has mounted cannot be locked (a loop device stands for
// the disk; the mount table is a file of the test's own).
TEST_F(LockTest, PartitionMountedByLinuxCannotBeLocked) {
    fixtures::LoopDevice device(disk);
    if (device.dev.empty()) GTEST_SKIP() << "no loop device";
    const std::string loop = device.dev;
    std::string table = tmp.file("mounts");
    // The logical partition is the kernel's fifth.
    fixtures::RunOk("printf '" + loop + "p5 /mnt/d vfat rw 0 0\\n' > " + fixtures::Quote(table));

    // The engine gets the loop device instead of the image, so Open with its fixed path does not
    // fit and the records are looked up here.
    ASSERT_EQ(drivefix::OpenEngine({loop}), 0u);
    plat::SetMountTable(table);
    d = drivefix::RecordAt(0, LOG);
    c = drivefix::RecordAt(0, PRI);
    ASSERT_EQ(d->Letter, 'D');
    TraceCapture trace;
    uint64_t writes = plat::WriteCount();
    int s = Slot(d);
    EXPECT_EQ(kvLogLock(s), RC_CANNOT_LOCK);
    EXPECT_TRUE(trace.Contains("kvLogLock: DosDevIOCtl failed = 108\n"));
    EXPECT_FALSE(d->Flags & PI_LOCKED);
    EXPECT_FALSE(plat::DriveLocked('D'));
    EXPECT_EQ(plat::WriteCount(), writes);
    int t = Slot(c);
    // Mounts are judged per partition: C: is on the same disk and can still be locked.
    EXPECT_EQ(kvLogLock(t), 0u);
    EXPECT_EQ(kvLogUnlock(t, 0), 0u);
    CloseSlot(s);
    CloseSlot(t);
    EXPECT_EQ(drivefix::CloseEngine(), 0u);
}
