// Whether a FAT32-capable system is installed on the first disk, on one of
// its primary FAT partitions.
#include "engine/core/diskio.h"
#include "engine/prefs/preferences.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

RC enDetectFat32Support(uint32_t* flag) {
    *flag = 0;
    DISK_INFO* disk = nullptr;
    RC rc = kvGetDiskList(&disk);
    if (rc != RC_OK || disk == nullptr) return rc;
    for (PARTITION_INFO* pi = disk->FirstPi; pi != nullptr && *flag == 0; pi = pi->Next) {
        if (!HasVolumeClass(pi->Kind) || (pi->Flags & PI_LOGICAL)) continue;
        VOLUME* v = NewVolume(pi, pi->Kind);
        rc = v ? v->FindFat32System(flag) : RC(RC_NO_MEMORY);
        delete v;
        // No system there, or a file system that holds none.
        if (rc == RC_FILE_NOT_FOUND || rc == RC_FS_NOT_SUPPORTED) continue;
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}
