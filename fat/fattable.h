// FAT_TABLE: the geometry of a FAT volume and its whole allocation table in
// memory, one signed 32-bit entry per cluster whatever the on-disk width.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"
#include "fat/fatkind.h"

// Entry values in memory. Marks are negative, so that compared as unsigned
// values every mark lies above every cluster number.
constexpr int32_t FAT_FREE = 0;
constexpr int32_t FAT_RESERVED = 1;     // promised to data by a relocation; never on disk
constexpr int32_t FAT_BAD = -9;         // 0xFF7, 0xFFF7, 0x0FFFFFF7 on disk
constexpr int32_t FAT_EOC = -8;         // the end mark written for a chain's end
constexpr int32_t FAT_EOC_LAST = -1;    // end marks run from -8 to -1

inline bool FatIsEndMark(int32_t v) { return v >= FAT_EOC && v <= FAT_EOC_LAST; }

// The one codec of packed entries. The bits entry i of a packed FAT of the
// kind holds (FAT12 and FAT16 entries whole, FAT32 with its top four bits);
// the same bits as memory holds them (the kind's width, marks negative);
// and entry i written back: FAT12 keeps the other half of a shared byte,
// FAT32 takes `top` as its top four bits.
uint32_t FatStoredEntry(const uint8_t* packed, uint8_t kind, uint64_t i);
int32_t FatEntryValue(uint8_t kind, uint32_t stored);
void FatStoreEntry(uint8_t* packed, uint8_t kind, uint64_t i, int32_t value, uint32_t top = 0);

// What one step along a chain found.
enum CHAIN_STEP : uint8_t {
    STEP_LINK,      // the cluster links on; the cluster became the next one
    STEP_END,       // the cluster holds an end mark: the chain ends with it
    STEP_FREE,      // the cluster is free: the chain is broken
    STEP_BAD,       // the cluster is marked bad
    STEP_INVALID,   // the cluster, or the value it holds, is no cluster number
    STEP_LOOP,      // more steps than the volume has clusters: a cycle
};

class FAT_TABLE {
public:
    uint16_t BytesPerSector;
    uint16_t SectsPerCluster;
    uint8_t Kind;               // FAT_KIND_12, FAT_KIND_16, FAT_KIND_32
    uint8_t Media;              // the boot sector's media byte; entry 0 carries it
    uint16_t NumFats;
    uint16_t RootEntries;       // 0 on FAT32
    uint32_t ReservedSects;
    uint32_t RootCluster;       // FAT32; 0 otherwise
    uint32_t TotalSects;
    uint32_t ClusterCount;      // clusters run from 2 to ClusterCount + 1
    uint32_t SectsPerFat;
    uint32_t HiddenSects;
    uint32_t Mirrored;          // 1: every copy kept equal; 0: only the active copy used
    uint16_t ActiveFat;         // 0-based copy number
    uint16_t Version;           // FAT32 BPB version; must be 0
    uint32_t Serial;
    uint16_t ExtFlags;          // the FAT32 flags word as read
    uint16_t FsInfoSector;
    uint16_t BackupBootSector;
    uint32_t* Prev;             // predecessor of each cluster, between BuildPrevLinks and FreePrevLinks
    uint32_t EntryCount;        // entries in Entries (ClusterCount + 2 once unpacked)
    uint32_t FreeHint;          // where the next FindFree of the writers starts; memory only

    FAT_TABLE();
    ~FAT_TABLE();
    FAT_TABLE(const FAT_TABLE&) = delete;
    FAT_TABLE& operator=(const FAT_TABLE&) = delete;

    // Fills the geometry from a 512-byte boot sector after checking it
    // (CheckFatBootSector, with the partition's size in the volume's sectors
    // when known); the entries are not touched. On failure the table keeps
    // its old geometry.
    RC FromBootSector(const uint8_t* sector, uint32_t volumeSectors = 0);

