// The one place that knows which class serves which file-system kind: an
// HPFS or NTFS engine is one class here.
#include <new>

#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "fat/fatvolume.h"
#include "hpfs/hpfsvolume.h"
#include "ntfs/ntfsvolume.h"

VOLUME* NewVolume(PARTITION_INFO* pi, uint8_t kind) {
    switch (kind) {
    case FS_FAT: return new (std::nothrow) FAT_VOLUME(pi);
    case FS_NTFS: return new (std::nothrow) NTFS_VOLUME(pi);
    case FS_HPFS: return new (std::nothrow) HPFS_VOLUME(pi);
    default: return new (std::nothrow) VOLUME(pi);
    }
}

bool HasVolumeClass(uint8_t kind) { return kind == FS_FAT || kind == FS_NTFS || kind == FS_HPFS; }
