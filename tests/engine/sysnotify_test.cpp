// What the engine asks and tells the system about drives: local drives,
// serial numbers, supported kinds, labels, the new geometry, the restart.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "engine/core/sysnotify.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/tracecapture.h"

using drivefix::CYL;
using fixtures::TempDir;

namespace {

constexpr uint32_t P = 2 * CYL;
constexpr uint32_t FAT_START = 63;   // C: on disk 1, FAT16 "STACVOL"
constexpr uint32_t HPFS_START = 63;  // D: on disk 2, HPFS
constexpr uint32_t LOG = P + 63;     // E: on disk 2, FAT16
constexpr uint32_t BARE = 4 * P;     // disk 2, type 0x83, no letter

class NotifyTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string d1 = tmp.file("d1.img"), d2 = tmp.file("d2.img");
    PARTITION_INFO* stac = nullptr;
    PARTITION_INFO* hpfs = nullptr;
    PARTITION_INFO* fat = nullptr;
    PARTITION_INFO* bare = nullptr;

    void SetUp() override {
        drivefix::MakeDisk(d1, 40, "start=63, size=" + std::to_string(P - 63) + ", type=6, bootable\n");
        drivefix::FormatFat(d1, FAT_START, P - 63, 16, "STACVOL", 0x57AC);
        drivefix::MakeDisk(d2, 40,
                           "start=63, size=" + std::to_string(P - 63) + ", type=7\n" + "start=" + std::to_string(P) +
                               ", size=" + std::to_string(2 * P) + ", type=5\n" + "start=" + std::to_string(BARE) +
                               ", size=" + std::to_string(P) + ", type=83\n" + "start=" + std::to_string(LOG) +
                               ", size=" + std::to_string(P - 63) + ", type=6\n");
        drivefix::WriteHpfsBoot(d2, HPFS_START, P - 63, "HPFSVOL", 0x4F5);
        drivefix::FormatFat(d2, LOG, P - 63, 16, "FATVOL", 0xFA7);
        ASSERT_EQ(drivefix::OpenEngine({d1, d2}), 0u);
        stac = drivefix::RecordAt(0, FAT_START);
        hpfs = drivefix::RecordAt(1, HPFS_START);
        fat = drivefix::RecordAt(1, LOG);
        bare = drivefix::RecordAt(1, BARE);
        ASSERT_EQ(stac->Letter, 'C');
        // The system does not count a compressed volume's host as local.
        EXPECT_FALSE(stac->State & PS_LETTER_CONFIRMED);
        ASSERT_TRUE(fat->State & PS_LETTER_CONFIRMED);
        ASSERT_EQ(hpfs->Letter, 'D');
        ASSERT_EQ(fat->Letter, 'E');
        ASSERT_EQ(bare->Letter, '*');
    }

    int Slot(PARTITION_INFO* pi) {
        int s = -1;
        EXPECT_EQ(kvLogOpen(pi, &s), 0u);
        return s;
    }

    std::vector<uint8_t> Boot(PARTITION_INFO* pi) {
        return fixtures::ReadImage(pi->Disk->Number ? d2 : d1, pi->StartSect, 1);
    }

    // Every slot can be had again: the routine closed what it opened.
    void ExpectAllSlotsFree() {
        int s[MAX_SLOTS];
        for (int& x : s) EXPECT_EQ(kvLogOpen(stac, &x), 0u);
        for (int x : s) CloseSlot(x);
    }
};

}  // namespace

TEST_F(NotifyTest, LocalDrivesAndSerialNumbers) {
    EXPECT_EQ(DriveIsLocal('C'), 0);  // a compressed volume's host
    EXPECT_EQ(DriveIsLocal('D'), 1);
    EXPECT_EQ(DriveIsLocal('e'), 1);
    EXPECT_EQ(DriveIsLocal('F'), 0);
    EXPECT_EQ(DriveIsLocal('A'), 0);

    uint32_t serial = 1;
    EXPECT_EQ(Letter2SerialNum('D', &serial), 0u);
    EXPECT_EQ(serial, 0x4F5u);
    EXPECT_EQ(Letter2SerialNum('E', &serial), 0u);
    EXPECT_EQ(serial, 0xFA7u);
    EXPECT_EQ(Letter2SerialNum('C', &serial), 0u);
    EXPECT_EQ(serial, 0x57ACu);
    serial = 1;
    EXPECT_EQ(Letter2SerialNum('F', &serial), RC_UNKNOWN_UNIT);
    EXPECT_EQ(serial, 0u);
}

TEST_F(NotifyTest, SupportedKinds) {
    PARTITION_INFO pi{};
    const struct {
        uint8_t kind;
        int want;
    } cases[] = {{FS_FAT, 1},  {FS_NTFS, 1},     {FS_HPFS, 1}, {FS_NO_FS, 1}, {FS_OTHER, 0},
                 {FS_EXT2, 0}, {FS_EXTENDED, 0}, {FS_FREE, 0}, {0x83, 0}};
    for (auto c : cases) {
        pi.Kind = c.kind;
        EXPECT_EQ(IsFsSupported(&pi), c.want) << int(c.kind);
        g_LibFlags |= LF_ALL_CHANGEABLE;
        EXPECT_EQ(IsFsSupported(&pi), 1) << int(c.kind);
        g_LibFlags &= uint8_t(~LF_ALL_CHANGEABLE);
    }
}

