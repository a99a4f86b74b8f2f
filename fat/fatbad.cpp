// Bad clusters: marking listed sectors, reading them back, retesting them,
// and making room for a copy target's bad sectors.
#include <new>

#include "engine/core/badsectors.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/callback.h"
#include "engine/core/surfacetest.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t RETEST_MESSAGE = 872;

// A cluster whose entry holds something other than free or bad.
bool HasData(const FAT_TABLE* t, uint32_t c) {
    const int32_t v = t->Get(c);
    return v != FAT_FREE && v != FAT_BAD;
}

}  // namespace

// Takes sector numbers counted from the start of the volume, without StartSect, and stops at the
// first one it can't mark; clusters marked before that stay marked in t. A null list marks
// nothing. The FAT is not written here.
RC FAT_VOLUME::MarkBadClusters(FAT_TABLE* t, BAD_SECTOR_LIST* list) {
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    // List items are divided by m to get the sectors the table counts in, and a multiplier of 0 is
    // taken as 1. With m = 4, item 4003 falls in table sector 1000.
    const uint32_t m = Partition->SectMultiplier ? Partition->SectMultiplier : 1;
    const uint32_t firstData = t->FirstDataSector();
    for (uint32_t i = 0; list != nullptr && i < list->Count; i++) {
        const uint32_t sector = list->Items[i] / m;
        if (sector < firstData) return RC_BAD_SECTOR_IN_FS;
        const uint32_t c = t->SectorToCluster(sector);
        // Sectors past the last whole cluster belong to no cluster.
        if (!t->IsCluster(c)) continue;
        // A second bad sector in the same cluster finds FAT_BAD, which HasData does not count, so
        // repeats pass.
        if (HasData(t, c)) return RC_FAT_BAD_NOT_CLEARED;
        t->Set(c, FAT_BAD);
    }
    return RC_OK;
}

RC FAT_VOLUME::AddBadSectors(BAD_SECTOR_LIST* list) { return MarkBadClusters(Table, list); }

// Changes the table in memory; SetBadSectors calls this first and writes the FAT at its end.
RC FAT_VOLUME::ClearBadSectors() {
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    for (uint32_t c = 2; c <= Table->MaxCluster(); c++)
        if (Table->Get(c) == FAT_BAD) Table->Set(c, FAT_FREE);
    return RC_OK;
}

// The caller supplies the list object. Sectors are relative to the volume, as MarkBadClusters
// takes them, and whole clusters come back: with 8 sectors per cluster and m = 1, one marked
// sector yields 8.
RC FAT_VOLUME::GetBadSectors(BAD_SECTOR_LIST** list) {
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    if (list == nullptr || *list == nullptr) return RC_BAD_ARGUMENT;
    const uint32_t m = Partition->SectMultiplier ? Partition->SectMultiplier : 1;
    const uint32_t perCluster = Table->SectsPerCluster * m;
    for (uint32_t c = 2; c <= Table->MaxCluster(); c++) {
        if (Table->Get(c) != FAT_BAD) continue;
        const uint32_t first = Table->ClusterToSector(c) * m;
        // A list without room misses sectors; it reports them as it can.
        for (uint32_t i = 0; i < perCluster; i++) (void)(*list)->Add(first + i);
    }
    return RC_OK;
}

