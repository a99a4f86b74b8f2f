// The DOS device "\DEV\DOS$" and its reboot request. The machine is never
// restarted: the kernel is asked to read the partition tables of the block
// devices among the disks again, so that it sees the new layout. Images need
// nothing.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/plat.h"

namespace plat {

namespace {
uint32_t g_failOpen = 0;
}  // namespace

void FailRebootDevice(uint32_t os2Error) { g_failOpen = os2Error; }

APIRET DosDeviceOpen(HFILE* ph) {
    if (g_failOpen) return g_failOpen;
    OpenHandle h;
    h.kind = HandleKind::DosDevice;
    HFILE handle = NewHandle(h);
    if (!handle) return ERROR_TOO_MANY_OPEN_FILES;
    *ph = handle;
    return NO_ERROR;
}

APIRET DosDeviceIoctl(OpenHandle*, ULONG function) {
    if (function != DOS_REBOOT) return ERROR_INVALID_FUNCTION;
    for (int i = 0; i < DiskCount(); i++) {
        if (DiskIsImage(i)) continue;
        std::string path = DiskPath(i);
        int fd = DiskDescriptor(i);
        bool own = fd < 0;
        if (own) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "corvale: disk %d (%s): %s\n", i + 1, path.c_str(), strerror(errno));
            continue;
        }
        FlushAllDisks();
        if (ioctl(fd, BLKRRPART) != 0)
            fprintf(stderr, "corvale: disk %d (%s): the kernel did not read the partition table again: %s\n",
                    i + 1, path.c_str(), strerror(errno));
        if (own) close(fd);
    }
    return NO_ERROR;
}

}  // namespace plat
