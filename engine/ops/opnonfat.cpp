// Resize of the partitions that are not FAT: the limits by kind, the resize
// on whole cylinders, the type of a partition without a file system, and
// the free space next to a partition.
#include "engine/core/callback.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/core/grid.h"
#include "engine/core/kvlib.h"
#include "engine/repairs/repairs.h"
#include "engine/volumes/limits.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "engine/tables/ptable.h"
#include "engine/core/slots.h"

#include <new>

namespace {

constexpr uint32_t MSG_PAST_1023_TITLE = 818;
constexpr uint32_t MSG_PAST_1023_TEXT = 817;

uint64_t RoundUp(const PARTITION_INFO* pi, uint64_t value, uint32_t cyl) {
    // The grid works on 32 bits. Capping first keeps a larger value from being cut to a small one
    // by the cast.
    if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    return RoundToGrid(pi->ToNextCyl, cyl, uint32_t(value), GRID_UP);
}

uint64_t Smallest(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t Largest(uint64_t a, uint64_t b) { return a > b ? a : b; }

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

// Resizes a partition without a file system under a lock. Once the slot is open, each path ends at
// CloseSlot, and the lock is released whether or not the resize succeeded.
RC ResizeUnformatted(PARTITION_INFO* pi, uint32_t size) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc != RC_OK) return rc;
    rc = CheckFormattedSinceStart(slot);
    if (rc == RC_OK) {
        rc = kvLogLock(slot);
        if (rc == RC_OK) {
            rc = ResizePi(pi, size);
            // The table changed: the restart request stands whatever the
            // type change and the clean-up after it answer.
            const bool resized = rc == RC_OK;
            if (resized) {
                // With no file system there is nothing in use, so the whole new size counts as
                // free. The type is chosen afterwards because it depends on the size ResizePi has
                // set.
                pi->FreeSects = size;
                pi->UsedSects = 0;
                rc = FixTypeForSize(pi);
            }
            // The flag tells the unlock that the table changed. Its own failure is reported only
            // if nothing failed before it.
            RC unlocked = kvLogUnlock(slot, resized ? 1 : 0);
            if (rc == RC_OK) rc = unlocked;
        }
    }
    CloseSlot(slot);
    return rc;
}

// Asks before an HPFS or NTFS partition first reaches past cylinder 1023.
RC AskPastLimit(const PARTITION_INFO* pi, uint64_t newSize) {
    // No question is put when the partition is already past the limit, when the new end stays
    // within it, or when there is no interface to ask.
    if ((pi->State & PS_ABOVE_LIMIT) || pi->StartSect + newSize <= pi->Disk->LimitSects || !g_Callback)
        return RC_OK;
    return g_Callback->AskYesNo(MSG_PAST_1023_TITLE, MSG_PAST_1023_TEXT, 0);
}

bool IsFree(const PARTITION_INFO* pi) { return pi->Kind == FS_FREE; }

}  // namespace

// The most the partition may take: its room, never past the disk.
uint64_t LargestSize(const PARTITION_INFO* pi) {
    const DISK_INFO* disk = pi->Disk;
    const uint64_t start = pi->StartSect, size = pi->NumSects;
    // Room counts from the partition's start and includes its present size. When it is zero, the
    // rest of the disk is taken instead: a start of 63 on a disk of 1000000 sectors gives 999937.
    uint64_t max = pi->Room != 0 ? pi->Room : (disk->TotalSects > start ? disk->TotalSects - start : size);
    if (size < max && disk->TotalSects >= start && disk->TotalSects - start < max) max = disk->TotalSects - start;
    return max;
}

