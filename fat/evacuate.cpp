// Emptying a range of clusters: the evacuation map, and running a move map
// on the volume.
#include <cstring>
#include <new>

#include "engine/core/bitmap.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "fat/fatvolume.h"
#include "fat/relocate.h"

RC FAT_VOLUME::ExecuteMoveMap(uint32_t* map) {
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    uint32_t pending = 0;
    // map[c] is the destination of cluster c and 0 means it stays, so this counts the moves. The
    // map needs EntryCount entries.
    for (uint32_t c = 2; c < Table->EntryCount; c++) pending += map[c] != 0;
    FAT_MOVER* mover = new (std::nothrow) FAT_MOVER;
    if (mover == nullptr) return RC_NO_MEMORY;
    RC rc = mover->Init(this, pending);
    if (rc == RC_OK) rc = mover->Run(map);
    // Reached after a failed Init as well, so the mover is released before its delete on both
    // paths.
    mover->Release();
    delete mover;
    return rc;
}

RC BuildEvacuationMapOn(FAT_TABLE* t, uint32_t* map, uint32_t first, uint32_t last) {
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    if (last < first) return RC_FAT_INVALID_CLUSTER;
    // The map is indexed by cluster up to EntryCount - 1, so the range is cut there when
    // MaxCluster lies beyond it.
    const uint32_t high = t->MaxCluster() < t->EntryCount ? t->MaxCluster() : t->EntryCount - 1;
    if (first < 2) first = 2;
    if (last > high) last = high;
    if (first > last) return RC_OK;
    uint32_t used = 0;
    for (uint32_t c = first; c <= last; c++) used += t->HoldsData(c) && map[c] == 0;
    // Free clusters inside the range don't count, since the range is to end up empty. With an
    // empty map, range 10 to 12, data in 10 and 12, and 5, 11 and 15 free, two are needed and two
    // lie outside: 10 goes to 5 and 12 to 15.
    const uint32_t outside = (first > 2 ? t->CountFree(2, first - 1) : 0) + (last < high ? t->CountFree(last + 1, high) : 0);
    if (outside < used) return RC_FAT_NO_SPACE;
    uint32_t next = 2;
    for (uint32_t c = first; c <= last; c++) {
        // next is not reset between clusters: what it has passed was in use, inside the range or
        // just reserved, so one sweep over the table serves the whole range.
        if (!t->HoldsData(c) || map[c] != 0) continue;
        while (next <= high && (t->Get(next) != FAT_FREE || (next >= first && next <= last))) next++;
        if (next > high) {
            kvTrace("Unexpected ERR_NO_DISK_SPACE\r\n");
            return RC_FAT_NO_SPACE;
        }
        map[c] = next;
        // Keeps the destination from being taken as free before the move; CheckMoveMap accepts a
        // reserved destination like a free one.
        t->Set(next, FAT_RESERVED);
        next++;
    }
    // Nothing allocated later may land in the range.
    t->Reserve(first, last);
    return RC_OK;
}

RC CheckMoveMap(const FAT_TABLE* t, const uint32_t* map) {
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    BITMAP dests;
    if (dests.Create(t->EntryCount) != RC_OK) return RC_NO_MEMORY;
    bool waits = false;
    for (uint32_t c = 0; c < t->EntryCount; c++) {
        const uint32_t d = map[c];
        if (d == 0) continue;
        // Both numbers must pass IsCluster before d indexes the bitmap, the table and the map.
        if (!t->IsCluster(c) || !t->IsCluster(d) || d == c || !t->HoldsData(c)) return RC_FAT_ALIGNMENT_MAP;
        if (dests.IsSet(d)) return RC_FAT_ALIGNMENT_MAP;
        dests.Set(d);
        const int32_t w = t->Get(d);
        if (w != FAT_FREE && w != FAT_RESERVED) {
            // An occupied destination is allowed if its occupant moves too. With map[5] = 6 and
            // map[6] = 5 both entries pass and waits is set; with map[6] = 0 the data in 6 would
            // be overwritten.
            if (map[d] == 0) return RC_FAT_ALIGNMENT_MAP;
            waits = true;
        }
    }
    // Occupants that wait for each other need one free cluster outside the
    // destinations to move through; the count of those never drops.
    if (waits) {
        bool spare = false;
        for (uint32_t c = 2; c <= t->MaxCluster() && c < t->EntryCount && !spare; c++)
            spare = t->Get(c) == FAT_FREE && !dests.IsSet(c);
        if (!spare) return RC_FAT_NO_SPACE;
    }
    return RC_OK;
}

RC FAT_VOLUME::BuildEvacuationMap(uint32_t* map, uint32_t first, uint32_t last) {
    return BuildEvacuationMapOn(Table, map, first, last);
}

RC FAT_VOLUME::EvacuateClusters(uint32_t first, uint32_t last) {
    FAT_TABLE* t = Table;
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    uint32_t* map = nullptr;
    if (kvGetMemoryT(t->EntryCount, &map) != RC_OK || map == nullptr) return RC_NO_MEMORY;
    std::memset(map, 0, sizeof(uint32_t) * t->EntryCount);
    RC rc = BuildEvacuationMap(map, first, last);
    if (rc == RC_OK) rc = ExecuteMoveMap(map);
    kvFreeMemoryT(&map);
    // Reservations never outlive the evacuation; after a failure the
    // destinations' are dropped as well.
    if (rc != RC_OK) {
        t->Release(2, t->MaxCluster());
        return rc;
    }
    t->Release(first, last);
    const uint32_t high = t->MaxCluster() < t->EntryCount ? t->MaxCluster() : t->EntryCount - 1;
    // Success of the moves is checked against the table: a cluster of the range that still holds
    // data turns the result into an error.
    for (uint32_t c = first < 2 ? 2 : first; c <= last && c <= high; c++)
        if (t->HoldsData(c)) return RC_CLUSTERS_STILL_USED;
    return RC_OK;
}
