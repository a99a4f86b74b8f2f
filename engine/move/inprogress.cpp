// What a partition left in progress holds, and giving it back. A move's
// entry spans its old and its new place: the old place at the entry's
// start after a move to the right, at its end after a move to the left. A
// copy's entry spans only the copy. A move erases the new place's first
// sector before its entry spans it, the copy engine writes a place's boot
// sector after all its other data and takes the signature from the old
// place's boot sector at the point of no return: so a place that starts
// with a FAT boot sector and checks clean holds the whole volume. The
// boot sector's total sectors give the partition's size, and with it both
// places.
#include "engine/move/inprogress.h"

#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/ops/engine.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

constexpr uint32_t MSG_WARNING = 820;
constexpr uint32_t MSG_LEFT_IN_PROGRESS = 830;

// The engine's reports are not shown while it looks: a place that is not
// whole is no error of the user's.
class QUIET {
public:
    QUIET() : kept_(g_Callback) { g_Callback = nullptr; }
    ~QUIET() { g_Callback = kept_; }
    QUIET(const QUIET&) = delete;
    QUIET& operator=(const QUIET&) = delete;

private:
    ENGINE_CALLBACK* kept_;
};

// Another partition of the disks whose volume has this serial number.
PARTITION_INFO* SerialTwin(const PARTITION_INFO* pi, uint32_t serial) {
    if (serial == 0) return nullptr;
    for (uint32_t d = 0; d < g_DiskCount && d < uint32_t(MAX_DISKS); d++)
        for (PARTITION_INFO* p = g_Disks[d].FirstPi; p; p = p->Next)
            if (p != pi && p->Serial == serial && HasVolumeClass(p->Kind))
                return p;
    return nullptr;
}

// Whether the volume at the place is whole; fills the finding when it is.
bool TryPlace(PARTITION_INFO* pi, uint64_t at, uint32_t size, IN_PROGRESS_INFO* out) {
    uint8_t type = 0;
    uint32_t serial = 0;
    if (!FatVolumeIsWhole(pi, uint32_t(at), size, &type, &serial)) return false;
    out->Start = uint32_t(at);
    out->Size = size;
    out->Type = type;
    out->Twin = SerialTwin(pi, serial);
    out->Finding = out->Twin ? IP_COPY : IP_VOLUME;
    return true;
}

// The partition size that holds a volume of `fsSize` sectors in a span of
// `span`: a move goes by whole cylinders, so the partition is as much
// longer than its volume as the span is, cylinders aside. 0 when it cannot.
uint32_t PartitionSize(uint64_t span, uint32_t fsSize, uint32_t cyl) {
    if (fsSize == 0 || fsSize > span || cyl == 0) return 0;
    return uint32_t(fsSize + (span - fsSize) % cyl);
}

// The place whose volume is whole. The boot sector at the entry's start
// gives the partition's size, and with it the place at the start and the
// one that ends at the entry's end. When neither is whole (a move to the
// left cut short before its first sector was carried finds no boot sector
// there, or an old one), a boot sector at a start of the same cylinder
// offset whose partition ends exactly at the entry's end.
bool FindVolume(PARTITION_INFO* pi, IN_PROGRESS_INFO* out) {
    DISK_INFO* disk = pi->Disk;
    const uint64_t start = pi->StartSect, end = PiEnd(pi);
    const uint32_t cyl = SectsPerCyl(disk);
    BOOT_SECTOR_FACTS values{};
    const uint32_t fsSize = FatSizeAt(disk, start, &values);
    const uint32_t size = PartitionSize(end - start, fsSize, cyl);
    uint64_t tried = end;
    if (size != 0) {
        if (TryPlace(pi, start, size, out)) return true;
        tried = end - size;
        if (tried > start && FatSizeAt(disk, tried, &values) == fsSize && TryPlace(pi, tried, size, out)) return true;
    }
    for (uint64_t at = start + cyl; cyl != 0 && at < end; at += cyl) {
        if (at == tried) continue;
        const uint32_t found = FatSizeAt(disk, at, &values);
        if (found == 0 || PartitionSize(end - at, found, cyl) != end - at) continue;
        return TryPlace(pi, at, uint32_t(end - at), out);
    }
    return false;
}

// An extended partition's entry: its first sector holds a partition table
// and no boot sector.
bool LooksLikeChain(PARTITION_INFO* pi) {
    if (pi->Flags & PI_LOGICAL) return false;
    TABLE_SECTOR t{};
    BOOT_SECTOR_FACTS values{};
    return FatSizeAt(pi->Disk, pi->StartSect, &values) == 0 && ReadTableSector(pi->Disk, pi->StartSect, &t) == RC_OK &&
           t.Signature == BOOT_SIGNATURE;
}

// Puts the records of the partition's disk in line with what was written.
RC Refresh(PARTITION_INFO* pi, bool hadFreeSpace) {
    RC rc = ProbeBootSector(pi);
    CountVolume(pi);
    if (hadFreeSpace) {
        RC built = BuildFreeSpace(pi->Disk);
        if (rc == RC_OK) rc = built;
    }
    RefreshAllOperations();
    return rc;
}

