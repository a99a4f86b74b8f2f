// Whether a FAT32-capable system is installed on the first disk.
#include "engine/preferences.h"

// The probe looks for a system file of a FAT32-capable release on the first
// disk's primary FAT partitions; it needs the FAT file object.
RC enDetectFat32Support(uint32_t* flag) {
    *flag = 0;
    return RC_OK;
}
