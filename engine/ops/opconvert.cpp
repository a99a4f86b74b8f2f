// Convert: a FAT12 or FAT16 partition becomes an HPFS volume in place.
#include <new>

#include "engine/core/callback.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/repairs/repairs.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

// Whether a conversion reads the partition's volume as its source.
RC CanBeConverted(PARTITION_INFO* pi, bool* yes) {
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (v == nullptr) return RC_NO_MEMORY;
    *yes = v->CanBeConverted();
    delete v;
    return RC_OK;
}

}  // namespace

bool HpfsConversionAvailable() { return true; }

RC enConvert(PARTITION_INFO* pi, const CONVERT_REQUEST* request) {
    if (!pi || !pi->Disk || !request) return RC_BAD_ARGUMENT;
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (!node) return RC_NO_MEMORY;
    kvTrace("enConvert: Convert %s\n", PartitionText(pi));
    bool convertible = false;
    RC rc = CanBeConverted(pi, &convertible);
    if (rc == RC_OK && !convertible) rc = RC_WRONG_KIND;
    if (convertible) {
        node->SetRange(0, 99);
        uint32_t need = 0;
        // The class of the target kind converts the partition into its own.
        VOLUME* v = NewVolume(pi, request->Kind);
        rc = v != nullptr ? v->Convert(request, &need) : RC(RC_NO_MEMORY);
        delete v;
        RefreshOperations(pi);
    }
    if (rc == RC_OK) rc = GetPartitionUsage(pi);
    if (rc == RC_OK) RefreshOperations(pi);
    if (rc == RC_OK) rc = FirstDiskCleanup(pi);
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    return rc;
}
