// A disk utility keeps a cached copy of the disk layout in the files
// "\NCDTREE\NAVSYS*.DAT" of FAT volumes; after a change of the first disk's
// primary partitions they are stale and are deleted.
#include "engine/core/kvlib.h"
#include "engine/repairs/repairs.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

// 507 from a volume whose file system holds none of the files.
RC DeleteOn(PARTITION_INFO* pi) {
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->DeleteNavsysFiles();
    delete v;
    return rc;
}

}  // namespace

RC DeleteNavsysFilesOnVolume(PARTITION_INFO* pi) {
    if (!pi) return RC_WRONG_KIND;
    RC rc = DeleteOn(pi);
    return rc == RC_FS_NOT_SUPPORTED ? RC(RC_WRONG_KIND) : rc;
}

RC DeleteNavsysFiles() {
    if (g_DiskCount == 0) return RC_OK;
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next) {
        if (PiClass(p) != PC_PRIMARY || !HasVolumeClass(p->Kind)) continue;
        RC rc = DeleteOn(p);
        if (rc != RC_OK && rc != RC_FS_NOT_SUPPORTED) return rc;
    }
    return RC_OK;
}

RC FirstDiskCleanup(const PARTITION_INFO* pi) {
    if (!pi || !pi->Disk || pi->Disk->Number != 0 || (pi->Flags & PI_LOGICAL)) return RC_OK;
    return DeleteNavsysFiles();
}