// Estimates limits from the usage counts, with the margin supplied by the caller's function. On
// success the caller owns the LIMITS object; on failure the output stays null.
RC EstimateLimits(PARTITION_INFO* pi, uint64_t (*margin)(const PARTITION_INFO*, uint64_t, uint64_t),
                  uint32_t floor, LIMITS** out) {
    *out = nullptr;
    const uint32_t cyl = SectsPerCyl(pi->Disk);
    if (cyl == 0) return RC_BAD_ARGUMENT;
    const uint64_t size = pi->NumSects;
    // Counts are taken as they stand, never beyond the partition.
    const uint64_t used = Smallest(pi->UsedSects, size), free = Smallest(pi->FreeSects, size);
    // The minimum is the used space plus the larger of margin and floor, capped at the present
    // size and then rounded up to a cylinder end. With 50000 used, a margin of 2000 and a floor of
    // 4000, 54000 goes into the rounding.
    const uint64_t min = RoundUp(pi, Smallest(used + Largest(margin(pi, used, free), floor), size), cyl);
    LIMITS* limits = new (std::nothrow) LIMITS;
    if (limits == nullptr) return RC_NO_MEMORY;
    limits->Init(pi, Clamp32(min), Clamp32(LargestSize(pi)), pi->NumSects);
    *out = limits;
    return RC_OK;
}

// Kinds with a volume class answer through their volume; the others are worked out from the record
// alone. The outputs are written only when there are limits to give, so callers set them
// beforehand.
RC GetNonFatLimits(PARTITION_INFO* pi, uint32_t* minimum, uint32_t* maximum) {
    if (HasVolumeClass(pi->Kind)) {
        VOLUME* v = NewVolume(pi, pi->Kind);
        if (v == nullptr) return RC_NO_MEMORY;
        LIMITS* limits = nullptr;
        RC rc = v->GetLimits(0, &limits);
        delete v;
        if (rc == RC_OK && limits != nullptr) {
            *minimum = limits->MinSize;
            *maximum = limits->MaxSize;
        }
        delete limits;
        return rc;
    }
    const uint32_t cyl = SectsPerCyl(pi->Disk);
    if (cyl == 0) return RC_BAD_ARGUMENT;
    const uint64_t size = pi->NumSects;
    const uint64_t used = Smallest(pi->UsedSects, size), free = Smallest(pi->FreeSects, size);
    uint64_t min;
    switch (pi->Kind) {
    case FS_EXTENDED:
        // An empty container can shrink to 1024 sectors rounded up to a cylinder end, and a full
        // one not at all. Otherwise the logical partitions inside set the minimum.
        if (free == size) min = RoundUp(pi, 1024, cyl);
        else if (used == size) min = size;
        else min = LogicalExtent(pi);
        break;
    case FS_NO_FS:
        // The hidden bit is masked out so that a hidden IFS partition gets the same minimum as a
        // visible one.
        if ((pi->Type & ~TYPE_HIDDEN) == TYPE_IFS) min = RoundUp(pi, 1000, cyl);
        else min = pi->ToNextCyl;
        break;
    default: return RC_WRONG_KIND;
    }
    *minimum = Clamp32(min);
    *maximum = Clamp32(LargestSize(pi));
    return RC_OK;
}

// Chooses the type by position first, then by size. Any partition ending past the limit becomes
// IFS, however small. Below it, 40000 sectors give TYPE_FAT16_SMALL, and 4194304 or more give IFS
// again.
uint8_t TypeForSize(const PARTITION_INFO* pi) {
    uint8_t type;
    if (PiEnd(pi) > pi->Disk->LimitSects) type = TYPE_IFS;
    else if (pi->NumSects < 32768) type = TYPE_FAT12;
    else if (pi->NumSects < 65536) type = TYPE_FAT16_SMALL;
    else if (pi->NumSects < 4194304) type = TYPE_FAT16;
    else type = TYPE_IFS;
    PreserveHiddenType(pi, &type);
    return type;
}

// Writes the type only when it differs from the present one. The clean-up runs even if that write
// fails, but the write's failure is the one returned.
RC FixTypeForSize(PARTITION_INFO* pi) {
    const uint8_t type = TypeForSize(pi);
    RC rc = RC_OK;
    if (type != pi->Type) {
        rc = SetPiType(pi, type, FS_NO_FS);
        RefreshOperations(pi);
    }
    RC cleanup = FirstDiskCleanup(pi);
    return rc != RC_OK ? rc : cleanup;
}

