// The operation flags of a partition record: which commands the interfaces
// may offer for it, recomputed after every change.
#include "engine/bootmgr/bootmanager.h"
#include "engine/ops/enops.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/core/sysnotify.h"
#include "engine/volumes/limits.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

#include <new>

namespace {

// The operations by kind; false when the rest must stop for want of a
// buffer.
bool KindOperations(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    switch (pi->Kind) {
    case FS_FREE:
        // A primary partition needs a free slot in the MBR, so unallocated space outside the
        // extended partition gets no create without one. Logical free space skips this test.
        if (!(pi->Flags & PI_LOGICAL) && FindFreeMbrSlot(disk, 0) == NO_SLOT) break;
        if (pi->StartSect < disk->TotalSects) pi->MoreOps |= MOP_CREATE;
        break;
    case FS_EXTENDED:
        pi->MoreOps |= MOP_RESIZE | MOP_MOVE;
        // The general rule in ComputeOperations leaves extended partitions out, so this is where
        // one gets its delete: only while no logical partition is found on the disk.
        if (!FindRecord(disk->FirstPi, 0, 0, PC_ANYWHERE | PC_LOGICAL)) pi->MoreOps |= MOP_DELETE;
        break;
    case FS_LINUX:
        pi->MoreOps |= MOP_MOVE;
        break;
    default: {
        // The file system's own offer.
        VOLUME* v = NewVolume(pi, pi->Kind);
        if (v == nullptr) return false;
        const RC rc = v->AddOperations();
        delete v;
        // Only a missing sector buffer stops the caller. After other failures the offers made so
        // far stand and the copy test still runs.
        return rc != RC_NO_SECTOR_BUFFER;
    }
    }
    return true;
}

uint8_t UsedClasses(const PARTITION_INFO* pi) {
    // A logical partition lies inside the container, so the container must not count as something
    // in its way. For other records it does.
    return PC_PRIMARY | PC_LINK | PC_LOGICAL | ((pi->Flags & PI_LOGICAL) ? 0 : PC_CONTAINER);
}

// Takes the move away unless there is room on at least one side. It only removes the flag, so the
// offers must be complete before it runs.
void MoveTest(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    uint64_t spt = disk->SectsPerTrack, cyl = SectsPerCyl(disk);
    uint64_t start = pi->StartSect, end = PiEnd(pi);
    uint8_t used = UsedClasses(pi);
    bool container = pi->Kind == FS_EXTENDED;
    // A logical partition moves with its EPBR one track in front of it.
    if (PiClass(pi) == PC_LOGICAL && start - pi->TableSect != spt) {
        pi->MoreOps &= uint8_t(~MOP_MOVE);
        return;
    }
    // Looks at the sector just beyond one track in front of the start: with 63 sectors per track
    // and a start of 16128, that is sector 16064. Testing start > spt first keeps the subtraction
    // from wrapping below zero.
    bool left = start > spt && (!container || start > cyl) && (PiClass(pi) != PC_LOGICAL || start > cyl + spt) &&
                !FindRecord(disk->FirstPi, start - spt - 1, start - spt - 1, used);
    if (left) return;
    // A container is probed one track behind its own start, because its start can only move right
    // if no logical partition lies there. Other partitions are probed at the first sector behind
    // their end.
    uint64_t probe = container ? start + spt : end;
    bool right = (!container || pi->NumSects > cyl) && !FindRecord(pi->Next, probe, probe, used) &&
                 end < disk->TotalSects;
    if (!right) pi->MoreOps &= uint8_t(~MOP_MOVE);
}

// The resize of a record whose range is narrower than a cylinder is taken
// away when the partition cannot grow either.
void ResizeTest(PARTITION_INFO* pi, bool narrow) {
    DISK_INFO* disk = pi->Disk;
    const bool container = pi->Kind == FS_EXTENDED;
    if (!narrow) return;
    const uint64_t end = PiEnd(pi);
    bool cannotGrow = FindRecord(pi->Next, end, end, UsedClasses(pi)) || end >= disk->TotalSects;
    // A container whose last sector is not held by a logical partition can still give up space at
    // its end, so it keeps the resize even when it cannot grow.
    if (container && end > 0) cannotGrow = cannotGrow && FindRecord(pi->Next, end - 1, end - 1, PC_LOGICAL);
    if (cannotGrow) pi->MoreOps &= uint8_t(~MOP_RESIZE);
}

// A file system's own resize test is made with its operations.
void TableResizeTest(PARTITION_INFO* pi) {
    if (HasVolumeClass(pi->Kind)) return;
    uint32_t minimum = 0, maximum = 0;
    const uint32_t cyl = SectsPerCyl(pi->Disk);
    // An extended partition always counts as narrow, so only the growth test decides for it. For
    // the others, maximum < minimum is tested first because the unsigned difference would wrap. If
    // the limits cannot be had, the resize stays.
    ResizeTest(pi, pi->Kind == FS_EXTENDED || (GetNonFatLimits(pi, &minimum, &maximum) == RC_OK &&
                                               (maximum < minimum || maximum - minimum < cyl)));
}

}  // namespace

