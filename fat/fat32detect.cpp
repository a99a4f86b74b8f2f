// Whether the FAT volume holds a FAT32-capable system: a non-empty
// "\IO.SYS" dated after July 1996.
#include "engine/core/diskio.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint16_t FAT32_RELEASE_YEAR = 1996;
constexpr uint16_t FAT32_RELEASE_MONTH = 7;

}  // namespace

RC FAT_VOLUME::FindFat32System(uint32_t* found) {
    RC rc = Open();
    FAT_FILE* f = nullptr;
    // A volume that cannot be read holds no system to find.
    if (rc != RC_OK) rc = RC_FILE_NOT_FOUND;
    else rc = OpenFile("\\IO.SYS", &f, 0);
    if (rc == RC_OK) {
        uint16_t day, month, year;
        UnpackDate(Get16(f->Entry + DE_DATE), &day, &month, &year);
        const bool recent = year > FAT32_RELEASE_YEAR || (year == FAT32_RELEASE_YEAR && month > FAT32_RELEASE_MONTH);
        if (recent && f->Size() != 0) *found = 1;
    }
    delete f;
    return rc;
}
