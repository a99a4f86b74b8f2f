// The diagnostic trace and the library flags.
#include <cstdarg>
#include <cstdio>

#include "engine/core/kvlib.h"
#include "platform/os2.h"

uint8_t g_LibFlags = 0;

namespace {
// A listener that keeps the pipe busy is waited for this many times (250 ms
// each) before the line is dropped, so a stuck listener never stalls the engine.
constexpr int BUSY_RETRIES = 4;
}

int32_t kvTrace(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return -1;
    ULONG length = n >= int(sizeof text) ? ULONG(sizeof text - 1) : ULONG(n);

    if (g_LibFlags & LF_TRACE_ECHO) {
        fwrite(text, 1, length, stdout);
        fflush(stdout);
    }

    HFILE pipe = 0;
    ULONG action = 0;
    APIRET rc;
    int tries = 0;
    while ((rc = DosOpen("\\PIPE\\KVPIPE", &pipe, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                         OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_WRITE_THROUGH |
                             OPEN_FLAGS_FAIL_ON_ERROR,
                         nullptr)) == ERROR_PIPE_BUSY &&
           tries++ < BUSY_RETRIES) {
        DosWaitNPipe("\\PIPE\\KVPIPE", 250);
    }
    if (rc != NO_ERROR) return -1;
    ULONG written = 0;
    rc = DosWrite(pipe, text, length, &written);
    DosClose(pipe);
    return rc == NO_ERROR ? int32_t(written) : -1;
}

void kvTraceToStdout() { g_LibFlags |= LF_TRACE_ECHO; }

RC kvSetRebootNeeded(RC value) {
    g_LibFlags |= LF_REBOOT_NEEDED;
    return value;
}
