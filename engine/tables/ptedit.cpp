// Creating and deleting partitions: the MBR entry of a primary partition,
// or a logical partition with its EPBR spliced into the extended chain.
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"

namespace {

// Removes the disk's free-space records and puts them back at the end of
// an edit, keeping the first failure.
class FreeSpaceAround {
public:
    explicit FreeSpaceAround(DISK_INFO* disk) : disk_(disk), had_(disk->Flags & DI_HAS_FREE_SPACE) {
        RemoveFreeSpace(disk);
    }
    RC Finish(RC rc) {
        if (!had_) return rc;
        RC built = BuildFreeSpace(disk_);
        return rc ? rc : built;
    }

private:
    DISK_INFO* disk_;
    bool had_;
};

bool Covers(const PARTITION_INFO* pi, uint64_t sector) { return sector >= pi->StartSect && sector < PiEnd(pi); }

// The last EPBR link record from the container up to sector s.
PARTITION_INFO* LinkAtOrBefore(PARTITION_INFO* container, uint64_t s) {
    PARTITION_INFO* last = nullptr;
    for (PARTITION_INFO* p = container; p && p->StartSect <= s; p = p->Next)
        if (PiClass(p) == PC_LINK) last = p;
    return last;
}

// The first EPBR link record of the container starting at or after sector s.
PARTITION_INFO* LinkFrom(PARTITION_INFO* container, uint64_t s) {
    for (PARTITION_INFO* p = container->Next; p && (p->Flags & PI_LOGICAL); p = p->Next)
        if (PiClass(p) == PC_LINK && p->StartSect >= s) return p;
    return nullptr;
}

struct LogicalPlan {
    PARTITION_INFO* prev;   // P: the link whose EPBR comes before the new one
    bool reuse;             // the new partition goes into P's empty EPBR
    uint32_t epbr;          // E
    uint32_t start, size;   // the partition itself
};

RC PlanLogical(DISK_INFO* disk, uint32_t s, uint32_t n, LogicalPlan* plan) {
    uint32_t spt = disk->SectsPerTrack;
    plan->prev = LinkAtOrBefore(disk->Extended, s);
    if (!plan->prev) return RC_BAD_ARGUMENT;
    plan->reuse = IsEmptyEpbrLink(plan->prev) && uint64_t(plan->prev->StartSect) + spt >= s;
    if (plan->reuse) {
        plan->epbr = plan->prev->StartSect;
        plan->start = s;
        plan->size = n;
    } else {
        // The EPBR takes the first track; a partition needs at least a sector after it.
        if (n <= spt) {
            kvTrace("pi.944\n");
            return RC_OVERLAP;
        }
        plan->epbr = s;
        plan->start = s + spt;
        plan->size = n - spt;
    }
    return RC_OK;
}

RC CreateLogical(DISK_INFO* disk, uint8_t type, const LogicalPlan& plan, uint32_t* tableSect) {
    PARTITION_INFO* container = disk->Extended;
    PARTITION_INFO* prev = plan.prev;
    uint32_t cStart = container->StartSect, e = plan.epbr, last = plan.start + plan.size - 1;
    bool first = !FindRecord(disk->FirstPi, 0, 0, PC_ANYWHERE | PC_LOGICAL);
    RC rc = EraseSector(disk, plan.start);
    if (rc) return rc;
    PARTITION_INFO* next = LinkFrom(container, plan.start);
    rc = WriteEpbr(disk, cStart, e, plan.start, last, 0, type, next ? next->StartSect : 0,
                   next ? uint32_t(PiEnd(next) - 1) : 0, 0, nullptr);
    if (rc) return rc;

    uint32_t linkTable = NO_TABLE_SECTOR;
    uint8_t linkSlot = NO_SLOT;
    if (plan.reuse) {
        // The entry that points at the reused EPBR now covers the partition too.
        linkTable = prev->TableSect;
        linkSlot = prev->Slot;
        if (linkSlot != NO_SLOT) rc = WriteTableEntry(disk, linkTable, linkSlot, e, last, 0, TYPE_EXTENDED);
        DropPi(&prev);
        if (rc) return rc;
    } else {
        if (first) rc = WriteEpbr(disk, cStart, prev->StartSect, 0, 0, 0, 0, e, last, 0, nullptr);
        else rc = RewriteEpbr(prev, e, last);
        if (rc) return rc;
        linkTable = prev->StartSect;
        linkSlot = first || !NextLogical(prev) ? 0 : 1;
    }
    PARTITION_INFO* link = nullptr;
    rc = CreatePi(disk, 0, nullptr, 0, e, uint32_t(uint64_t(last) + 1 - e), TYPE_EXTENDED, NO_TABLE_SECTOR, NO_SLOT,
                  &link);
    if (rc) return rc;
    link->TableSect = linkTable;
    link->Slot = linkSlot;
    if (next) {
        next->TableSect = e;
        next->Slot = 1;
    }
    *tableSect = e;
    return RC_OK;
}

}  // namespace

