// kvMove and enMove: the new start is planned on the partition's cylinder
// grid inside the free space around it and checked against every other
// partition; then the drive is locked and the move of the partition's kind
// runs.
#include <new>

#include "engine/core/callback.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/core/errorcounter.h"
#include "engine/core/diskio.h"
#include "engine/core/grid.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/repairs/repairs.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "engine/core/progress.h"
#include "engine/tables/ptable.h"
#include "engine/core/slots.h"
#include "engine/core/sysnotify.h"

namespace {

constexpr uint32_t MSG_MOVING_PAST_1023 = 810;
constexpr uint32_t MSG_NOT_BOOTABLE = 809;
constexpr uint32_t MSG_WARNING = 820;
constexpr uint32_t MSG_LEFT_IN_PROGRESS = 831;

enum class MOVE_KIND { PRIMARY, LOGICAL, EXTENDED };

MOVE_KIND KindOf(const PARTITION_INFO* pi) {
    if (pi->Kind == FS_EXTENDED && !(pi->Flags & PI_LOGICAL)) return MOVE_KIND::EXTENDED;
    return IsLogicalPartition(pi) ? MOVE_KIND::LOGICAL : MOVE_KIND::PRIMARY;
}

// The new start keeps the partition's offset within its
// cylinder and stays inside the free space next to it.
RC RoundStart(PARTITION_INFO* pi, uint32_t* newStart) {
    ADJACENT_SPACE space{};
    RC rc = enGetAdjacentSpace(pi, &space);
    if (rc != RC_OK) return rc;
    const uint32_t cyl = SectsPerCyl(pi->Disk);
    if (cyl == 0) return RC_BAD_ARGUMENT;
    const uint64_t start = pi->StartSect;
    const uint32_t offset = pi->StartSect % cyl;
    uint64_t s;
    if (*newStart < start) {
        const uint64_t lowest = start - (space.Before < start ? space.Before : start);
        s = RoundToGrid(offset, cyl, *newStart, GRID_DOWN);
        if (s < lowest) s += (lowest - s + cyl - 1) / cyl * cyl;
        if (s >= start) return RC_NO_CHANGE;
    } else {
        const uint64_t highest = start + space.After;
        s = RoundToGrid(offset, cyl, *newStart, GRID_UP);
        if (s > highest) s -= (s - highest + cyl - 1) / cyl * cyl;
        if (s <= start) return RC_NO_CHANGE;
    }
    *newStart = uint32_t(s);
    return RC_OK;
}

bool Overlaps(const PARTITION_INFO* p, uint64_t first, uint64_t end) {
    return p->NumSects != 0 && p->StartSect < end && PiEnd(p) > first;
}

// Whatever the free-space figures said, the new place must be free: on the
// disk, clear of every other partition and, for a logical partition, of
// every other record of the chain, with its EPBR one track in front.
RC CheckTargetArea(PARTITION_INFO* pi, uint32_t s, MOVE_KIND kind) {
    DISK_INFO* disk = pi->Disk;
    const uint32_t spt = disk->SectsPerTrack;
    const uint64_t end = uint64_t(s) + pi->NumSects;
    if (end > disk->TotalSects) return RC_ENDS_AFTER_END;
    if (kind == MOVE_KIND::PRIMARY) {
        if (s < spt) return RC_BAD_ARGUMENT;
        for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
            if (p != pi && PiClass(p) == PC_PRIMARY && Overlaps(p, s, end)) return RC_OVERLAP;
        return RC_OK;
    }
    PARTITION_INFO* x = disk->Extended;
    if (x == nullptr) return RC_NO_EXTENDED;
    if (pi->StartSect - pi->TableSect != spt) return RC_LOGICAL_VS_EPBR_START;
    if (s < 2 * spt || end > PiEnd(x)) return RC_OVERLAP;
    const uint64_t epbr = s - spt;
    PARTITION_INFO* link = FindEpbrBefore(pi);
    if (epbr < x->StartSect) {
        if (FindRecord(disk->FirstPi, epbr, x->StartSect - 1ull, PC_PRIMARY)) return RC_OVERLAP;
        for (PARTITION_INFO* p = x->Next; p && p != pi; p = p->Next)
            if (IsLogicalPartition(p)) return RC_OVERLAP;
    }
    for (PARTITION_INFO* p = x->Next; p && (p->Flags & PI_LOGICAL); p = p->Next) {
        if (p == pi || p == link || p->Kind == FS_FREE) continue;
        // An empty first EPBR gives way to the partition's own EPBR.
        const bool emptyFirst = PiClass(p) == PC_LINK && p->Slot == NO_SLOT && IsEmptyEpbrLink(p);
        if (emptyFirst && epbr <= p->StartSect) continue;
        if (Overlaps(p, epbr, end)) return RC_OVERLAP;
    }
    return RC_OK;
}

// A move that failed with its entry still marked (past the point of no
// return, or when the roll-back could not be written): the user is told
// that the partition was left in progress, and the record takes what the
// table now says. The failure stays the result.
RC LeaveInProgress(PARTITION_INFO* pi, RC failure) {
    kvTrace("kvMove: failed with %lu, the entry keeps type %02X\n", (unsigned long)failure, unsigned(MOVING_TYPE));
    // A notice: the failure stays the result whatever the display answers.
    if (g_Callback != nullptr) (void)g_Callback->ShowMessage(MSG_WARNING, MSG_LEFT_IN_PROGRESS);
    pi->Type = MOVING_TYPE;
    pi->Kind = FS_MOVING;
    pi->State &= uint8_t(~PS_MOVING);
    return failure;
}

// For a partition without a file system: its type follows its size.
RC TypeForSize(PARTITION_INFO* pi) { return pi->Kind == FS_NO_FS ? FixTypeForSize(pi) : RC_OK; }

}  // namespace