TEST_F(NotifyTest, HpfsLabelGoesIntoTheBootSector) {
    auto before = Boot(hpfs);
    EXPECT_EQ(SetVolumeLabel(hpfs, "NEW LABEL"), 0u);
    auto after = Boot(hpfs);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&after[43]), 11), std::string("NEW LABEL\0\0", 11));
    EXPECT_STREQ(hpfs->Label, "NEW LABEL");
    // Nothing else of the sector changed.
    memcpy(&after[43], &before[43], 11);
    EXPECT_EQ(after, before);

    // Longer than 11 characters: cut before it is written.
    EXPECT_EQ(SetVolumeLabel(hpfs, "ABCDEFGHIJKLMNOP"), 0u);
    after = Boot(hpfs);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&after[43]), 11), "ABCDEFGHIJK");
    EXPECT_EQ(after[54], 'H');  // the file-system name after the field is intact
    EXPECT_STREQ(hpfs->Label, "ABCDEFGHIJK");

    // No label clears the field and the record's copy.
    EXPECT_EQ(SetVolumeLabel(hpfs, nullptr), 0u);
    after = Boot(hpfs);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&after[43]), 11), std::string(11, '\0'));
    EXPECT_STREQ(hpfs->Label, "");
    ExpectAllSlotsFree();
}

TEST_F(NotifyTest, HpfsLabelInTheInterfacesCharacterSet) {
    g_Start.CharSet = CS_LATIN1;
    const char latin[] = "\xC4RGER";  // "ÄRGER" in Latin-1
    EXPECT_EQ(SetVolumeLabel(hpfs, latin), 0u);
    auto after = Boot(hpfs);
    EXPECT_EQ(after[43], 0x8E);  // Ä in code page 850
    EXPECT_STREQ(hpfs->Label, latin);
}

TEST_F(NotifyTest, LabelsOfOtherKinds) {
    // FAT and NTFS labels go through their file-system engines: the FAT
    // engine writes the boot sector's field and keeps the record's label.
    EXPECT_EQ(SetVolumeLabel(fat, "X"), 0u);
    auto after = Boot(fat);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&after[43]), 11), "X          ");
    EXPECT_STREQ(fat->Label, "X");
    // The NTFS engine refuses an area without an NTFS boot sector.
    bare->Kind = FS_NTFS;
    EXPECT_EQ(SetVolumeLabel(bare, "X"), RC_NTFS_BOOT_SIGNATURE);
    bare->Kind = FS_LINUX;
    EXPECT_EQ(SetVolumeLabel(bare, "X"), RC_WRONG_KIND);
    PARTITION_INFO unlinked = *hpfs;
    unlinked.Flags = 0;
    EXPECT_EQ(SetVolumeLabel(&unlinked, "X"), RC_BAD_ARGUMENT);
    ExpectAllSlotsFree();
}

TEST_F(NotifyTest, NewGeometryTakenBySystem) {
    int s = Slot(fat);
    ASSERT_EQ(kvLogLock(s), 0u);
    auto boot = Boot(fat);
    Put32(&boot[32], 3 * CYL);  // a grown volume
    boot[13] = 8;
    fat->NumSects = 3 * CYL;
    TraceCapture trace;
    uint32_t restart = 7;
    EXPECT_EQ(NotifyPartitionSize(fat, boot.data(), &restart), 0u);
    EXPECT_EQ(restart, 0u);
    EXPECT_TRUE(trace.Contains("NotifyPartitionSize: Success\n"));

    // What the system keeps is what a later get answers.
    BIOSPARAMETERBLOCK got{};
    UCHAR parm[2] = {1, 'E'};
    ULONG pl = 2, dl = sizeof got;
    ASSERT_EQ(DosDevIOCtl(fat->LockHandle, IOCTL_DISK, DSK_GETDEVICEPARAMS, parm, 2, &pl, &got, sizeof got, &dl), 0u);
    EXPECT_EQ(+got.cLargeSectors, 3 * CYL);
    EXPECT_EQ(+got.cCylinders, 3);
    EXPECT_EQ(+got.bSectorsPerCluster, 8);
    EXPECT_EQ(+got.cHiddenSectors, Get32(&boot[28]));
    (void)kvLogUnlock(s, 0);   // tear-down
}

