// The new FAT of a layout change, built in memory before anything critical is
// written: the chains the directory tree reaches, the map from old clusters
// to new ones, and every chain rebuilt at the new cluster size.
#include <cstring>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/core/heap.h"
#include "fat/clusterchange.h"
#include "fat/fatvolume.h"

namespace {

// Builds the FAT of a new layout in memory while file data stays in its sectors.
// CHANGE_TREE::Collect walks the directories and records chain starts and directory sectors.
// BuildNewFat then marks the bad clusters and has CHAIN_BUILDER follow the recorded chains in the
// old table and link the matching clusters in the new one, with CLUSTER_MAPPING doing the sector
// arithmetic. Bad clusters must be marked before the chains, because a chain that lands on one is
// refused.
constexpr uint32_t GROW_BY = 1024;

// Makes room for one more item before the caller stores it; capacity goes 0, 1024, 3072, 7168. On
// failure the old array stays valid. Items are moved with memcpy, so T must be plain data.
template <typename T>
RC Grow(T** items, uint32_t count, uint32_t* capacity) {
    if (count < *capacity) return RC_OK;
    const uint64_t wanted = uint64_t(*capacity) * 2 + GROW_BY;
    if (wanted * sizeof(T) > 0xFFFFFFFFull) return RC_NO_MEMORY;
    T* p = nullptr;
    if (kvGetMemoryT(uint32_t(wanted), &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    if (*items != nullptr) {
        std::memcpy(p, *items, sizeof(T) * count);
        kvFreeMemoryT(items);
    }
    *items = p;
    *capacity = uint32_t(wanted);
    return RC_OK;
}

// Every chain a directory entry starts, and every directory sector read.
class TREE_COLLECTOR : public DIR_VISITOR {
public:
    TREE_COLLECTOR(const FAT_TABLE* t, CHANGE_TREE* tree) : t_(t), tree_(tree) {}

    RC Sector(DIR_WALK& walk, uint32_t, const uint8_t*, uint32_t) override {
        const DIR_CURSOR* c = walk.Top;
        const uint32_t s = c->Cluster == 0 ? t_->RootDirSector() + c->Sector : t_->ClusterToSector(c->Cluster) + c->Sector;
        return tree_->AddSector(s);
    }
    RC Entry(DIR_WALK&, uint8_t* e, uint32_t*) override {
        // The dot entries name directories that are recorded elsewhere; taking them would add the
        // same chain twice.
        if (IsLongNameEntry(e) || (e[DE_ATTR] & ATTR_LABEL) || IsDotEntry(e)) return RC_OK;
        const uint32_t start = DirEntryStart(t_, e);
        if (start == 0) return RC_OK;
        if (!t_->IsCluster(start)) return RC_FAT_INVALID_CLUSTER;
        const bool dir = (e[DE_ATTR] & ATTR_DIRECTORY) != 0;
        // While the root lives in a chain of a FAT16 volume, its entry in
        // the fixed area names that chain.
        const bool root = dir && t_->Kind != FAT_KIND_32 && start == t_->RootCluster;
        return tree_->AddChain(CHANGE_CHAIN{start, DirEntrySize(e), uint8_t(dir), uint8_t(root)});
    }

private:
    const FAT_TABLE* t_;
    CHANGE_TREE* tree_;
};

// Rebuilds one chain of the old table in the new one.
class CHAIN_BUILDER {
public:
    CHAIN_BUILDER(const CLUSTER_MAPPING& m, FAT_TABLE* neu, BITMAP* assigned, BITMAP* bad)
        : m_(m), neu_(neu), assigned_(assigned), bad_(bad) {}

    RC Build(const CHANGE_CHAIN& chain, CHANGE_TREE* zeroOut) {
        const FAT_TABLE* old = m_.Old;
        const uint32_t r = m_.Ratio();
        const uint32_t newBytes = neu_->ClusterBytes();
        uint64_t needed = ~0ull;
        // With smaller clusters a file keeps only what its size needs: 5000 bytes take 5 clusters
        // of 1024 bytes, though two old clusters of 4096 would give 8. Directories keep all.
        if (!chain.Directory && m_.Smaller()) needed = (uint64_t(chain.Size) + newBytes - 1) / newBytes;
        if (needed == 0) needed = 1;    // a start cluster stays a start cluster
        last_ = 0;
        count_ = 0;
        uint32_t c = chain.Start, steps = 0, prevOld = 0;
        int32_t end = FAT_EOC;
        for (uint64_t k = 0;; k++) {
            if (!old->IsCluster(c) || !old->HoldsData(c)) return RC_FAT_INVALID_ENTRIES;
            if (old->ClusterToSector(c) < m_.NewFirstData) return RC_FAT_NOT_ALIGNED;
            const uint32_t j = m_.MapCluster(c);
            RC rc = RC_OK;
            if (m_.Larger()) {
                const uint32_t phase = m_.Phase(c);
                // A larger cluster can only replace old clusters that already lie side by side
                // from its first sector on. With a ratio of 4 the phases must run 0, 1, 2, 3, 0
                // and so on, consecutive within each group.
                if (phase != k % r || (phase != 0 && c != prevOld + 1)) return RC_FAT_NOT_ALIGNED;
                if (phase == 0) rc = Emit(j);
            } else if (m_.Smaller()) {
                for (uint32_t i = 0; i < r && rc == RC_OK && count_ < needed; i++) rc = Emit(j + i);
            } else {
                rc = Emit(j);
            }
            if (rc != RC_OK) return rc;
            prevOld = c;
            // Step moves c on; prevOld keeps the last cluster, whose end mark is copied to the new
            // chain.
            const CHAIN_STEP s = old->Step(&c, &steps);
            if (s == STEP_END) {
                end = old->Get(prevOld);
                break;
            }
            if (s != STEP_LINK) return RC_FAT_INVALID_ENTRIES;
        }
        // A directory's last new cluster may cover old clusters past its
        // chain: they are zeroed, so that no stale entry shows.
        if (m_.Larger() && chain.Directory && zeroOut != nullptr) {
            // A chain that ends at phase 1 of 4 lists the two old clusters after it. No other
            // rebuilt chain can hold them, since entering a group past phase 0 is refused.
            for (uint32_t p = m_.Phase(prevOld) + 1, c2 = prevOld + 1; p < r; p++, c2++) {
                const uint32_t first = old->ClusterToSector(c2);
                for (uint32_t i = 0; i < m_.OldSpc; i++) {
                    const RC rc = zeroOut->AddSector(first + i);
                    if (rc != RC_OK) return rc;
                }
            }
        }
        neu_->Set(last_, end);
        return RC_OK;
    }
    uint32_t First() const { return first_; }

private:
    RC Emit(uint32_t j) {
        if (j < 2 || j > neu_->MaxCluster()) return RC_FAT_NOT_ALIGNED;
        if (bad_->IsSet(j)) return RC_FAT_BAD_NOT_CLEARED;
        // Two chains on one new cluster would be cross-linked in the new table.
        if (assigned_->IsSet(j)) return RC_FAT_NOT_ALIGNED;
        assigned_->Set(j);
        // last_ is 0 only before a chain's first cluster, which has no predecessor to link from.
        if (last_ != 0) neu_->Set(last_, int32_t(j));
        else first_ = j;
        last_ = j;
        count_++;
        return RC_OK;
    }

    const CLUSTER_MAPPING& m_;
    FAT_TABLE* neu_;
    BITMAP* assigned_;
    BITMAP* bad_;
    uint32_t first_ = 0, last_ = 0;
    uint64_t count_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- CHANGE_TREE

void CHANGE_TREE::Free() {
    if (Chains != nullptr) kvFreeMemoryT(&Chains);
    if (DirSectors != nullptr) kvFreeMemoryT(&DirSectors);
    Chains = nullptr;
    DirSectors = nullptr;
    ChainCount = DirSectorCount = chainCapacity_ = sectorCapacity_ = 0;
}

RC CHANGE_TREE::AddChain(const CHANGE_CHAIN& chain) {
    RC rc = Grow(&Chains, ChainCount, &chainCapacity_);
    if (rc == RC_OK) Chains[ChainCount++] = chain;
    return rc;
}

RC CHANGE_TREE::AddSector(uint32_t sector) {
    RC rc = Grow(&DirSectors, DirSectorCount, &sectorCapacity_);
    if (rc == RC_OK) DirSectors[DirSectorCount++] = sector;
    return rc;
}

RC CHANGE_TREE::Collect(FAT_VOLUME* v) {
    Free();
    const FAT_TABLE* t = v->Table;
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    if (t->Kind == FAT_KIND_32) {
        if (!t->IsCluster(t->RootCluster)) return RC_FAT_INVALID_CLUSTER;
        // On FAT32 no directory entry names the root's chain, so the walk would not record it.
        RC rc = AddChain(CHANGE_CHAIN{t->RootCluster, 0, 1, 1});
        if (rc != RC_OK) return rc;
    }
    TREE_COLLECTOR collector(t, this);
    DIR_WALK walk;
    return walk.Run(v, &collector);
}

// ---------------------------------------------------------------- CLUSTER_MAPPING

CLUSTER_MAPPING::CLUSTER_MAPPING(const FAT_TABLE* oldTable, const FAT_TABLE* newTable)
    : Old(oldTable), New(newTable), OldSpc(oldTable->SectsPerCluster), NewSpc(newTable->SectsPerCluster),
      OldFirstData(oldTable->FirstDataSector()), NewFirstData(newTable->FirstDataSector()) {}

// A number outside the old range comes back unchanged, and a cluster before the new data area
// gives 0. With 4 old and 8 new sectors per cluster and data starts 100 and 104, cluster 6 lies at
// sector 116 and maps to 12 / 8 + 2 = 3.
uint32_t CLUSTER_MAPPING::MapCluster(uint32_t c) const {
    if (c < 2 || c > Old->MaxCluster()) return c;
    const uint64_t sector = uint64_t(c - 2) * OldSpc + OldFirstData;
    if (sector < NewFirstData) return 0;
    return uint32_t((sector - NewFirstData) / NewSpc + 2);
}

// Place of an old cluster inside its larger new one: in the MapCluster example, clusters 5 and 6
// have phases 0 and 1 in new cluster 3.
uint32_t CLUSTER_MAPPING::Phase(uint32_t c) const {
    const uint64_t sector = uint64_t(c - 2) * OldSpc + OldFirstData;
    if (sector < NewFirstData || !Larger()) return 0;
    return uint32_t((sector - NewFirstData) / OldSpc % Ratio());
}

// Rounds up, because an old cluster cut by the new data start is not kept: with starts 100 and 106
// and 4 sectors per cluster, the first is cluster 4 at sector 108.
uint32_t CLUSTER_MAPPING::FirstKept() const {
    if (NewFirstData <= OldFirstData) return 2;
    return 2 + (NewFirstData - OldFirstData + OldSpc - 1) / OldSpc;
}

// The last old cluster that ends inside the new data area, or 1 if not even cluster 2 does. An end
// at 120, old data from 100 and 4 sectors per cluster give 20 / 4 + 1 = 6.
uint32_t CLUSTER_MAPPING::LastKept() const {
    const uint64_t end = uint64_t(NewFirstData) + uint64_t(New->ClusterCount) * NewSpc;
    if (end < uint64_t(OldFirstData) + OldSpc) return 1;
    const uint64_t last = (end - OldFirstData) / OldSpc + 1;
    return last < Old->MaxCluster() ? uint32_t(last) : Old->MaxCluster();
}

// ---------------------------------------------------------------- the new FAT

RC BuildNewFat(FAT_VOLUME* v, const FAT_TABLE* old, FAT_TABLE* neu, const CHANGE_TREE& tree, bool keepRootChain,
               BAD_SECTOR_LIST* newBad, CHANGE_TREE* zeroOut) {
    if (old == nullptr || !old->Loaded() || neu == nullptr) return RC_FAT_NOT_LOADED;
    const CLUSTER_MAPPING m(old, neu);
    neu->ClearEntries();
    RC rc = neu->ResizeEntries(neu->ClusterCount + 2);
    if (rc != RC_OK) return rc;
    neu->Set(0, neu->MediaEntry());
    neu->Set(1, FAT_EOC_LAST);
    neu->RootCluster = 0;
    BITMAP assigned, bad;
    if (assigned.Create(neu->EntryCount) != RC_OK || bad.Create(neu->EntryCount) != RC_OK) return RC_NO_MEMORY;
    const uint32_t newHigh = neu->MaxCluster();

    // Bad clusters stay bad: every new cluster that shares one of their sectors.
    for (uint32_t c = 2; c <= old->MaxCluster(); c++) {
        if (old->Get(c) != FAT_BAD) continue;
        const uint64_t first = uint64_t(c - 2) * m.OldSpc + m.OldFirstData;
        // Sectors before the new data start no longer belong to a cluster that could be marked
        // bad.
        if (first < m.NewFirstData) return RC_BAD_SECTOR_IN_FS;
        const uint64_t lastSector = first + m.OldSpc - 1;
        // Old and new cluster limits need not line up: bad sectors 112 to 115, with new data from
        // 106 and 4 sectors per cluster, touch new clusters 3 and 4.
        for (uint64_t j = (first - m.NewFirstData) / m.NewSpc + 2; j <= (lastSector - m.NewFirstData) / m.NewSpc + 2;
             j++) {
            if (j > newHigh) break;
            neu->Set(j, FAT_BAD);
            bad.Set(uint32_t(j));
        }
    }
    if (newBad != nullptr && newBad->Count != 0) {
        rc = v->MarkBadClusters(neu, newBad);
        if (rc != RC_OK) return rc;
        // Emit tests the bitmap, not the table, so the new marks must be copied there.
        for (uint32_t j = 2; j <= newHigh; j++)
            if (neu->Get(j) == FAT_BAD) bad.Set(j);
    }

    CHAIN_BUILDER builder(m, neu, &assigned, &bad);
    for (uint32_t i = 0; i < tree.ChainCount; i++) {
        const CHANGE_CHAIN& chain = tree.Chains[i];
        // A root that returns to the fixed area is no chain of the new FAT.
        if (chain.Root && !keepRootChain) continue;
        rc = builder.Build(chain, zeroOut);
        if (rc != RC_OK) return rc;
        // First() holds the start of the latest chain built, so it is read before the next Build.
        if (chain.Root) neu->RootCluster = builder.First();
    }
    if (keepRootChain && neu->Kind == FAT_KIND_32 && !neu->IsCluster(neu->RootCluster)) return RC_FAT_INVALID_CLUSTER;
    return RC_OK;
}
