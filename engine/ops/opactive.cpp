// Set active, hide and unhide: the boot indicator and the hidden bit of a
// partition's table entry.
#include "engine/core/callback.h"
#include "engine/ops/enops.h"
#include "engine/core/kvlib.h"
#include "engine/repairs/repairs.h"
#include "engine/tables/ptable.h"

namespace {

constexpr uint32_t MSG_WARNING = 820;
constexpr uint32_t MSG_HIDE_BOOTABLE = 783;
constexpr uint32_t MSG_UNHIDE_VISIBLE = 784;
constexpr uint8_t BOOT_ACTIVE = 0x80;

bool HasLetter(const PARTITION_INFO* pi) { return pi->Letter >= 'A' && pi->Letter <= 'Z'; }

bool IsPrimary(const PARTITION_INFO* pi) { return !(pi->Flags & PI_LOGICAL); }

// Types whose system sees only one visible primary partition per disk.
bool IsDosVisibleType(uint8_t type) { return IsDosFatType(type) || type == TYPE_IFS; }

// Types that make the other primaries of the disk hidden when set active.
bool HidesOthersWhenActive(uint8_t type) { return IsDosVisibleType(type & 0x0F) && (type & 0xE0) == 0; }

PARTITION_INFO* ActivePrimary(DISK_INFO* disk) {
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (IsPrimary(p) && (p->Flags & PI_ACTIVE) && p->Kind != FS_FREE) return p;
    return nullptr;
}

// Rewrites a primary entry with the boot indicator and keeps the record's
// flag in step.
RC WriteBootIndicator(PARTITION_INFO* pi, bool active) {
    if (pi->Slot == NO_SLOT) return RC_WRONG_KIND;
    RC rc = WriteTableEntry(pi->Disk, pi->TableSect, pi->Slot, pi->StartSect, uint32_t(PiEnd(pi) - 1),
                            active ? BOOT_ACTIVE : 0, pi->Type);
    if (rc != RC_OK) return rc;
    if (active) pi->Flags |= PI_ACTIVE;
    else pi->Flags &= uint8_t(~PI_ACTIVE);
    return RC_OK;
}

// Whether the disk holds a visible primary of a DOS type other than pi.
bool OtherVisiblePrimary(const PARTITION_INFO* pi) {
    for (PARTITION_INFO* p = pi->Disk->FirstPi; p; p = p->Next)
        if (p != pi && IsPrimary(p) && p->Kind != FS_FREE && IsDosVisibleType(p->Type)) return true;
    return false;
}

RC Ask(uint32_t text) { return g_Callback ? g_Callback->AskYesNo(MSG_WARNING, text, 0) : RC_OK; }

}  // namespace

void PreserveHiddenType(const PARTITION_INFO* pi, uint8_t* type) { *type = HideType(*type, IsHiddenType(pi->Type)); }

RC enToggleHidden(PARTITION_INFO* pi) {
    if (!pi || !pi->Disk) return RC_BAD_ARGUMENT;
    RC rc = RC_OK;
    uint8_t type;
    if (pi->Ops & OP_HIDE) {
        if ((pi->Flags & PI_ACTIVE) && pi->Disk->Number != 0) {
            rc = WriteBootIndicator(pi, false);
            if (rc != RC_OK) return rc;
        }
        if (!IsPrimary(pi) && pi->BmFlag != 0) {
            rc = Ask(MSG_HIDE_BOOTABLE);
            if (rc != RC_OK) return rc;
        }
        type = uint8_t(pi->Type | TYPE_HIDDEN);
    } else {
        // Only a hidden type is made visible; any other keeps its byte.
        if (!IsHiddenType(pi->Type)) return RC_WRONG_KIND;
        if (IsPrimary(pi) && OtherVisiblePrimary(pi)) {
            rc = Ask(MSG_UNHIDE_VISIBLE);
            if (rc != RC_OK) return rc;
        }
        type = uint8_t(pi->Type & 0x0F);
    }
    rc = SetPiType(pi, type, pi->Kind);
    RefreshOperations(pi);
    if (rc != RC_OK) return rc;
    if (HasLetter(pi)) NoteRebootNeeded();
    return FirstDiskCleanup(pi);
}

RC enSetActive(PARTITION_INFO* pi) {
    if (!pi || !pi->Disk) return RC_BAD_ARGUMENT;
    DISK_INFO* disk = pi->Disk;
    RC rc = RC_OK;
    if (pi->Ops & OP_SET_ACTIVE) {
        PARTITION_INFO* old = ActivePrimary(disk);
        if (old && old != pi && old->TableSect == pi->TableSect && old->Slot != NO_SLOT && pi->Slot != NO_SLOT) {
            // Both entries in one sector: one write, never two active entries.
            rc = MoveBootIndicator(disk, pi->TableSect, pi->Slot, old->Slot);
            if (rc == RC_OK) {
                pi->Flags |= PI_ACTIVE;
                old->Flags &= uint8_t(~PI_ACTIVE);
            }
        } else if (old != pi) {
            // The old one first: a failure between the two leaves none active.
            if (old) rc = WriteBootIndicator(old, false);
            if (rc == RC_OK) rc = WriteBootIndicator(pi, true);
        }
        RefreshDiskOperations(disk);
        if (rc == RC_OK && HidesOthersWhenActive(pi->Type)) {
            for (PARTITION_INFO* p = disk->FirstPi; p && rc == RC_OK; p = p->Next)
                if (p != pi && IsPrimary(p) && (p->Ops & OP_HIDE)) rc = enToggleHidden(p);
        }
        if (rc == RC_OK && (pi->Ops & OP_UNHIDE)) rc = enToggleHidden(pi);
        RefreshDiskOperations(disk);
    }
    RC cleanup = FirstDiskCleanup(pi);
    return rc != RC_OK ? rc : cleanup;
}
