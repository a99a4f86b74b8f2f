// The layout of a new FAT file system in a given number of sectors, and the
// sizes an existing volume may take per cluster size.
//
// One rule decides the kind: the cluster count (FatKindOfClusters). A layout
// is the largest cluster count whose reserved area, FATs, root directory and
// data area fit the sectors, so that every reader that counts clusters from
// the boot sector finds the count and kind the layout chose.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"
#include "fat/fatkind.h"

class FAT_TABLE;
class FAT_VOLUME;
class FAT_LIMITS;

// The most clusters a FAT12/16 layout is given; a size that would hold more
// is laid out as FAT32.
constexpr uint32_t FAT16_MAX_CLUSTERS = 65278;
// The cluster counts a layout of each kind must reach.
constexpr uint32_t FAT12_MIN_CLUSTERS = 256;
constexpr uint32_t FAT32_MIN_CLUSTERS = 65537;
constexpr uint32_t FAT32_MAX_CLUSTERS = 0x200000;
constexpr uint32_t FAT32_RESERVED_SECTS = 32;
// The root directory grows into spare space only up to this size.
constexpr uint32_t FAT_MAX_ROOT_BYTES = 0xC000;    // 1536 entries
constexpr uint32_t FAT_MIN_ROOT_ENTRIES = 512;
// The largest root a FAT12/16 boot sector can describe (whole sectors).
constexpr uint32_t FAT_ROOT_ENTRY_LIMIT = 0xFFF0;

// The calculator's result; sectors are the volume's own.
struct FAT_GEOMETRY {
    uint32_t TotalSects;        // reserved + root + FATs + data, without the tail
    uint32_t SectsPerFat;
    uint32_t RootEntries;       // 0 on FAT32
    uint32_t RootSects;         // 0 on FAT32
    uint32_t FirstDataSector;
    uint32_t DataSects;         // clusters x sectors per cluster
    uint32_t SectsPerCluster;
    uint32_t ClusterCount;
    uint32_t ReservedSects;
    uint8_t Kind;               // FAT_KIND_12, 16 or 32, by ClusterCount; FAT32 layout: FAT_KIND_32
};

// The layout code works in 512-byte sectors: a volume of other sectors
// cannot have its size, cluster size or root directory changed (507).
RC FatLayoutChangeable(const FAT_TABLE* t);

// Sectors of one FAT for n clusters, entries as wide as the kind of n:
// FAT12 (n + (n + 4) / 2 + b + 2) / b, FAT16 (2n + b + 3) / b, FAT32
// (4n + b + 7) / b + 1 (one sector more than the entries take).
uint32_t FatSectorCount(uint32_t clusters, uint32_t bytesPerSector);
// The same with the width of a given kind.
uint32_t FatSectorsOfKind(uint8_t kind, uint32_t clusters, uint32_t bytesPerSector);

// The sectors to add to data start s so that s - a becomes a multiple of c.
uint32_t AlignDataStart(uint32_t alignPoint, uint32_t dataStart, uint32_t sectsPerCluster);

// Lays out total sectors: reserved sectors (at least minReserved; at least
// 32 on FAT32), the FATs, the root directory (FAT12/16: at least rootEntries,
// grown into spare space by at most two clusters and up to 0xC000 bytes) and
// the largest cluster count that fits, the data area starting on
// alignPoint's grid (0: no alignment). The FAT12/16 layout is taken unless it
// would hold more than FAT16_MAX_CLUSTERS. Sectors short of one cluster are
// left at the end; any other spare sectors go to the root, then the reserved
// area (FAT32: the FATs, then the reserved area). Returns the sectors of all
// FAT copies; 0 with a zeroed result for arguments no layout has.
uint32_t FitGeometry(uint32_t minReserved, uint32_t bytesPerSector, uint32_t totalSects, uint32_t sectsPerCluster,
                     uint32_t alignPoint, uint32_t numFats, uint32_t rootEntries, FAT_GEOMETRY* out);

// Whether a layout may be written: its cluster count lies in its kind's
// range (FAT12 256-4084, FAT16 4085-65278, FAT32 65537-0x200000; 2026
// otherwise, 2006 for a FAT12/16 layout above 65278), a FAT12/16 root holds
// the entries asked for (2013 when it does not) within the boot sector's
// field (2025), and the FAT addresses every cluster (2013).
RC CheckFatGeometry(const FAT_GEOMETRY& g, uint32_t bytesPerSector, uint32_t rootEntriesAsked);

// Replaces the table's geometry (no entries) by the layout of FitGeometry,
// root entries below 512 raised to 512: kind, clusters, FATs, root, reserved
// area, total sectors as given; mirrored, FAT 0 active, version 0, extended
// flags 0, FSInfo sector 1, backup boot sector 6, root cluster 0. 0, 4 for
// arguments no FAT volume has, 2007 for clusters above 64 KB, or the code of
// CheckFatGeometry (the table is then left as it was).
RC MakeFatGeometry(FAT_TABLE* table, uint32_t minReserved, uint32_t bytesPerSector, uint32_t totalSects,
                   uint32_t sectsPerCluster, uint32_t alignPoint, uint32_t numFats, uint32_t rootEntries);

// GetGeometryLimits flags.
enum : uint32_t { LIMITS_WASTE = 0x01 };   // also the slack and bytes-in-use tables

// Analyses the volume (closed and opened again here) and fills the limits
// object (FAT_LIMITS::Init): for each cluster size of 1 to 128 sectors the
// smallest and largest partition, as FAT16 and as FAT32, that holds the
// present contents and that the cluster-size change can lay out for every
// alignment and root-directory choice it may make, on the partition's
// cylinder grid, within the partition's room and below cylinder 1024; 0 where
// none exists. 0, 3, 2002 for a broken chain, or a volume or file error; on
// failure the limits object is not filled.
RC GetGeometryLimits(FAT_VOLUME* volume, FAT_LIMITS* limits, uint32_t flags);
