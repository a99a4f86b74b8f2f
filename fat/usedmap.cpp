// The used-sector map of a FAT volume: the sectors a copy must carry.
#include <new>

#include "engine/core/bitmap.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t WHOLE_CLUSTER_LIMIT = 5;   // below this many sectors per cluster

// Sets `sectors` sectors of each cluster of a chain, the last cluster only
// `lastSectors`; stops early where the chain does not go on.
void MarkChain(const FAT_TABLE* t, BITMAP* map, uint32_t first, uint32_t clusters, uint32_t lastSectors) {
    uint32_t c = first, steps = 0;
    for (uint32_t k = 0; k < clusters && t->IsCluster(c); k++) {
        map->SetRange(t->ClusterToSector(c), k + 1 == clusters ? lastSectors : t->SectsPerCluster);
        if (k + 1 < clusters && t->Step(&c, &steps) != STEP_LINK) break;
    }
}

// Whole directory chains, and of every file the sectors its size covers.
class USED_MAP_BUILDER : public DIR_VISITOR {
public:
    USED_MAP_BUILDER(const FAT_TABLE* t, BITMAP* map) : t_(t), map_(map) {}

    RC Entry(DIR_WALK&, uint8_t* e, uint32_t*) override {
        if (IsLongNameEntry(e) || (e[DE_ATTR] & ATTR_LABEL) || IsDotEntry(e)) return RC_OK;
        const uint32_t start = DirEntryStart(t_, e);
        if (!t_->IsCluster(start)) return RC_OK;
        if (e[DE_ATTR] & ATTR_DIRECTORY) {
            MarkChain(t_, map_, start, t_->ClusterCount, t_->SectsPerCluster);
            return RC_OK;
        }
        const uint32_t spc = t_->SectsPerCluster;
        const uint32_t sectors = uint32_t((uint64_t(DirEntrySize(e)) + t_->BytesPerSector - 1) / t_->BytesPerSector);
        if (sectors == 0) return RC_OK;
        const uint32_t clusters = (sectors + spc - 1) / spc;
        const uint32_t rest = sectors % spc;
        MarkChain(t_, map_, start, clusters, rest != 0 ? rest : spc);
        return RC_OK;
    }

private:
    const FAT_TABLE* t_;
    BITMAP* map_;
};

}  // namespace

RC FAT_VOLUME::GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount) {
    delete UsedMap;
    UsedMap = nullptr;
    *map = nullptr;
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    const FAT_TABLE* t = Table;
    BITMAP* m = new (std::nothrow) BITMAP;
    if (m == nullptr) return RC_NO_MEMORY;
    RC rc = m->Create(t->TotalSects);
    if (rc == RC_OK) {
        m->SetRange(0, t->FirstDataSector());
        if (t->SectsPerCluster < WHOLE_CLUSTER_LIMIT) {
            for (uint32_t c = 2; c <= t->MaxCluster(); c++) {
                const int32_t v = t->Get(c);
                if (v != FAT_FREE && v != FAT_BAD) m->SetRange(t->ClusterToSector(c), t->SectsPerCluster);
            }
        } else {
            if (t->Kind == FAT_KIND_32) MarkChain(t, m, t->RootCluster, t->ClusterCount, t->SectsPerCluster);
            USED_MAP_BUILDER builder(t, m);
            DIR_WALK walk;
            rc = walk.Run(this, &builder);
        }
    }
    if (rc != RC_OK) {
        delete m;
        return rc;
    }
    UsedMap = m;
    *map = m;
    // One bit per sector of the volume: that many sectors of the disk.
    *sectsPerBit = Partition->SectMultiplier != 0 ? Partition->SectMultiplier : 1;
    *bitCount = t->TotalSects;
    return RC_OK;
}
