// Create: a new partition in a free space, placed on whole cylinders, and
// formatted with the chosen file system; the create screens' figures.
#include <new>

#include "engine/core/callback.h"
#include "engine/ops/enops.h"
#include "engine/core/grid.h"
#include "engine/core/kvlib.h"
#include "engine/repairs/repairs.h"
#include "engine/core/progress.h"
#include "engine/tables/ptable.h"
#include "engine/core/sysnotify.h"
#include "engine/volumes/volumefactory.h"

namespace {

constexpr uint8_t USED_INSIDE = PC_PRIMARY | PC_LINK | PC_LOGICAL;
constexpr uint8_t USED_OUTSIDE = PC_PRIMARY | PC_CONTAINER;

bool HasExtended(const DISK_INFO* disk) {
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (PiClass(p) == PC_CONTAINER) return true;
    return false;
}

PARTITION_INFO* ContainerAt(DISK_INFO* disk, uint64_t sector) {
    return FindRecord(disk->FirstPi, sector, sector, PC_CONTAINER);
}

// A visible primary partition of a kind the system gives a drive letter
// (FAT, HPFS) makes a new primary hidden.
bool HasVisibleSystemPrimary(const DISK_INFO* disk) {
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (PiClass(p) == PC_PRIMARY && KindGetsDriveLetter(p->Kind) && !IsHiddenType(p->Type))
            return true;
    return false;
}

// The type the new partition is created with (the format sets its own).
uint8_t InitialType(uint64_t start, uint64_t size, const DISK_INFO* disk, bool hidden) {
    uint8_t type;
    if (start + size > disk->LimitSects) type = TYPE_IFS;
    else if (size < 32768) type = TYPE_FAT12;
    else if (size < 65536) type = TYPE_FAT16_SMALL;
    else type = TYPE_FAT16;
    return hidden ? uint8_t(type | TYPE_HIDDEN) : type;
}

// Start s and size n inside the extended partition: the EPBR on a cylinder
// boundary, the partition ending on one, clear of every other record and
// inside the container. *reuse: an EPBR that describes no partition stands
// at the start and takes the new one.
RC PlaceInside(DISK_INFO* disk, PARTITION_INFO* container, uint64_t* s, uint64_t* n, bool* reuse) {
    const uint64_t cyl = SectsPerCyl(disk);
    const uint64_t end = *s + *n;
    uint64_t start = RoundToGrid(uint32_t(cyl), uint32_t(cyl), uint32_t(*s), GRID_NEAREST);
    *reuse = false;
    for (;;) {
        PARTITION_INFO* used = FindRecord(disk->FirstPi, start, start, USED_INSIDE);
        if (!used) break;
        if (PiClass(used) == PC_LINK && IsEmptyEpbrLink(used) && used->StartSect == start) {
            // The EPBR of a logical partition is never given up.
            *reuse = true;
            break;
        }
        start += cyl;
        if (start >= end) return RC_NO_ROOM;
    }
    if (start >= end) return RC_NO_ROOM;
    uint64_t size = end - start;
    if (start + size > disk->Extent) {
        if (start >= disk->Extent) return RC_NO_ROOM;
        size = disk->Extent - start;
    }
    size = (size + cyl / 2) / cyl * cyl;
    const uint64_t containerEnd = PiEnd(container);
    const uint64_t from = *reuse ? start + disk->SectsPerTrack : start;
    while (size != 0 &&
           (start + size > containerEnd || FindRecord(disk->FirstPi, from, start + size - 1, USED_INSIDE)))
        size -= cyl;
    if (size == 0) return RC_NO_ROOM;
    *s = start;
    *n = size;
    return RC_OK;
}

// Start and size outside the extended partition: from the second track of
// the disk or a cylinder boundary to the end of a cylinder, clear of the
// primaries and the container.
RC PlaceOutside(DISK_INFO* disk, bool extended, uint64_t* s, uint64_t* n) {
    const uint64_t cyl = SectsPerCyl(disk), spt = disk->SectsPerTrack;
    const uint64_t end = *s + *n;
    uint64_t s0 = *s;
    if (extended && s0 < cyl) s0 = cyl;
    uint64_t start = s0 < cyl ? spt : RoundToGrid(uint32_t(cyl), uint32_t(cyl), uint32_t(s0), GRID_NEAREST);
    while (FindRecord(disk->FirstPi, start, start, USED_OUTSIDE)) {
        start += cyl;
        if (start >= end) return RC_NO_ROOM;
    }
    if (start >= end) return RC_NO_ROOM;
    uint64_t last = end - 1;
    if (disk->Extent == 0) return RC_NO_ROOM;
    if (last > uint64_t(disk->Extent) - 1) last = uint64_t(disk->Extent) - 1;
    uint64_t e = last / cyl * cyl;
    while (FindRecord(disk->FirstPi, start, e + cyl - 1, USED_OUTSIDE)) {
        if (e < cyl || e - cyl <= start) return RC_NO_ROOM;
        e -= cyl;
    }
    if (e + cyl - 1 < start) return RC_NO_ROOM;
    *s = start;
    *n = e + cyl - start;
    return RC_OK;
}

// The record CreatePartition made: the container, or the first primary or
// logical record from the start on.
PARTITION_INFO* NewRecord(DISK_INFO* disk, uint64_t start, bool container) {
    const uint8_t classes = container ? PC_CONTAINER : (PC_PRIMARY | PC_LOGICAL);
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (p->StartSect >= start && (PiClass(p) & classes)) return p;
    return nullptr;
}

bool AddsLetter(const PARTITION_INFO* pi, uint32_t kind) {
    return IsDosFatType(pi->Type) || (pi->Type == TYPE_IFS && kind <= 0xFF && KindGetsDriveLetter(uint8_t(kind)));
}

RC Create(PARTITION_INFO* freeSpace, uint32_t kind, const char* label, uint32_t size, uint32_t start,
          uint32_t formatFlags) {
    if (!freeSpace || !freeSpace->Disk) return RC_BAD_ARGUMENT;
    if (freeSpace->Kind != FS_FREE) return RC_FIRST_EPBR_ORDER;
    DISK_INFO* disk = freeSpace->Disk;
    if (SectsPerCyl(disk) == 0 || size == 0) return RC_NO_ROOM;
    PARTITION_INFO* container = ContainerAt(disk, start);
    const bool inside = container != nullptr;
    uint8_t type;
    if (kind == FS_EXTENDED) {
        if (HasExtended(disk)) return RC_NO_ROOM;
        type = TYPE_EXTENDED;
    } else {
        type = InitialType(start, size, disk, !inside && HasVisibleSystemPrimary(disk));
    }
    uint64_t s = start, n = size;
    bool reuse = false;
    RC rc = inside ? PlaceInside(disk, container, &s, &n, &reuse) : PlaceOutside(disk, kind == FS_EXTENDED, &s, &n);
    if (rc != RC_OK) return rc;
    // The end rounds up to a cylinder: a size typed within the kind's create
    // limit gives the cylinder back rather than passing what it can format.
    const uint64_t cyl = SectsPerCyl(disk);
    const uint32_t limit = kind <= 0xFF ? KindCreateLimit(uint8_t(kind)) : 0;
    if (limit != 0 && size <= limit)
        while (n > limit && n > cyl) n -= cyl;
    if (s + n > 0xFFFFFFFFull) return RC_NO_ROOM;
    if (reuse) {
        // The partition goes one track behind the EPBR that describes it.
        const uint32_t spt = disk->SectsPerTrack;
        if (n <= spt) return RC_NO_ROOM;
        s += spt;
        n -= spt;
    }
    rc = CreatePartition(disk, type, uint32_t(s), uint32_t(n), 0);
    if (rc != RC_OK) return rc;
    PARTITION_INFO* pi = NewRecord(disk, s, kind == FS_EXTENDED);
    if (!pi) return RC_INTERNAL;
    if (kind == FS_NO_FS || kind == FS_EXTENDED) {
        pi->Kind = uint8_t(kind);
    } else {
        rc = enFormat(pi, kind, label, formatFlags);
        if (rc != RC_OK) {
            // The format's failure is the one reported.
            (void)DeletePartition(pi);
            RemoveFreeSpace(disk);
            (void)BuildFreeSpace(disk);
            RefreshAllOperations();
            return rc;
        }
    }
    RefreshAllOperations();
    // The partition exists: its drive letter needs the restart, whatever
    // the steps after it answer.
    if (AddsLetter(pi, kind)) NoteRebootNeeded();
    rc = NotifyPartitionChange(pi, nullptr, 0, pi->StartSect);
    if (rc == RC_OK) rc = FirstDiskCleanup(pi);
    if (rc == RC_OK) rc = FixBootIni(BOOTINI_PARTITION_ADDED, pi);
    return rc;
}

}  // namespace

