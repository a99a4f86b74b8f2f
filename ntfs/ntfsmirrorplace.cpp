// A shrink that moves the $MFTMirr names its new place in record 1 and,
// with the next write, in sector 0; a cut between the two leaves a volume
// ntfs-3g's tools refuse though every file is in place. The next start
// points sector 0 and its backups at record 1's place, when that place
// holds the $MFT's records 0 to 3 and the volume is marked dirty; any
// other disagreement is left alone.
#include <cstring>
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/ops/engine.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

constexpr uint32_t MIRROR_RECORDS = 4;

bool ChangedByResize(const NTFS_VOLUME* v) { return (v->Major == 1 && v->Minor == 2) || (v->Major == 3 && v->Minor == 0); }

bool MarkedDirty(NTFS_VOLUME* v) {
    uint8_t info[12] = {};
    return v->ReadVolumeInformation(info) == RC_OK && (Get16(info + 10) & VOLUME_DIRTY) != 0;
}

// The first cluster of record 1's $DATA when it lies in the volume and the
// stream holds the $MFT's records 0 to 3 as they stand; 0 otherwise
// (cluster 0 is $Boot's).
uint32_t PlaceHoldingMirror(NTFS_VOLUME* v) {
    NTFS_FRS r;
    NTFS_ATTRIBUTE data;
    if (r.Load(v, REC_MFTMIRR, LOAD_IN_USE) != RC_OK ||
        data.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING) != RC_OK)
        return 0;
    const uint32_t bytes = MIRROR_RECORDS * v->RecordSize;
    if (!data.FirstRun || !IsAllocatedLcn(data.FirstRun->Lcn) || data.FirstRun->Lcn >= v->ClusterCount ||
        data.GetStreamSize() < bytes)
        return 0;
    uint8_t* raw = nullptr;
    if (kvGetMemoryT(2 * bytes, &raw) != RC_OK || !raw) return 0;
    const bool same = v->MftData->Read(0, raw, bytes) == RC_OK && data.Read(0, raw + bytes, bytes) == RC_OK &&
                      std::memcmp(raw, raw + bytes, bytes) == 0;
    kvFreeMemoryT(&raw);
    return same ? data.FirstRun->Lcn : 0;
}

// Sector 0 first: a cut after it leaves only a backup behind, which
// ntfsfix copies. Each backup keeps its own bytes but the field.
RC PointBootsAt(NTFS_VOLUME* v, uint32_t lcn, uint32_t* written) {
    Put64(v->Boot + NB_MFTMIRR_LCN, lcn);
    RC rc = v->WriteSectors(0, v->Boot, 1);
    *written = rc == RC_OK ? 1 : 0;
    const uint32_t n = v->Partition->NumSects;
    const uint32_t backups[2] = {v->EndBackup != 0 ? n - 1 : 0, v->CentreBackup != 0 ? n / 2 : 0};
    uint8_t* sector = AllocSectorBuffer();
    if (!sector) return rc != RC_OK ? rc : RC(RC_NO_MEMORY);
    for (uint32_t place : backups) {
        if (rc != RC_OK || place == 0) continue;
        rc = v->ReadSectors(place, sector, 1);
        if (rc == RC_OK) {
            Put64(sector + NB_MFTMIRR_LCN, lcn);
            rc = v->WriteSectors(place, sector, 1);
        }
        if (rc == RC_OK) ++*written;
    }
    FreeSectorBuffer(&sector);
    return rc;
}

}  // namespace

RC NTFS_VOLUME::FinishInterruptedResize() {
    // A volume that does not open is the check's to report.
    if (OpenVolume(0, 0) != RC_OK) return RC_OK;
    RC rc = RC_OK;
    const uint64_t named = Get64(Boot + NB_MFTMIRR_LCN);
    uint32_t place = 0;
    if (ChangedByResize(this) && MarkedDirty(this)) place = PlaceHoldingMirror(this);
    if (place != 0 && place != named) {
        uint32_t written = 0;
        rc = PointBootsAt(this, place, &written);
        if (rc == RC_OK)
            kvTrace("NTFS: the interrupted resize of %s left sector 0 naming the $MFTMirr at cluster %llu, record 1 "
                    "at %lu; sector 0 and %lu backups name cluster %lu now\n",
                    PartitionText(Partition), (unsigned long long)named, (unsigned long)place,
                    (unsigned long)(written - 1), (unsigned long)place);
        else
            kvTrace("NTFS: the $MFTMirr's place in the boot sectors of %s could not be mended after %lu writes: %lu\n",
                    PartitionText(Partition), (unsigned long)written, (unsigned long)rc);
    }
    RC closed = Close();
    return rc != RC_OK ? rc : closed;
}
