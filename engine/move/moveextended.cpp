// Moving the start of the extended partition: no data move, only the chain.
// The container's entry is marked as moving while its start and every link
// entry (each relative to the container's start) are rewritten, so that a
// chain half rewritten is never read as a valid one.
#include <new>

#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/tables/ptable.h"

namespace {

struct LINK_STATE {
    PARTITION_INFO* Link;   // null once the record is gone
    uint32_t TableSect;
    uint8_t Slot;
};

struct EXTENDED_MOVE {
    PARTITION_INFO* Container;
    uint32_t NewStart;
    uint32_t OldStart;
    uint64_t End;
    LINK_STATE* Links = nullptr;
    uint32_t LinkCount = 0;
    bool Marked = false;            // the entry carries the moving marker
    bool DroppedFirst = false;      // the empty first EPBR's record was removed
    bool WroteFirst = false;        // a new empty EPBR was written at the new start
};

// Where the start may go: to the left only over sectors no other partition
// holds, to the right only over sectors no logical partition or EPBR of the
// chain needs (an empty first EPBR excepted).
RC CheckNewStart(EXTENDED_MOVE* m) {
    PARTITION_INFO* x = m->Container;
    DISK_INFO* disk = x->Disk;
    const uint32_t s = m->NewStart;
    if (s == m->OldStart) return RC_NO_CHANGE;
    if (s < disk->SectsPerTrack || s >= m->End) return RC_BAD_ARGUMENT;
    if (s < m->OldStart) {
        if (FindRecord(disk->FirstPi, s, m->OldStart - 1ull, PC_PRIMARY | PC_CONTAINER)) return RC_OVERLAP;
        return RC_OK;
    }
    PARTITION_INFO* first = FirstEpbrRecord(x);
    for (PARTITION_INFO* p = x->Next; p && (p->Flags & PI_LOGICAL); p = p->Next) {
        if (p->Kind == FS_FREE) continue;
        if (p == first && IsEmptyEpbrLink(p)) continue;
        if (p->StartSect < s || (PiClass(p) == PC_LOGICAL && p->StartSect == s)) return RC_OVERLAP;
    }
    return RC_OK;
}

RC SaveLinks(EXTENDED_MOVE* m) {
    uint32_t n = 0;
    for (PARTITION_INFO* p = m->Container->Next; p && (p->Flags & PI_LOGICAL); p = p->Next)
        if (PiClass(p) == PC_LINK) n++;
    if (n == 0) return RC_OK;
    RC rc = kvGetMemoryT(n, &m->Links);
    if (rc != RC_OK || m->Links == nullptr) return RC_NO_MEMORY;
    for (PARTITION_INFO* p = m->Container->Next; p && (p->Flags & PI_LOGICAL); p = p->Next)
        if (PiClass(p) == PC_LINK) m->Links[m->LinkCount++] = LINK_STATE{p, p->TableSect, p->Slot};
    return RC_OK;
}

// Every link entry of the chain written anew, relative to the container's
// present start.
RC RewriteLinks(EXTENDED_MOVE* m) {
    DISK_INFO* disk = m->Container->Disk;
    for (PARTITION_INFO* p = m->Container->Next; p && (p->Flags & PI_LOGICAL); p = p->Next) {
        if (PiClass(p) != PC_LINK || p->Slot == NO_SLOT || p->NumSects == 0) continue;
        RC rc = WriteTableEntry(disk, p->TableSect, p->Slot, p->StartSect, uint32_t(PiEnd(p) - 1), 0, TYPE_EXTENDED);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

RC Move(EXTENDED_MOVE* m) {
    PARTITION_INFO* x = m->Container;
    RC rc = SetPiType(x, MOVING_TYPE, x->Kind);
    if (rc != RC_OK) return rc;
    m->Marked = true;
    PARTITION_INFO* first = FirstEpbrRecord(x);
    if (first != nullptr && IsEmptyEpbrLink(first)) {
        for (uint32_t i = 0; i < m->LinkCount; i++)
            if (m->Links[i].Link == first) m->Links[i].Link = nullptr;
        DropPi(&first);
        m->DroppedFirst = true;
    }
    PARTITION_INFO* at = nullptr;
    for (PARTITION_INFO* p = x->Next; p && (p->Flags & PI_LOGICAL); p = p->Next)
        if (PiClass(p) == PC_LINK && p->StartSect == m->NewStart) at = p;
    if (at != nullptr) {
        // The EPBR already there becomes the first one, described by the MBR.
        at->TableSect = NO_TABLE_SECTOR;
        at->Slot = NO_SLOT;
    } else {
        rc = WriteFirstEpbr(x, m->NewStart);
        if (rc != RC_OK) return rc;
        m->WroteFirst = true;
    }
    rc = SetEntryExtent(x, m->NewStart, m->End);
    if (rc == RC_OK) rc = RewriteLinks(m);
    if (rc == RC_OK) rc = SetPiType(x, x->Type, x->Kind);
    if (rc == RC_OK) m->Marked = false;
    if (rc == RC_OK && m->WroteFirst) rc = AddFirstEpbrRecord(x);
    return rc;
}

// Puts the old start and the old link entries back; the sectors at the old
// start were never written. When that fails the entry keeps the marker.
RC PutBack(EXTENDED_MOVE* m) {
    PARTITION_INFO* x = m->Container;
    RC rc = RC_OK;
    if (x->StartSect != m->OldStart) rc = SetEntryExtent(x, m->OldStart, m->End);
    for (uint32_t i = 0; i < m->LinkCount; i++) {
        if (m->Links[i].Link == nullptr) continue;
        m->Links[i].Link->TableSect = m->Links[i].TableSect;
        m->Links[i].Link->Slot = m->Links[i].Slot;
    }
    if (rc == RC_OK && m->DroppedFirst) {
        rc = AddFirstEpbrRecord(x);
        if (rc == RC_OK) m->DroppedFirst = false;
    }
    if (rc == RC_OK) rc = RewriteLinks(m);
    if (rc == RC_OK) rc = SetPiType(x, x->Type, x->Kind);
    if (rc != RC_OK)
        kvTrace("MoveExtendedStart: chain could not be put back (%lu); the entry stays marked as moving\n",
                (unsigned long)rc);
    return rc;
}

}  // namespace

RC MoveExtendedStart(PARTITION_INFO* container, uint32_t newStart) {
    if (container == nullptr || container->Kind != FS_EXTENDED || container->Disk == nullptr ||
        container->Disk->Extended != container)
        return RC_WRONG_KIND;
    DISK_INFO* disk = container->Disk;
    EXTENDED_MOVE m{container, newStart, container->StartSect, PiEnd(container)};
    const bool hadFreeSpace = disk->Flags & DI_HAS_FREE_SPACE;
    RemoveFreeSpace(disk);
    RC rc = CheckNewStart(&m);
    if (rc == RC_OK) rc = SaveLinks(&m);
    if (rc == RC_OK) {
        kvTrace("MoveExtendedStart: %lu to %lu\n", (unsigned long)m.OldStart, (unsigned long)newStart);
        rc = Move(&m);
        // The move's failure is the one reported.
        if (rc != RC_OK && m.Marked) (void)PutBack(&m);
    }
    if (m.Links != nullptr) kvFreeMemoryT(&m.Links);
    if (hadFreeSpace) {
        RC built = BuildFreeSpace(disk);
        if (rc == RC_OK) rc = built;
    }
    return rc;
}

PARTITION_INFO* FirstEpbrRecord(PARTITION_INFO* container) {
    for (PARTITION_INFO* p = container->Next; p && (p->Flags & PI_LOGICAL); p = p->Next) {
        if (p->Kind == FS_FREE) continue;
        return PiClass(p) == PC_LINK && p->StartSect == container->StartSect && p->Slot == NO_SLOT ? p : nullptr;
    }
    return nullptr;
}
