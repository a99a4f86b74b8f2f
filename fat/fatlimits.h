// FAT_LIMITS: the limits of a FAT resize, by cluster size and FAT kind, with
// the root-directory entries. Every setter keeps the choice on a cluster
// size and FAT kind whose row holds the size.
#pragma once
#include <cstdint>
#include "engine/volumes/limits.h"

// FAT kinds of FAT_LIMITS.
enum : uint8_t {
    LIMITS_FAT16 = 1,           // FAT12 or FAT16: a layout with a fixed root directory
    LIMITS_FAT32 = 2,
};

constexpr uint32_t LIMITS_CLUSTER_SIZES = 8;       // 2^0 .. 2^7 sectors per cluster
constexpr uint32_t LIMITS_NO_INDEX = 8;            // a cluster size not in the tables

class FAT_LIMITS : public LIMITS {
public:
    // Partition sectors by cluster-size index (2^i sectors of BytesPerSector
    // bytes); 0: that combination is impossible.
    uint32_t Fat16Min[LIMITS_CLUSTER_SIZES];
    uint32_t Fat16Max[LIMITS_CLUSTER_SIZES];
    uint32_t Fat32Min[LIMITS_CLUSTER_SIZES];
    uint32_t Fat32Max[LIMITS_CLUSTER_SIZES];
    // Bytes lost in partly filled last clusters, and bytes in use, by index.
    uint64_t SlackBytes[LIMITS_CLUSTER_SIZES];
    uint64_t BytesInUse[LIMITS_CLUSTER_SIZES];
    uint32_t RequestedSize;
    uint32_t CurrentClusterSize;    // bytes
    uint32_t NewClusterSize;
    uint32_t PreferredClusterSize;
    uint32_t CurrentRootEntries;
    uint32_t NewRootEntries;
    uint8_t CurrentFatKind;         // LIMITS_FAT16 or LIMITS_FAT32
    uint8_t NewFatKind;
    uint8_t RequestedFatKind;
    uint32_t UsedRootEntries;
    uint32_t BytesPerSector;
    uint32_t NewClusterIndex;       // 0-7, LIMITS_NO_INDEX when not in the tables

    FAT_LIMITS();

    // Slots 1-5 and 7 as in LIMITS.
    ~FAT_LIMITS() override;                                        // 0
    uint32_t SetNewSize(uint32_t size) override;                   // 6
    int IsChanged() override;                                      // 8
    uint32_t SetNewSizeKeepingLayout(uint32_t size) override;
    // firstDataSector gives the present kind by its cluster count;
    // reservedSects is not used.
    virtual void Init(const uint32_t* fat16Min, const uint32_t* fat16Max, const uint32_t* fat32Min,
                      const uint32_t* fat32Max, const uint64_t* slackBytes, const uint64_t* bytesInUse,
                      uint32_t currentSize, uint32_t sectsPerCluster, uint32_t bytesPerSector,
                      uint32_t rootEntriesInUse, uint32_t rootEntries, uint32_t firstDataSector,
                      uint32_t reservedSects, PARTITION_INFO* pi);  // 9
    virtual void SetClusterSize(uint32_t bytes);                   // 10
    virtual void SetRootEntries(uint32_t count);                   // 11
    virtual void SetFatKind(uint8_t kind);                         // 12
    virtual uint32_t GetClusterChoices();                          // 13: bit i for 2^i sectors
    virtual uint32_t GetClusterSize();                             // 14
    virtual uint32_t GetRootEntries();                             // 15: 0 with FAT32
    virtual uint32_t GetCurrentRootEntries();                      // 16
    virtual uint32_t GetRootEntryStep();                           // 17
    virtual uint8_t GetFatKind();                                  // 18
    virtual uint32_t GetUsedRootEntries();                         // 19
    virtual uint32_t GetMinRootEntries();                          // 20
    virtual uint32_t GetMaxRootEntries();                          // 21
    // For one cluster size: sectors allocated to files and directories,
    // sectors of slack, and the smallest and largest size of either kind.
    virtual void GetClusterSizeInfo(uint32_t bytes, uint32_t* allocated, uint32_t* slack, uint32_t* minimum,
                                    uint32_t* maximum);            // 22
    virtual uint32_t GetRecommendedClusterSize();                  // 23
    virtual int HasFat16Choice();                                  // 24
    virtual int HasFat32Choice();                                  // 25

    // The base SetNewSize, then the root entries back to the minimum.
    uint32_t ApplySize(uint32_t size);
    // The new cluster size and its index, then the same root-entry reset.
    void ApplyClusterSize(uint32_t bytes);
    uint32_t ClusterIndex(uint32_t bytes) const;
    void StoreFatKind(uint8_t kind) { NewFatKind = kind; }

private:
    const uint32_t* MinTable(uint8_t kind) const { return kind == LIMITS_FAT32 ? Fat32Min : Fat16Min; }
    const uint32_t* MaxTable(uint8_t kind) const { return kind == LIMITS_FAT32 ? Fat32Max : Fat16Max; }
    // Whether the row of a kind and cluster size exists and holds the size.
    bool RowHolds(uint8_t kind, uint32_t bytes, uint32_t size) const;
    bool RowExists(uint8_t kind, uint32_t index) const;
};

// The root-directory entries a FAT12/16 layout is given for the entries in
// use: 512 (at least) and 1024 (at most the user may ask) unless more are in
// use, then the count in use rounded up to whole sectors of entries.
uint32_t FatMinRootEntries(uint32_t used, uint32_t bytesPerSector);
uint32_t FatMaxRootEntries(uint32_t used, uint32_t bytesPerSector);

