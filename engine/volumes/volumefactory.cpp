// The factory of volumes; the classes by kind are in
// filesystems/volumeclasses.cpp.
#include "engine/volumes/volumefactory.h"

#include <new>
#include "engine/volumes/volume.h"

RC CreateVolume(PARTITION_INFO* pi, uint8_t* flags, VOLUME** out) {
    *out = nullptr;
    if (pi == nullptr) return RC_BAD_ARGUMENT;
    // No boot-sector signature (FS_NO_FS) or a file system the engine does
    // not know: carried whole, sector by sector.
    if (!HasVolumeClass(pi->Kind) && flags != nullptr) *flags |= VF_SECTOR_COPY;
    VOLUME* v = NewVolume(pi, pi->Kind);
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
