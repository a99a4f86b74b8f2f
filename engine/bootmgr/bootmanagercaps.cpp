// The boot manager capabilities of a record: which menu commands the
// interfaces may offer for it.
#include <new>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"

namespace {

// Records that can never be on the menu.
bool NeverOnMenu(const PARTITION_INFO* pi, const PARTITION_INFO* bootManager) {
    switch (pi->Kind) {
    case FS_EXTENDED:
    case FS_EPBR:
    case FS_FREE:
    case FS_BOOT_MANAGER:
    case FS_BAD_TABLE:
        return true;
    default:
        break;
    }
    return pi == bootManager || (PiClass(pi) == PC_PRIMARY && BmChsShared(pi));
}

// Free space the boot manager could be installed in: on the first disk,
// outside the extended partition, room for its 27 sectors below the
// 1024-cylinder limit, and a free MBR entry.
bool CanHoldBootManager(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    return pi->Kind == FS_FREE && disk->Number == 0 && !(pi->Flags & PI_LOGICAL) && pi->NumSects >= BM_SECTORS &&
           uint64_t(pi->StartSect) + BM_SECTORS <= disk->LimitSects && FindFreeMbrSlot(disk, 0) != NO_SLOT;
}

}  // namespace

RC bootman(PARTITION_INFO* pi) {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) {
        kvTrace("bootman: 562\n");
        return RC_NO_MEMORY;
    }
    uint32_t caps = pi->BmCaps & BMC_DEFAULT;
    bool present = bm->IsPresent() == RC_OK;
    if (present && (pi->BmFlag & 1)) {
        caps |= BMC_ON_MENU | BMC_REMOVE | BMC_RENAME;
        if (!(caps & BMC_DEFAULT)) caps |= BMC_SET_DEFAULT;
    } else if (present) {
        if (!NeverOnMenu(pi, bm->Partition())) caps |= BMC_ADD;
    } else if (CanHoldBootManager(pi)) {
        caps |= BMC_INSTALL;
    }
    pi->BmCaps = caps;
    delete bm;
    return RC_OK;
}
