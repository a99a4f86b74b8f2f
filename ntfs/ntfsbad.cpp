// Bad clusters ($BadClus's $Bad stream) and the used maps of the copy.
#include <cstring>
#include <new>
#include "engine/core/badsectors.h"
#include "engine/core/kvlib.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Translates between lists of bad sectors and the runs of $BadClus's $Bad stream, where a bad
// cluster sits at the VCN equal to its LCN and unallocated runs fill the gaps. Changes go through
// RebuildBadStream, which replaces the whole stream; adding therefore merges the old contents
// first, while setting and clearing do not. The used-map getters clear the stream's clusters in
// the volume's own UsedMap, so that a copy need not carry them.
const uint16_t BAD_NAME[4] = {'$', 'B', 'a', 'd'};

// r has to outlive a, which refers to it; callers declare the record first so that it is destroyed
// last.
RC OpenBad(NTFS_VOLUME* v, NTFS_FRS* r, NTFS_ATTRIBUTE* a) {
    RC rc = r->Load(v, REC_BADCLUS, LOAD_IN_USE);
    if (rc == RC_OK) rc = a->Open(r, RES_NONRESIDENT, AT_DATA, 4, BAD_NAME, OPEN_EXISTING);
    return rc;
}

// Every sector of every bad cluster, partition-relative.
RC AddBadRunSectors(NTFS_VOLUME* v, const NTFS_ATTRIBUTE& bad, BAD_SECTOR_LIST* list) {
    const uint32_t spc = v->SectorsPerCluster();
    for (const NTFS_RUN* r = bad.FirstRun; r; r = r->Next) {
        if (!IsAllocatedLcn(r->Lcn)) continue;
        // Counts in 64 bits, since LCN times sectors per cluster can pass 32 bits. LCN 10, length
        // 2 and 8 sectors per cluster give sectors 80 to 95.
        for (uint64_t s = uint64_t(r->Lcn) * spc; s < (uint64_t(r->Lcn) + r->Length) * spc && s <= 0xFFFFFFFFull; s++) {
            RC rc = list->Add(uint32_t(s));
            if (rc != RC_OK) return rc;
        }
    }
    return RC_OK;
}

bool IsBadCluster(const NTFS_ATTRIBUTE& bad, uint32_t cluster) {
    for (const NTFS_RUN* r = bad.FirstRun; r; r = r->Next)
        if (IsAllocatedLcn(r->Lcn) && cluster >= r->Lcn && cluster - r->Lcn < r->Length) return true;
    return false;
}

}  // namespace

// Needs a sorted list, as clusters below position are passed over; this also drops further sectors
// of a cluster already added. From 0 to 100 with 8 sectors per cluster, sectors 80, 83 and 160
// give a hole of 10, cluster 10, a hole of 9, cluster 20 and a hole of 79.
RC NTFS_VOLUME::AddBadClusters(NTFS_ATTRIBUTE* stream, uint32_t first, uint32_t end, BAD_SECTOR_LIST* list) {
    const uint32_t spc = SectorsPerCluster();
    uint32_t position = first;
    RC rc = RC_OK;
    for (uint32_t i = 0; rc == RC_OK && list && i < list->Count; i++) {
        const uint32_t cluster = list->Items[i] / spc;
        if (cluster < position) continue;
        if (cluster > position) rc = stream->AppendRun(LCN_NONE, cluster - position);
        if (rc == RC_OK) rc = stream->AppendRun(cluster, 1);
        position = cluster + 1;
    }
    if (rc == RC_OK && position > end) {
        kvTrace("NTFS_VOLUME::AddBadClusters: size of $BAD in error\n");
        return RC_NTFS_TOO_MANY_BAD;
    }
    if (rc == RC_OK && position < end) rc = stream->AppendRun(LCN_NONE, end - position);
    return rc;
}

// Rebuilds $Bad from `list` (partition-relative, sorted) and keeps the
// cluster bitmap in step: clusters no longer bad are freed, new ones taken.
// A new bad cluster that a file uses stays out of $Bad and is reported.
RC NTFS_VOLUME::RebuildBadStream(BAD_SECTOR_LIST* list) {
    RC rc = Writable();
    if (rc != RC_OK) return rc;
    if (!HasBitmaps()) return RC_NOT_LOADED;
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    rc = OpenBad(this, &r, &bad);
    if (rc != RC_OK) return rc;
    const uint32_t spc = SectorsPerCluster();
    BAD_SECTOR_LIST taken;
    RC inUse = RC_OK;
    for (uint32_t i = 0; rc == RC_OK && list && i < list->Count; i++) {
        const uint32_t cluster = list->Items[i] / spc;
        if (cluster >= ClusterCount) continue;
        // Has to run before FreeFrom: the bitmap shows old bad clusters as used too, and only the
        // old runs tell them from a file's clusters.
        if (UsedMap->IsSet(cluster) && !IsBadCluster(bad, cluster)) {
            kvTrace("NTFS_VOLUME::SetBadSectors: bad cluster %u is in use\n", cluster);
            inUse = RC_BAD_SECTOR_IN_AREA;
            continue;
        }
        rc = taken.Add(list->Items[i]);
    }
    // Read before the runs go, so that the new stream spans as many clusters as the old.
    const uint32_t end = uint32_t(bad.GetAllocatedSize() / BytesPerCluster);
    if (rc == RC_OK) rc = bad.FreeFrom(0);
    if (rc == RC_OK) rc = AddBadClusters(&bad, 0, end, &taken);
    if (rc == RC_OK) rc = r.Store();
    if (rc == RC_OK) rc = WriteChangedBitmaps();
    RC closed = bad.Close();
    if (rc == RC_OK) rc = closed;
    // A cluster in use does not stop the rebuild: the other bad clusters are stored, and this code
    // is returned when nothing else failed.
    return rc != RC_OK ? rc : inUse;
}

