// Used and free sectors of a partition, by its file system.
#include "engine/ops/engine.h"
#include "engine/core/slots.h"
#include "engine/volumes/volumefactory.h"
#include "fat/fatvolume.h"

#include <new>

namespace {

// Free sectors of one file system; false when its engine cannot count yet
// (the record then keeps the counts it was made with).
// FAT: the sectors neither in the system area nor in a used cluster, in the
// record's 512-byte sectors.
bool FatFree(PARTITION_INFO* pi, int, uint32_t* free, RC* rc) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (v == nullptr) {
        *rc = RC_NO_MEMORY;
        return false;
    }
    *rc = v->Open();
    if (*rc == RC_OK) {
        const FAT_TABLE* t = v->Table;
        const uint64_t taken = uint64_t(t->CountUsedClusters()) * t->SectsPerCluster + t->FirstDataSector();
        const uint64_t left = t->TotalSects > taken ? t->TotalSects - taken : 0;
        const uint64_t units = left * (t->BytesPerSector / 512);
        *free = units > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(units);
        pi->EntryCount = 1;
    }
    delete v;
    return *rc == RC_OK;
}
// HPFS and NTFS: their volume counts.
bool VolumeFree(PARTITION_INFO* pi, int, uint32_t* free, RC* rc) {
    VOLUME* v = nullptr;
    *rc = CreateVolume(pi, nullptr, &v);
    if (*rc == RC_OK) *rc = v->GetFreeSectors(free);
    delete v;
    return *rc == RC_OK;
}

}  // namespace

RC GetPartitionUsage(PARTITION_INFO* pi) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc) return rc;
    uint32_t free = 0;
    bool counted = false;
    switch (pi->Kind) {
    case FS_FAT: counted = FatFree(pi, slot, &free, &rc); break;
    case FS_HPFS:
    case FS_NTFS: counted = VolumeFree(pi, slot, &free, &rc); break;
    case FS_NO_FS:
        free = pi->NumSects;
        counted = true;
        break;
    default: rc = RC_UNKNOWN_FS; break;
    }
    kvLogClose(slot);
    if (rc == RC_OK && counted) {
        if (free > pi->NumSects) free = pi->NumSects;
        pi->FreeSects = free;
        pi->UsedSects = pi->NumSects - free;
    }
    if (rc >= 500) {
        pi->Flags |= PI_UNREADABLE;
        pi->FreeSects = 0;
        pi->UsedSects = pi->NumSects;
    }
    return rc;
}
