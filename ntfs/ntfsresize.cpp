#include "ntfs/ntfschange.h"
RC NtfsResize(PARTITION_INFO*, uint32_t, uint32_t) { return RC_FS_NOT_SUPPORTED; }