RC CreatePartition(DISK_INFO* disk, uint8_t type, uint32_t s, uint32_t n, uint8_t preferredSlot) {
    if (n == 0) return RC_NO_SECTORS;
    uint64_t end = uint64_t(s) + n;
    // Sector 0 holds the MBR; no partition may start there.
    if (s == 0 || end > 0x100000000ull || disk->SectsPerTrack == 0 || type == TYPE_EMPTY) return RC_BAD_ARGUMENT;
    uint64_t last = end - 1;

    PARTITION_INFO* container = disk->Extended;
    bool inside = container && Covers(container, s);
    if (container && inside != Covers(container, last)) {
        kvTrace("pi.900\n");
        return RC_OVERLAP;
    }
    uint8_t classes = inside ? (PC_PRIMARY | PC_LINK | PC_LOGICAL) : (PC_PRIMARY | PC_CONTAINER);
    if (FindRecord(disk->FirstPi, s, last, classes)) {
        kvTrace("pi.886\n");
        return RC_OVERLAP;
    }
    // Everything that can refuse is decided before the first write.
    LogicalPlan plan{};
    uint8_t slot = 0;
    if (inside) {
        RC rc = PlanLogical(disk, s, n, &plan);
        if (rc) return rc;
    } else {
        slot = FindFreeMbrSlot(disk, preferredSlot);
        if (slot == NO_SLOT) return RC_NO_FREE_SLOT;
    }
    if (!FindRecord(disk->FirstPi, 0, 0, PC_ANYWHERE | PC_PRIMARY | PC_CONTAINER)) {
        RC rc = WriteMbrTemplateIfNone(disk);
        if (rc) return rc;
    }

    FreeSpaceAround freeSpace(disk);
    bool extended = type == TYPE_EXTENDED || type == TYPE_EXTENDED_LBA;
    RC rc;
    uint32_t tableSect = 0, start = s, size = n;
    if (inside) {
        rc = CreateLogical(disk, type, plan, &tableSect);
        start = plan.start;
        size = plan.size;
    } else {
        // A new extended partition starts with an empty EPBR, so that every
        // reader finds a valid (empty) chain; other partitions start erased.
        rc = extended ? WriteEpbr(disk, s, s, 0, 0, 0, 0, 0, 0, 0, nullptr) : EraseSector(disk, s);
        if (rc == RC_OK) rc = WriteTableEntry(disk, 0, slot, s, uint32_t(last), 0, type);
    }
    if (rc == RC_OK) {
        rc = CreatePi(disk, 0, nullptr, 0, start, size, type, tableSect, inside ? 0 : slot, nullptr);
        if (rc == RC_OK && extended && !inside)
            rc = CreatePi(disk, 0, nullptr, 0, s, disk->SectsPerTrack, TYPE_EXTENDED, NO_TABLE_SECTOR, NO_SLOT,
                          nullptr);
    }
    return freeSpace.Finish(rc);
}

RC DeletePartition(PARTITION_INFO* pi) {
    if (PiClass(pi) == PC_LINK) {
        pi = NextLogical(pi);
        if (!pi) return RC_BAD_ARGUMENT;
    }
    if (pi->Kind == FS_FREE || pi->Kind == FS_BAD_TABLE) return RC_WRONG_KIND;
    DISK_INFO* disk = pi->Disk;
    RC rc = RC_OK;
    if (!(pi->Flags & PI_LOGICAL)) {
        FreeSpaceAround freeSpace(disk);
        rc = WriteTableEntry(disk, pi->TableSect, pi->Slot, 0, 0, 0, TYPE_EMPTY);
        if (rc == RC_OK) {
            if (pi->Kind == FS_EXTENDED) {
                while (pi->Next && (pi->Next->Flags & PI_LOGICAL)) {
                    PARTITION_INFO* inner = pi->Next;
                    DropPi(&inner);
                }
            }
            DropPi(&pi);
        }
        return freeSpace.Finish(rc);
    }

    PARTITION_INFO* link = FindEpbrBefore(pi);
    if (!link) return RC_BAD_ARGUMENT;
    PARTITION_INFO* before = FindEpbrBefore(link);
    PARTITION_INFO* after = FindEpbrAfter(pi);
    FreeSpaceAround freeSpace(disk);
    if (!before) {
        // Described by the first EPBR: its entry goes, the EPBR stays.
        rc = WriteTableEntry(disk, pi->TableSect, pi->Slot, 0, 0, 0, TYPE_EMPTY);
        if (rc == RC_OK) link->NumSects = disk->SectsPerTrack;
    } else if (!after) {
        rc = WriteTableEntry(disk, link->TableSect, link->Slot, 0, 0, 0, TYPE_EMPTY);
        if (rc == RC_OK) DropPi(&link);
    } else {
        rc = RewriteEpbr(before, after->StartSect, uint32_t(PiEnd(after) - 1));
        if (rc == RC_OK) {
            after->TableSect = before->StartSect;
            after->Slot = NextLogical(before) ? 1 : 0;
            DropPi(&link);
        }
    }
    if (rc == RC_OK) DropPi(&pi);
    return freeSpace.Finish(rc);
}