RC RestoreVolume(PARTITION_INFO* pi, const IN_PROGRESS_INFO& found) {
    DISK_INFO* disk = pi->Disk;
    const bool hadFreeSpace = disk->Flags & DI_HAS_FREE_SPACE;
    RemoveFreeSpace(disk);
    // The entry keeps the in-progress type until the last write.
    pi->State |= PS_MOVING;
    pi->SavedType = found.Type;
    RC rc;
    if (pi->Flags & PI_LOGICAL) {
        rc = PlaceLogical(pi, found.Start, found.Size);
        if (rc == RC_OK) rc = SetPiType(pi, found.Type, FS_FAT);
        if (rc == RC_OK) rc = KeepFirstEpbr(pi);
    } else {
        rc = SetEntryExtent(pi, found.Start, uint64_t(found.Start) + found.Size);
        if (rc == RC_OK) rc = SetPiType(pi, found.Type, FS_FAT);
    }
    if (pi->State & PS_MOVING) {
        pi->State &= uint8_t(~PS_MOVING);
        pi->Kind = FS_MOVING;
    }
    RC refreshed = Refresh(pi, hadFreeSpace);
    return rc != RC_OK ? rc : refreshed;
}

// The extended partition gets its type back and the disk's list is read
// again, its logical partitions with it.
RC RestoreChain(PARTITION_INFO* pi) {
    DISK_INFO* disk = pi->Disk;
    bool whole = false;
    RC rc = WalkChain(pi, true, &whole);
    if (rc == RC_OK && !whole) rc = RC_CHAIN_INCOMPATIBLE;
    if (rc == RC_OK) rc = SetPiType(pi, TYPE_EXTENDED, FS_EXTENDED);
    if (rc == RC_OK) rc = RereadDisk(disk);
    if (rc == RC_OK) rc = LoadBootManagerNames();
    for (PARTITION_INFO* p = disk->FirstPi; rc == RC_OK && p; p = p->Next) CountVolume(p);
    RefreshAllOperations();
    return rc;
}

}  // namespace

uint32_t FatSizeAt(DISK_INFO* disk, uint64_t sector, BOOT_SECTOR_FACTS* values) {
    if (sector >= disk->Extent) return 0;
    uint8_t* s = AllocSectorBuffer();
    if (s == nullptr) return 0;
    VOLUME* fat = NewVolume(nullptr, FS_FAT);
    uint32_t size = 0;
    if (fat && ReadDiskSectors(disk, uint32_t(sector), s, 1) == RC_OK && fat->ReadBootFacts(s, values) == RC_OK)
        size = values->Sectors;
    delete fat;
    FreeSectorBuffer(&s);
    return size;
}

bool FatVolumeIsWhole(const PARTITION_INFO* pi, uint32_t start, uint32_t size, uint8_t* type, uint32_t* serial) {
    PARTITION_INFO* place = nullptr;
    if (CopyPi(pi, &place) != RC_OK) return false;
    BOOT_SECTOR_FACTS values{};
    const uint32_t fsSize = FatSizeAt(pi->Disk, start, &values);
    bool whole = fsSize != 0 && fsSize <= size;
    if (whole) {
        place->StartSect = start;
        place->NumSects = size;
        place->SavedSize = size;
        place->Kind = FS_FAT;
        place->Type = values.Type;
        place->State &= uint8_t(~PS_MOVING);
        place->BytesPerSect = values.BytesPerSector;
        place->SectMultiplier = uint16_t(values.BytesPerSector / SECTOR_SIZE);
        QUIET quiet;
        VOLUME* v = NewVolume(place, FS_FAT);
        g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
        whole = v != nullptr && v->Slot != NO_VOLUME_SLOT && v->Check(nullptr) == RC_OK;
        delete v;
        *type = place->Type;
        *serial = values.Serial;
    }
    kvTrace("enGetInProgress: FAT volume at %lu, %lu sectors: %s\n", (unsigned long)start, (unsigned long)size,
            whole ? "whole" : "not whole");
    (void)FreePiCopy(&place);   // the private copy made above
    return whole;
}

RC enGetInProgress(PARTITION_INFO* pi, IN_PROGRESS_INFO* out) {
    if (pi == nullptr || pi->Disk == nullptr || out == nullptr) return RC_BAD_ARGUMENT;
    *out = IN_PROGRESS_INFO{IP_NOTHING, 0, 0, 0, nullptr};
    if (pi->Kind != FS_MOVING) return RC_WRONG_KIND;
    if (LooksLikeChain(pi)) {
        if (ChainIsWhole(pi)) {
            *out = IN_PROGRESS_INFO{IP_CHAIN, pi->StartSect, pi->NumSects, TYPE_EXTENDED, nullptr};
        }
    } else {
        FindVolume(pi, out);
    }
    kvTrace("enGetInProgress: partition at %lu, %lu sectors: finding %u\n", (unsigned long)pi->StartSect,
            (unsigned long)pi->NumSects, unsigned(out->Finding));
    return RC_OK;
}

RC enRestoreInProgress(PARTITION_INFO* pi) {
    IN_PROGRESS_INFO found{};
    RC rc = enGetInProgress(pi, &found);
    if (rc != RC_OK) return rc;
    kvTrace("enRestoreInProgress: partition at %lu to %lu, %lu sectors, type %02X\n", (unsigned long)pi->StartSect,
            (unsigned long)found.Start, (unsigned long)found.Size, unsigned(found.Type));
    if (found.Finding == IP_VOLUME) rc = RestoreVolume(pi, found);
    else if (found.Finding == IP_CHAIN) rc = RestoreChain(pi);
    else return RC_WRONG_KIND;
    // The system sees the partition again only after a restart.
    NoteRebootNeeded();
    return rc;
}

RC AskLeftInProgress(const PARTITION_INFO* pi) {
    if (pi == nullptr || pi->Kind != FS_MOVING || g_Callback == nullptr) return RC_OK;
    return g_Callback->AskYesNo(MSG_WARNING, MSG_LEFT_IN_PROGRESS, 0);
}