RC ComputeOperations(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    uint64_t end = PiEnd(pi);
    bool logical = (pi->Flags & PI_LOGICAL) != 0, active = (pi->Flags & PI_ACTIVE) != 0;
    uint8_t kind = pi->Kind;
    // Both sets are rebuilt from nothing, so an offer that no longer holds cannot survive from an
    // earlier state of the partition.
    pi->Ops = 0;
    pi->MoreOps = 0;
    pi->State &= uint8_t(~PS_ABOVE_LIMIT);
    // PiEnd is the first sector behind the partition, so one that ends exactly at the limit is not
    // marked.
    if (end > disk->LimitSects) pi->State |= PS_ABOVE_LIMIT;

    if (!active && !logical && kind != FS_EXTENDED && kind != FS_FREE) pi->Ops |= OP_SET_ACTIVE;
    if (IsHiddenType(pi->Type)) pi->Ops |= OP_UNHIDE;
    else if (HideType(pi->Type, 1) != pi->Type && !(disk->Number == 0 && active && !logical)) pi->Ops |= OP_HIDE;
    if (kind != FS_EXTENDED && kind != FS_FREE && kind != FS_BAD_TABLE) pi->MoreOps |= MOP_FORMAT | MOP_DELETE;
    if (kind != FS_BAD_TABLE) pi->MoreOps |= MOP_INFO;
    RefreshBootman(pi);

    // The first matching case wins. A partition reaching past the disk's end loses the format but
    // keeps the delete, and its file system is not asked for further offers.
    if (end > disk->TotalSects) {
        pi->MoreOps &= uint8_t(~MOP_FORMAT);
    } else if (logical && disk->Extended && PiEnd(disk->Extended) > disk->TotalSects) {
        // Here it is the container that runs past the disk's end, so its logical partitions cannot
        // be deleted one by one.
        pi->MoreOps &= uint8_t(~MOP_DELETE);
    } else if (kind == FS_NO_FS) {
        pi->MoreOps |= MOP_FORMAT | MOP_RESIZE | MOP_MOVE;
    } else if (kind == FS_BAD_TABLE) {
        pi->MoreOps |= MOP_CHECK;
    } else if (pi->Flags & PI_UNREADABLE) {
        pi->MoreOps |= MOP_FORMAT | MOP_CHECK;
        if (KindMovesUnreadable(kind)) pi->MoreOps |= MOP_MOVE;
    } else if (KindOperations(pi) && (IsFsSupported(pi) || kind == FS_FREE)) {
        uint32_t marked = 0;
        (void)MarkCopyTargets(pi, &marked);   // without a mark no copy is offered
        if (marked) pi->Ops |= OP_COPY;
    }

    // These tests come last because they only withdraw what the cases above have offered.
    if (pi->MoreOps & MOP_MOVE) MoveTest(pi);
    if (pi->MoreOps & MOP_RESIZE) TableResizeTest(pi);
    return RC_OK;
}

RC OfferChangeableVolume(VOLUME* v) {
    PARTITION_INFO* pi = v->Partition;
    pi->Ops |= OP_LABEL;
    pi->MoreOps |= MOP_FORMAT | MOP_RESIZE | MOP_MOVE | MOP_CHECK;
    LIMITS* limits = nullptr;
    const uint32_t cyl = SectsPerCyl(pi->Disk);
    // Narrow means less than a cylinder between the limits: with 16065 sectors per cylinder, a
    // range of 100000 to 110000 is narrow. Limits that cannot be read count as not narrow, which
    // leaves the resize on offer.
    const bool narrow = v->GetLimits(0, &limits) == RC_OK && limits != nullptr &&
                        (limits->MaxSize < limits->MinSize || limits->MaxSize - limits->MinSize < cyl);
    delete limits;
    ResizeTest(pi, narrow);
    return RC_OK;
}

RC ComputeDiskOperations(DISK_INFO* disk) {
    for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) RefreshOperations(pi);
    return RC_OK;
}

RC ComputeAllOperations() {
    // The disks are walked through their Next links from the first array element, which is used
    // only when the disk count is not zero.
    for (DISK_INFO* d = g_DiskCount ? &g_Disks[0] : nullptr; d; d = d->Next) RefreshDiskOperations(d);
    return RC_OK;
}
