// The operations' calls into the file-system engines and the repairs of
// other systems' files, one small function each.
#include "engine/move/move.h"
#include "engine/ops/opjoin.h"

#include "engine/repairs/repairs.h"
#include "fat/clusterchange.h"
#include "fat/fatcheck.h"
#include "fat/fatgeometry.h"
#include "fat/fatvolume.h"
#include "ntfs/ntfsvolume.h"
#include "engine/volumes/volumefactory.h"
#include "hpfs/hpfsvolume.h"

#include <new>

RC FirstDiskCleanup(const PARTITION_INFO* pi) {
    if (!pi || !pi->Disk || pi->Disk->Number != 0 || (pi->Flags & PI_LOGICAL)) return RC_OK;
    return DeleteNavsysFiles();
}

RC RenumberBootIni(uint32_t mode, PARTITION_INFO* changed, BOOT_INI_UNDO* undo) {
    return FixBootIni(mode, changed, undo);
}

// --- FAT.
RC FatCheck(FAT_VOLUME* volume) { return volume->Check(); }
RC FatCheckBeforeChange(FAT_VOLUME* volume) { return volume->CheckBeforeChange(); }

static_assert(sizeof(FAT_STATISTICS) <= (CHECK_STATISTICS_WORDS - 1) * sizeof(uint32_t));
RC FatStatistics(FAT_VOLUME* volume, CHECK_STATISTICS* stats) {
    return volume->GetStatistics(reinterpret_cast<FAT_STATISTICS*>(&stats->Words[1]));
}

RC FatFormat(FAT_VOLUME* volume, const char* oemLabel, uint32_t full) { return volume->Format(oemLabel, full); }

// With the waste tables, which the information pages read.
RC FatGeometryLimits(FAT_VOLUME* volume, FAT_LIMITS* limits) {
    return GetGeometryLimits(volume, limits, LIMITS_WASTE);
}

RC FatChangeClusterSize(FAT_VOLUME* volume, FAT_LIMITS* limits, uint32_t flags) {
    return ChangeClusterSize(volume, limits, flags & CHANGE_TEST_ADDED);
}

// --- HPFS: through the partition's volume.
RC HpfsResizeVolume(PARTITION_INFO*, uint32_t, uint32_t) { return RC_FS_NOT_SUPPORTED; }

// The record's kind is still the old file system's: the volume is made for
// the new one.
RC HpfsFormatVolume(PARTITION_INFO* pi, const char* label, uint32_t full) {
    VOLUME* v = new (std::nothrow) HPFS_VOLUME(pi);
    if (v == nullptr) return RC_NO_MEMORY;
    RC rc = v->Format(label, full ? OPF_TEST_SECTORS : 0);
    delete v;
    return rc;
}

RC HpfsCheckVolume(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    VOLUME* v = nullptr;
    RC rc = CreateVolume(pi, nullptr, &v);
    if (rc == RC_OK) rc = v->Check(stats);
    delete v;
    return rc;
}

RC HpfsVolumeDetails(PARTITION_INFO* pi, HPFS_DETAILS* out) {
    VOLUME* v = nullptr;
    RC rc = CreateVolume(pi, nullptr, &v);
    PARTITION_DETAILS d{};
    if (rc == RC_OK) rc = v->GetDetails(&d);
    if (rc == RC_OK) *out = d.Hpfs;
    delete v;
    return rc;
}

// --- NTFS: joins with the NTFS engine through its volume.
RC NtfsResizeVolume(PARTITION_INFO*, uint32_t, uint32_t) { return RC_FS_NOT_SUPPORTED; }
RC NtfsFormatVolume(PARTITION_INFO*, const uint16_t*, uint32_t) { return RC_FS_NOT_SUPPORTED; }

// A volume that does not open is the check's critical finding.
RC NtfsCheckVolume(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    VOLUME* v = nullptr;
    RC rc = CreateVolume(pi, nullptr, &v);
    if (rc != RC_OK) return NtfsCheckOpenFailed(pi, rc);
    rc = v->Check(stats);
    delete v;
    return rc;
}

RC NtfsVolumeDetails(PARTITION_INFO* pi, NTFS_DETAILS* out) {
    VOLUME* v = nullptr;
    RC rc = CreateVolume(pi, nullptr, &v);
    if (rc != RC_OK) return rc;
    PARTITION_DETAILS details{};
    rc = v->GetDetails(&details);
    if (rc == RC_OK) *out = details.Ntfs;
    delete v;
    return rc;
}

// --- Joins with the partition move (enMove).
RC MoveContainerStart(PARTITION_INFO* pi, uint32_t newStart, uint32_t flags) { return enMove(pi, newStart, flags); }