RC ResizeOnCylinders(PARTITION_INFO* pi, uint32_t requested, uint32_t* size) {
    uint32_t minimum = 0, maximum = 0;
    RC rc = GetNonFatLimits(pi, &minimum, &maximum);
    if (rc != RC_OK) return rc;
    const uint64_t cyl = SectsPerCyl(pi->Disk);
    // The nearest cylinder end is then stepped into the limits, up first and down after. With
    // ToNextCyl 16002 and 16065 per cylinder, a request of 100000 gives 96327. A minimum of 100000
    // lifts it to 112392; a maximum of 110000 brings it back to 96327, now below the minimum, and
    // the resize is refused.
    uint64_t n = RoundToGrid(pi->ToNextCyl, uint32_t(cyl), requested, GRID_NEAREST);
    while (n < minimum) n += cyl;
    while (n > maximum && n > cyl) n -= cyl;
    // No cylinder-ending size within the limits: nothing is resized.
    if (n < minimum || n > maximum || n == 0) return RC_NO_SPACE_TO_RESIZE;
    // The rounded size is compared, not the requested one, so a small change that rounds back to
    // the present size ends here before anything is written.
    if (n == pi->NumSects) {
        kvTrace("enResize: ulNumSects == pi->NumSects\n");
        return RC_NO_CHANGE;
    }
    *size = uint32_t(n);
    return HasVolumeClass(pi->Kind) ? AskPastLimit(pi, n) : RC_OK;
}

RC ResizeNonFat(PARTITION_INFO* pi, uint32_t requested, uint32_t flags) {
    kvTrace("enResize: Resize %s from %lu to %lu\n", PartitionText(pi), (unsigned long)pi->NumSects,
            (unsigned long)requested);
    RC rc;
    if (HasVolumeClass(pi->Kind)) {
        // The volume fits the size to the cylinders itself.
        VOLUME* v = NewVolume(pi, pi->Kind);
        LIMITS* limits = new (std::nothrow) LIMITS;
        // Either allocation may fail alone. Deleting a null pointer does nothing, so both are
        // released without asking which one it was.
        if (v == nullptr || limits == nullptr) {
            delete v;
            delete limits;
            return RC_NO_MEMORY;
        }
        limits->Init(pi, 0, 0, pi->NumSects);
        limits->NewSize = requested;
        rc = v->Resize(limits, flags);
        delete limits;
        delete v;
    } else {
        uint32_t n = 0;
        rc = ResizeOnCylinders(pi, requested, &n);
        // Nothing has been changed yet, so the operations need no refresh on this way out.
        if (rc != RC_OK) return rc;
        switch (pi->Kind) {
        case FS_EXTENDED: rc = ResizePi(pi, n); break;
        case FS_NO_FS: rc = ResizeUnformatted(pi, n); break;
        default: return RC_WRONG_KIND;
        }
    }
    if (rc == RC_OK) rc = FirstDiskCleanup(pi);
    // The usage is read again only where there is a file system. ResizeUnformatted has set the
    // counts for FS_NO_FS itself.
    if (rc == RC_OK && pi->Kind != FS_NO_FS && pi->Kind != FS_EXTENDED) rc = GetPartitionUsage(pi);
    // Runs after a failure too, since the record may have changed before the step that failed.
    RefreshOperations(pi);
    return rc;
}

