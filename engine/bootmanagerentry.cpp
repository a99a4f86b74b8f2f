// The engine entry points of the boot manager menu. Each makes a
// BOOT_MANAGER, works, deletes it, and returns the result of the change.
#include <new>

#include "engine/bootmanager.h"
#include "engine/charset.h"
#include "engine/kvlib.h"
#include "engine/ptable.h"
#include "engine/switches.h"

namespace {

// --- Calls that join later work: each stands in one place.

// Makes the record the active partition of its disk. To be replaced by
// enSetActive of the engine operations; until then only the boot
// indicators of the two entries change.
RC MakeActive(PARTITION_INFO* pi) {
    // Only a primary that has a slot in a partition table can carry the boot indicator, so
    // logicals and records without a slot are refused before anything is written.
    if (!pi || (pi->Flags & PI_LOGICAL) || pi->Slot == NO_SLOT) return RC_WRONG_KIND;
    DISK_INFO* disk = pi->Disk;
    PARTITION_INFO* old = nullptr;
    // The search stops at the first active primary, which may be pi itself; then no entry is
    // rewritten and only the disk's operations are computed again.
    for (PARTITION_INFO* p = disk->FirstPi; p && !old; p = p->Next)
        if ((p->Flags & PI_ACTIVE) && !(p->Flags & PI_LOGICAL)) old = p;
    RC rc = RC_OK;
    if (old != pi) {
        // The new entry is written first: if that fails, the old partition is still the active
        // one. The last sector is PiEnd minus 1, and each flag in memory changes only after its
        // entry is on disk.
        rc = WriteTableEntry(disk, pi->TableSect, pi->Slot, pi->StartSect, uint32_t(PiEnd(pi) - 1), 0x80, pi->Type);
        if (rc == RC_OK) pi->Flags |= PI_ACTIVE;
        if (rc == RC_OK && old && old->Slot != NO_SLOT) {
            rc = WriteTableEntry(disk, old->TableSect, old->Slot, old->StartSect, uint32_t(PiEnd(old) - 1), 0,
                                 old->Type);
            if (rc == RC_OK) old->Flags &= uint8_t(~PI_ACTIVE);
        }
    }
    if (rc == RC_OK) rc = ComputeDiskOperations(disk);
    return rc;
}

// ---

}  // namespace

RC enIsBootManagerPresent() {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    // A successful search leaves a slot open in the object; the delete below closes it through the
    // destructor.
    RC rc = bm->IsPresent();
    kvTrace("enIsBootManagerPresent: %u\n", rc == RC_OK ? 1u : 0u);
    delete bm;
    return rc;
}

RC enInstallBootManager(PARTITION_INFO* freeSpace, uint32_t atEnd) {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->Install(freeSpace, atEnd != 0);
    // Close sets the object's partition to null, so the record is fetched before it. Close also
    // gives up the slot before the partition table is written.
    PARTITION_INFO* pi = bm->Partition();
    bm->Close();
    if (rc == RC_OK) rc = MakeActive(pi);
    ComputeAllOperations();
    delete bm;
    return rc;
}

RC enSetBootManagerEntry(PARTITION_INFO* pi, const char* name, uint8_t flag) {
    if (!pi) return RC_BAD_ARGUMENT;
    char oem[BM_NAME_SIZE + 1] = {};
    if (name) ConvertString(CS_OEM, oem, int(g_Start.CharSet), name, sizeof oem);
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->LoadBMTable();
    // LoadBMTable returns RC_OK even when there is no boot manager; SetEntry then finds no table
    // and returns RC_NO_BOOT_MANAGER.
    if (rc == RC_OK) rc = bm->SetEntry(pi, name ? oem : nullptr, flag);
    delete bm;
    if (rc == RC_OK) bootman(pi);
    return rc;
}

RC enAddToBootManager(PARTITION_INFO* pi, const char* name) { return enSetBootManagerEntry(pi, name, 1); }

// With flag 0 SetEntry blanks a primary's name, while a logical gets its start sector as a name.
RC enRemoveFromBootManager(PARTITION_INFO* pi) { return enSetBootManagerEntry(pi, nullptr, 0); }

RC enSetBootManagerDefault(PARTITION_INFO* pi) {
    if (!pi) return RC_BAD_ARGUMENT;
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    PARTITION_INFO* previous = nullptr;
    // The record matching the stored default name has to be looked up before SetDefault overwrites
    // that name; previous stays null when none matches.
    RC rc = bm->MarkDefault(&previous);
    if (rc == RC_OK) rc = bm->SetDefault(pi);
    delete bm;
    if (previous) bootman(previous);
    bootman(pi);
    return rc;
}

RC enGetBootManagerPrefs(BOOT_MANAGER_PREFS* out) {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    // The values go to a local first, so the caller's structure is untouched when the read fails.
    BOOT_MANAGER_PREFS prefs{};
    RC rc = bm->GetBootManagerPrefs(&prefs);
    delete bm;
    if (rc) return rc;
    *out = prefs;
    kvTrace("enGetBootManagerPrefs: Secs = %hu Mode = %u\n", prefs.Seconds, unsigned(prefs.Mode));
    return RC_OK;
}

RC enSetBootManagerPrefs(const BOOT_MANAGER_PREFS* prefs) {
    if (!prefs) return RC_BAD_ARGUMENT;
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    // SetPrefs itself refuses a wait time that does not fit the tick field.
    RC rc = bm->SetPrefs(prefs);
    delete bm;
    return rc;
}
