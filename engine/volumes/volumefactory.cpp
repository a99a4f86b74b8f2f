// The factory of volumes.
#include "engine/volumes/volumefactory.h"

#include <new>
#include "engine/volumes/volume.h"
#include "fat/fatvolume.h"
#include "hpfs/hpfsvolume.h"
#include "ntfs/ntfsvolume.h"

namespace {

// The one place that knows which class serves which file-system kind. Each
// file-system engine replaces its line here when it arrives.
VOLUME* NewVolume(PARTITION_INFO* pi, uint8_t* flags) {
    switch (pi->Kind) {
    case FS_FAT:
        return new (std::nothrow) FAT_VOLUME(pi);
    case FS_NTFS:
        return new (std::nothrow) NTFS_VOLUME(pi);
    case FS_HPFS:
        return new (std::nothrow) HPFS_VOLUME(pi);
    default:
        // No boot-sector signature (FS_NO_FS) or a file system the engine
        // does not know: carried whole, sector by sector.
        *flags |= VF_SECTOR_COPY;
        return new (std::nothrow) VOLUME(pi);
    }
}

}  // namespace

RC CreateVolume(PARTITION_INFO* pi, uint8_t* flags, VOLUME** out) {
    *out = nullptr;
    if (pi == nullptr) return RC_BAD_ARGUMENT;
    uint8_t unused = 0;
    VOLUME* v = NewVolume(pi, flags != nullptr ? flags : &unused);
    if (v == nullptr) return RC_NO_MEMORY;
    RC rc = v->Open();
    if (rc != RC_OK) {
        delete v;
        return rc;
    }
    *out = v;
    return RC_OK;
}

RC CreateVolumeOrWhole(PARTITION_INFO* pi, uint8_t* flags, VOLUME** out) {
    RC rc = CreateVolume(pi, flags, out);
    if (rc != RC_NTFS_VERSION) return rc;
    VOLUME* v = new (std::nothrow) VOLUME(pi);
    if (v == nullptr) return RC_NO_MEMORY;
    if (flags != nullptr) *flags |= VF_SECTOR_COPY;
    *out = v;
    return RC_OK;
}
