// The cluster-size change: the one procedure that changes a FAT volume's
// layout. It grows or shrinks the file system to a new partition size,
// changes the cluster size, resizes the root directory and turns FAT16 into
// FAT32 or back, in any combination the FAT_LIMITS object holds.
//
// It first moves data (a relocation, safe at any interruption) so that the
// new layout can be laid over the old one, and proves before the point of no
// return that the new FAT can be built; past that point, marked by the
// partition type 0x3C, it rewrites the critical area (directory start
// clusters, root directory, FATs, boot sector) in one pass.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class BAD_SECTOR_LIST;
class DIR_TABLE;
class FAT_LIMITS;
class FAT_TABLE;
class FAT_VOLUME;
class PROGRESS_NODE;

// What one change is to make, as the limits object holds it.
struct FAT_CHANGE_REQUEST {
    uint32_t NewSize;           // partition sectors
    uint32_t ClusterBytes;      // the new cluster size
    uint32_t RootEntries;       // FAT12/16 result: entries asked for (at least those in use are kept)
    uint8_t Fat32;              // 1: the result is FAT32
};

// ChangeClusterSize flags.
enum : uint32_t {
    CHANGE_TEST_ADDED = 0x01,   // surface-test the sectors a grow adds
};

// Carries out the choices of the limits object on the volume (opened, its
// FAT loaded). 0 or the first failure: 3 memory, 509 a bad cluster where the
// new system area goes, 2008 no room, 2009 a root directory too large for
// the fixed area, 2013/2025/2026 a layout the geometry refuses, 2021 data
// that cannot be aligned, 2022 data in a cluster that must become bad, read
// and write codes, 7 when cancelled before the point of no return. Every
// refusal comes before the point of no return; a failure after it leaves
// the partition type 0x3C.
RC ChangeClusterSize(FAT_VOLUME* volume, FAT_LIMITS* limits, uint32_t flags);
// The same with the choices given directly.
RC ChangeFatLayout(FAT_VOLUME* volume, const FAT_CHANGE_REQUEST& request, uint32_t flags);

// ---------------------------------------------------------------- pieces
// Shown here for the tests; ChangeFatLayout runs them in order.

// One chain the new FAT carries: a start cluster from a directory entry (or
// the root), the entry's size, and whether it is a directory.
struct CHANGE_CHAIN {
    uint32_t Start;
    uint32_t Size;
    uint8_t Directory;
    uint8_t Root;               // the root directory's chain
};

// Every chain the directory tree reaches, and every directory sector read
// (volume sectors), collected by one walk.
class CHANGE_TREE {
public:
    CHANGE_CHAIN* Chains = nullptr;
    uint32_t ChainCount = 0;
    uint32_t* DirSectors = nullptr;
    uint32_t DirSectorCount = 0;

    CHANGE_TREE() = default;
    ~CHANGE_TREE() { Free(); }
    CHANGE_TREE(const CHANGE_TREE&) = delete;
    CHANGE_TREE& operator=(const CHANGE_TREE&) = delete;

    RC Collect(FAT_VOLUME* v);
    RC AddChain(const CHANGE_CHAIN& chain);
    RC AddSector(uint32_t sector);
    void Free();

private:
    uint32_t chainCapacity_ = 0;
    uint32_t sectorCapacity_ = 0;
};

// How old clusters map onto the new layout: the old table, the new
// geometry and the ratio of their cluster sizes.
class CLUSTER_MAPPING {
public:
    const FAT_TABLE* Old;
    const FAT_TABLE* New;
    uint32_t OldSpc, NewSpc;
    uint32_t OldFirstData, NewFirstData;

    CLUSTER_MAPPING(const FAT_TABLE* oldTable, const FAT_TABLE* newTable);
    bool Larger() const { return NewSpc > OldSpc; }
    bool Smaller() const { return NewSpc < OldSpc; }
    uint32_t Ratio() const { return Larger() ? NewSpc / OldSpc : OldSpc / NewSpc; }
    // The new cluster that holds the old cluster's first sector; 0 and 1 and
    // end marks unchanged; 0 for a cluster below the new data area.
    uint32_t MapCluster(uint32_t oldCluster) const;
    // The position of an old cluster within its new cluster (larger clusters).
    uint32_t Phase(uint32_t oldCluster) const;
    // The old clusters whose whole sectors lie in the new data area.
    uint32_t FirstKept() const;
    uint32_t LastKept() const;
};

// Builds the new FAT from the old one and the tree: bad clusters carried
// over (and those of `newBad`, partition-relative sectors), every reached
// chain rebuilt at the new cluster size. 2021 for a chain that is not
// aligned or lies outside the new data area or crosses another, 2022 for
// data in a cluster that must become bad, 509 for a bad sector in the new
// system area, 2002 for a broken chain. `zeroOut` (may be null) receives
// the old clusters that a directory's new last cluster covers beyond its
// chain, which must be zeroed. Nothing is written.
RC BuildNewFat(FAT_VOLUME* v, const FAT_TABLE* oldTable, FAT_TABLE* newTable, const CHANGE_TREE& tree,
               bool keepRootChain, BAD_SECTOR_LIST* newBad, CHANGE_TREE* zeroOut);

// Alignment for larger clusters, on a table with its predecessor links built.
uint32_t ChooseAlignmentShift(const FAT_TABLE* t, uint32_t newSpc);
// Maps every chain onto whole groups of ratio old clusters (the new
// clusters), keeping runs that are in place. firstGroupCluster: the first
// old cluster of the first usable group; lastUsable: the last old cluster
// a usable group may hold. 0, 3, 509 (a bad cluster where the new system
// area goes), 2008 (no free group).
RC BuildAlignmentMap(FAT_TABLE* t, uint32_t* map, uint32_t newSpc, uint32_t shift, uint32_t firstGroupCluster,
                     uint32_t lastUsable);
// 1 when every chain lies in whole, exclusive, usable groups.
int VerifyAlignment(const FAT_TABLE* t, uint32_t newSpc, uint32_t shift, uint32_t firstGroupCluster,
                    uint32_t lastUsable);

// The root directory leaves the fixed area for a cluster chain (FAT16 to
// FAT32; the fixed area keeps one entry "DYN_ROOT" naming the chain), and
// comes back (FAT32 to FAT16).
RC MakeDynamicRoot(FAT_VOLUME* v, uint32_t* rootCluster);
// The clusters MakeDynamicRoot takes for u root entries in use.
uint32_t DynamicRootClusters(const FAT_TABLE* t, uint32_t entriesInUse);

// The boot-sector templates written when the FAT kind changes.
extern const uint8_t g_Fat16BootTemplate[512];
extern const uint8_t g_Fat32BootTemplate[3 * 512];
