// Free-space records: the whole-cylinder regions between partitions, inside
// and outside the extended partition, and each record's room to grow.
#include "engine/core/grid.h"
#include "engine/core/heap.h"
#include "engine/tables/ptable.h"

namespace {

// Adds one region, divided at the disk's total sectors when it straddles them.
RC AddRegion(DISK_INFO* disk, uint64_t start, uint64_t end, int logical) {
    // Region ends fit in 32 bits after this, so with start below end the casts further down lose
    // nothing.
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    // An empty or inverted region is a success that adds no record, so callers need not test for
    // one.
    if (end <= start) return RC_OK;
    uint64_t total = disk->TotalSects;
    // With 1000 total sectors, a region from 900 to 1100 becomes two records of 100 sectors, at
    // 900 and at 1000.
    if (start < total && end > total) {
        RC rc = AddFreeSpace(uint32_t(start), uint32_t(total - start), disk, logical);
        if (rc) return rc;
        start = total;
    }
    return AddFreeSpace(uint32_t(start), uint32_t(end - start), disk, logical);
}

// Runs before BuildFreeSpace adds any region, because a free record would otherwise count as the
// neighbour that limits the room.
void ComputeRoom(DISK_INFO* disk, uint64_t diskEnd) {
    for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) {
        // The records right behind an extended partition are its own contents, so its limit is the
        // next record outside it.
        PARTITION_INFO* next = pi->Kind == FS_EXTENDED ? NextPrimary(pi) : pi->Next;
        uint64_t limit = next ? next->StartSect : diskEnd;
        // A record that reaches past its neighbour (or the disk) may not grow.
        uint64_t room = limit > pi->StartSect ? limit - pi->StartSect : pi->NumSects;
        if (room < pi->NumSects) room = pi->NumSects;
        pi->Room = room > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(room);
        // Besides the room, this walk finds the extended partition: the first one in list order is
        // kept, and LogicalGaps runs only if there is one.
        if (pi->Kind == FS_EXTENDED && !disk->Extended) disk->Extended = pi;
    }
}

RC PrimaryGaps(DISK_INFO* disk, uint32_t cyl, uint64_t diskEnd) {
    for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) {
        if (pi->Flags & PI_LOGICAL) continue;
        PARTITION_INFO* next = NextPrimary(pi);
        uint64_t e = PiEnd(pi), x = next ? next->StartSect : diskEnd;
        // Skips gaps shorter than a cylinder, overlapping neighbours (x below e) and positions
        // that would not survive the 32-bit casts below.
        if (x < e + cyl || e > 0xFFFFFFFFull || x > 0xFFFFFFFFull) continue;
        uint64_t from = RoundToGrid(cyl, cyl, uint32_t(e), GRID_UP);
        uint64_t to = RoundToGrid(cyl, cyl, uint32_t(x), GRID_DOWN);
        // A gap longer than a cylinder can still hold no whole one: with 16065 sectors per
        // cylinder, a gap from 100 to 16200 rounds to 16065 at both ends.
        if (to > from) {
            RC rc = AddRegion(disk, from, to, 0);
            if (rc) return rc;
        }
    }
    return RC_OK;
}

RC LogicalGaps(DISK_INFO* disk, PARTITION_INFO* container, uint32_t cyl, uint32_t spt) {
    uint64_t cStart = container->StartSect, cEnd = PiEnd(container);
    // The container has no PI_LOGICAL flag and needs its own test; the walk ends at the first
    // record behind the extended partition.
    for (PARTITION_INFO* pi = container; pi && (pi == container || (pi->Flags & PI_LOGICAL)); pi = pi->Next) {
        PARTITION_INFO* next = pi->Next;
        bool nextInside = next && (next->Flags & PI_LOGICAL);
        uint64_t x = nextInside ? next->StartSect : cEnd;
        if (x > cEnd) x = cEnd;
        // The container's own turn matters only when nothing lies inside it: the gap is then its
        // whole extent. Otherwise e is set to its end, which leaves no gap to report.
        uint64_t e = pi == container ? (nextInside ? cEnd : cStart) : PiEnd(pi);
        // One track less than a cylinder is enough here, because a region may begin just behind a
        // track that holds an EPBR.
        if (x < e || x - e < uint64_t(cyl) - spt) continue;
        uint64_t within = e % cyl;
        // With 63 sectors per track and 16065 per cylinder, 32130 stays, 16100 (35 into its
        // cylinder) moves to 16128, the end of the first track, and 20000 moves to the next
        // cylinder at 32130.
        uint64_t from = within == 0 ? e : within <= spt ? e - within + spt : e - within + cyl;
        uint64_t to = x - x % cyl;
        if (to > from) {
            RC rc = AddRegion(disk, from, to, 1);
            if (rc) return rc;
        }
    }
    return RC_OK;
}

}  // namespace

