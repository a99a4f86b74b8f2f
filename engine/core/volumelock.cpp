// Volume locks: the logical drive of a partition the system has mounted is
// locked before the partition is changed, and a write test proves that its
// boot sectors can be written. A changed drive stays locked until the restart.
#include <cstdio>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "engine/volumes/volumefactory.h"
#include "platform/os2.h"

namespace {

bool HasLetter(const PARTITION_INFO* pi) { return pi->Letter >= 'A' && pi->Letter <= 'Z'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The text that names the running program: argv[0], else the program path.
const char* ProgramText() {
    if ((g_Start.Mode & START_HAS_ARGV) && g_Start.Argv && g_Start.Argc != 0) return g_Start.Argv[0];
    if ((g_Start.Mode & START_HAS_PATH) && g_Start.ProgramPath) return g_Start.ProgramPath;
    return nullptr;
}

bool RunningFrom(const PARTITION_INFO* pi) {
    const char* text = ProgramText();
    return text && text[0] && text[1] == ':' && Upper(text[0]) == char(pi->Letter);
}

RC DriveIoctl(HFILE h, ULONG function, void* parm, ULONG parmLen) {
    UCHAR data = 0;
    ULONG pl = parmLen, dl = sizeof data;
    return DosDevIOCtl(h, IOCTL_DISK, function, parm, parmLen, &pl, &data, sizeof data, &dl);
}

// Opens and locks the partition's drive; the handle goes into the record.
RC LockDrive(PARTITION_INFO* pi) {
    char name[3] = {char(pi->Letter), ':', 0};
    HFILE h = 0;
    ULONG action = 0;
    APIRET err = DosOpen(name, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                         OPEN_FLAGS_DASD | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE |
                             OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE,
                         nullptr);
    if (err != NO_ERROR) {
        kvTrace("kvLogLock: DosOpen failed = %u\n", unsigned(err));
        return RC_CANNOT_LOCK;
    }
    pi->LockHandle = h;
    UCHAR parm = 0;
    err = DriveIoctl(h, DSK_LOCKDRIVE, &parm, sizeof parm);
    if (err != NO_ERROR) {
        kvTrace("kvLogLock: DosDevIOCtl failed = %u\n", unsigned(err));
        DosClose(h);
        pi->LockHandle = 0;
        return RC_CANNOT_LOCK;
    }
    char fsName[5];
    snprintf(fsName, sizeof fsName, "%s", KindLockName(pi->Kind));
    err = DriveIoctl(h, DSK_BEGINFORMAT, fsName, ULONG(strlen(fsName)));
    if (err != NO_ERROR) kvTrace("kvLogLock: DosDevIOCtl(LOG_BEGINFORMAT) failed = %u (Ignored error!)\n", unsigned(err));
    return RC_OK;
}

// Reads one sector and writes the same bytes back: 58 when the write fails.
RC RewriteDiskSector(DISK_INFO* disk, uint32_t sector, uint8_t* buf) {
    RC rc = ReadDiskSectors(disk, sector, buf, 1);
    if (rc) return rc;
    return WriteDiskSectors(disk, sector, buf, 1) ? RC_BOOT_SECTOR_WRITE : RC_OK;
}

// Proves that the MBR, the sector with the partition's entry and its boot
// sector can be written.
RC WriteTest(int slot, PARTITION_INFO* pi) {
    uint8_t* buf = AllocSectorBuffer();
    if (!buf) return RC_NO_SECTOR_BUFFER;
    RC rc = RewriteDiskSector(pi->Disk, 0, buf);
    // A record without an entry (NO_TABLE_SECTOR) has no table sector to test.
    if (rc == RC_OK && pi->TableSect != 0 && pi->TableSect != NO_TABLE_SECTOR)
        rc = RewriteDiskSector(pi->Disk, pi->TableSect, buf);
    if (rc == RC_OK) {
        rc = kvLogRead(slot, 0, buf, 1);
        if (rc == RC_OK && kvLogWrite(slot, 0, buf, 1)) rc = RC_BOOT_SECTOR_WRITE;
    }
    FreeSectorBuffer(&buf);
    return rc;
}

}  // namespace

RC kvLogLock(int slot) {
    PARTITION_INFO* pi = nullptr;
    if (kvLogGetPi(slot, &pi)) return RC_BAD_HANDLE;
    if (pi->Flags & PI_LOCKED) return RC_ALREADY_LOCKED;
    if (pi->State & PS_CHANGED) {
        // Its drive stayed locked from the earlier change.
        pi->Flags |= PI_LOCKED;
        return RC_OK;
    }
    if (HasLetter(pi)) {
        if (RunningFrom(pi)) return RC_RUNNING_FROM;
        if (!(pi->State & PS_LETTER_CONFIRMED)) return RC_LETTER_UNKNOWN;
        RC rc = LockDrive(pi);
        if (rc) return rc;
    }
    pi->Flags |= PI_LOCKED;
    RC rc = WriteTest(slot, pi);
    if (rc) {
        (void)kvLogUnlock(slot, 0);   // the write test's failure is the one reported
        return rc;
    }
    return RC_OK;
}

RC kvLogUnlock(int slot, uint32_t changed) {
    PARTITION_INFO* pi = nullptr;
    if (kvLogGetPi(slot, &pi)) return RC_BAD_HANDLE;
    if (!(pi->Flags & PI_LOCKED)) return RC_NOT_LOCKED;
    if ((changed & 1) && HasLetter(pi)) {
        pi->State |= PS_CHANGED;
        g_LibFlags |= LF_REBOOT_NEEDED;
    }
    if (!(pi->State & PS_CHANGED) && HasLetter(pi)) {
        HFILE h = pi->LockHandle;
        UCHAR parm = 0;
        if (pi->Kind != FS_NO_FS) {
            APIRET err = DriveIoctl(h, DSK_REDETERMINEMEDIA, &parm, sizeof parm);
            if (err != NO_ERROR) {
                kvTrace("kvLogUnlock: DosDevIOCtl(LOG_REDETERMINEMEDIA) failed = %u\n", unsigned(err));
                g_LibFlags |= LF_REBOOT_NEEDED;
            }
        }
        APIRET err = DriveIoctl(h, DSK_UNLOCKDRIVE, &parm, sizeof parm);
        DosClose(h);
        pi->LockHandle = 0;
        if (err != NO_ERROR) {
            kvTrace("kvLogUnlock: DosDevIOCtl(LOG_UNLOCKDRIVE) failed = %u\n", unsigned(err));
            return RC_CANNOT_UNLOCK;
        }
    }
    pi->Flags &= uint8_t(~PI_LOCKED);
    return RC_OK;
}
