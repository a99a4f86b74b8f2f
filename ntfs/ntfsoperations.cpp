// NTFS_VOLUME's operations by the partition record: the resize limits from
// its counts, the resize on whole cylinders, the record after a format and
// the operations offered.
#include "engine/ops/enops.h"
#include "engine/volumes/limits.h"
#include "ntfs/ntfschange.h"
#include "ntfs/ntfsvolume.h"

namespace {

// The least margin of the limits above the used sectors, and the clusters
// the resize keeps free (with the backup boot sector's one).
constexpr uint32_t NTFS_LIMITS_FLOOR = 2048;
constexpr uint32_t RESIZE_FREE_CLUSTERS = 2048 + 1;

}  // namespace

// The floor is never below the free clusters the resize keeps, so that the
// smallest size offered is one the resize takes.
RC NTFS_VOLUME::GetLimits(uint32_t, LIMITS** limits) {
    auto margin = [](const PARTITION_INFO*, uint64_t used, uint64_t free) -> uint64_t {
        return free < used / 16 ? free : used / 16;
    };
    uint32_t floor = NTFS_LIMITS_FLOOR;
    const bool wasOpen = IsOpen();
    if (wasOpen || OpenVolume(0, 0) == RC_OK) {
        if (SectorsPerCluster() * RESIZE_FREE_CLUSTERS > floor) floor = SectorsPerCluster() * RESIZE_FREE_CLUSTERS;
        if (!wasOpen) (void)Close();   // the first failure is the result
    }
    return EstimateLimits(Partition, margin, floor, limits);
}

RC NTFS_VOLUME::Resize(LIMITS* limits, uint32_t flags) {
    uint32_t size = 0;
    RC rc = ResizeOnCylinders(Partition, limits->NewSize, &size);
    if (rc != RC_OK) return rc;
    (void)Close();   // the first failure is the result
    return NtfsResize(Partition, size, flags);
}

RC NTFS_VOLUME::RecordFormat(bool hidden) { return Changes->SetType(Partition, HideType(TYPE_IFS, hidden), FS_NTFS); }

RC NTFS_VOLUME::AddOperations() { return OfferChangeableVolume(this); }

RC NTFS_VOLUME::RetestBadSectors() {
    RC rc = IsOpen() ? RC_OK : Open();
    return rc != RC_OK ? rc : VOLUME::RetestBadSectors();
}

RC NTFS_VOLUME::CheckCopyable() {
    RC rc = IsOpen() ? RC_OK : Open();
    return rc == RC_NTFS_VERSION ? rc : RC(RC_OK);
}
