// Changing one partition's entry in place: its extent (resize), the place
// of a logical partition's EPBR (move), its type, and the records a moved
// logical partition leaves behind.
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volumefactory.h"

namespace {

// The record before pi in its list, free space skipped.
PARTITION_INFO* RecordBefore(PARTITION_INFO* pi) {
    // The list is linked forwards only, so the search starts at the head; null means that only
    // free space, or nothing, comes before pi.
    PARTITION_INFO* before = nullptr;
    for (PARTITION_INFO* p = pi->Disk->FirstPi; p && p != pi; p = p->Next)
        if (p->Kind != FS_FREE) before = p;
    return before;
}

}  // namespace

// Moves the end of a partition while its start stays put. A logical partition takes its EPBR entry
// along and, when growing past it, the extended partition too.
RC ResizePi(PARTITION_INFO* pi, uint32_t newSize) {
    if (PiClass(pi) == PC_LINK || newSize == 0) return RC_BAD_ARGUMENT;
    // A Room of 0 sets no limit.
    if (pi->Room != 0 && pi->Room < newSize) return RC_RESIZE_TOO_LARGE;
    DISK_INFO* disk = pi->Disk;
    uint32_t spc = SectsPerCyl(disk);
    // Both ends are exclusive, so an end of 0x100000000 is still allowed: the last sector is then
    // 0xFFFFFFFF.
    uint64_t e = uint64_t(pi->StartSect) + newSize, o = PiEnd(pi);
    if (spc == 0 || e > 0x100000000ull) return RC_BAD_ARGUMENT;
    // The new end must fall on a cylinder boundary. From start 63 with 16065 sectors per cylinder,
    // 16002 sectors end at 16065 and pass; 16000 end at 16063 and are refused.
    if ((pi->State & PS_STRICT_TYPE) && e % spc != 0) return RC_RESIZE_UNALIGNED;
    // An extended partition may not shrink to an end that cuts off anything but free space inside
    // it.
    if (pi->Kind == FS_EXTENDED && e < o) {
        for (PARTITION_INFO* p = pi->Next; p && (p->Flags & PI_LOGICAL); p = p->Next)
            if (p->Kind != FS_FREE && PiEnd(p) > e) return RC_BAD_ARGUMENT;
    }
    // Every check is made before anything is written.
    bool logical = (pi->Flags & PI_LOGICAL) != 0;
    PARTITION_INFO* link = nullptr;
    PARTITION_INFO* container = disk->Extended;
    bool growContainer = false;
    if (logical) {
        link = FindEpbrBefore(pi);
        // Adjacent means that nothing but free space stands between the EPBR's record and pi.
        bool adjacent = link && RecordBefore(pi) == link;
        if (e <= o && !adjacent) return RC_SHRINK_NO_LINK;
        if (e > o) {
            if (!adjacent) return RC_GROW_NO_LINK;
            if (!container) return RC_NO_EXTENDED;
            growContainer = o == PiEnd(container) || PiEnd(container) < e;
        }
    }

    bool had = disk->Flags & DI_HAS_FREE_SPACE;
    // Free space records describe the gaps between extents, so they are removed before the change
    // and rebuilt afterwards, but only if the disk had them.
    RemoveFreeSpace(disk);
    RC rc;
    if (!logical) {
        rc = SetEntryExtent(pi, pi->StartSect, e);
    } else if (e <= o) {
        // Shrinking works from the inside out and growing from the outside in, so a write that
        // fails halfway still leaves the logical partition within its enclosing entries.
        rc = SetEntryExtent(pi, pi->StartSect, e);
        if (rc == RC_OK) rc = SetEntryExtent(link, link->StartSect, e);
    } else {
        rc = growContainer ? SetEntryExtent(container, container->StartSect, e) : RC_OK;
        if (rc == RC_OK) rc = SetEntryExtent(link, link->StartSect, e);
        if (rc == RC_OK) rc = SetEntryExtent(pi, pi->StartSect, e);
    }
    if (had) {
        // Free space is rebuilt even after a failed write, and the earlier error takes precedence.
        RC built = BuildFreeSpace(disk);
        if (rc == RC_OK) rc = built;
    }
    return rc;
}

