// Delete: the partition's entry (and its EPBR chain) goes, the drive stays
// locked until the restart.
#include <new>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/callback.h"
#include "engine/ops/enops.h"
#include "engine/core/kvlib.h"
#include "engine/move/inprogress.h"
#include "engine/tables/ptable.h"
#include "engine/repairs/repairs.h"
#include "engine/core/slots.h"

namespace {

constexpr uint32_t MSG_WARNING = 820;
constexpr uint32_t MSG_DELETE_ACTIVE = 819;

bool HasLetter(const PARTITION_INFO* pi) { return pi->Letter >= 'A' && pi->Letter <= 'Z'; }

// Takes the partition off the boot manager menu.
RC RemoveMenuEntry(PARTITION_INFO* pi) {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->LoadBMTable();
    if (rc == RC_OK) rc = bm->MoveEntry(pi, pi->StartSect, 0);
    else if (rc == RC_NO_BOOT_MANAGER) rc = RC_OK;
    delete bm;
    return rc;
}

}  // namespace

RC enDelete(PARTITION_INFO* pi) {
    if (!pi || !pi->Disk) return RC_BAD_ARGUMENT;
    DISK_INFO* disk = pi->Disk;
    if ((pi->Flags & PI_ACTIVE) && !(pi->Flags & PI_LOGICAL) && disk->Number == 0 && g_Callback) {
        RC answer = g_Callback->AskOkCancel(MSG_WARNING, MSG_DELETE_ACTIVE);
        if (answer != RC_OK) return answer;
    }
    // A partition left in progress may still hold whole data.
    RC answer = AskLeftInProgress(pi);
    if (answer != RC_OK) return answer;
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc != RC_OK) return rc;
    rc = kvLogLock(slot);
    if (rc != RC_OK) {
        CloseSlot(slot);
        return rc;
    }
    if (!(pi->Flags & PI_LOGICAL) && (pi->BmCaps & BMC_ON_MENU)) rc = RemoveMenuEntry(pi);
    RC cleanup = RC_OK;
    // The renumbered boot menus go back to what they were when the table
    // edit fails, so none names partitions that do not exist.
    BOOT_INI_UNDO undo;
    if (rc == RC_OK) {
        if (HasLetter(pi)) NoteRebootNeeded();
        cleanup = FirstDiskCleanup(pi);
        rc = FixBootIni(BOOTINI_PARTITION_DELETED, pi, &undo);
    }
    const bool tried = rc == RC_OK;
    if (tried) rc = DeletePartition(pi);  // frees the record
    // The deletion's failure is the one reported; Restore traces its own.
    if (rc != RC_OK) (void)undo.Restore();
    if (rc != RC_OK) {
        // The record stays: it is not left locked; a table write that may
        // have happened counts as a change.
        (void)kvLogUnlock(slot, tried ? 1 : 0);   // the deletion's failure is the one reported
    }
    // The slot goes; a deleted partition's drive stays locked until the restart.
    CloseSlot(slot);
    RemoveFreeSpace(disk);
    RC built = BuildFreeSpace(disk);
    RefreshAllOperations();
    if (rc == RC_OK) rc = cleanup;
    return rc != RC_OK ? rc : built;
}
