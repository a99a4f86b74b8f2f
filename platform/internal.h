// Shared between the layer's own files; the engine never includes it.
#pragma once
#include <cstdint>
#include "platform/os2.h"

namespace plat {

enum class HandleKind { None, Pipe, Drive, DosDevice };

struct OpenHandle {
    HandleKind kind = HandleKind::None;
    int fd = -1;        // pipe descriptor
    int drive = -1;     // logical drive index for Drive handles
};

// Handles that DosOpen gives out (physical-disk handles are separate).
HFILE NewHandle(const OpenHandle& h);
OpenHandle* FindHandle(HFILE h);
void ReleaseHandle(HFILE h);
void ResetHandles();

// Physical disks.
bool IsPhysHandle(HFILE h);
APIRET PhysIoctl(HFILE h, ULONG function, PVOID params, ULONG cbParm, ULONG* pcbParm, PVOID data,
                 ULONG cbData, ULONG* pcbData);
APIRET PhysFlush(HFILE h);
void ResetDisks();
// Sectors below cylinder 1024 of disk `index` in its own geometry; 0 when
// there is no such disk.
uint64_t DiskLimitSectors(int index);

// The trace pipe.
APIRET PipeOpen(HFILE* ph);
APIRET PipeWrite(OpenHandle* h, const void* buf, ULONG cb, ULONG* actual);
APIRET PipeWait(ULONG timeoutMs);

// Logical drives and the DOS device (category 8 and the reboot request).
APIRET DriveOpen(const char* name, ULONG openMode, HFILE* ph);
APIRET DriveIoctl(OpenHandle* h, ULONG category, ULONG function, PVOID params, ULONG cbParm,
                  ULONG* pcbParm, PVOID data, ULONG cbData, ULONG* pcbData);
void DriveClose(OpenHandle* h);
APIRET DosDeviceOpen(HFILE* ph);
APIRET DosDeviceIoctl(OpenHandle* h, ULONG function);
// Forgets the drive letters, locks and drive test hooks.
void ResetDrives();

}  // namespace plat