RC VerifyFileSystem(PARTITION_INFO* pi) {
    if (!IsFsSupported(pi)) {
        kvTrace("VerifyFileSystem: kind %u cannot be changed\n", unsigned(pi->Kind));
        return RC_FS_NOT_SUPPORTED;
    }
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (v == nullptr) return RC_NO_MEMORY;
    RC rc = v->Slot == NO_VOLUME_SLOT ? RC_BAD_HANDLE : v->CheckBeforeChange();
    delete v;
    return rc;
}

RC VerifyMoveJob(MOVE_JOB* m, uint32_t low, uint32_t high) {
    m->Node->SetRange(low, high);
    g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
    return VerifyFileSystem(m->Pi);
}

RC BeginMoveJob(MOVE_JOB* m) {
    DISK_INFO* disk = m->Pi->Disk;
    RC rc = CopyPi(m->Pi, &m->Copy);
    if (rc != RC_OK) return rc;
    m->HadFreeSpace = disk->Flags & DI_HAS_FREE_SPACE;
    RemoveFreeSpace(disk);
    return RC_OK;
}

RC EraseNewPlace(MOVE_JOB* m) {
    const uint64_t s = m->NewStart, start = m->Pi->SavedStart;
    if (s >= start && s < start + m->Pi->SavedSize) return RC_OK;
    m->Erased = AllocSectorBuffer();
    if (m->Erased == nullptr) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadDiskSectors(m->Pi->Disk, m->NewStart, m->Erased, 1);
    if (rc == RC_OK) rc = EraseSector(m->Pi->Disk, m->NewStart);
    if (rc != RC_OK) FreeSectorBuffer(&m->Erased);
    return rc;
}

RC CompleteMoveJob(MOVE_JOB* m, RC rc, bool begun, RC (*writeFinal)(MOVE_JOB*)) {
    PARTITION_INFO* pi = m->Pi;
    if (begun && *m->Undo == UNDO_NONE && (pi->State & PS_MOVING)) {
        (void)m->Node->DisallowCancel();   // past the point of no return
        RC placed = writeFinal(m);
        if (rc == RC_OK) rc = placed;
        if (rc == RC_OK) rc = VerifyMoveJob(m, 96, 100);
        if (rc == RC_OK) rc = SetPiType(pi, pi->SavedType, pi->SavedKind);
    } else if (rc == RC_OK) {
        rc = VerifyMoveJob(m, 96, 100);
    }
    if (rc == RC_OK) rc = m->Node->Finish();
    return rc;
}

RC EndMoveJob(MOVE_JOB* m, RC rc) {
    delete m->Node;
    m->Node = nullptr;
    if (m->Copy != nullptr) (void)FreePiCopy(&m->Copy);   // the job's own private copy
    if (m->Erased != nullptr) {
        if (*m->Undo == UNDO_TABLES) {
            RC back = WriteDiskSectors(m->Pi->Disk, m->NewStart, m->Erased, 1);
            if (back == RC_OK) back = FlushDisk(m->Pi->Disk);
            if (rc == RC_OK) rc = back;
        }
        FreeSectorBuffer(&m->Erased);
    }
    if (m->HadFreeSpace) {
        RC built = BuildFreeSpace(m->Pi->Disk);
        if (rc == RC_OK) rc = built;
    }
    return rc;
}

