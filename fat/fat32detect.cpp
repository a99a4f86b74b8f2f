// Whether a FAT32-capable system is installed on the first disk: a
// non-empty "\IO.SYS" dated after July 1996 on one of its primary FAT
// partitions.
#include <new>

#include "engine/core/diskio.h"
#include "engine/prefs/preferences.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint16_t FAT32_RELEASE_YEAR = 1996;
constexpr uint16_t FAT32_RELEASE_MONTH = 7;

// 1 in *found when the volume holds such a file; 504 when it has none.
RC ProbeVolume(PARTITION_INFO* pi, uint32_t* found) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (v == nullptr) return RC_NO_MEMORY;
    RC rc = v->Open();
    FAT_FILE* f = nullptr;
    // A volume that cannot be read holds no system to find.
    if (rc != RC_OK) rc = RC_FILE_NOT_FOUND;
    else rc = v->OpenFile("\\IO.SYS", &f, 0);
    if (rc == RC_OK) {
        uint16_t day, month, year;
        FAT_VOLUME::UnpackDate(Get16(f->Entry + DE_DATE), &day, &month, &year);
        const bool recent = year > FAT32_RELEASE_YEAR || (year == FAT32_RELEASE_YEAR && month > FAT32_RELEASE_MONTH);
        if (recent && f->Size() != 0) *found = 1;
    }
    delete f;
    delete v;
    return rc;
}

}  // namespace

RC enDetectFat32Support(uint32_t* flag) {
    *flag = 0;
    DISK_INFO* disk = nullptr;
    RC rc = kvGetDiskList(&disk);
    if (rc != RC_OK || disk == nullptr) return rc;
    for (PARTITION_INFO* pi = disk->FirstPi; pi != nullptr && *flag == 0; pi = pi->Next) {
        if (pi->Kind != FS_FAT || (pi->Flags & PI_LOGICAL)) continue;
        rc = ProbeVolume(pi, flag);
        if (rc == RC_FILE_NOT_FOUND) continue;
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}