    // Replaces the entries from the packed on-disk form. Always consumes
    // `packed` (a block of the engine heap): it is freed or, for FAT32, taken
    // over as the entry array. Entries the buffer does not hold, and entries
    // past ClusterCount + 1, are never read from it.
    RC Unpack(uint8_t* packed, uint32_t length, uint32_t entries, uint8_t kind);
    // Bytes of one packed FAT: entries 0 to ClusterCount + 1 in whole sectors,
    // at least one FAT's sectors.
    uint32_t PackedSize() const;
    // Clears PackedSize bytes and writes entries 0 to ClusterCount + 1.
    RC Pack(uint8_t* buffer) const;
    // Grows (or shrinks) the entry array to `count` entries, keeping the
    // entries and clearing new ones. 3 when memory fails.
    RC ResizeEntries(uint32_t count);

    // Entry 0 as the writers of a whole new FAT set it: the media byte with
    // every higher bit of the entry set.
    int32_t MediaEntry() const;

    // Whether the entries are in memory.
    bool Loaded() const { return Entries != nullptr; }
    // Entry access; out of range, Get gives FAT_RESERVED (no cluster, not
    // free) and Set does nothing.
    int32_t Get(uint32_t cluster) const {
        return cluster < EntryCount ? Entries[cluster] : FAT_RESERVED;
    }
    void Set(uint32_t cluster, int32_t value) {
        if (cluster < EntryCount) Entries[cluster] = value;
    }
    // Every entry becomes free.
    void ClearEntries();
    // A cluster number of this volume: 2 to the highest cluster.
    bool IsCluster(uint32_t c) const { return c >= 2 && c <= MaxCluster() && c < EntryCount; }
    // True when the entry holds data: neither free, nor reserved, nor bad.
    bool HoldsData(uint32_t c) const {
        int32_t v = Get(c);
        return v != FAT_FREE && v != FAT_RESERVED && v != FAT_BAD;
    }

    // The one step along a chain. *cluster must be a cluster number; *steps
    // counts the steps of this walk (start it at 0). On STEP_LINK *cluster
    // becomes the next cluster; on every other answer it is left alone. After
    // as many steps as the volume has clusters the answer is STEP_LOOP.
    CHAIN_STEP Step(uint32_t* cluster, uint32_t* steps) const;
    // Follows a chain from `first` to its last cluster. 0 with *last and the
    // number of clusters; RC_FAT_INVALID_ENTRIES when the chain is broken,
    // bad or cyclic. A first of 0 gives *last = 0, *length = 0.
    RC ChainEnd(uint32_t first, uint32_t* last, uint32_t* length) const;

    // The first free cluster from start up to the highest, then from 2; 0
    // when none. On success FreeHint becomes the cluster after it.
    uint32_t FindFree(uint32_t start);
    uint32_t FirstFree() const;
    // Free entries of the range become 1; Release turns 1s back to free.
    // The range is cut to 2 .. highest cluster.
    void Reserve(uint32_t first, uint32_t last);
    void Release(uint32_t first, uint32_t last);

    uint32_t CountUsed(uint32_t first, uint32_t last) const;   // not free (bad, reserved included)
    uint32_t CountFree(uint32_t first, uint32_t last) const;
    uint32_t CountBad(uint32_t first, uint32_t last) const;
    uint32_t CountUsedClusters() const { return CountUsed(2, MaxCluster()); }
    uint32_t CountFreeClusters() const { return CountFree(2, MaxCluster()); }
    uint32_t CountBadClusters() const { return CountBad(2, MaxCluster()); }

    // The predecessor array: Prev[v] = i for every link i -> v.
    RC BuildPrevLinks();
    void FreePrevLinks();
    // The cluster that links to `cluster`, 0 when none.
    uint32_t PrevCluster(uint32_t cluster) const;

    // Sector arithmetic, partition-relative, in the volume's own sectors.
    uint32_t ClusterToSector(uint32_t cluster) const;  // 0 and 1: the root directory
    uint32_t SectorToCluster(uint32_t sector) const;   // 0 below the data area
    uint32_t RootDirSectors() const;                   // of the fixed root area
    uint32_t FirstDataSector() const;
    uint32_t RootDirSector() const;
    uint32_t MaxCluster() const { return ClusterCount + 1; }
    uint32_t ClusterBytes() const { return uint32_t(BytesPerSector) * SectsPerCluster; }

private:
    int32_t* Entries;           // EntryCount entries; owned
    uint32_t* TopNibbles;       // FAT32: the saved top four bits, eight entries a word; owned

    void FreeEntries();
};