RC kvMove(PARTITION_INFO* pi, uint32_t newStart, uint32_t flags) {
    if (pi == nullptr || pi->Disk == nullptr) return RC_BAD_ARGUMENT;
    DISK_INFO* disk = pi->Disk;
    // A start past the disk is refused, never taken for another one.
    if (newStart > MOVE_START_LIMIT || newStart >= disk->TotalSects) {
        kvTrace("GUI error, kvMove( pi, %lu)\n", (unsigned long)newStart);
        return RC_BEGINS_AFTER_END;
    }
    if (pi->Kind == FS_FREE || pi->Kind == FS_EPBR || pi->Kind == FS_BAD_TABLE) return RC_WRONG_KIND;
    const MOVE_KIND kind = KindOf(pi);
    SaveExtent(pi);
    if (newStart == pi->StartSect) {
        kvTrace("kvMove: ulStartSect == pi->StartSect\n");
        return RC_NO_CHANGE;
    }
    uint32_t s = newStart;
    RC rc = RoundStart(pi, &s);
    if (rc != RC_OK) return rc;
    const uint32_t oldStart = pi->StartSect;
    if (s > oldStart && kind != MOVE_KIND::EXTENDED && !(pi->State & PS_ABOVE_LIMIT) &&
        uint64_t(s) + pi->NumSects > disk->LimitSects) {
        rc = g_Callback ? g_Callback->AskYesNo(MSG_MOVING_PAST_1023, MSG_NOT_BOOTABLE, 0) : RC_CANCELLED;
        if (rc != RC_OK) return rc;
    }
    if (kind != MOVE_KIND::EXTENDED) {
        rc = CheckTargetArea(pi, s, kind);
        if (rc != RC_OK) return rc;
    }
    kvTrace("kvMove: %lu to %lu\n", (unsigned long)oldStart, (unsigned long)s);

    int slot = -1;
    rc = kvLogOpen(pi, &slot);
    if (rc != RC_OK) return rc;
    rc = kvLogLock(slot);
    if (rc != RC_OK) {
        CloseSlot(slot);
        return rc;
    }
    uint8_t undo = UNDO_NONE;
    switch (kind) {
    case MOVE_KIND::EXTENDED: rc = MoveExtendedStart(pi, s); break;
    case MOVE_KIND::LOGICAL: rc = MoveLogical(pi, s, &undo, flags); break;
    case MOVE_KIND::PRIMARY: rc = MovePrimary(pi, s, &undo, flags); break;
    }
    uint32_t changed = undo == UNDO_TABLES ? 0 : 1;
    if (rc != RC_OK) {
        // A logical partition's move may have begun with the container's start.
        PARTITION_INFO* x = disk->Extended;
        if (pi->State & PS_MOVING) rc = LeaveInProgress(pi, rc);
        else if (x != nullptr && (x->State & PS_MOVING)) rc = LeaveInProgress(x, rc);
    }
    if (rc == RC_OK) {
        rc = TypeForSize(pi);
        uint32_t restart = 1;
        RC notified = NotifyPartitionChange(pi, &restart, oldStart, pi->StartSect);
        if (rc == RC_OK) rc = notified;
        changed = restart;
    }
    RC unlocked = kvLogUnlock(slot, changed);
    CloseSlot(slot);
    RefreshAllOperations();
    return rc != RC_OK ? rc : unlocked;
}

RC enMove(PARTITION_INFO* pi, uint32_t newStart, uint32_t flags) {
    if (pi == nullptr) return RC_BAD_ARGUMENT;
    kvTrace("enMove: Move %s from %lu to %lu\n", PartitionText(pi), (unsigned long)pi->StartSect,
            (unsigned long)newStart);
    RC rc = kvMove(pi, newStart, flags);
    if (rc == RC_OK && HasVolumeClass(pi->Kind)) rc = GetPartitionUsage(pi);
    RefreshOperations(pi);
    if (rc == RC_OK) rc = FirstDiskCleanup(pi);
    return rc;
}
