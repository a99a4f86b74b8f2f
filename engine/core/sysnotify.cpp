// What the engine asks the system about logical drives (local, serial
// number), and what it tells it after a change: the new geometry of a
// partition, or that a restart is needed.
#include <cstring>
#include <new>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/core/sysnotify.h"
#include "engine/volumes/volumefactory.h"
#include "platform/os2.h"
#include "engine/core/bootrecord.h"

namespace {

// Asks the operating system about drives and tells it about changed partitions.
// NotifyPartitionChange drives the work after a change: it reads the boot sector through a
// temporary slot, lets NotifyPartitionSize hand the geometry to the system when the start is
// unchanged, and then updates the boot manager menu. It sets the restart flag first; the flag is
// cleared only when the system reports the new values back or the partition has no letter, so a
// failure before that leaves it at 1.
bool HasLetter(const PARTITION_INFO* pi) { return pi->Letter >= 'A' && pi->Letter <= 'Z'; }

// 'A' or 'a' is drive 1, 'C' is 3. Anything else gives 0, which DosQueryFSInfo takes as the
// current drive.
ULONG DriveNumber(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
    return letter >= 'A' && letter <= 'Z' ? ULONG(letter - 'A' + 1) : 0;
}

// Moves the partition's entry of the boot manager menu to its new start;
// nothing to do without a boot manager.
RC MoveBootManagerEntry(PARTITION_INFO* pi, uint32_t oldStart, uint32_t newStart) {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->LoadBMTable();
    if (rc == RC_OK) rc = bm->MoveEntry(pi, oldStart, newStart);
    delete bm;
    return rc;
}

// Serves both the get and the set request: bpb is the data packet, filled or read by the driver
// according to function.
APIRET DeviceParams(HFILE h, ULONG function, char letter, BIOSPARAMETERBLOCK* bpb) {
    UCHAR parm[2] = {1, UCHAR(letter)};  // 1: the media in the drive
    ULONG pl = sizeof parm, dl = sizeof *bpb;
    return DosDevIOCtl(h, IOCTL_DISK, function, parm, sizeof parm, &pl, bpb, sizeof *bpb, &dl);
}

void TraceField(const char* name, uint32_t system, uint32_t wanted) {
    kvTrace(" %s\t%d <<-- %d\n", name, int(system), int(wanted));
}

}  // namespace

int DriveIsLocal(char letter) {
    const char name[3] = {letter, ':', 0};
    // The answer carries names of varying length behind the fixed fields, so raw gives the buffer
    // room beyond the structure itself.
    union {
        FSQBUFFER2 b;
        uint8_t raw[64];
    } attach;
    ULONG cb = sizeof attach;
    if (DosQueryFSAttach(name, 0, FSAIL_QUERYNAME, &attach.b, &cb) != NO_ERROR) return 0;
    if (attach.b.iType != FSAT_LOCALDRV) return 0;
    FSINFO info{};
    // If this query fails the drive still counts as local; only a label that starts with STACVOL
    // rules it out here.
    if (DosQueryFSInfo(DriveNumber(letter), FSIL_VOLSER, &info, sizeof info) == NO_ERROR &&
        strncmp(info.vol.szVolLabel, "STACVOL", 7) == 0)
        return 0;  // a compressed volume
    return 1;
}

RC Letter2SerialNum(char letter, uint32_t* serial) {
    FSINFO info{};
    APIRET err = DosQueryFSInfo(DriveNumber(letter), FSIL_VOLSER, &info, sizeof info);
    if (err != NO_ERROR) {
        *serial = 0;
        // Only an invalid drive is an error. Any other failure yields serial 0 with RC_OK, so a
        // caller has to treat 0 as unknown.
        return err == ERROR_INVALID_DRIVE ? RC_UNKNOWN_UNIT : RC_OK;
    }
    *serial = info.ulVSN;
    return RC_OK;
}

int IsFsSupported(const PARTITION_INFO* pi) {
    if (g_LibFlags & LF_ALL_CHANGEABLE) return 1;
    return HasVolumeClass(pi->Kind) || pi->Kind == FS_NO_FS;
}

