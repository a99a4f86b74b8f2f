// A small driver for tests and the demo: starts the engine on the disks in
// CORVALE_DISKS (with /DBG the trace, volume table included, goes to standard
// output), carries out the boot manager commands given as arguments, prints
// the disk and partition lists it read, and stops it.
//   +bm-install=DISK,SECTOR,B|E   install in the free space holding SECTOR
//   +bm-add=DISK,START,NAME       +bm-remove=DISK,START   +bm-default=DISK,START
//   +bm-prefs=WAIT,SECONDS,MODE
// DISK counts from 1; START is the partition's first sector.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "engine/tables/ptable.h"

namespace {

PARTITION_INFO* Record(unsigned long disk, unsigned long sector, bool inside) {
    DISK_INFO* d = nullptr;
    (void)enGetFirstDisk(&d);   // without disks d stays null
    for (; d; d = d->Next)
        if (d->Number + 1u == disk)
            for (PARTITION_INFO* pi = d->FirstPi; pi; pi = pi->Next)
                if (inside ? pi->Kind == FS_FREE && pi->StartSect <= sector && sector < PiEnd(pi)
                           : pi->StartSect == sector && pi->Kind != FS_FREE && pi->Kind != FS_EPBR)
                    return pi;
    return nullptr;
}

// One "+bm-..." argument; 0 when it is none.
RC BootManagerCommand(const char* arg) {
    char name[16] = {}, text[16] = {};
    unsigned long a = 0, b = 0, c = 0;
    const char* eq = strchr(arg, '=');
    if (strncmp(arg, "+bm-", 4) != 0 || !eq || size_t(eq - arg - 4) >= sizeof name) return RC_OK;
    memcpy(name, arg + 4, size_t(eq - arg - 4));
    int n = sscanf(eq + 1, "%lu,%lu,%15s", &a, &b, text);
    BOOT_MANAGER_PREFS prefs{};
    RC rc = RC_BAD_ARGUMENT;
    PARTITION_INFO* pi = n >= 2 ? Record(a, b, strcmp(name, "install") == 0) : nullptr;
    if (strcmp(name, "install") == 0 && pi && n == 3) {
        rc = enInstallBootManager(pi, text[0] == 'E');
    } else if (strcmp(name, "add") == 0 && pi && n == 3) {
        rc = enAddToBootManager(pi, text);
    } else if (strcmp(name, "remove") == 0 && pi) {
        rc = enRemoveFromBootManager(pi);
    } else if (strcmp(name, "default") == 0 && pi) {
        rc = enSetBootManagerDefault(pi);
    } else if (strcmp(name, "prefs") == 0 && sscanf(eq + 1, "%lu,%lu,%lu", &a, &b, &c) == 3) {
        prefs = {uint8_t(a), uint16_t(b), uint8_t(c)};
        rc = enSetBootManagerPrefs(&prefs);
    }
    printf("%s: %lu\n", arg, (unsigned long)rc);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    RC rc = enStartEngine(3, argv[0], uint32_t(argc), argv, 0, nullptr, 0);
    if (rc) {
        fprintf(stderr, "ERROR #%lu: %s\n", (unsigned long)rc, GetErrorText(rc));
        return 1;
    }
    for (int i = 1; i < argc && rc == RC_OK; i++) rc = BootManagerCommand(argv[i]);
    if (rc) {
        (void)enStopEngine();   // the driver's result is the command's
        return 1;
    }
    DISK_INFO* disk = nullptr;
    (void)enGetFirstDisk(&disk);   // without disks it stays null
    if (!disk) printf("No disks (set CORVALE_DISKS).\n");
    for (; disk; disk = disk->Next) {
        printf("Disk %u: %u cylinders, %u heads, %u sectors per track, %lu sectors\n", unsigned(disk->Number + 1),
               unsigned(disk->Cylinders), unsigned(disk->Heads), unsigned(disk->SectsPerTrack),
               (unsigned long)disk->TotalSects);
        printf("  %-10s %-10s %-4s %-4s %-5s %-6s %-16s %s\n", "Start", "Sectors", "Type", "Kind", "Flags", "Letter",
               "Type name", "Label");
        for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next)
            printf("  %-10lu %-10lu %02X   %-4u %02X    %c      %-16s %s\n", (unsigned long)pi->StartSect,
                   (unsigned long)pi->NumSects, unsigned(pi->Type), unsigned(pi->Kind), unsigned(pi->Flags),
                   pi->Letter ? pi->Letter : '*', TypeName(pi, 1), pi->Label);
    }
    rc = enStopEngine();
    if (rc) fprintf(stderr, "ERROR #%lu: %s\n", (unsigned long)rc, GetErrorText(rc));
    return rc ? 1 : 0;
}
