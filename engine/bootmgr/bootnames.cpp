// Boot manager names and flags of the partition records.
#include <new>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/core/kvlib.h"

// Logical partitions carry their names in their extended boot records (read
// with the tables); the menu table of the boot manager partition gives the
// names of the primary ones, and its preferences the default entry.
RC LoadBootManagerNames() {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->LoadBMTable();
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    for (; disk; disk = disk->Next) {
        for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) {
            if (rc == RC_OK && !(pi->Flags & PI_LOGICAL)) rc = bm->GetEntry(pi, pi->BmName, &pi->BmFlag);
            TrimTrailingBlanks(pi->BmName);
        }
    }
    if (rc == RC_OK && bm->Table()) rc = bm->MarkDefault(nullptr);
    delete bm;
    return rc;
}
