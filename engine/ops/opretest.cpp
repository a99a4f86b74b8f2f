// Bad-sector retest of a FAT volume: every cluster marked bad is tested
// again, and only the ones that still fail stay marked.
#include <new>

#include "engine/core/badsectors.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volumefactory.h"
#include "fat/fatvolume.h"

RC enRetestBadSectors(PARTITION_INFO* pi) {
    if (!pi) return RC_BAD_ARGUMENT;
    if (pi->Kind == FS_NTFS) {
        // Only FAT is retested; an NTFS volume of another version says so.
        VOLUME* v = nullptr;
        RC rc = CreateVolume(pi, nullptr, &v);
        delete v;
        return rc != RC_OK ? rc : RC(RC_WRONG_KIND);
    }
    if (pi->Kind != FS_FAT) return RC_WRONG_KIND;
    BAD_SECTOR_LIST* list = new (std::nothrow) BAD_SECTOR_LIST;
    if (!list) return RC_NO_MEMORY;
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (!v) {
        delete list;
        return RC_NO_MEMORY;
    }
    // The volume is locked before its FAT is read, so that the FAT written
    // back is the one the system cannot change meanwhile.
    RC rc = v->Lock();
    if (rc == RC_OK) rc = v->Open();
    if (rc == RC_OK) rc = v->RetestBadClusters(list);
    if (rc == RC_OK) rc = v->ClearBadSectors();
    if (rc == RC_OK) rc = v->MarkBadClusters(v->Table, list);
    if (rc == RC_OK) rc = v->WriteFat(0);
    RC unlocked = v->Unlock(0);
    if (rc == RC_OK) rc = unlocked;
    delete v;
    delete list;
    if (rc == RC_OK) rc = GetPartitionUsage(pi);
    ComputeOperations(pi);
    return rc;
}
