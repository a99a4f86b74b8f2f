// A small driver for tests and the demo: opens the engine on the disks in
// CORVALE_DISKS and prints the disk and partition lists it read.
#include <cstdio>

#include "engine/diskio.h"
#include "engine/switches.h"

int main(int argc, char** argv) {
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = argv;
    g_Start.Argc = uint32_t(argc);
    RC rc = kvLibOpen();
    if (rc) {
        fprintf(stderr, "engine open failed: %lu\n", (unsigned long)rc);
        return 1;
    }
    DISK_INFO* disk = nullptr;
    kvGetDiskList(&disk);
    if (!disk) printf("No disks (set CORVALE_DISKS).\n");
    for (; disk; disk = disk->Next) {
        printf("Disk %u: %u cylinders, %u heads, %u sectors per track, %lu sectors\n", unsigned(disk->Number + 1),
               unsigned(disk->Cylinders), unsigned(disk->Heads), unsigned(disk->SectsPerTrack),
               (unsigned long)disk->TotalSects);
        printf("  %-10s %-10s %-4s %-4s %-5s %-6s\n", "Start", "Sectors", "Type", "Kind", "Flags", "Letter");
        for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next)
            printf("  %-10lu %-10lu %02X   %-4u %02X    %c\n", (unsigned long)pi->StartSect,
                   (unsigned long)pi->NumSects, unsigned(pi->Type), unsigned(pi->Kind), unsigned(pi->Flags),
                   pi->Letter ? pi->Letter : '*');
    }
    return int(kvLibClose());
}
