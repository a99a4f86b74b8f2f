// Boot manager names and flags of the partition records.
#include "engine/engine.h"
#include "engine/diskio.h"
#include "engine/kvlib.h"

// Logical partitions carry their names in their extended boot records (read
// with the tables); the menu table of the boot manager partition gives the
// names of the primary ones.
RC LoadBootManagerNames() {
    DISK_INFO* disk = nullptr;
    kvGetDiskList(&disk);
    for (; disk; disk = disk->Next)
        for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) TrimTrailingBlanks(pi->BmName);
    return RC_OK;
}
