// The operation flags of a partition record: which commands the interfaces
// may offer for it, recomputed after every change.
#include "engine/bootmgr/bootmanager.h"
#include "engine/ops/enops.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/core/sysnotify.h"
#include "fat/fatvolume.h"

#include <new>

namespace {

bool IsFat32Type(uint8_t type) { return type == 0x0B || type == 0x0C || type == 0x1B || type == 0x1C; }

// A file system's sector size the engine can work in: a whole number of
// 512-byte units, and not 0.
bool SectorSizeUsable(const PARTITION_INFO* pi) { return pi->BytesPerSect != 0 && pi->BytesPerSect % 512 == 0; }

// --- Calls that join later work: each stands in one place.

// The used size of the FAT volume on the record (clusters in use x sectors
// per cluster + the first data sector), in 512-byte sectors. False when no
// FAT volume can be opened on it, which leaves resize offered.
bool FatVolumeUsedSize(PARTITION_INFO* pi, uint32_t* used) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (v == nullptr) return false;
    const bool open = v->Open() == RC_OK;
    if (open) {
        const FAT_TABLE* t = v->Table;
        const uint64_t sectors = (uint64_t(t->CountUsedClusters()) * t->SectsPerCluster + t->FirstDataSector()) *
                                 (t->BytesPerSector / 512);
        *used = sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sectors);
    }
    delete v;
    return open;
}

// The resize limits of a non-FAT record.
RC NonFatLimits(PARTITION_INFO* pi, uint32_t* minimum, uint32_t* maximum) {
    return GetNonFatLimits(pi, minimum, maximum);
}

// ---

// Whether the root directory of a FAT12/16 volume can be resized: its boot
// sector has the signature and fewer than 32 sectors per cluster. False in
// *haveBuffer when no sector buffer could be had.
bool RootResizable(PARTITION_INFO* pi, bool* haveBuffer) {
    uint8_t* buf = AllocSectorBuffer();
    *haveBuffer = buf != nullptr;
    if (!buf) return false;
    bool ok = ReadDiskSectors(pi->Disk, pi->StartSect, buf, 1) == RC_OK && Get16(buf + 510) == BOOT_SIGNATURE &&
              buf[13] < 32;
    FreeSectorBuffer(&buf);
    return ok;
}

// Step 7 by kind; false when steps 7 and 8 must stop for want of a buffer.
bool KindOperations(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    switch (pi->Kind) {
    case FS_FAT:
        if (!SectorSizeUsable(pi)) break;
        pi->Ops |= OP_LABEL | OP_RETEST;
        pi->MoreOps |= MOP_FORMAT | MOP_MOVE | MOP_CHECK;
        // The layout changes work in 512-byte sectors only.
        if (pi->BytesPerSect != SECTOR_SIZE) break;
        pi->Ops |= OP_CLUSTER_SIZE;
        pi->MoreOps |= MOP_RESIZE;
        if (!IsFat32Type(pi->Type)) {
            pi->MoreOps |= MOP_CONVERT;
            bool haveBuffer;
            if (RootResizable(pi, &haveBuffer)) pi->Ops |= OP_ROOT_SIZE;
            if (!haveBuffer) return false;
        }
        break;
    case FS_NTFS:
    case FS_HPFS:
        pi->Ops |= OP_LABEL;
        pi->MoreOps |= MOP_FORMAT | MOP_RESIZE | MOP_MOVE | MOP_CHECK;
        break;
    case FS_FREE:
        if (!(pi->Flags & PI_LOGICAL) && FindFreeMbrSlot(disk, 0) == NO_SLOT) break;
        if (pi->StartSect < disk->TotalSects) pi->MoreOps |= MOP_CREATE;
        break;
    case FS_EXTENDED:
        pi->MoreOps |= MOP_RESIZE | MOP_MOVE;
        if (!FindRecord(disk->FirstPi, 0, 0, PC_ANYWHERE | PC_LOGICAL)) pi->MoreOps |= MOP_DELETE;
        break;
    case FS_LINUX:
        pi->MoreOps |= MOP_MOVE;
        break;
    default:
        if (g_LibFlags & LF_ALL_CHANGEABLE) pi->MoreOps |= MOP_MOVE;
        break;
    }
    return true;
}

