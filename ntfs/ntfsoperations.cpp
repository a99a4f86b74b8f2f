// NTFS_VOLUME's operations by the partition record: the resize limits from
// its counts, the resize on whole cylinders, the record after a format and
// the operations offered.
#include "engine/ops/enops.h"
#include "engine/volumes/limits.h"
#include "ntfs/ntfsvolume.h"

namespace {

// The least margin of the limits above the used sectors.
constexpr uint32_t NTFS_LIMITS_FLOOR = 2048;
constexpr uint8_t TYPE_IFS = 0x07;

}  // namespace

RC NTFS_VOLUME::GetLimits(uint32_t, LIMITS** limits) {
    auto margin = [](const PARTITION_INFO*, uint64_t used, uint64_t free) -> uint64_t {
        return free < used / 16 ? free : used / 16;
    };
    return EstimateLimits(Partition, margin, NTFS_LIMITS_FLOOR, limits);
}

RC NTFS_VOLUME::Resize(LIMITS* limits, uint32_t flags) {
    uint32_t size = 0;
    RC rc = ResizeOnCylinders(Partition, limits->NewSize, &size);
    if (rc != RC_OK) return rc;
    return VOLUME::Resize(limits, flags);
}

RC NTFS_VOLUME::RecordFormat(bool hidden) { return Changes->SetType(Partition, HideType(TYPE_IFS, hidden), FS_NTFS); }

RC NTFS_VOLUME::AddOperations() { return OfferChangeableVolume(this); }

RC NTFS_VOLUME::RetestBadSectors() {
    RC rc = IsOpen() ? RC_OK : Open();
    return rc != RC_OK ? rc : VOLUME::RetestBadSectors();
}