RC NTFS_VOLUME::AddBadSectors(BAD_SECTOR_LIST* list) {
    if (!IsOpen()) return RC_NOT_LOADED;
    BAD_SECTOR_LIST merged;
    RC rc = list ? merged.Merge(list) : RC(RC_OK);
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    if (rc == RC_OK) rc = OpenBad(this, &r, &bad);
    // The rebuild replaces the stream, so clusters already in it have to be in the merged list or
    // they would be freed as good.
    if (rc == RC_OK) rc = AddBadRunSectors(this, bad, &merged);
    (void)bad.Close();   // the first failure is the result
    (void)r.Release();   // the first failure is the result
    merged.Sort();
    return rc != RC_OK ? rc : RebuildBadStream(&merged);
}

RC NTFS_VOLUME::ClearBadSectors() {
    if (!IsOpen()) return RC_NOT_LOADED;
    return RebuildBadStream(nullptr);
}

RC NTFS_VOLUME::SetBadSectors(BAD_SECTOR_LIST* list) {
    if (!IsOpen()) return RC_NOT_LOADED;
    BAD_SECTOR_LIST relative;
    RC rc = RC_OK;
    // The given sectors count from the start of the disk: with a start of 1000 and 500 sectors,
    // 1200 becomes 200, while 900 and 1500 are dropped. A null list empties $Bad.
    const uint32_t start = Partition->StartSect, n = Partition->NumSects;
    for (uint32_t i = 0; rc == RC_OK && list && i < list->Count; i++)
        if (list->Items[i] >= start && list->Items[i] - start < n) rc = relative.Add(list->Items[i] - start);
    relative.Sort();
    if (rc == RC_OK) rc = RebuildBadStream(&relative);
    if (Partition->Letter != '*' && Partition->Letter >= 'A' && Partition->Letter <= 'Z') NoteRebootNeeded();
    return rc;
}

RC NTFS_VOLUME::GetBadSectors(BAD_SECTOR_LIST** list) {
    if (!IsOpen() || !HasBitmaps()) return RC_NOT_LOADED;
    if (!list || !*list) return RC_BAD_ARGUMENT;
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    RC rc = OpenBad(this, &r, &bad);
    if (rc == RC_OK) rc = AddBadRunSectors(this, bad, *list);
    return rc;
}

RC NTFS_VOLUME::GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount) {
    *map = nullptr;
    if (!IsOpen() || !HasBitmaps()) return RC_NOT_LOADED;
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    RC rc = OpenBad(this, &r, &bad);
    // The caller gets the volume's own map, not a copy, so the clusters cleared here look free to
    // later users of UsedMap as well.
    for (const NTFS_RUN* run = bad.FirstRun; rc == RC_OK && run; run = run->Next)
        if (IsAllocatedLcn(run->Lcn)) UsedMap->ClearRange(run->Lcn, run->Length);
    if (rc != RC_OK) {
        delete UsedMap;
        UsedMap = nullptr;
        State &= uint8_t(~NV_BITMAPS);
        return rc;
    }
    *map = UsedMap;
    *sectsPerBit = SectorsPerCluster();
    *bitCount = uint32_t(ClusterCount);
    return RC_OK;
}

RC NTFS_VOLUME::GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* list, PARTITION_INFO* target,
                                 uint32_t* sectsPerBit, uint32_t* bitCount) {
    *map = nullptr;
    if (!IsOpen() || !HasBitmaps()) return RC_NOT_LOADED;
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    RC rc = OpenBad(this, &r, &bad);
    const uint32_t spc = SectorsPerCluster();
    bool added = false;
    for (const NTFS_RUN* run = bad.FirstRun; rc == RC_OK && run; run = run->Next) {
        if (!IsAllocatedLcn(run->Lcn)) continue;
        // On the same disk a bad spot of the source may lie inside the target too; such sectors
        // join the list by disk-wide number. Cluster 10, sector 3, with 8 sectors per cluster and
        // a start of 63, gives 146.
        if (list && target->Disk == Partition->Disk) {
            for (uint64_t c = run->Lcn; rc == RC_OK && c < uint64_t(run->Lcn) + run->Length; c++)
                for (uint32_t k = 0; rc == RC_OK && k < spc; k++) {
                    const uint64_t s = c * spc + k + Partition->StartSect;
                    if (s >= target->StartSect && s - target->StartSect < target->NumSects) {
                        rc = list->Add(uint32_t(s));
                        added = true;
                    }
                }
        }
        UsedMap->ClearRange(run->Lcn, run->Length);
        State |= NV_CLUSTER_BITMAP_CHANGED;
    }
    if (added) list->Sort();
    // Sectors outside the target are no cluster of it.
    for (uint32_t i = 0; rc == RC_OK && list && i < list->Count; i++) {
        // Tests whether a used cluster would land on a bad sector of the target. The source's own
        // bad clusters are cleared from the map before this, or they would count as used.
        const uint32_t s = list->Items[i];
        if (s < target->StartSect || s - target->StartSect >= target->NumSects) continue;
        const uint32_t cluster = (s - target->StartSect) / spc;
        if (cluster < ClusterCount && UsedMap->IsSet(cluster)) rc = RC_BAD_SECTOR_IN_AREA;
    }
    // Where the target keeps its backups; none are assumed when the sectors
    // cannot be read here.
    if (rc == RC_OK && FindBootBackups(target->NumSects) != RC_OK) CentreBackup = EndBackup = 0;
    if (rc != RC_OK) return rc;
    *map = UsedMap;
    *sectsPerBit = spc;
    *bitCount = uint32_t(ClusterCount);
    return RC_OK;
}
