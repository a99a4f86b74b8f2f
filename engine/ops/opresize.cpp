// Resize: carries out the choice of the limits object (for FAT with the
// cluster-size and root-directory changes, between two checks).
#include <new>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/core/errorcounter.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "engine/ops/opjoin.h"
#include "engine/core/progress.h"
#include "engine/core/callback.h"
#include "engine/tables/ptable.h"
#include "fat/fatvolume.h"

namespace {

RC CheckPhase(PROGRESS_NODE* node, FAT_VOLUME* v, uint32_t low, uint32_t high) {
    node->SetRange(low, high);
    g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
    return FatCheckBeforeChange(v);
}

RC ResizeFat(PARTITION_INFO* pi, FAT_LIMITS* limits, uint32_t flags) {
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (!node) return RC_NO_MEMORY;
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    RC rc = v ? RC_OK : RC_NO_MEMORY;
    if (rc == RC_OK) rc = CheckPhase(node, v, 0, 10);
    // The change works on the volume with its whole FAT loaded.
    if (rc == RC_OK) rc = v->Open();
    if (rc == RC_OK) {
        node->SetRange(11, 90);
        rc = FatChangeClusterSize(v, limits, flags & OPF_TEST_SECTORS);
    }
    // The second check reads the volume as the change left it on disk.
    if (rc == RC_OK) rc = CheckPhase(node, v, 91, 99);
    if (rc == RC_OK) rc = node->Finish();
    delete v;
    delete node;
    return rc;
}

}  // namespace

RC enResize(PARTITION_INFO* pi, LIMITS* limits, uint32_t flags) {
    if (!pi || !pi->Disk || !limits) return RC_BAD_ARGUMENT;
    const uint32_t before = kvQueryCoreAvail();
    RC rc;
    if (pi->Kind == FS_FAT) {
        FAT_LIMITS* fat = dynamic_cast<FAT_LIMITS*>(limits);
        rc = fat ? ResizeFat(pi, fat, flags) : RC_BAD_ARGUMENT;
    } else if (pi->Kind == FS_EXTENDED && limits->Mode == LIMITS_MODE_START) {
        rc = MoveContainerStart(pi, limits->NewStart, flags);
    } else {
        rc = ResizeNonFat(pi, limits->NewSize, flags);
    }
    if (rc == RC_OK && pi->Kind != FS_EXTENDED) rc = GetPartitionUsage(pi);
    if (rc == RC_OK) rc = FirstDiskCleanup(pi);
    if (rc == RC_OK) ComputeAllOperations();
    const uint32_t after = kvQueryCoreAvail();
    kvTrace("enResize: Mem before = %ld\tMem After = %ld\tDiff = %ld\n", long(before), long(after),
            long(before) - long(after));
    return rc;
}
