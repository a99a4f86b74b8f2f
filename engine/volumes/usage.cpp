// Used and free sectors of a partition, as its file system counts them.
#include "engine/ops/engine.h"
#include "engine/core/slots.h"
#include "engine/volumes/volumefactory.h"
#include "engine/volumes/volume.h"

#include <new>

// Opens a slot, has the volume class count the free sectors and stores free and used so that they
// add up to NumSects. If the slot cannot be opened, the record stays untouched.
RC GetPartitionUsage(PARTITION_INFO* pi) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc) return rc;
    uint32_t free = 0;
    if (pi->Kind == FS_NO_FS) {
        free = pi->NumSects;
    } else if (HasVolumeClass(pi->Kind)) {
        VOLUME* v = nullptr;
        rc = CreateVolume(pi, nullptr, &v);
        if (rc == RC_OK) rc = v->GetFreeSectors(&free);
        delete v;
    } else {
        rc = RC_UNKNOWN_FS;
    }
    CloseSlot(slot);
    if (rc == RC_OK) {
        if (free > pi->NumSects) free = pi->NumSects;
        pi->FreeSects = free;
        pi->UsedSects = pi->NumSects - free;
    }
    // Codes from 500 up show the partition as full and unreadable; lower errors keep the old
    // counts.
    if (rc >= 500) {
        pi->Flags |= PI_UNREADABLE;
        pi->FreeSects = 0;
        pi->UsedSects = pi->NumSects;
    }
    return rc;
}
