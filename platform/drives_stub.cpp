// Logical drives and the DOS device: not offered yet.
#include "platform/internal.h"

namespace plat {
APIRET DriveOpen(const char*, ULONG, HFILE*) { return ERROR_INVALID_DRIVE; }
APIRET DriveIoctl(OpenHandle*, ULONG, ULONG, PVOID, ULONG, ULONG*, PVOID, ULONG, ULONG*) {
    return ERROR_INVALID_CATEGORY;
}
void DriveClose(OpenHandle*) {}
APIRET DosDeviceOpen(HFILE*) { return ERROR_FILE_NOT_FOUND; }
APIRET DosDeviceIoctl(OpenHandle*, ULONG) { return ERROR_INVALID_FUNCTION; }
}  // namespace plat