uint8_t UsedClasses(const PARTITION_INFO* pi) {
    return PC_PRIMARY | PC_LINK | PC_LOGICAL | ((pi->Flags & PI_LOGICAL) ? 0 : PC_CONTAINER);
}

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
    bool left = start > spt && (!container || start > cyl) && (PiClass(pi) != PC_LOGICAL || start > cyl + spt) &&
                !FindRecord(disk->FirstPi, start - spt - 1, start - spt - 1, used);
    if (left) return;
    uint64_t probe = container ? start + spt : end;
    bool right = (!container || pi->NumSects > cyl) && !FindRecord(pi->Next, probe, probe, used) &&
                 end < disk->TotalSects;
    if (!right) pi->MoreOps &= uint8_t(~MOP_MOVE);
}

void ResizeTest(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    uint32_t cyl = SectsPerCyl(disk);
    uint64_t end = PiEnd(pi);
    if (pi->Kind == FS_FAT) {
        uint32_t used = 0;
        if (FatVolumeUsedSize(pi, &used) && (pi->Room < used || pi->Room - used < cyl))
            pi->MoreOps &= uint8_t(~MOP_RESIZE);
        return;
    }
    bool container = pi->Kind == FS_EXTENDED;
    uint32_t minimum = 0, maximum = 0;
    bool narrow = container || (NonFatLimits(pi, &minimum, &maximum) == RC_OK &&
                                (maximum < minimum || maximum - minimum < cyl));
    if (!narrow) return;
    bool cannotGrow = FindRecord(pi->Next, end, end, UsedClasses(pi)) || end >= disk->TotalSects;
    if (container && end > 0) cannotGrow = cannotGrow && FindRecord(pi->Next, end - 1, end - 1, PC_LOGICAL);
    if (cannotGrow) pi->MoreOps &= uint8_t(~MOP_RESIZE);
}

}  // namespace

RC ComputeOperations(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    uint64_t end = PiEnd(pi);
    bool logical = (pi->Flags & PI_LOGICAL) != 0, active = (pi->Flags & PI_ACTIVE) != 0;
    uint8_t kind = pi->Kind;
    pi->Ops = 0;
    pi->MoreOps = 0;
    pi->State &= uint8_t(~PS_ABOVE_LIMIT);
    if (end > disk->LimitSects) pi->State |= PS_ABOVE_LIMIT;

    if (!active && !logical && kind != FS_EXTENDED && kind != FS_FREE) pi->Ops |= OP_SET_ACTIVE;
    if (IsHiddenType(pi->Type)) pi->Ops |= OP_UNHIDE;
    else if (HideType(pi->Type, 1) != pi->Type && !(disk->Number == 0 && active && !logical)) pi->Ops |= OP_HIDE;
    if (kind != FS_EXTENDED && kind != FS_FREE && kind != FS_BAD_TABLE) pi->MoreOps |= MOP_FORMAT | MOP_DELETE;
    if (kind != FS_BAD_TABLE) pi->MoreOps |= MOP_INFO;
    bootman(pi);

    if (end > disk->TotalSects) {
        pi->MoreOps &= uint8_t(~MOP_FORMAT);
    } else if (logical && disk->Extended && PiEnd(disk->Extended) > disk->TotalSects) {
        pi->MoreOps &= uint8_t(~MOP_DELETE);
    } else if (kind == FS_NO_FS) {
        pi->MoreOps |= MOP_FORMAT | MOP_RESIZE | MOP_MOVE;
    } else if (kind == FS_BAD_TABLE) {
        pi->MoreOps |= MOP_CHECK;
    } else if (pi->Flags & PI_UNREADABLE) {
        pi->MoreOps |= MOP_FORMAT | MOP_CHECK;
        if (kind == FS_HPFS) pi->MoreOps |= MOP_MOVE;
    } else if (KindOperations(pi) && (IsFsSupported(pi) || kind == FS_FREE)) {
        uint32_t marked = 0;
        MarkCopyTargets(pi, &marked);
        if (marked) pi->Ops |= OP_COPY;
    }

    if (pi->MoreOps & MOP_MOVE) MoveTest(pi);
    if (pi->MoreOps & MOP_RESIZE) ResizeTest(pi);
    return RC_OK;
}

RC ComputeDiskOperations(DISK_INFO* disk) {
    for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) ComputeOperations(pi);
    return RC_OK;
}

RC ComputeAllOperations() {
    for (DISK_INFO* d = g_DiskCount ? &g_Disks[0] : nullptr; d; d = d->Next) ComputeDiskOperations(d);
    return RC_OK;
}
