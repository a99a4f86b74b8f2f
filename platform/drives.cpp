// Logical drives: direct-access opens of "X:", category 8 (lock, unlock,
// redetermine media, begin format, device parameters), and the file-system
// information the system gives about a drive.
#include <cstring>

#include "platform/drives.h"
#include "platform/plat.h"

namespace plat {
namespace {

// Answers calls on a drive letter from the LogicalDrive that FindDrive returns. DriveOpen stores
// only the letter in a new handle, and DriveIoctl and DriveClose look the drive up again from it.
// A lock is the address of the owning OpenHandle in lockOwner, so a handle must keep its address
// while it holds one. Unlock, redetermine media and begin format need that lock first, which
// CheckOwner tests; reading or setting device parameters does not.
uint32_t g_failLock = 0;
uint32_t g_failRedetermine = 0;
bool g_refuseParams = false;

LogicalDrive* DriveOfHandle(const OpenHandle* h) {
    if (!h || h->drive < 'A' || h->drive > 'Z') return nullptr;
    return FindDrive(char(h->drive));
}

// The calls that need the drive locked by this handle.
APIRET CheckOwner(const LogicalDrive* d, const OpenHandle* h) {
    if (d->lockOwner == h) return NO_ERROR;
    return d->lockOwner ? ERROR_DRIVE_LOCKED : ERROR_NOT_LOCKED;
}

// The handle's own lock is tested before the mount check, so a repeated lock succeeds even if the
// partition was mounted meanwhile. Locks are not counted: one unlock ends them.
APIRET Lock(LogicalDrive* d, const OpenHandle* h) {
    if (g_failLock) return g_failLock;
    if (d->lockOwner == h) return NO_ERROR;
    if (d->lockOwner) return ERROR_DRIVE_LOCKED;
    if (PartitionMounted(d->disk, d->linuxNumber, d->start)) return ERROR_DRIVE_LOCKED;
    d->lockOwner = h;
    return NO_ERROR;
}

// Numbers count from 1 for A, so 3 gives 'A' + 3 - 1 = 'C'. The range test comes before the sum is
// narrowed to a char; 0 finds no drive.
LogicalDrive* DriveOfNumber(ULONG disk) {
    if (disk < 1 || disk > 26) return nullptr;
    return FindDrive(char('A' + disk - 1));
}

}  // namespace

void FailDriveLock(uint32_t os2Error) { g_failLock = os2Error; }
void FailRedetermineMedia(uint32_t os2Error) { g_failRedetermine = os2Error; }
void RefuseDeviceParams(bool refuse) { g_refuseParams = refuse; }

bool DriveLocked(char letter) {
    LogicalDrive* d = FindDrive(letter);
    return d && d->lockOwner;
}

// Forgetting the letters also drops the locks, since each LogicalDrive is replaced by a fresh one.
// A handle still open looks its letter up again, but has to lock anew.
void ResetDrives() {
    ForgetDriveLetters();
    g_failLock = 0;
    g_failRedetermine = 0;
    g_refuseParams = false;
    FailRebootDevice(0);
    SetMountTable("");
}

APIRET DriveOpen(const char* name, ULONG openMode, HFILE* ph) {
    LogicalDrive* d = FindDrive(name[0]);
    if (!d) return ERROR_INVALID_DRIVE;
    OpenHandle h;
    h.kind = HandleKind::Drive;
    h.drive = d->letter;
    HFILE handle = NewHandle(h);
    if (!handle) return ERROR_TOO_MANY_OPEN_FILES;
    *ph = handle;
    return NO_ERROR;
}

void DriveClose(OpenHandle* h) {
    LogicalDrive* d = DriveOfHandle(h);
    // Without this the pointer would outlive the handle and keep other handles locked out.
    if (d && d->lockOwner == h) d->lockOwner = nullptr;
}

APIRET DriveIoctl(OpenHandle* h, ULONG category, ULONG function, PVOID params, ULONG cbParm, ULONG* pcbParm,
                  PVOID data, ULONG cbData, ULONG* pcbData) {
    if (category != IOCTL_DISK) return ERROR_INVALID_CATEGORY;
    LogicalDrive* d = DriveOfHandle(h);
    if (!d) return ERROR_INVALID_HANDLE;
    switch (function) {
    case DSK_LOCKDRIVE:
        return Lock(d, h);
    case DSK_UNLOCKDRIVE: {
        APIRET rc = CheckOwner(d, h);
        if (rc == NO_ERROR) d->lockOwner = nullptr;
        return rc;
    }
    case DSK_REDETERMINEMEDIA: {
        APIRET rc = CheckOwner(d, h);
        if (rc) return rc;
        if (g_failRedetermine) return g_failRedetermine;
        // False leaves the parameter block alone, so values stored by a set device parameters call
        // outlast this new reading of serial number and label.
        ReadVolumeFacts(d, false);
        return NO_ERROR;
    }
    case DSK_BEGINFORMAT:
        if (!params || cbParm == 0) return ERROR_INVALID_PARAMETER;
        return CheckOwner(d, h);
    case DSK_GETDEVICEPARAMS:
    case DSK_SETDEVICEPARAMS:
        if (!params || cbParm < 2 || !data) return ERROR_INVALID_PARAMETER;
        if (cbData < sizeof(BIOSPARAMETERBLOCK)) return ERROR_BUFFER_OVERFLOW;
        if (pcbParm) *pcbParm = 2;
        if (pcbData) *pcbData = sizeof(BIOSPARAMETERBLOCK);
        // A refused set still returns success and both lengths; only reading the parameters back
        // shows that nothing was stored.
        if (function == DSK_GETDEVICEPARAMS)
            memcpy(data, &d->bpb, sizeof d->bpb);
        else if (!g_refuseParams)
            memcpy(&d->bpb, data, sizeof d->bpb);
        return NO_ERROR;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

}  // namespace plat

using namespace plat;

APIRET DosQueryFSInfo(ULONG disk, ULONG level, PVOID buf, ULONG cbBuf) {
    LogicalDrive* d = DriveOfNumber(disk);
    if (!d) return ERROR_INVALID_DRIVE;
    if (level != FSIL_VOLSER) return ERROR_INVALID_LEVEL;
    if (!buf) return ERROR_INVALID_PARAMETER;
    if (cbBuf < sizeof(FSINFO)) return ERROR_BUFFER_OVERFLOW;
    FSINFO info{};
    info.ulVSN = d->serial;
    info.vol.cch = UCHAR(strlen(d->label));
    memcpy(info.vol.szVolLabel, d->label, sizeof info.vol.szVolLabel);
    memcpy(buf, &info, sizeof info);
    return NO_ERROR;
}

APIRET DosSetFSInfo(ULONG disk, ULONG level, PVOID buf, ULONG cbBuf) {
    if (!DriveOfNumber(disk)) return ERROR_INVALID_DRIVE;
    if (level != FSIL_VOLSER) return ERROR_INVALID_LEVEL;
    return ERROR_ACCESS_DENIED;
}

APIRET DosQueryFSAttach(const char* device, ULONG ordinal, ULONG level, FSQBUFFER2* buf, ULONG* pcb) {
    if (!device || !pcb) return ERROR_INVALID_PARAMETER;
    if (level != FSAIL_QUERYNAME) return ERROR_INVALID_LEVEL;
    // Exactly "X:" passes. The tests run left to right and stop at the NUL, so "C" is never read
    // past its end.
    if (!device[0] || device[1] != ':' || device[2] != 0) return ERROR_INVALID_DRIVE;
    LogicalDrive* d = FindDrive(device[0]);
    if (!d) return ERROR_INVALID_DRIVE;
    const char name[3] = {d->letter, ':', 0};
    size_t fsLen = strlen(d->fsName);
    // Header, "X:" and NUL, the file-system name and NUL, the empty data's NUL.
    ULONG need = ULONG(offsetof(FSQBUFFER2, szName) + sizeof name + fsLen + 1 + 1);
    // For FAT the part from szName on takes 3 + 4 + 1 = 8 bytes. A null buffer is a way to ask for
    // the size.
    if (!buf || *pcb < need) {
        *pcb = need;
        return ERROR_BUFFER_OVERFLOW;
    }
    buf->iType = FSAT_LOCALDRV;
    buf->cbName = USHORT(sizeof name - 1);
    buf->cbFSDName = USHORT(fsLen);
    buf->cbFSAData = 0;
    UCHAR* p = buf->szName;
    memcpy(p, name, sizeof name);
    p += sizeof name;
    memcpy(p, d->fsName, fsLen + 1);
    p += fsLen + 1;
    *p = 0;
    *pcb = need;
    return NO_ERROR;
}
