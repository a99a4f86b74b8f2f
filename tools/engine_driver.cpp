// A small driver for tests and the demo: starts the engine on the disks in
// CORVALE_DISKS (with /DBG the trace, volume table included, goes to standard
// output), prints the disk and partition lists it read, and stops it.
#include <cstdio>

#include "engine/diskio.h"
#include "engine/engine.h"
#include "engine/messages.h"
#include "engine/ptable.h"

int main(int argc, char** argv) {
    RC rc = enStartEngine(3, argv[0], uint32_t(argc), argv, 0, nullptr, 0);
    if (rc) {
        fprintf(stderr, "ERROR #%lu: %s\n", (unsigned long)rc, GetErrorText(rc));
        return 1;
    }
    DISK_INFO* disk = nullptr;
    enGetFirstDisk(&disk);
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
