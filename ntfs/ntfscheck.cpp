// placeholder
#include "ntfs/ntfsvolume.h"
RC kvNtfsCheckDisk(PARTITION_INFO*, CHECK_STATISTICS*, NTFS_VOLUME*) { return RC_FS_NOT_SUPPORTED; }
RC NtfsCheckOpenFailed(PARTITION_INFO*, RC rc) { return rc; }
RC NTFS_VOLUME::Check(CHECK_STATISTICS* stats) { return kvNtfsCheckDisk(Partition, stats, this); }