// Writes a new EPBR one track before newStart and then brings the records into line; for start
// 16128 and 63 sectors per track it goes to 16065. The list is untouched if that write fails.
RC PlaceLogical(PARTITION_INFO* pi, uint32_t newStart, uint32_t size) {
    if (PiClass(pi) == PC_LINK || size == 0) return RC_BAD_ARGUMENT;
    if (PiClass(pi) != PC_LOGICAL) return RC_WRONG_KIND;
    DISK_INFO* disk = pi->Disk;
    uint32_t spt = disk->SectsPerTrack;
    if (!disk->Extended) return RC_NO_EXTENDED;
    // The EPBR's extent is one track longer than the partition, so size plus that track must fit
    // 32 bits as well.
    if (newStart < spt || uint64_t(newStart) + size > 0x100000000ull || uint64_t(size) + spt > 0xFFFFFFFFull)
        return RC_BAD_ARGUMENT;
    PARTITION_INFO* next = FindEpbrAfter(pi);
    PARTITION_INFO* link = FindEpbrBefore(pi);
    if (!link) return RC_BAD_ARGUMENT;
    uint32_t e = newStart - spt;
    RC rc = WriteEpbr(disk, disk->Extended->StartSect, e, newStart, newStart + size - 1,
                      (pi->Flags & PI_ACTIVE) ? 0x80 : 0x00, (pi->State & PS_MOVING) ? MOVING_TYPE : pi->SavedType,
                      next ? next->StartSect : 0,
                      next ? uint32_t(PiEnd(next) - 1) : 0, pi->BmFlag, pi->BmName);
    if (rc) return rc;
    pi->StartSect = newStart;
    pi->NumSects = size;
    pi->TableSect = e;
    pi->Slot = 0;
    if (pi->SectsPerCyl) pi->ToNextCyl = pi->SectsPerCyl - newStart % pi->SectsPerCyl;
    // The new EPBR holds the entry for the following link in slot 1, so that link's record must
    // name the new table.
    if (next) {
        next->TableSect = e;
        next->Slot = 1;
    }
    link->StartSect = e;
    link->NumSects = size + spt;
    if (link->Slot == NO_SLOT) return RC_OK;
    // The entry that points to this EPBR is updated only when its table lies before the new place,
    // because the chain runs forwards. Otherwise the link's record is detached from any table.
    if (link->TableSect < e) return SetEntryExtent(link, e, uint64_t(newStart) + size);
    link->Slot = NO_SLOT;
    link->TableSect = NO_TABLE_SECTOR;
    return RC_OK;
}

// Clears free space or an EPBR without a logical partition that directly follows pi. An EPBR with
// its own partition stays, and a partition that follows without an EPBR is refused.
RC RemoveAfterLogical(PARTITION_INFO* pi) {
    PARTITION_INFO* next = pi->Next;
    if (!next || !(next->Flags & PI_LOGICAL)) return RC_OK;
    if (next->Kind == FS_FREE) return RemovePi(&next);
    if (PiClass(next) != PC_LINK) return RC_REMOVE_AFTER_LOGICAL;
    PARTITION_INFO* after = next->Next;
    if (!after || !(after->Flags & PI_LOGICAL)) return RemovePi(&next);
    if (after->Kind == FS_FREE) {
        // The free space behind the empty EPBR is dropped first, while after is still known to be
        // valid.
        DropPi(&after);
        return RemovePi(&next);
    }
    if (PiClass(after) == PC_LINK) return RemovePi(&next);
    return RC_OK;
}

RC SetPiType(PARTITION_INFO* pi, uint8_t type, uint8_t kind) {
    // Only a real entry (slot 0-3) has a type byte to change.
    if (pi->Slot > 3) return RC_BAD_ARGUMENT;
    // The disk is written first, so a failed write leaves the record as it was.
    RC rc = WriteEntryType(pi->Disk, pi->TableSect, pi->Slot, type);
    if (rc) return rc;
    // The moving type is a temporary mark: Type and Kind keep their values, and only the state
    // flag shows it.
    if (type == MOVING_TYPE) {
        pi->State |= PS_MOVING;
        return RC_OK;
    }
    bool letter = pi->Letter != '*';
    bool visible = IsDosFatType(type);
    // A reboot is noted when the present letter and the new type disagree: a partition with a
    // letter gets a type that is neither FAT nor IFS, or one without a letter gets a type that
    // would receive one.
    if (letter ? !(visible || type == TYPE_IFS) : (visible || (type == TYPE_IFS && KindGetsDriveLetter(kind)))) NoteRebootNeeded();
    pi->Type = type;
    pi->Kind = kind;
    pi->State &= uint8_t(~PS_MOVING);
    return RC_OK;
}
