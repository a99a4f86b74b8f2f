// kvCopyPartition: a new partition in free space, on the same disk or
// another one, filled with a copy of an existing partition through the copy
// engine. The copy gets its own serial number and its disk's geometry; it
// is grown to the end of its cylinder unless told otherwise. Any failure
// removes it again; the source is never written.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/ops/enops.h"
#include "engine/core/errorcounter.h"
#include "engine/core/grid.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "engine/move/move.h"
#include "engine/core/progress.h"
#include "engine/tables/ptable.h"
#include "engine/repairs/repairs.h"
#include "engine/core/slots.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "engine/core/bootrecord.h"

namespace {

constexpr uint32_t MSG_MOVING_PAST_1023 = 810;
constexpr uint32_t MSG_NOT_BOOTABLE = 809;

struct COPY_PLAN {
    PARTITION_INFO* Source;
    DISK_INFO* Disk;                // the free space's disk
    uint32_t Flags;
    uint64_t Start = 0;             // where the new partition (its EPBR for a logical one) begins
    uint64_t Size = 0;
    uint8_t PreferredSlot = NO_SLOT;
    uint64_t FreeEnd = 0;           // the end of the free space
    PARTITION_INFO* Copy = nullptr; // the new partition's record
    bool Created = false;
    PROGRESS_NODE* Node = nullptr;
    bool Repaired = false;          // other systems' files name the copy and stay so
    int SourceSlot = -1;
    bool SourceLocked = false;
};

bool HasLetter(const PARTITION_INFO* pi) { return pi->Letter >= 'A' && pi->Letter <= 'Z'; }

// Plan: where the copy goes and whether it fits.
RC PlanCopy(COPY_PLAN* c, PARTITION_INFO* f, uint32_t offset) {
    PARTITION_INFO* p = c->Source;
    DISK_INFO* disk = c->Disk;
    const uint32_t spt = disk->SectsPerTrack, cyl = SectsPerCyl(disk);
    if (cyl == 0) return RC_BAD_ARGUMENT;
    if (p->Kind == FS_EXTENDED && (disk == p->Disk || disk->Extended != nullptr)) {
        kvTrace("kvCopyPartition: Attempted to create a second extended partition\n");
        return RC_COPY_SECOND_EXTENDED;
    }
    c->Size = p->NumSects;
    const bool inside = f->Flags & PI_LOGICAL;
    if (inside && (f->StartSect % cyl == 0 || offset != 0)) c->Size += spt;
    uint64_t start = uint64_t(f->StartSect) + offset;
    uint32_t toNext = cyl - f->StartSect % cyl;
    if (start < spt) {
        start = spt;
        toNext = cyl - spt;
    }
    if (start > 0xFFFFFFFFull) return RC_FREE_SPACE_TOO_SMALL;
    start = offset == 0 ? RoundToGridEnd(toNext, cyl, uint32_t(start), GRID_UP)
                        : RoundToGrid(0, cyl, uint32_t(start), GRID_UP);
    if (start + c->Size > PiEnd(f)) {
        kvTrace("kvCopyPartition: Free space is too small to copy the partition\n");
        return RC_FREE_SPACE_TOO_SMALL;
    }
    if (start + c->Size > disk->LimitSects) {
        if (StaysBelowCylinderLimit(p)) {
            kvTrace("kvCopyPartition: Attempted to copy a FAT partition past the 1024 cylinder boundary\n");
            return RC_COPY_FAT_PAST_LIMIT;
        }
        if (p->Kind != FS_EXTENDED) {
            RC rc = g_Callback ? g_Callback->AskYesNo(MSG_MOVING_PAST_1023, MSG_NOT_BOOTABLE, 0) : RC_CANCELLED;
            if (rc != RC_OK) return rc;
        }
    }
    c->Start = start;
    c->FreeEnd = PiEnd(f);
    c->PreferredSlot = disk != p->Disk ? p->Slot : NO_SLOT;
    return RC_OK;
}

// Create: the new partition and its record.
RC CreateCopy(COPY_PLAN* c) {
    PARTITION_INFO* p = c->Source;
    DISK_INFO* disk = c->Disk;
    if (p->Kind == FS_BOOT_MANAGER) {
        // The boot manager takes whole cylinders (the first without its
        // first track when the copy starts there).
        const uint64_t end = RoundToGrid(0, SectsPerCyl(disk), uint32_t(c->Start + c->Size), GRID_UP);
        if (end <= c->FreeEnd) c->Size = end - c->Start;
    }
    // An empty extended partition is whole at once; anything with data
    // carries the in-progress type until its last write.
    const bool extended = p->Kind == FS_EXTENDED;
    RC rc = CreatePartition(disk, extended ? p->Type : MOVING_TYPE, uint32_t(c->Start), uint32_t(c->Size),
                            c->PreferredSlot);
    if (rc != RC_OK) return rc;
    c->Created = true;
    if (extended) {
        c->Copy = FindRecord(disk->FirstPi, c->Start, c->Start, PC_CONTAINER);
        return RC_OK;
    }
    for (PARTITION_INFO* r = disk->FirstPi; r; r = r->Next) {
        const uint8_t cls = PiClass(r);
        if ((cls == PC_PRIMARY || cls == PC_LOGICAL) && r->StartSect >= c->Start) {
            // The record keeps the type and kind it will have; its entry
            // is marked.
            r->Type = p->Type;
            r->Kind = p->Kind;
            r->State |= PS_MOVING;
            c->Copy = r;
            return RC_OK;
        }
    }
    kvTrace("kvCopyPartition: Unable to find partition starting at %d\n", int(c->Start));
    return RC_COPY_NOT_FOUND;
}

// The copy's record, its disk's geometry and a new serial.
RC FinishRecord(COPY_PLAN* c) {
    PARTITION_INFO* p = c->Source;
    PARTITION_INFO* n = c->Copy;
    DISK_INFO* disk = c->Disk;
    n->Kind = p->Kind;
    n->UsedSects = p->UsedSects;
    n->FreeSects = p->FreeSects;
    n->EntryCount = p->EntryCount;
    // The copy's sectors are the source's own size (FAT of 4096-byte sectors).
    n->BytesPerSect = p->BytesPerSect;
    n->SectMultiplier = p->SectMultiplier;
    std::memcpy(n->Label, p->Label, sizeof n->Label);
    n->Letter = '*';
    const bool newSerial = HasVolumeClass(p->Kind);
    const bool otherDisk = disk != p->Disk;
    if (!newSerial && !otherDisk) return RC_OK;
    VOLUME* v = nullptr;
    uint8_t unused = 0;
    RC rc = CreateVolumeOrWhole(n, &unused, &v);
    if (rc != RC_OK) return rc;
    if (otherDisk) rc = v->SetGeometry(disk->Heads, disk->SectsPerTrack);
    // The volume makes the number and writes it where its file system keeps
    // it, and into the record.
    if (rc == RC_OK && newSerial) rc = v->SetSerialNumber(0);
    delete v;
    return rc;
}

// Grow: with a new size, the copy grows to the end of its cylinder.
RC GrowCopy(PARTITION_INFO* n, uint32_t size, uint32_t flags) {
    if (!HasVolumeClass(n->Kind) && n->Kind != FS_EXTENDED && n->Kind != FS_NO_FS) return RC_OK;
    VOLUME* v = NewVolume(n, n->Kind);
    if (v == nullptr) return RC_NO_MEMORY;
    const bool keepsLayout = v->KeepsLayout();
    delete v;
    if (keepsLayout) {
        // Only the partition reaches to the cylinder's end.
        RC rc = ResizePi(n, size);
        g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
        if (rc == RC_OK) rc = VerifyFileSystem(n);
        return rc;
    }
    LIMITS* limits = nullptr;
    RC rc = enGetLimits(n, &limits, nullptr);
    if (rc == RC_OK && limits != nullptr) {
        limits->SetNewSizeKeepingLayout(size);
        rc = enResize(n, limits, flags & MOVE_TEST_SECTORS);
    }
    delete limits;
    return rc;
}

// The copy's last write: its entry takes its type, and the
// active primary partition's copy on a disk without one is made active.
RC GiveType(COPY_PLAN* c) {
    PARTITION_INFO* p = c->Source;
    PARTITION_INFO* n = c->Copy;
    bool activate = (p->Flags & PI_ACTIVE) && !(p->Flags & PI_LOGICAL) && c->Disk != p->Disk &&
                    !(n->Flags & PI_LOGICAL);
    for (PARTITION_INFO* r = c->Disk->FirstPi; activate && r; r = r->Next)
        if (PiClass(r) == PC_PRIMARY && (r->Flags & PI_ACTIVE)) activate = false;
    RC rc = activate ? WriteTableEntry(c->Disk, n->TableSect, n->Slot, n->StartSect, uint32_t(PiEnd(n) - 1), 0x80,
                                       n->Type)
                     : WriteEntryType(c->Disk, n->TableSect, n->Slot, n->Type);
    if (rc != RC_OK) return rc;
    n->State &= uint8_t(~PS_MOVING);
    if (activate) n->Flags |= PI_ACTIVE;
    return RC_OK;
}

// A failure after other systems' files were changed to name the copy puts
// them back before the copy goes; when that fails, the copy stays, so that
// no file names a partition that is gone.
void PutRepairsBack(COPY_PLAN* c, BOOT_INI_UNDO* repairs) {
    if (repairs->Count == 0) return;
    RC rc = repairs->Restore();
    if (rc != RC_OK) {
        kvTrace("kvCopyPartition: repaired files could not be put back (%lu); the copy stays\n", (unsigned long)rc);
        c->Repaired = true;
    }
}

// Fill, for a partition with data: the data, the record, the check or the
// growth, the repairs of other systems' files and the last write.
RC FillCopy(COPY_PLAN* c) {
    PARTITION_INFO* p = c->Source;
    PARTITION_INFO* n = c->Copy;
    const uint32_t created = n->NumSects;
    const uint32_t cyl = SectsPerCyl(c->Disk);
    uint32_t size = created;
    if (p->Kind != FS_BOOT_MANAGER && !(c->Flags & COPY_KEEP_SIZE)) {
        // Within the free space it was made in, the copy may end on the
        // next cylinder boundary.
        const uint64_t rounded = RoundToGrid(cyl - n->StartSect % cyl, cyl, created, GRID_UP);
        if (n->StartSect + rounded <= c->FreeEnd) size = uint32_t(rounded);
    }
    SaveExtent(n);
    SaveExtent(p);
    uint8_t undo = UNDO_NONE;
    c->Node->SetRange(10, size != created ? 80 : 95);
    RC rc = CopyPartitionData(n, p, &undo, c->Flags, COPY_MODE_COPY);
    if (rc == RC_OK && p->Kind != FS_BOOT_MANAGER) {
        rc = FinishRecord(c);
        RC built = BuildFreeSpace(c->Disk);
        RefreshAllOperations();
        if (rc == RC_OK) rc = built;
    }
    if (rc == RC_OK && p->Kind != FS_BOOT_MANAGER) {
        if (size == created) {
            if (!(c->Flags & COPY_NO_TARGET_CHECK)) {
                g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
                rc = VerifyFileSystem(n);
            }
        } else {
            c->Node->SetRange(80, 95);
            rc = GrowCopy(n, size, c->Flags);
        }
        // Without a file system the type follows the size; the last write
        // below gives it.
        if (n->Kind == FS_NO_FS) n->Type = TypeForSize(n);
    }
    if (HasLetter(p)) NoteRebootNeeded();
    BOOT_INI_UNDO repairs;
    if (rc == RC_OK && !(c->Flags & COPY_NO_REPAIRS)) rc = FixBootIni(BOOTINI_PARTITION_ADDED, n, &repairs);
    if (rc == RC_OK) rc = GiveType(c);
    if (rc == RC_OK && n->Kind == FS_NO_FS) rc = FirstDiskCleanup(n);
    if (rc != RC_OK) PutRepairsBack(c, &repairs);
    return rc;
}

// On a failure the new partition goes again.
void RemoveCopy(COPY_PLAN* c) {
    if (c->Copy != nullptr) {
        RC rc = DeletePartition(c->Copy);
        c->Copy = nullptr;
        if (rc != RC_OK) kvTrace("kvCopyPartition: the new partition could not be removed (%lu)\n", (unsigned long)rc);
    }
    // Without memory the disk shows no free space until its list is read anew.
    if (!(c->Disk->Flags & DI_HAS_FREE_SPACE)) (void)BuildFreeSpace(c->Disk);
    RefreshAllOperations();
}

// Open: the source's slot, locked when the system knows its drive, and
// the progress.
RC OpenSource(COPY_PLAN* c) {
    RC rc = kvLogOpen(c->Source, &c->SourceSlot);
    if (rc != RC_OK) return rc;
    if (c->Source->State & PS_LETTER_CONFIRMED) {
        rc = kvLogLock(c->SourceSlot);
        c->SourceLocked = rc == RC_OK;
    }
    if (rc == RC_OK) {
        c->Node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
        if (c->Node == nullptr) rc = RC_NO_MEMORY;
    }
    return rc;
}

// Check: a source that fails its check is refused before anything is
// created.
RC CheckSource(COPY_PLAN* c) {
    PARTITION_INFO* source = c->Source;
    if (source->Kind == FS_EXTENDED || source->Kind == FS_BOOT_MANAGER || (c->Flags & COPY_NO_SOURCE_CHECK))
        return RC_OK;
    c->Node->SetRange(0, 5);
    g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
    RC rc = VerifyFileSystem(source);
    c->Node->SetRange(0, 100);
    return rc;
}

void CloseSource(COPY_PLAN* c) {
    delete c->Node;
    c->Node = nullptr;
    // The lock only kept the system off the source while it was read.
    if (c->SourceLocked) (void)kvLogUnlock(c->SourceSlot, 0);
    if (c->SourceSlot >= 0) CloseSlot(c->SourceSlot);
}

}  // namespace

