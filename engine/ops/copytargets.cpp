// Copy targets: which free spaces a partition fits into, and which
// partitions fit into a free space.
#include "engine/core/grid.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volumefactory.h"
#include "engine/core/sysnotify.h"

namespace {

// Tests whether a partition, with the tracks reserved ahead of it and any rounding to a cylinder
// boundary, fits a free space, and flags the matching records on all disks. The marking pass works
// both ways: a partition flags free spaces, a free space flags partitions, with the fit test's
// arguments swapped. Each pass sets or clears the flag on every record it walks, so no mark from
// an earlier source survives.
DISK_INFO* FirstDisk() { return g_DiskCount ? &g_Disks[0] : nullptr; }

// Records of the disk that take an MBR entry (neither logical nor free).
uint32_t PrimaryCount(const DISK_INFO* disk) {
    uint32_t n = 0;
    for (const PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (!(p->Flags & PI_LOGICAL) && p->Kind != FS_FREE) n++;
    return n;
}

bool IsLinkLike(const PARTITION_INFO* pi) { return pi->Kind == FS_EXTENDED || PiClass(pi) == PC_LINK; }

}  // namespace

int CopyFits(const PARTITION_INFO* source, const PARTITION_INFO* free) {
    const DISK_INFO* disk = free->Disk;
    uint64_t spt = disk->SectsPerTrack, cyl = SectsPerCyl(disk);
    uint64_t room = free->NumSects, size = source->NumSects, reserved = 0;
    if (room < size) return 0;
    if (free->StartSect < spt) {
        reserved += spt;
        // Compared before subtracting, because room is unsigned and would wrap.
        if (room < spt + size) return 0;
        room -= spt;
    }
    bool freeLogical = (free->Flags & PI_LOGICAL) != 0;
    // A logical partition needs a track in front for its EPBR, except one track after the
    // container's start, where the first EPBR already has its place.
    if (freeLogical && (!disk->Extended || uint64_t(free->StartSect) != disk->Extended->StartSect + spt)) {
        reserved += spt;
        if (room < spt + size) return 0;
        room -= spt;
    }
    uint64_t extra = 0;
    if (source->Disk != disk || bool(source->Flags & PI_LOGICAL) != freeLogical) {
        // A zero cylinder size would keep the loop below from ending once first is negative.
        if (cyl == 0) return 0;
        // The copy ends on a cylinder boundary; the grid starts where the
        // first one lies after the reserved sectors.
        int64_t first = int64_t(free->ToNextCyl) - int64_t(reserved);
        while (first < 0) first += int64_t(cyl);
        // With ToNextCyl 0, 63 reserved sectors and 16065 per cylinder, first goes from -63 to
        // 16002, the boundary's distance from the copy's own start.
        uint64_t rounded = RoundToGrid(uint32_t(first), uint32_t(cyl), uint32_t(size), GRID_UP);
        if (room < rounded) return 0;
        extra = rounded - size;
    }
    if (StaysBelowCylinderLimit(source) && free->StartSect + reserved + size + extra > disk->LimitSects) return 0;
    return room >= size + extra;
}

RC MarkCopyTargets(PARTITION_INFO* source, uint32_t* count) {
    *count = 0;
    bool sourceFree = source->Kind == FS_FREE;
    bool sourceLogical = (source->Flags & PI_LOGICAL) != 0;
    // Only a primary free space needs an MBR entry, so a full table does not rule out a logical
    // one.
    bool sourceDiskFull = sourceFree && !sourceLogical && PrimaryCount(source->Disk) >= 4;
    bool linkLike = IsLinkLike(source);
    for (DISK_INFO* d = FirstDisk(); d; d = d->Next) {
        bool diskHasRoom = PrimaryCount(d) < 4;
        for (PARTITION_INFO* r = d->FirstPi; r; r = r->Next) {
            bool mark = false;
            if (linkLike) {
                mark = false;
            } else if (sourceFree) {
                mark = (sourceLogical || !sourceDiskFull) && r->Kind != FS_FREE && CopyFits(r, source) &&
                       IsFsSupported(r);
            } else {
                mark = r->Kind == FS_FREE && CopyFits(source, r) && IsFsSupported(source) &&
                       ((r->Flags & PI_LOGICAL) || diskHasRoom);
            }
            if (mark) {
                r->State |= PS_COPY_TARGET;
                ++*count;
            } else {
                r->State &= uint8_t(~PS_COPY_TARGET);
            }
        }
    }
    return RC_OK;
}