// Reports the free space on both sides of a partition. For an extended partition, After concerns
// its start: how far that can move right over free space inside the container.
RC enGetAdjacentSpace(PARTITION_INFO* pi, ADJACENT_SPACE* out) {
    if (!pi || !pi->Disk || !out) return RC_BAD_ARGUMENT;
    DISK_INFO* disk = pi->Disk;
    const uint64_t cyl = SectsPerCyl(disk), spt = disk->SectsPerTrack;
    const bool container = pi->Kind == FS_EXTENDED;
    const bool logical = (pi->Flags & PI_LOGICAL) != 0;
    out->Size = pi->NumSects;
    out->Before = 0;
    out->After = 0;
    // Without a geometry nothing can be fitted to cylinders, so only the size is reported and both
    // sides stay zero.
    if (cyl == 0) return RC_OK;

    // The free space that ends where the record begins.
    PARTITION_INFO *f = nullptr, *primaryFree = nullptr;
    bool logicalBefore = false;
    // The walk relies on the list being in disk order. Each occupied record clears f, so what
    // remains at the end is free space with nothing between it and the partition.
    for (PARTITION_INFO* p = disk->FirstPi; p && p != pi; p = p->Next) {
        const uint8_t c = PiClass(p);
        if (c == PC_FREE) {
            const bool freeLogical = (p->Flags & PI_LOGICAL) != 0;
            if (!freeLogical) primaryFree = p;
            // Free space inside the container is no room for a primary.
            if (!freeLogical || logical) f = p;
        } else if (c == PC_CONTAINER) {
            // Between a primary record and the free space before the
            // container lies the container itself.
            if (!logical && !container) f = nullptr;
        } else if (c != PC_LINK) {
            f = nullptr;
            if (c == PC_LOGICAL) logicalBefore = true;
        }
    }
    if (f) {
        const bool freeLogical = (f->Flags & PI_LOGICAL) != 0;
        const uint32_t first = freeLogical ? uint32_t(cyl) : f->ToNextCyl;
        uint64_t e = f->StartSect;
        // For the first logical partition, the space is measured from the container's start, or
        // from the start of primary free space that ends exactly there.
        if (logical && freeLogical && !logicalBefore && disk->Extended) {
            e = disk->Extended->StartSect;
            if (primaryFree && PiEnd(primaryFree) == e) e = primaryFree->StartSect;
        }
        // The usable space begins at the first cylinder boundary at or behind e. If that boundary
        // lies behind the end of the free space, the next line gives zero instead of wrapping.
        const uint64_t from = RoundToGridEnd(first, uint32_t(cyl), uint32_t(e), GRID_UP);
        uint64_t before = PiEnd(f) > from ? PiEnd(f) - from : 0;
        // A container's start moves by whole cylinders: 40000 sectors at 16065 per cylinder count
        // as 32130.
        if (container) before = before / cyl * cyl;
        out->Before = Clamp32(before);
    }

    if (container) {
        PARTITION_INFO* next = pi->Next;
        if (next && PiClass(next) == PC_LINK) next = next->Next;
        if (next && IsFree(next)) {
            uint64_t after = PiEnd(next) > pi->StartSect ? PiEnd(next) - pi->StartSect : 0;
            PARTITION_INFO* behind = next->Next;
            // Unless a logical partition follows the free space directly, one cylinder is held
            // back so that the container does not shrink to nothing.
            if (!(behind && IsLogicalPartition(behind))) after = after > cyl ? after - cyl : 0;
            out->After = Clamp32(after);
        } else if (!next) {
            out->After = pi->Room > spt ? uint32_t(pi->Room - spt) : 0;
        }
        return RC_OK;
    }
    const uint64_t end = PiEnd(pi);
    // Room includes the partition itself, so its size comes off first. A Room of 500000 and a size
    // of 300000 leave 200000, which the cylinder limit and the disk's end may cut further.
    uint64_t after = pi->Room > pi->NumSects ? uint64_t(pi->Room) - pi->NumSects : 0;
    if (StaysBelowCylinderLimit(pi) && end < disk->LimitSects) after = Smallest(after, disk->LimitSects - end);
    if (end < disk->TotalSects) after = Smallest(after, disk->TotalSects - end);
    out->After = Clamp32(after);
    return RC_OK;
}
