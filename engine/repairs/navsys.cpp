// A disk utility keeps a cached copy of the disk layout in the files
// "\NCDTREE\NAVSYS*.DAT" of FAT volumes; after a change of the first disk's
// primary partitions they are stale and are deleted.
#include "engine/core/kvlib.h"
#include "engine/repairs/repairs.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

RC DeleteNavsysFilesOnVolume(PARTITION_INFO* pi) {
    if (!pi || pi->Kind != FS_FAT) return RC_WRONG_KIND;
    VOLUME* v = NewVolume(pi, FS_FAT);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->Slot == NO_VOLUME_SLOT ? RC_BAD_HANDLE : v->Open();
    if (rc == RC_OK) {
        rc = v->DeleteNavsysFiles();
    } else if (IsUnreadableFat(rc)) {
        kvTrace("DeleteNavsysFilesOnVolume: Error %u reading the FAT at sector %u, passed over\n", rc.Code, pi->StartSect);
        rc = RC_OK;
    }
    delete v;
    return rc;
}

RC DeleteNavsysFiles() {
    if (g_DiskCount == 0) return RC_OK;
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next) {
        if (PiClass(p) != PC_PRIMARY || p->Kind != FS_FAT) continue;
        RC rc = DeleteNavsysFilesOnVolume(p);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

RC FirstDiskCleanup(const PARTITION_INFO* pi) {
    if (!pi || !pi->Disk || pi->Disk->Number != 0 || (pi->Flags & PI_LOGICAL)) return RC_OK;
    return DeleteNavsysFiles();
}