// Replaces the bad marks by those of the list, so a null or empty list just clears them. Items are
// sectors of the disk, and one that can't be marked is skipped where MarkBadClusters would fail.
RC FAT_VOLUME::SetBadSectors(BAD_SECTOR_LIST* list) {
    RC rc = ClearBadSectors();
    if (rc != RC_OK) return rc;
    const uint32_t m = Partition->SectMultiplier ? Partition->SectMultiplier : 1;
    const uint32_t firstData = Table->FirstDataSector();
    for (uint32_t i = 0; list != nullptr && i < list->Count; i++) {
        const uint32_t s = list->Items[i];
        // Must come before the unsigned subtraction below, which would wrap for a sector ahead of
        // the partition. With StartSect 2048 and m = 4, disk sector 6051 gives 4003 / 4 = 1000.
        if (s < Partition->StartSect || uint64_t(s) >= PiEnd(Partition)) continue;
        const uint32_t sector = (s - Partition->StartSect) / m;
        if (sector < firstData) {
            kvTrace("Error: bad sector in FS area\r\n");
            continue;
        }
        const uint32_t c = Table->SectorToCluster(sector);
        if (!Table->IsCluster(c)) continue;
        if (HasData(Table, c)) {
            kvTrace("Error: data in bad cluster\r\n");
            continue;
        }
        Table->Set(c, FAT_BAD);
    }
    return WriteFat(0);
}

RC FAT_VOLUME::RetestBadClusters(BAD_SECTOR_LIST* list) {
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    const uint32_t m = Partition->SectMultiplier ? Partition->SectMultiplier : 1;
    const uint32_t n = Table->CountBadClusters();
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node == nullptr) return RC_NO_MEMORY;
    RC rc = RC_OK;
    uint32_t k = 0;
    for (uint32_t c = 2; rc == RC_OK && c <= Table->MaxCluster(); c++) {
        if (Table->Get(c) != FAT_BAD) continue;
        // Each bad cluster gets an equal share of the progress: for n = 3 the ranges are 0 to 33,
        // 33 to 66 and 66 to 100. Without bad clusters the division by n is not reached.
        node->SetRange(k * 100 / n, (k + 1) * 100 / n);
        rc = TestSectors(list, Slot, Table->ClusterToSector(c) * m, Table->SectsPerCluster * m, RETEST_MESSAGE,
                         TEST_NO_LIMIT);
        k++;
    }
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    return rc;
}

// Looks at the target through this volume's layout: a bad sector at some distance from the
// target's start rules out the cluster at the same distance here. Data may move and table entries
// change before GetUsedMap builds the map, and the caller's list can grow.
RC FAT_VOLUME::GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* bad, PARTITION_INFO* target,
                                uint32_t* sectsPerBit, uint32_t* bitCount) {
    *map = nullptr;
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    if (bad == nullptr || target == nullptr) return RC_BAD_ARGUMENT;
    const uint32_t m = Partition->SectMultiplier ? Partition->SectMultiplier : 1;
    RC rc = RC_OK;
    // On the same disk the target may cover this volume's own bad clusters, so their sectors join
    // the list as disk sectors and go through the range test below.
    if (target->Disk == Partition->Disk) {
        for (uint32_t c = 2; rc == RC_OK && c <= Table->MaxCluster(); c++) {
            if (Table->Get(c) != FAT_BAD) continue;
            const uint32_t first = Partition->StartSect + Table->ClusterToSector(c) * m;
            for (uint32_t i = 0; rc == RC_OK && i < Table->SectsPerCluster * m; i++) rc = bad->Add(first + i);
        }
    }
    const uint32_t firstData = Table->FirstDataSector();
    for (uint32_t i = 0; rc == RC_OK && i < bad->Count; i++) {
        const uint32_t s = bad->Items[i];
        if (s < target->StartSect || uint64_t(s) >= PiEnd(target)) continue;
        const uint32_t sector = (s - target->StartSect) / m;
        if (sector < firstData) return RC_BAD_SECTOR_IN_FS;
        const uint32_t c = Table->SectorToCluster(sector);
        if (!Table->IsCluster(c) || Table->Get(c) == FAT_BAD) continue;
        // Data under a target's bad sector move away first.
        if (HasData(Table, c)) rc = EvacuateClusters(c, c);
        if (rc == RC_OK) Table->Set(c, FAT_BAD);
    }
    if (rc != RC_OK) return rc;
    return GetUsedMap(map, sectsPerBit, bitCount);
}
