// The table of handles that DosOpen gives out.
#include <unistd.h>

#include "platform/internal.h"
#include "platform/plat.h"

namespace plat {
namespace {
// Keeps the open pipes, drives and DOS device in one fixed table and routes each call by the kind
// stored there. DosOpen picks an opener by name; the later calls look the number up with
// FindHandle and pass the entry to the code for its kind. Physical-disk handles live outside the
// table and are recognised by IsPhysHandle.
constexpr HFILE FIRST_HANDLE = 0x1000;
constexpr int MAX_HANDLES = 64;
OpenHandle g_handles[MAX_HANDLES];
}  // namespace

// Stores a copy in the first free slot. The kind must not be None, or the slot would still look
// free; 0 means the table is full.
HFILE NewHandle(const OpenHandle& h) {
    for (int i = 0; i < MAX_HANDLES; i++) {
        if (g_handles[i].kind == HandleKind::None) {
            g_handles[i] = h;
            return FIRST_HANDLE + HFILE(i);
        }
    }
    return 0;
}

// Handle 0x1005 is slot 5; valid numbers run from 0x1000 to 0x103F. The pointer leads into the
// table, so it must not be used after the slot is released.
OpenHandle* FindHandle(HFILE h) {
    if (h < FIRST_HANDLE || h >= FIRST_HANDLE + MAX_HANDLES) return nullptr;
    OpenHandle* p = &g_handles[h - FIRST_HANDLE];
    return p->kind == HandleKind::None ? nullptr : p;
}

// Only frees the slot; DosClose closes what lies behind it first.
void ReleaseHandle(HFILE h) {
    OpenHandle* p = FindHandle(h);
    if (p) *p = OpenHandle{};
}

void ResetHandles() {
    for (auto& h : g_handles) {
        // Drive entries are just dropped here; Reset then calls ResetDrives, which forgets their
        // locks.
        if (h.kind == HandleKind::Pipe && h.fd >= 0) close(h.fd);
        h = OpenHandle{};
    }
}

void Reset() {
    ResetHandles();
    ResetDrives();
    ResetDisks();
    ClearFaults();
}

}  // namespace plat

using namespace plat;

APIRET DosOpen(const char* name, HFILE* ph, ULONG* action, ULONG cbFile, ULONG attribute,
               ULONG openFlags, ULONG openMode, PVOID eaBuf) {
    if (!name || !ph) return ERROR_INVALID_PARAMETER;
    *ph = 0;
    if (action) *action = 0;
    // Compares without regard to ASCII case and takes '/' in the caller's name as a backslash, so
    // "/pipe/kvpipe" finds the pipe. Both strings must end together.
    auto same = [](const char* a, const char* b) {
        for (; *a && *b; a++, b++) {
            char x = *a, y = *b;
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
            if (x == '/') x = '\\';
            if (x != y) return false;
        }
        return *a == *b;
    };
    if (same(name, "\\PIPE\\KVPIPE")) return PipeOpen(ph);
    if (same(name, "\\DEV\\DOS$")) return DosDeviceOpen(ph);
    if ((openMode & OPEN_FLAGS_DASD) && name[0] && name[1] == ':' && name[2] == 0)
        return DriveOpen(name, openMode, ph);
    return ERROR_FILE_NOT_FOUND;
}

APIRET DosWrite(HFILE h, const void* buf, ULONG cb, ULONG* actual) {
    if (actual) *actual = 0;
    OpenHandle* p = FindHandle(h);
    if (!p) return ERROR_INVALID_HANDLE;
    if (p->kind == HandleKind::Pipe) return PipeWrite(p, buf, cb, actual);
    return ERROR_ACCESS_DENIED;
}

APIRET DosClose(HFILE h) {
    OpenHandle* p = FindHandle(h);
    if (!p) return ERROR_INVALID_HANDLE;
    // These need the entry's contents, so they come before ReleaseHandle wipes it.
    if (p->kind == HandleKind::Pipe && p->fd >= 0) close(p->fd);
    if (p->kind == HandleKind::Drive) DriveClose(p);
    ReleaseHandle(h);
    return NO_ERROR;
}

APIRET DosDevIOCtl(HFILE h, ULONG category, ULONG function, PVOID params, ULONG cbParmMax,
                   ULONG* pcbParm, PVOID data, ULONG cbDataMax, ULONG* pcbData) {
    if (IsPhysHandle(h)) {
        if (category != IOCTL_PHYSICALDISK) return ERROR_INVALID_CATEGORY;
        return PhysIoctl(h, function, params, cbParmMax, pcbParm, data, cbDataMax, pcbData);
    }
    OpenHandle* p = FindHandle(h);
    if (!p) return ERROR_INVALID_HANDLE;
    if (p->kind == HandleKind::Drive)
        return DriveIoctl(p, category, function, params, cbParmMax, pcbParm, data, cbDataMax, pcbData);
    if (p->kind == HandleKind::DosDevice) {
        if (category != IOCTL_DOSDEVICE) return ERROR_INVALID_CATEGORY;
        return DosDeviceIoctl(p, function);
    }
    return ERROR_INVALID_CATEGORY;
}

APIRET DosResetBuffer(HFILE h) {
    if (IsPhysHandle(h)) return PhysFlush(h);
    // For a handle of the table this only checks that it is open.
    return FindHandle(h) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
