// The FAT boot sector: the check every value passes before the engine
// computes with it, and the FSInfo sector of FAT32 (the layout is in
// engine/core/bootrecord.h).
#pragma once
#include <cstdint>
#include "engine/core/bootrecord.h"
#include "engine/core/resultcodes.h"

constexpr uint32_t FAT_LABEL_CHARS = 11;
// What a boot sector's label field holds when the volume has no label.
constexpr char FAT_NO_LABEL[] = "NO NAME    ";
constexpr uint32_t FAT32_BOOT_SIGNATURE = 0xAA550000u;
constexpr uint16_t FAT32_MIRROR_OFF = 0x0080;   // extended flags: only the active FAT is used
constexpr uint16_t FAT32_ACTIVE_MASK = 0x000F;
constexpr uint32_t FAT_MAX_CLUSTER_BYTES = 65536;

// The geometry of a boot sector that passed the check; all sums fit 32 bits.
struct FAT_BPB_VALUES {
    uint16_t BytesPerSector;
    uint16_t SectsPerCluster;
    uint8_t Kind;
    uint8_t Media;
    uint16_t NumFats;
    uint16_t RootEntries;
    uint32_t ReservedSects;
    uint32_t TotalSects;
    uint32_t SectsPerFat;
    uint32_t HiddenSects;
    uint32_t ClusterCount;
    uint32_t RootCluster;
    uint32_t Mirrored;
    uint16_t ActiveFat;
    uint16_t Version;
    uint32_t Serial;
    uint16_t ExtFlags;
    uint16_t FsInfoSector;
    uint16_t BackupBootSector;
};

// Checks a boot sector before anything divides by or sizes a buffer from it,
// and gives its values. 102 for a missing signature or a field no FAT volume
// has (bytes per sector other than 512 to 4096 in powers of two, sectors per
// cluster not a power of two, no reserved sector, no FAT, no FAT sectors);
// 2007 for clusters above 64 KB; 2012 for a total above `volumeSectors`
// (the partition's size in the volume's sectors; 0: not known); 2013 when
// the parts do not fit the volume (FATs or root past the total, no data
// cluster, a FAT too small for the clusters, the FAT32 layout with a cluster
// count of FAT12 or FAT16 or the other way round, a root cluster or active
// FAT out of range); 510 for a FAT32 version other than 0. The kind follows
// the cluster count.
RC CheckFatBootSector(const uint8_t* sector, uint32_t volumeSectors, FAT_BPB_VALUES* out);

// Checks the first bytes of a FAT copy: entry 0 holds the boot sector's
// media byte with every higher bit of the entry set. 2013 otherwise (the
// FAT is not where the boot sector places it).
RC CheckFatMediaEntry(const uint8_t* fat, uint8_t kind, uint8_t media);

// The label field of a boot sector (11 bytes, OEM code page).
uint32_t BootLabelOffset(const uint8_t* sector);

// FSInfo sector fields.
enum : uint32_t {
    FSI_LEAD_SIGNATURE = 0,
    FSI_STRUCT_SIGNATURE = 484,
    FSI_FREE_COUNT = 488,
    FSI_NEXT_FREE = 492,
    FSI_TRAIL_SIGNATURE = 508,
};
constexpr uint32_t FSI_LEAD_VALUE = 0x41615252u;     // "RRaA"
constexpr uint32_t FSI_STRUCT_VALUE = 0x61417272u;   // "rrAa"
constexpr uint32_t FSI_TRAIL_VALUE = 0xAA550000u;

class FAT_TABLE;
// Whether the boot sector's numbers place the FSInfo sector, the backup
// boot sector and the backup's FSInfo copy inside the reserved area (and
// clear of sector 0 and of each other); nothing is written elsewhere.
bool FsInfoPlaced(const FAT_TABLE* t);
bool BackupBootPlaced(const FAT_TABLE* t);
bool BackupFsInfoPlaced(const FAT_TABLE* t);
// Fills the FSInfo fields of a sector from the table's counts.
void FillFsInfo(uint8_t* sector, const FAT_TABLE* t);
