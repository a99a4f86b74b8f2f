// Used and free sectors of a partition, by its file system.
#include "engine/engine.h"
#include "engine/slots.h"

namespace {

// Free sectors of one file system; false when its engine cannot count yet
// (the record then keeps the counts it was made with).
bool FatFree(PARTITION_INFO* pi, int slot, uint32_t* free, RC* rc) { return false; }
bool HpfsFree(PARTITION_INFO* pi, int slot, uint32_t* free, RC* rc) { return false; }
bool NtfsFree(PARTITION_INFO* pi, int slot, uint32_t* free, RC* rc) { return false; }

}  // namespace

RC GetPartitionUsage(PARTITION_INFO* pi) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc) return rc;
    uint32_t free = 0;
    bool counted = false;
    switch (pi->Kind) {
    case FS_FAT: counted = FatFree(pi, slot, &free, &rc); break;
    case FS_HPFS: counted = HpfsFree(pi, slot, &free, &rc); break;
    case FS_NTFS: counted = NtfsFree(pi, slot, &free, &rc); break;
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
