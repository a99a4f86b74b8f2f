// Walking and changing a disk's partition list: record classes, lookups by
// position, neighbours in the extended chain, private copies and removal.
#include <cstring>

#include "engine/core/heap.h"
#include "engine/tables/ptable.h"

// Free is tested first because a free region inside the extended partition can carry PI_LOGICAL as
// well, and must not pass for a partition.
uint8_t PiClass(const PARTITION_INFO* pi) {
    if (pi->Kind == FS_FREE) return PC_FREE;
    if (pi->Flags & PI_LOGICAL) return pi->Kind == FS_EPBR ? PC_LINK : PC_LOGICAL;
    return pi->Kind == FS_EXTENDED ? PC_CONTAINER : PC_PRIMARY;
}

int IsLogicalPartition(const PARTITION_INFO* pi) { return pi && PiClass(pi) == PC_LOGICAL; }

// The range includes its last sector: a record at 100 with 50 sectors matches from 149 but not
// from 150. With PC_ANYWHERE the range is ignored and the first record of the classes is returned.
PARTITION_INFO* FindRecord(PARTITION_INFO* first, uint64_t from, uint64_t to, uint8_t classes) {
    if (!(classes & PC_ANYWHERE) && to < from) return nullptr;
    for (PARTITION_INFO* pi = first; pi; pi = pi->Next) {
        if (!(PiClass(pi) & classes)) continue;
        if (classes & PC_ANYWHERE) return pi;
        // A record of zero sectors overlaps nothing, even when its start lies in the range.
        if (pi->NumSects != 0 && pi->StartSect <= to && PiEnd(pi) > from) return pi;
    }
    return nullptr;
}

// Tests only the flag, so it can also return the container or a free region outside it.
PARTITION_INFO* NextPrimary(PARTITION_INFO* pi) {
    for (PARTITION_INFO* p = pi ? pi->Next : nullptr; p; p = p->Next)
        if (!(p->Flags & PI_LOGICAL)) return p;
    return nullptr;
}

// Looks at the very next record only. Called on a link, it gives the partition its EPBR describes,
// or null if a free region or another link follows.
PARTITION_INFO* NextLogical(PARTITION_INFO* pi) {
    PARTITION_INFO* next = pi ? pi->Next : nullptr;
    return IsLogicalPartition(next) ? next : nullptr;
}

// For a logical partition this is the link that describes it; for a link it is the previous link,
// or null for the first one, which DeletePartition relies on.
PARTITION_INFO* FindEpbrBefore(PARTITION_INFO* pi) {
    if (!pi || !pi->Disk) return nullptr;
    DISK_INFO* disk = pi->Disk;
    PARTITION_INFO* p = disk->Extended ? disk->Extended : disk->FirstPi;
    PARTITION_INFO* last = nullptr;
    for (; p && p != pi; p = p->Next)
        if (PiClass(p) == PC_LINK) last = p;
    // Records are compared by address, so a private copy, or a record in front of the container,
    // is not met on the walk and gives null.
    return p == pi ? last : nullptr;
}

PARTITION_INFO* FindEpbrAfter(PARTITION_INFO* pi) {
    for (PARTITION_INFO* p = pi ? pi->Next : nullptr; p && (p->Flags & PI_LOGICAL); p = p->Next)
        if (PiClass(p) == PC_LINK) return p;
    return nullptr;
}

// A free region behind the link still leaves it empty, which lets PlanLogical reuse its EPBR.
int IsEmptyEpbrLink(const PARTITION_INFO* pi) {
    return pi && PiClass(pi) == PC_LINK && !IsLogicalPartition(pi->Next);
}

uint32_t LogicalExtent(PARTITION_INFO* container) {
    uint64_t furthest = container->StartSect;
    for (PARTITION_INFO* p = container->Next; p && (p->Flags & PI_LOGICAL); p = p->Next) {
        // Free regions count only up to their start. In a container at 1000, a partition at 1063
        // with 500 sectors gives 563, and free space from 1563 on does not raise it.
        uint64_t end = p->Kind == FS_FREE ? p->StartSect : PiEnd(p);
        if (end > furthest) furthest = end;
    }
    uint64_t extent = furthest - container->StartSect;
    return extent > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(extent);
}

// The caller owns the copy and releases it with FreePiCopy or RemovePi. Its Disk pointer still
// refers to the original's disk.
RC CopyPi(const PARTITION_INFO* pi, PARTITION_INFO** copy) {
    *copy = nullptr;
    PARTITION_INFO* c = nullptr;
    RC rc = kvGetMemoryT(1, &c);
    if (rc) return rc;
    memcpy(c, pi, sizeof *c);
    c->Next = nullptr;
    c->Flags = uint8_t((c->Flags | PI_PRIVATE_COPY) & ~PI_LINKED);
    *copy = c;
    return RC_OK;
}

RC FreePiCopy(PARTITION_INFO** copy) {
    // Refuses a record that is still part of a list, since freeing it would leave its neighbour
    // pointing at released memory.
    if (!*copy || !((*copy)->Flags & PI_PRIVATE_COPY)) return RC_NOT_PRIVATE_COPY;
    kvFreeMemoryT(copy);
    return RC_OK;
}

// Unless the pointer is null, the record is freed even when it is not in its disk's list and
// RC_BAD_POINTER is returned, so it must not be used afterwards.
RC RemovePi(PARTITION_INFO** ppi) {
    PARTITION_INFO* pi = *ppi;
    if (!pi) return RC_BAD_POINTER;
    if (pi->Flags & PI_PRIVATE_COPY) {
        kvFreeMemoryT(ppi);
        return RC_OK;
    }
    RC rc = RC_BAD_POINTER;
    DISK_INFO* disk = pi->Disk;
    if (disk) {
        for (PARTITION_INFO** link = &disk->FirstPi; *link; link = &(*link)->Next) {
            if (*link == pi) {
                *link = pi->Next;
                rc = RC_OK;
                break;
            }
        }
        // Keeps the disk from pointing at a freed container; BuildFreeSpace looks for the extended
        // partition again.
        if (disk->Extended == pi) disk->Extended = nullptr;
    }
    kvFreeMemoryT(ppi);
    return rc;
}

void FreeDiskList(DISK_INFO* disk) {
    PARTITION_INFO* pi = disk->FirstPi;
    disk->FirstPi = nullptr;
    disk->Extended = nullptr;
    while (pi) {
        // The successor has to be read before the record is freed.
        PARTITION_INFO* next = pi->Next;
        kvFreeMemoryT(&pi);
        pi = next;
    }
}
