// The restart through the DOS device driver's reboot request.
#include <cstdio>
#include <cstdlib>

#include "engine/core/kvlib.h"
#include "engine/core/sysnotify.h"
#include "platform/os2.h"

namespace {

APIRET OpenDosDevice(HFILE* h) {
    ULONG action = 0;
    return DosOpen("\\DEV\\DOS$", h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                   OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READONLY,
                   nullptr);
}

}  // namespace

void kvReboot(const char* text) {
    HFILE h = 0;
    APIRET err = OpenDosDevice(&h);
    if (err != NO_ERROR) {
        kvTrace("kvReboot: DosOpen failed, rc = %d\n", int(err));
    } else {
        // The request makes the system look at the changed tables again; it
        // does not restart the machine, so there is no restart to wait for.
        err = DosDevIOCtl(h, IOCTL_DOSDEVICE, DOS_REBOOT, nullptr, 0, nullptr, nullptr, 0, nullptr);
        if (err != NO_ERROR) kvTrace("kvReboot: DosDevIOCtl failed, rc = %d\n", int(err));
        DosClose(h);
    }
    // The text tells the user to restart by hand: only when the request failed.
    if (err != NO_ERROR && text) fputs(text, stderr);
    fflush(stderr);
    // The machine is not restarted here; the process ends instead of waiting
    // for the user to restart it.
    exit(0);
}

int CheckRebootDevice() {
    HFILE h = 0;
    if (OpenDosDevice(&h) != NO_ERROR) return 1;
    DosClose(h);
    return 0;
}