RC NotifyPartitionSize(PARTITION_INFO* pi, const uint8_t* boot, uint32_t* restart) {
    if (!HasLetter(pi)) return RC_OK;
    *restart = 1;
    // An unconfirmed letter returns with restart left at 1, without asking the system.
    if (!(pi->State & PS_LETTER_CONFIRMED)) return RC_OK;

    // No handle is opened here; the requests go through the one in the partition record, which
    // must be valid by now.
    HFILE h = pi->LockHandle;
    BIOSPARAMETERBLOCK want{};
    // Starts from the system's current values, so that fields not set below go back unchanged.
    APIRET err = DeviceParams(h, DSK_GETDEVICEPARAMS, char(pi->Letter), &want);
    if (err != NO_ERROR) {
        kvTrace("NotifyPartitionSize: OS/2 function 0x63 error %d", int(err));
        return RC_NOTIFY_FAILED;
    }
    want.bSectorsPerCluster = boot[BS_SECTS_PER_CLUSTER];
    want.usReservedSectors = Get16(boot + BS_RESERVED_SECTS);
    want.cFATs = boot[BS_NUM_FATS];
    want.cRootEntries = Get16(boot + BS_ROOT_ENTRIES);
    want.cSectors = Get16(boot + BS_TOTAL_SECTS16);
    want.usSectorsPerFAT = Get16(boot + BS_SECTS_PER_FAT16);
    want.cHiddenSectors = Get32(boot + BS_HIDDEN_SECTS);
    want.cLargeSectors = Get32(boot + BS_TOTAL_SECTS32);
    uint64_t perCyl = pi->SectsPerCyl;
    // Rounded up so that a partly used cylinder counts: 100000 sectors at 16065 per cylinder give
    // 7. Zero sectors per cylinder gives 0 instead of a division by zero.
    want.cCylinders = USHORT(perCyl ? (uint64_t(pi->NumSects) + perCyl - 1) / perCyl : 0);
    err = DeviceParams(h, DSK_SETDEVICEPARAMS, char(pi->Letter), &want);
    if (err != NO_ERROR) {
        kvTrace("NotifyPartitionSize: OS/2 function 0x43 error %d", int(err));
        return RC_NOTIFY_FAILED;
    }
    // A set request that returns no error does not prove that the values took effect, so they are
    // read back and compared.
    BIOSPARAMETERBLOCK got{};
    err = DeviceParams(h, DSK_GETDEVICEPARAMS, char(pi->Letter), &got);
    if (err != NO_ERROR) {
        kvTrace("NotifyPartitionSize: OS/2 function 0x63 error %d", int(err));
        return RC_NOTIFY_FAILED;
    }
    // A total below 65536 fits the 16-bit cSectors, a larger one needs cLargeSectors; only the
    // field that applies is compared.
    bool small = pi->NumSects < 65536;
    uint32_t gotSects = small ? got.cSectors : got.cLargeSectors;
    uint32_t wantSects = small ? want.cSectors : want.cLargeSectors;
    if (got.cCylinders == want.cCylinders && gotSects == wantSects && got.cHiddenSectors == want.cHiddenSectors &&
        got.bSectorsPerCluster == want.bSectorsPerCluster && got.usReservedSectors == want.usReservedSectors &&
        got.cFATs == want.cFATs && got.cRootEntries == want.cRootEntries &&
        got.usSectorsPerFAT == want.usSectorsPerFAT) {
        kvTrace("NotifyPartitionSize: Success\n");
        *restart = 0;
        return RC_OK;
    }
    // A mismatch is no error: the caller gets RC_OK and learns from restart, still 1, that the
    // system keeps other values.
    kvTrace("NotifyPartitionSize: *** OS doesn't recognize new geometry ***\n");
    TraceField("Cylinders:", got.cCylinders, want.cCylinders);
    TraceField("Sects:", gotSects, wantSects);
    TraceField("Hidden:", got.cHiddenSectors, want.cHiddenSectors);
    TraceField("SPC:", got.bSectorsPerCluster, want.bSectorsPerCluster);
    TraceField("Reserved:", got.usReservedSectors, want.usReservedSectors);
    TraceField("Fats:", got.cFATs, want.cFATs);
    TraceField("Root:", got.cRootEntries, want.cRootEntries);
    TraceField("Fat Sects:", got.usSectorsPerFAT, want.usSectorsPerFAT);
    return RC_OK;
}

RC NotifyPartitionChange(PARTITION_INFO* pi, uint32_t* restart, uint32_t oldStart, uint32_t newStart) {
    uint32_t local = 0;
    // A caller with no interest in the answer may pass null; the code below can then write through
    // restart without a test.
    if (!restart) restart = &local;
    *restart = 1;
    uint8_t* boot = nullptr;
    RC rc = RC_OK;
    // A new start of 0 or a partition without a file system leaves boot null, which skips the
    // geometry notice below as well.
    if (newStart != 0 && pi->Kind != FS_NO_FS) {
        void* p = nullptr;
        if (kvGetMemory(SECTOR_SIZE, &p)) return RC_NO_MEMORY;
        boot = static_cast<uint8_t*>(p);
        int slot = -1;
        rc = kvLogOpen(pi, &slot);
        if (rc == RC_OK) {
            rc = kvLogRead(slot, 0, boot, 1);
            // Closed whether or not the read worked, since the slots are a small fixed table
            // shared by the whole engine.
            CloseSlot(slot);
        }
    }
    // Without a file system there is no boot sector to take the geometry from.
    if (rc == RC_OK && boot && newStart == oldStart) rc = NotifyPartitionSize(pi, boot, restart);
    // Runs for moved and unmoved partitions alike, but not after an earlier error.
    if (rc == RC_OK) rc = MoveBootManagerEntry(pi, oldStart, newStart);
    // Without a letter no restart is asked for, even when the partition has moved.
    if (rc == RC_OK && !HasLetter(pi)) *restart = 0;
    if (boot) {
        void* p = boot;
        kvFreeMemoryT(&p);
    }
    return rc;
}
