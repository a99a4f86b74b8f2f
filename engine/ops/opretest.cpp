// Bad-sector retest: every cluster marked bad is tested again, and only the
// ones that still fail stay marked.
#include <new>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

RC enRetestBadSectors(PARTITION_INFO* pi) {
    if (!pi) return RC_BAD_ARGUMENT;
    if (!HasVolumeClass(pi->Kind)) return RC_WRONG_KIND;
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->RetestBadSectors();
    delete v;
    if (rc == RC_WRONG_KIND) return rc;
    if (rc == RC_OK) rc = GetPartitionUsage(pi);
    RefreshOperations(pi);
    return rc;
}
