// The size and usage figures of an NTFS partition.
#include <cstring>
#include <new>
#include "engine/core/diskio.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// A limit of zero gives zero free clusters here, because n - 1 would otherwise wrap to 0xFFFFFFFF
// as the last cluster of the count.
uint32_t FreeClusters(const NTFS_VOLUME* v) {
    const uint32_t n = ClusterLimit(v);
    return n ? v->UsedMap->CountClear(0, n - 1, n) : 0;
}

// Runs `body` on `open`, or on a volume opened with its bitmaps for it.
template <typename BODY>
RC WithVolume(PARTITION_INFO* pi, NTFS_VOLUME* open, BODY body) {
    // A volume passed in stays the caller's, and only one made here is deleted at the end. Both
    // kinds must have their bitmaps loaded before `body` may count in them.
    NTFS_VOLUME* v = open;
    RC rc = RC_OK;
    if (!v) {
        v = new (std::nothrow) NTFS_VOLUME(pi);
        if (!v) return RC_NO_MEMORY_NO_CHANGE;
        rc = v->OpenVolume(1, 0);
    }
    if (rc == RC_OK) rc = v->HasBitmaps() ? body(v) : RC(RC_BITMAPS_NOT_LOADED);
    if (v != open) delete v;
    // The bodies only gather figures, so memory that runs out later is reported with the same code
    // as the failed allocation above.
    return rc == RC_NO_MEMORY ? RC(RC_NO_MEMORY_NO_CHANGE) : rc;
}

}  // namespace

RC NtfsGetPartitionDetails(PARTITION_INFO* pi, PARTITION_DETAILS* details, NTFS_VOLUME* open) {
    return WithVolume(pi, open, [pi, details](NTFS_VOLUME* v) -> RC {
        // The figures are collected in a local and copied out at the end, so an error return
        // leaves details->Ntfs as it was.
        NTFS_DETAILS_FIELDS d{};
        d.FirstSect = pi->StartSect;
        d.NumSects = pi->NumSects;
        // The last sector is inclusive: a start of 63 with 100 sectors gives 162. An empty
        // partition reports its start, which keeps the subtraction from going below it.
        d.LastSect = pi->NumSects ? pi->StartSect + pi->NumSects - 1 : pi->StartSect;
        (void)LbaToChs(d.FirstSect, pi->Disk, &d.First.Cylinder, &d.First.Head, &d.First.Sector);   // it cannot fail
        (void)LbaToChs(d.LastSect, pi->Disk, &d.Last.Cylinder, &d.Last.Head, &d.Last.Sector);   // it cannot fail
        d.Major = v->Major;
        d.Minor = v->Minor;
        uint64_t bad = 0;
        RC rc = v->CountBadClusters(&bad);
        if (rc != RC_OK) return rc;
        const uint32_t spc = v->SectorsPerCluster();
        const uint64_t volume = Get64(v->Boot + NB_TOTAL_SECTORS);
        // The sector fields of the details are 32 bits wide, so a volume of 2^32 sectors or more
        // is refused, not truncated.
        if (volume >> 32) return RC_NTFS_CLUSTER_TOO_LARGE;
        const uint64_t freeSects = uint64_t(FreeClusters(v)) * spc, badSects = bad * spc;
        d.FreeSects = uint32_t(freeSects);
        d.BadSects = uint32_t(badSects);
        d.VolumeSects = uint32_t(volume);
        // Used is what remains after free and bad: 1000 sectors with 600 free and 8 bad leave 392.
        // Counts that add up to more than the volume give 0 and not a wrapped number.
        d.UsedSects = volume > freeSects + badSects ? uint32_t(volume - freeSects - badSects) : 0;
        d.BytesPerSector = Get16(v->Boot + BS_BYTES_PER_SECTOR);
        d.SectsPerCluster = uint8_t(spc);
        d.MftCluster = v->MftLcn();
        d.FileRecordSize = uint16_t(v->RecordSize);
        d.Cylinders = uint16_t(pi->Disk->Cylinders);
        d.Heads = uint16_t(pi->Disk->Heads);
        d.SectsPerTrack = uint16_t(pi->Disk->SectsPerTrack);
        std::memcpy(&details->Ntfs, &d, sizeof d);
        details->Kind = DETAILS_NTFS;
        details->HasFsDetails = 1;
        return RC_OK;
    });
}

// Besides the free sectors, capped at 0xFFFFFFFF, this sets pi->EntryCount to the number of file
// records marked in use in the $MFT bitmap.
RC NtfsGetFreeSectors(PARTITION_INFO* pi, uint32_t* free, NTFS_VOLUME* open) {
    return WithVolume(pi, open, [pi, free](NTFS_VOLUME* v) -> RC {
        const uint64_t sectors = uint64_t(FreeClusters(v)) * v->SectorsPerCluster();
        *free = sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sectors);
        const uint32_t records = v->GetRecordCount();
        pi->EntryCount = records ? v->MftBitmap.CountSet(0, records - 1, records) : 0;
        return RC_OK;
    });
}

// Opened here when the factory made the volume without opening it.
RC NTFS_VOLUME::GetDetails(PARTITION_DETAILS* details) {
    details->Kind = DETAILS_NTFS;
    details->HasFsDetails = 1;
    if (!IsOpen()) {
        RC rc = Open();
        if (rc != RC_OK) return rc;
    }
    // Passing `this` makes WithVolume work on this volume and leave it undeleted.
    return NtfsGetPartitionDetails(Partition, details, this);
}

RC NTFS_VOLUME::GetFreeSectors(uint32_t* free) { return NtfsGetFreeSectors(Partition, free, this); }
