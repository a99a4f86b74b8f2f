// Resize: carries out the choice of the limits object, through the
// partition's volume for a file system.
#include <new>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/core/errorcounter.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "engine/move/move.h"
#include "engine/repairs/repairs.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "engine/core/progress.h"
#include "engine/core/callback.h"
#include "engine/tables/ptable.h"

RC enResize(PARTITION_INFO* pi, LIMITS* limits, uint32_t flags) {
    if (!pi || !pi->Disk || !limits) return RC_BAD_ARGUMENT;
    const uint32_t before = kvQueryCoreAvail();
    RC rc;
    if (HasVolumeClass(pi->Kind)) {
        VOLUME* v = NewVolume(pi, pi->Kind);
        rc = v != nullptr ? v->Resize(limits, flags) : RC_NO_MEMORY;
        delete v;
        // The one count of the free space after the change.
        if (rc == RC_OK) rc = GetPartitionUsage(pi);
    } else if (pi->Kind == FS_EXTENDED && limits->Mode == LIMITS_MODE_START) {
        // The left boundary of an extended partition moves with its start.
        rc = enMove(pi, limits->NewStart, flags);
    } else {
        rc = ResizeNonFat(pi, limits->NewSize, flags);
    }
    if (rc == RC_OK) rc = FirstDiskCleanup(pi);
    if (rc == RC_OK) RefreshAllOperations();
    const uint32_t after = kvQueryCoreAvail();
    kvTrace("enResize: Mem before = %ld\tMem After = %ld\tDiff = %ld\n", long(before), long(after),
            long(before) - long(after));
    return rc;
}
