// Check, file-system statistics and the details record of a partition.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/opjoin.h"
#include "engine/tables/ptable.h"
#include "fat/fatvolume.h"

namespace {

// HPFS results above this are reported to the user as critical errors.
constexpr RC HPFS_REPORTED_ABOVE = 1000;

void StartCheck(PARTITION_INFO* pi) {
    CheckLockable(pi);  // the probe's result is not used
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
}

RC CheckFat(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (!v) return RC_NO_MEMORY;
    RC rc = FatCheck(v);
    if (rc == RC_OK && stats) rc = FatStatistics(v, stats);
    delete v;
    return rc;
}

RC CheckHpfs(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    RC rc = HpfsCheckVolume(pi, stats);
    if (rc > HPFS_REPORTED_ABOVE) rc = g_ErrorCounter->ReportError(rc, SEV_CRITICAL);
    return rc;
}

// Runs the kind's check, filling stats when given. 1 for kinds without one.
RC RunCheck(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    switch (pi->Kind) {
    case FS_FAT: return CheckFat(pi, stats);
    case FS_HPFS: return CheckHpfs(pi, stats);
    case FS_NTFS: return NtfsCheckVolume(pi, stats);
    default: return RC_WRONG_KIND;
    }
}

void FillExtent(PARTITION_INFO* pi, uint32_t* first, uint32_t* last, CHS_TRIPLE* a, CHS_TRIPLE* b,
                uint32_t* size) {
    *first = pi->StartSect;
    *last = pi->NumSects ? uint32_t(PiEnd(pi) - 1) : pi->StartSect;
    *size = pi->NumSects;
    LbaToChs(*first, pi->Disk, &a->Cylinder, &a->Head, &a->Sector);
    LbaToChs(*last, pi->Disk, &b->Cylinder, &b->Head, &b->Sector);
}

template <typename T>
void FillGeometry(const DISK_INFO* disk, T* d) {
    d->Cylinders = disk->Cylinders;
    d->Heads = disk->Heads;
    d->SectsPerTrack = disk->SectsPerTrack;
}

RC FatDetails(PARTITION_INFO* pi, FAT_DETAILS* d) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->Open();
    if (rc == RC_OK) {
        const FAT_TABLE* t = v->Table;
        const uint32_t spc = t->SectsPerCluster;
        FillExtent(pi, &d->FirstSect, &d->LastSect, &d->First, &d->Last, &d->NumSects);
        d->UsedSects = t->CountUsedClusters() * spc;
        d->FreeSects = t->CountFreeClusters() * spc;
        d->BadSects = t->CountBadClusters() * spc;
        d->DataSects = t->ClusterCount * spc;
        d->BytesPerSector = t->BytesPerSector;
        d->SectsPerCluster = uint8_t(spc);
        d->NumFats = uint8_t(t->NumFats);
        d->SectsPerFat = t->SectsPerFat;
        d->RootEntries = t->RootEntries;
        d->RootSects = t->BytesPerSector
                           ? uint16_t((uint32_t(t->RootEntries) * 32 + t->BytesPerSector - 1) / t->BytesPerSector)
                           : 0;
        d->ReservedSects = uint16_t(t->ReservedSects);
        d->FirstRootSector = t->RootDirSector();
        d->FirstDataSector = t->FirstDataSector();
        FillGeometry(pi->Disk, d);
        d->Type = pi->Type;
    }
    delete v;
    return rc;
}

RC HpfsDetails(PARTITION_INFO* pi, HPFS_DETAILS* d) {
    RC rc = HpfsVolumeDetails(pi, d);
    if (rc != RC_OK) return rc;
    FillExtent(pi, &d->FirstSect, &d->LastSect, &d->First, &d->Last, &d->NumSects);
    // Figures read from the superblock are not trusted to add up.
    const uint64_t taken = uint64_t(d->BadSects) + pi->FreeSects;
    d->FreeSects = pi->FreeSects;
    d->UsedSects = d->VolumeSects > taken ? uint32_t(d->VolumeSects - taken) : 0;
    FillGeometry(pi->Disk, d);
    return RC_OK;
}

}  // namespace

RC enCheckPartition(PARTITION_INFO* pi, uint32_t) {
    if (!pi || !pi->Disk) return RC_BAD_ARGUMENT;
    StartCheck(pi);
    CHECK_STATISTICS* scratch = nullptr;
    RC rc;
    if (pi->Kind == FS_BAD_TABLE) {
        rc = g_ErrorCounter->ReportError(pi->TableSect, SEV_CRITICAL);
    } else {
        if (pi->Kind == FS_HPFS || pi->Kind == FS_NTFS) {
            scratch = new (std::nothrow) CHECK_STATISTICS{};
            if (!scratch) return RC_NO_MEMORY;
        }
        rc = RunCheck(pi, scratch);
    }
    if (rc == RC_OK || rc == RC_WRONG_KIND) ComputeOperations(pi);
    delete scratch;
    return rc;
}

RC enGetFsStatistics(PARTITION_INFO* pi, CHECK_STATISTICS* stats, uint32_t) {
    if (!pi || !pi->Disk || !stats) return RC_BAD_ARGUMENT;
    StartCheck(pi);
    RC rc = RC_OK;
    if (pi->Kind == FS_FAT || pi->Kind == FS_HPFS || pi->Kind == FS_NTFS) rc = RunCheck(pi, stats);
    ComputeOperations(pi);
    return rc;
}

RC enGetPartitionInfo(PARTITION_INFO* pi, PARTITION_DETAILS* out) {
    if (!pi || !pi->Disk || !out) return RC_BAD_ARGUMENT;
    memset(out, 0, sizeof *out);
    out->Kind = DETAILS_PLAIN;
    out->HasFsDetails = 1;
    RC rc = RC_OK;
    const bool inside = PiEnd(pi) <= pi->Disk->Extent;
    if (inside && pi->Kind == FS_FAT) {
        rc = FatDetails(pi, &out->Fat);
        out->Kind = DETAILS_FAT;
    } else if (inside && pi->Kind == FS_HPFS) {
        rc = HpfsDetails(pi, &out->Hpfs);
        out->Kind = DETAILS_HPFS;
    } else if (inside && pi->Kind == FS_NTFS) {
        rc = NtfsVolumeDetails(pi, &out->Ntfs);
        out->Kind = DETAILS_NTFS;
    } else {
        out->HasFsDetails = 0;
        PLAIN_DETAILS* d = &out->Plain;
        FillExtent(pi, &d->FirstSect, &d->LastSect, &d->First, &d->Last, &d->NumSects);
        FillGeometry(pi->Disk, d);
    }
    return rc;
}