TEST_F(NotifyTest, NewGeometryRefusedAsksForRestart) {
    int s = Slot(fat);
    ASSERT_EQ(kvLogLock(s), 0u);
    plat::RefuseDeviceParams(true);
    auto boot = Boot(fat);
    // Above 65,535 sectors the large total is compared.
    Put16(&boot[19], 0);
    Put32(&boot[32], 5 * CYL);
    fat->NumSects = 5 * CYL;
    TraceCapture trace;
    uint32_t restart = 0;
    EXPECT_EQ(NotifyPartitionSize(fat, boot.data(), &restart), 0u);
    EXPECT_EQ(restart, 1u);
    auto same = [](const char* name, uint32_t v) {
        return std::string(" ") + name + "\t" + std::to_string(v) + " <<-- " + std::to_string(v) + "\n";
    };
    std::string want = "NotifyPartitionSize: *** OS doesn't recognize new geometry ***\n";
    want += " Cylinders:\t2 <<-- 5\n";
    want += " Sects:\t0 <<-- " + std::to_string(5 * CYL) + "\n";
    want += same("Hidden:", Get32(&boot[28])) + same("SPC:", boot[13]) + same("Reserved:", Get16(&boot[14]));
    want += same("Fats:", 2) + same("Root:", 512) + same("Fat Sects:", Get16(&boot[22]));
    EXPECT_NE(trace.Text().find(want), std::string::npos) << trace.Text();
    (void)kvLogUnlock(s, 1);   // tear-down
}

TEST_F(NotifyTest, NewGeometryWithoutLetterOrLock) {
    auto boot = Boot(fat);
    uint32_t restart = 5;
    EXPECT_EQ(NotifyPartitionSize(bare, boot.data(), &restart), 0u);
    EXPECT_EQ(restart, 5u);  // untouched without a letter
    fat->State &= uint8_t(~PS_LETTER_CONFIRMED);
    EXPECT_EQ(NotifyPartitionSize(fat, boot.data(), &restart), 0u);
    EXPECT_EQ(restart, 1u);
    fat->State |= PS_LETTER_CONFIRMED;
    // Not locked: no handle to ask through.
    TraceCapture trace;
    restart = 0;
    EXPECT_EQ(NotifyPartitionSize(fat, boot.data(), &restart), RC_NOTIFY_FAILED);
    EXPECT_EQ(restart, 1u);
    EXPECT_TRUE(trace.Contains("NotifyPartitionSize: OS/2 function 0x63 error 6"));
}

TEST_F(NotifyTest, PartitionChange) {
    uint32_t restart = 9;
    // Moved: the system must restart to see it.
    int s = Slot(fat);
    ASSERT_EQ(kvLogLock(s), 0u);
    EXPECT_EQ(NotifyPartitionChange(fat, &restart, LOG, LOG + CYL), 0u);
    EXPECT_EQ(restart, 1u);
    // Same start: the new geometry is told, and taken.
    TraceCapture trace;
    EXPECT_EQ(NotifyPartitionChange(fat, &restart, LOG, LOG), 0u);
    EXPECT_EQ(restart, 0u);
    EXPECT_TRUE(trace.Contains("NotifyPartitionSize: Success\n"));
    // Without a file system there is no boot sector to tell.
    fat->Kind = FS_NO_FS;
    trace.Clear();
    EXPECT_EQ(NotifyPartitionChange(fat, &restart, LOG, LOG), 0u);
    EXPECT_EQ(restart, 1u);
    EXPECT_FALSE(trace.Contains("NotifyPartitionSize"));
    fat->Kind = FS_FAT;
    EXPECT_EQ(NotifyPartitionChange(fat, nullptr, LOG, LOG), 0u);
    (void)kvLogUnlock(s, 0);   // tear-down
    CloseSlot(s);

    // No letter: nothing for the system to restart for.
    restart = 9;
    EXPECT_EQ(NotifyPartitionChange(bare, &restart, BARE, BARE), 0u);
    EXPECT_EQ(restart, 0u);
    // A read error of the boot sector is returned.
    plat::AddFault(plat::FaultOp::Read, 1, BARE, 1, 30);
    EXPECT_EQ(NotifyPartitionChange(bare, &restart, BARE, BARE), RC_READ_FAULT);
    // Deleted (new start 0): nothing is read.
    EXPECT_EQ(NotifyPartitionChange(bare, &restart, BARE, 0), 0u);
    ExpectAllSlotsFree();
}

TEST(Reboot, DeviceIsThere) {
    fixtures::UseDisks({});
    EXPECT_EQ(CheckRebootDevice(), 0);
}

// The process ends after the request; the user is told to restart by hand
// only when the request cannot be made.
TEST(RebootDeathTest, EndsTheProcessAndTellsTheUserOnlyWhenTheRequestFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fixtures::UseDisks({});
    EXPECT_EXIT(kvReboot("Restart the machine now.\n"), ::testing::ExitedWithCode(0), "^$");
    plat::FailRebootDevice(ERROR_ACCESS_DENIED);
    EXPECT_EXIT(kvReboot("Restart the machine now.\n"), ::testing::ExitedWithCode(0), "Restart the machine now\\.");
    plat::FailRebootDevice(0);
}