RC enCreate(PARTITION_INFO* freeSpace, uint32_t kind, const char* label, uint32_t size, uint32_t start,
            uint32_t formatFlags) {
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (!node) return RC_NO_MEMORY;
    RC rc = Create(freeSpace, kind, label, size, start, formatFlags);
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    return rc;
}

RC enGetCreateInfo(PARTITION_INFO* freeSpace, CREATE_INFO* out) {
    if (!freeSpace || !freeSpace->Disk || !out) return RC_BAD_ARGUMENT;
    DISK_INFO* disk = freeSpace->Disk;
    const uint32_t spt = disk->SectsPerTrack;
    uint64_t usable = freeSpace->NumSects;
    if (freeSpace->StartSect < spt) usable = usable > spt ? usable - spt : 0;
    if ((freeSpace->Flags & PI_LOGICAL) && freeSpace->StartSect > 0 &&
        !FindRecord(disk->FirstPi, freeSpace->StartSect - 1, freeSpace->StartSect - 1, PC_LINK))
        usable = usable > spt ? usable - spt : 0;
    out->FirstSize = freeSpace->ToNextCyl;
    out->UsableSects = uint32_t(usable);
    out->SectorBytes = 512;
    out->CylinderLimit = 1024;
    out->Kinds = OFFER_HPFS | OFFER_NTFS;
    if (freeSpace->StartSect < disk->LimitSects) out->Kinds |= OFFER_FAT;
    if (!HasExtended(disk)) out->Kinds |= OFFER_EXTENDED;
    return RC_OK;
}