RC AddFreeSpace(uint32_t start, uint32_t size, DISK_INFO* disk, int logical) {
    PARTITION_INFO* pi = nullptr;
    // The logical argument has no effect beyond the table sector passed here; the field itself is
    // overwritten below, since no table entry describes a free region.
    RC rc = CreatePi(disk, 0, nullptr, 0, start, size, TYPE_EMPTY, logical ? NO_TABLE_SECTOR : 0, NO_SLOT, &pi);
    if (rc) return rc;
    // The kind is what marks a record as free. TYPE_EMPTY alone would be classified as FS_OTHER.
    pi->Kind = FS_FREE;
    pi->UsedSects = 0;
    pi->FreeSects = size;
    pi->TableSect = NO_TABLE_SECTOR;
    return ComputeOperations(pi);
}

// Frees the records, so pointers to free regions held from before the call must not be used again.
void RemoveFreeSpace(DISK_INFO* disk) {
    PARTITION_INFO** at = &disk->FirstPi;
    while (*at) {
        PARTITION_INFO* pi = *at;
        if (pi->Kind == FS_FREE) {
            *at = pi->Next;
            // The link is not advanced after a removal, so a free record directly behind this one
            // is examined too.
            kvFreeMemoryT(&pi);
        } else {
            at = &pi->Next;
        }
    }
    disk->Flags &= ~DI_HAS_FREE_SPACE;
}

// Does not remove earlier free records; call RemoveFreeSpace first, as FreeSpaceAround does in
// ptedit.cpp.
RC BuildFreeSpace(DISK_INFO* disk) {
    disk->Extended = nullptr;
    if (disk->Flags & DI_BAD_TABLE) return RC_OK;
    uint32_t spt = disk->SectsPerTrack, cyl = SectsPerCyl(disk);
    // A zero cylinder size would otherwise be a divisor in LogicalGaps.
    if (cyl == 0) return RC_BAD_ARGUMENT;
    uint64_t diskEnd = uint64_t(disk->Cylinders) * cyl;
    RC rc = RC_OK;
    if (!disk->FirstPi) {
        // The region starts at the second track, which keeps the MBR's track out of it.
        rc = AddRegion(disk, spt, diskEnd, 0);
    } else {
        ComputeRoom(disk, diskEnd);
        // A first partition at sector 63 leaves nothing to report; one at 16065 gives a region
        // from 63 to 16065.
        if (disk->FirstPi->StartSect >= cyl) rc = AddRegion(disk, spt, disk->FirstPi->StartSect, 0);
        if (rc == RC_OK) rc = PrimaryGaps(disk, cyl, diskEnd);
        if (rc == RC_OK && disk->Extended) rc = LogicalGaps(disk, disk->Extended, cyl, spt);
    }
    if (rc) return rc;
    if (PARTITION_INFO* c = disk->Extended) {
        uint64_t free = 0;
        for (PARTITION_INFO* p = c->Next; p && (p->Flags & PI_LOGICAL); p = p->Next)
            if (p->Kind == FS_FREE) free += p->NumSects;
        // The cap keeps the subtraction below from wrapping under zero.
        c->FreeSects = free > c->NumSects ? c->NumSects : uint32_t(free);
        c->UsedSects = c->NumSects - c->FreeSects;
    }
    // Set even if no region was found: FreeSpaceAround reads it to decide whether to rebuild the
    // regions after an edit.
    disk->Flags |= DI_HAS_FREE_SPACE;
    return RC_OK;
}

RC AddFirstEpbrRecord(PARTITION_INFO* container) {
    DISK_INFO* disk = container->Disk;
    uint32_t size = disk->SectsPerTrack;
    PARTITION_INFO* next = container->Next;
    // The link record reaches from the container's start to the end of the first logical
    // partition: container 16065 and partition 16128 with 1000 sectors give 1063. With no such
    // partition directly behind the container it is one track.
    if (IsLogicalPartition(next) && PiEnd(next) > container->StartSect) {
        uint64_t span = PiEnd(next) - container->StartSect;
        size = span > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(span);
    }
    return CreatePi(disk, 0, nullptr, 0, container->StartSect, size, TYPE_EXTENDED, NO_TABLE_SECTOR, NO_SLOT,
                    nullptr);
}
