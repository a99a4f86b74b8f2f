// Conversion of a FAT partition to HPFS in place. The conversion is not
// built yet: it is not offered, and refused.
#include "engine/core/kvlib.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"

bool HpfsConversionAvailable() { return false; }

RC enConvert(PARTITION_INFO* pi, const CONVERT_REQUEST* request) {
    if (!pi || !pi->Disk || !request) return RC_BAD_ARGUMENT;
    kvTrace("enConvert: Convert %s\n", PartitionText(pi));
    if (pi->Kind != FS_FAT || request->Kind != FS_HPFS) return RC_WRONG_KIND;
    return RC_FS_NOT_SUPPORTED;
}
