// Check, file-system statistics and the details record of a partition.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/core/errorcounter.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

// Runs file-system checks and builds the details records that describe a partition. File-system
// work goes through a VOLUME made for the record's kind, used for one call and deleted. Both check
// entry points come through here first, so the limits of the shared g_ErrorCounter are set before
// a check can report anything. Details take another path: a volume class fills its own layout, or
// the plain one is filled from the record, and DetailsExtent later reads any layout back into one
// common form.
void StartCheck(PARTITION_INFO* pi) {
    (void)CheckLockable(pi);  // the probe's result is not used
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
}

// Runs the file system's check, filling stats when given. 1 for kinds no
// engine serves.
RC RunCheck(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    if (!HasVolumeClass(pi->Kind)) return RC_WRONG_KIND;
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->Check(stats);
    delete v;
    return rc;
}

}  // namespace

// The last sector is inclusive: a start of 63 with 100 sectors gives 162. An empty partition
// reports its start as its last sector, which avoids an end before the start.
void FillDetailsExtent(const PARTITION_INFO* pi, uint32_t* first, uint32_t* last, CHS_TRIPLE* a, CHS_TRIPLE* b,
                       uint32_t* size) {
    *first = pi->StartSect;
    *last = pi->NumSects ? uint32_t(PiEnd(pi) - 1) : pi->StartSect;
    *size = pi->NumSects;
    // The conversion cannot fail.
    (void)LbaToChs(*first, pi->Disk, &a->Cylinder, &a->Head, &a->Sector);
    (void)LbaToChs(*last, pi->Disk, &b->Cylinder, &b->Head, &b->Sector);
}

NTFS_DETAILS_FIELDS NtfsDetailsFields(const PARTITION_DETAILS& d) {
    NTFS_DETAILS_FIELDS n;
    // The union holds this layout as plain words, so it is copied bytewise rather than read
    // through a cast pointer. The static_assert beside the struct keeps the copy within those
    // words.
    memcpy(&n, &d.Ntfs, sizeof n);
    return n;
}

DETAILS_EXTENT DetailsExtent(const PARTITION_DETAILS& d) {
    DETAILS_EXTENT e;
    // The layouts place their fields at different offsets but share the names, so one generic
    // lambda serves them all.
    auto take = [&e](const auto& l) {
        e.First = l.FirstSect;
        e.Last = l.LastSect;
        e.Size = l.NumSects;
        e.FirstChs = l.First;
        e.LastChs = l.Last;
        e.Cylinders = l.Cylinders;
        e.Heads = l.Heads;
        e.SectsPerTrack = l.SectsPerTrack;
    };
    auto usage = [&e](const auto& l) {
        e.Used = l.UsedSects;
        e.Free = l.FreeSects;
        e.Bad = l.BadSects;
    };
    // Without HasFsDetails the Kind byte is ignored and the plain layout is read; its used, free
    // and bad counts stay 0.
    switch (d.HasFsDetails ? d.Kind : uint8_t(DETAILS_PLAIN)) {
    case DETAILS_FAT: take(d.Fat), usage(d.Fat); break;
    case DETAILS_HPFS: take(d.Hpfs), usage(d.Hpfs); break;
    case DETAILS_NTFS: {
        const NTFS_DETAILS_FIELDS n = NtfsDetailsFields(d);
        take(n), usage(n);
        break;
    }
    default: take(d.Plain); break;
    }
    return e;
}

RC enCheckPartition(PARTITION_INFO* pi, uint32_t) {
    if (!pi || !pi->Disk) return RC_BAD_ARGUMENT;
    StartCheck(pi);
    CHECK_STATISTICS* scratch = nullptr;
    RC rc;
    if (pi->Kind == FS_BAD_TABLE) {
        // A bad table has no volume to check. The error is reported at the table's sector, and the
        // counter's answer becomes the result.
        rc = g_ErrorCounter->ReportError(pi->TableSect, SEV_CRITICAL);
    } else {
        // RunCheck is given a record to fill, but this caller has no use for the figures and
        // discards them.
        scratch = new (std::nothrow) CHECK_STATISTICS{};
        if (!scratch) return RC_NO_MEMORY;
        rc = RunCheck(pi, scratch);
    }
    // Any other failure leaves the operation flags as they were, whereas enGetFsStatistics
    // recomputes them whatever the check returned.
    if (rc == RC_OK || rc == RC_WRONG_KIND) RefreshOperations(pi);
    delete scratch;
    return rc;
}

RC enGetFsStatistics(PARTITION_INFO* pi, CHECK_STATISTICS* stats, uint32_t) {
    if (!pi || !pi->Disk || !stats) return RC_BAD_ARGUMENT;
    StartCheck(pi);
    RC rc = RC_OK;
    // A kind without a volume class yields RC_OK here with stats untouched, not RC_WRONG_KIND as
    // from enCheckPartition.
    if (HasVolumeClass(pi->Kind)) rc = RunCheck(pi, stats);
    RefreshOperations(pi);
    return rc;
}

RC enGetPartitionInfo(PARTITION_INFO* pi, PARTITION_DETAILS* out) {
    if (!pi || !pi->Disk || !out) return RC_BAD_ARGUMENT;
    memset(out, 0, sizeof *out);
    out->Kind = DETAILS_PLAIN;
    out->HasFsDetails = 1;
    // A partition reaching past the disk's extent gets the plain layout even if its kind has a
    // class, so its volume is not opened.
    const bool inside = PiEnd(pi) <= pi->Disk->Extent;
    if (inside && HasVolumeClass(pi->Kind)) {
        VOLUME* v = NewVolume(pi, pi->Kind);
        if (!v) return RC_NO_MEMORY;
        RC rc = v->GetDetails(out);
        delete v;
        return rc;
    }
    // Cleared only on this path, since DetailsExtent relies on it to choose the plain layout.
    out->HasFsDetails = 0;
    PLAIN_DETAILS* d = &out->Plain;
    FillDetailsExtent(pi, &d->FirstSect, &d->LastSect, &d->First, &d->Last, &d->NumSects);
    FillDetailsGeometry(pi->Disk, d);
    return RC_OK;
}
