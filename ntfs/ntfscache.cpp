// The 16-slot cluster cache and the sector I/O of an NTFS volume.
#include <cstring>
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "ntfs/ntfsvolume.h"

// Gives the volume its disk access in two layers: plain sector reads and writes, and a cluster
// cache above them. LoadCluster hands out a pointer into CacheBuffer, where slot i starts at i *
// BytesPerCluster; the caller changes the bytes there and StoreCluster writes them to disk at
// once. The sector calls do not look at the cache, so after writing clusters directly
// InvalidateClusters has to drop the old copies.
RC NTFS_VOLUME::ReadSectors(uint32_t sector, void* buffer, uint32_t count) {
    return kvLogRead(Slot, sector, buffer, count);
}

RC NTFS_VOLUME::WriteSectors(uint32_t sector, const void* buffer, uint32_t count) {
    RC rc = Writable();
    if (rc != RC_OK) return rc;
    rc = kvLogWrite(Slot, sector, buffer, count);
    if (rc == RC_OK) State |= NV_WRITTEN;
    return rc;
}

RC NTFS_VOLUME::LoadCluster(uint64_t cluster, uint8_t** buffer, int read, uint32_t* slot) {
    *buffer = nullptr;
    if (!IsOpen() || !CacheSlots) return RC_NOT_LOADED;
    // The larger limit applies, so clusters behind the present end can be loaded while
    // AllocationLimit exceeds ClusterCount.
    const uint64_t limit = ClusterCount > AllocationLimit ? ClusterCount : AllocationLimit;
    if (cluster >= limit) return RC_NTFS_CLUSTER_BEYOND_END;
    const uint32_t c = uint32_t(cluster);
    uint32_t victim = CacheSlotCount;
    for (uint32_t i = 0; i < CacheSlotCount; i++)
        if ((CacheSlots[i].Flags & 1) && CacheSlots[i].Cluster == c) victim = i;
    // On a miss the first empty slot is taken, else the oldest. Ages rise in this search, and a
    // hit sets its slot back to 0, so slots in use stay. Among equal ages the lowest slot goes.
    if (victim == CacheSlotCount) {
        uint32_t oldest = 0;
        int32_t age = -1;
        for (uint32_t i = 0; i < CacheSlotCount; i++) {
            NTFS_CACHE_SLOT& s = CacheSlots[i];
            if (!(s.Flags & 1)) {
                if (victim == CacheSlotCount) victim = i;
                continue;
            }
            if (s.Age < CACHE_AGE_LIMIT) s.Age++;
            if (int32_t(s.Age) > age) {
                age = s.Age;
                oldest = i;
            }
        }
        if (victim == CacheSlotCount) victim = oldest;
        NTFS_CACHE_SLOT& s = CacheSlots[victim];
        // The slot is emptied before the read overwrites its bytes; a failed read then cannot
        // leave the old cluster number on new data.
        s.Flags = 0;
        // Without a read the slot still holds another cluster's bytes, so the caller must fill the
        // whole cluster before storing it.
        if (read) {
            RC rc = ReadSectors(c * SectorsPerCluster(), CacheBuffer + victim * BytesPerCluster, SectorsPerCluster());
            if (rc != RC_OK) {
                kvTrace("NTFS_VOLUME::LoadCluster: kvLogRead error %d\n", rc.Code);
                return rc;
            }
        }
        s.Flags = 1;
        s.Cluster = c;
    }
    // The pointer handed out holds until a later miss reuses the slot.
    CacheSlots[victim].Age = 0;
    *buffer = CacheBuffer + victim * BytesPerCluster;
    if (slot) *slot = victim;
    return RC_OK;
}

RC NTFS_VOLUME::StoreCluster(uint32_t slot) {
    if (!IsOpen() || slot >= CacheSlotCount || !(CacheSlots[slot].Flags & 1)) return RC_NOT_LOADED;
    NTFS_CACHE_SLOT& s = CacheSlots[slot];
    RC rc = WriteSectors(s.Cluster * SectorsPerCluster(), CacheBuffer + slot * BytesPerCluster, SectorsPerCluster());
    if (rc != RC_OK) {
        kvTrace("NTFS_VOLUME::StoreCluster: kvLogWrite error %d\n", rc.Code);
        // The slot no longer says what the disk holds.
        s.Flags = 0;
        return rc;
    }
    if (s.Age < CACHE_AGE_LIMIT) s.Age++;
    return RC_OK;
}

// Drops the copies without writing them. Subtracting avoids an overflow of first + count: for
// first 10 and count 5, cluster 14 gives 4 and goes, 15 gives 5 and stays.
void NTFS_VOLUME::InvalidateClusters(uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < CacheSlotCount; i++)
        if ((CacheSlots[i].Flags & 1) && CacheSlots[i].Cluster >= first && CacheSlots[i].Cluster - first < count)
            CacheSlots[i].Flags = 0;
}

uint64_t NTFS_VOLUME::RoundToClusters(uint64_t bytes) const {
    if (!IsOpen()) return 0;
    return (bytes + BytesPerCluster - 1) / BytesPerCluster * BytesPerCluster;
}

uint32_t NTFS_VOLUME::BytesToClusters(uint32_t bytes) const {
    if (!IsOpen()) return 0;
    // The sum is made in 64 bits, so sizes near 4 GB do not wrap. 4097 bytes take 2 clusters of
    // 4096.
    return uint32_t((uint64_t(bytes) + BytesPerCluster - 1) / BytesPerCluster);
}
