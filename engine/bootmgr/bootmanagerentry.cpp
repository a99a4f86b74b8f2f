// The engine entry points of the boot manager menu. Each makes a
// BOOT_MANAGER, works, deletes it, and returns the result of the change.
#include <new>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/charset.h"
#include "engine/ops/enops.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"

// Gives the interfaces plain functions for finding, installing and changing the boot manager, with
// a short-lived BOOT_MANAGER behind each call. Adding and removing an entry both go through
// enSetBootManagerEntry, which loads the menu table before changing it. Calls that change an entry
// or the default then run bootman on the records concerned, so that the commands offered follow
// the new state.
RC enIsBootManagerPresent() {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->IsPresent();
    kvTrace("enIsBootManagerPresent: %u\n", rc == RC_OK ? 1u : 0u);
    delete bm;
    return rc;
}

RC enInstallBootManager(PARTITION_INFO* freeSpace, uint32_t atEnd) {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->Install(freeSpace, atEnd != 0);
    // Fetched before Close, while the object still holds the new partition; freeSpace is gone once
    // Install has created it.
    PARTITION_INFO* pi = bm->Partition();
    bm->Close();
    if (rc == RC_OK) {
        // The new partition's flags first: set active acts on what is offered.
        RefreshDiskOperations(pi->Disk);
        rc = enSetActive(pi);
    }
    // Done after a failure too, since Install can fail with the partition already created.
    RefreshAllOperations();
    delete bm;
    return rc;
}

RC enSetBootManagerEntry(PARTITION_INFO* pi, const char* name, uint8_t flag) {
    if (!pi) return RC_BAD_ARGUMENT;
    char oem[BM_NAME_SIZE + 1] = {};
    // Room for 8 characters and the terminating zero. A null name reaches SetEntry as null, not as
    // an empty string.
    if (name) ConvertString(CS_OEM, oem, int(g_Start.CharSet), name, sizeof oem);
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    RC rc = bm->LoadBMTable();
    if (rc == RC_OK) rc = bm->SetEntry(pi, name ? oem : nullptr, flag);
    delete bm;
    if (rc == RC_OK) RefreshBootman(pi);
    return rc;
}

RC enAddToBootManager(PARTITION_INFO* pi, const char* name) { return enSetBootManagerEntry(pi, name, 1); }

RC enRemoveFromBootManager(PARTITION_INFO* pi) { return enSetBootManagerEntry(pi, nullptr, 0); }

RC enSetBootManagerDefault(PARTITION_INFO* pi) {
    if (!pi) return RC_BAD_ARGUMENT;
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    PARTITION_INFO* previous = nullptr;
    RC rc = bm->MarkDefault(&previous);
    if (rc == RC_OK) rc = bm->SetDefault(pi);
    delete bm;
    // Both records are refreshed: bootman offers BMC_SET_DEFAULT only to a menu entry that is not
    // the default.
    if (previous) RefreshBootman(previous);
    RefreshBootman(pi);
    return rc;
}

RC enGetBootManagerPrefs(BOOT_MANAGER_PREFS* out) {
    BOOT_MANAGER* bm = new (std::nothrow) BOOT_MANAGER;
    if (!bm) return RC_NO_MEMORY;
    // Filled locally, so the caller's structure keeps its contents when reading fails.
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
    RC rc = bm->SetPrefs(prefs);
    delete bm;
    return rc;
}