RC kvCopyPartition(PARTITION_INFO* source, PARTITION_INFO* freeSpace, uint32_t offset, uint32_t flags) {
    if (source == nullptr || freeSpace == nullptr || source->Disk == nullptr || freeSpace->Disk == nullptr ||
        freeSpace->Kind != FS_FREE || source->Kind == FS_FREE || source->Kind == FS_EPBR ||
        source->Kind == FS_BAD_TABLE)
        return RC_WRONG_KIND;
    // A volume of a version the engine does not change is not copied.
    VOLUME* probe = NewVolume(source, source->Kind);
    if (probe == nullptr) return RC_NO_MEMORY;
    RC copyable = probe->CheckCopyable();
    delete probe;
    if (copyable != RC_OK) return copyable;
    COPY_PLAN c{source, freeSpace->Disk, flags};
    RC rc = PlanCopy(&c, freeSpace, offset);
    if (rc != RC_OK) return rc;
    rc = OpenSource(&c);
    if (rc == RC_OK) rc = CheckSource(&c);
    if (rc == RC_OK) rc = CreateCopy(&c);
    if (rc == RC_OK) rc = c.Node->Report(5, 100);
    if (rc == RC_OK && source->Kind != FS_EXTENDED) rc = FillCopy(&c);
    if (rc == RC_OK) rc = c.Node->Finish();
    if (rc != RC_OK && c.Created && !c.Repaired) RemoveCopy(&c);
    CloseSource(&c);
    return rc;
}

RC CopyBootTrack(DISK_INFO* source, DISK_INFO* target) {
    if (source == nullptr || target == nullptr) return RC_BAD_ARGUMENT;
    const uint32_t spt = source->SectsPerTrack < target->SectsPerTrack ? source->SectsPerTrack : target->SectsPerTrack;
    if (spt == 0) return RC_BAD_ARGUMENT;
    void* p = nullptr;
    RC rc = kvGetMemory(spt * SECTOR_SIZE, &p);
    if (rc != RC_OK || p == nullptr) return RC_NO_MEMORY;
    uint8_t* track = static_cast<uint8_t*>(p);
    rc = ReadDiskSectors(source, 0, track, spt);
    if (rc == RC_OK) {
        std::memset(track + TABLE_OFFSET, 0, BS_SIGNATURE - TABLE_OFFSET);
        rc = WriteDiskSectors(target, 0, track, spt);
    }
    if (rc == RC_OK) rc = FlushDisk(target);
    kvFreeMemoryT(&p);
    return rc;
}
