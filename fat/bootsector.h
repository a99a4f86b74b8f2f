// The FAT boot sector: its layout, the check every value passes before the
// engine computes with it, and the FSInfo sector of FAT32.
#pragma once
#include <cstddef>
#include <cstdint>
#include "engine/core/resultcodes.h"

#pragma pack(push, 1)
// The BIOS parameter block common to every FAT kind (bytes 0 to 35).
struct FAT_BPB {
    uint8_t Jump[3];
    char OemName[8];
    uint16_t BytesPerSector;    // little-endian on disk
    uint8_t SectsPerCluster;
    uint16_t ReservedSects;
    uint8_t NumFats;
    uint16_t RootEntries;
    uint16_t TotalSects16;
    uint8_t Media;
    uint16_t SectsPerFat16;     // 0 marks the FAT32 layout
    uint16_t SectsPerTrack;
    uint16_t Heads;
    uint32_t HiddenSects;
    uint32_t TotalSects32;
};
// FAT12 and FAT16 (bytes 36 to 61).
struct FAT16_BPB_EXT {
    uint8_t Drive;
    uint8_t Reserved;
    uint8_t ExtSignature;
    uint32_t Serial;
    char Label[11];
    char FsType[8];
};
// FAT32 (bytes 36 to 89).
struct FAT32_BPB_EXT {
    uint32_t SectsPerFat32;
    uint16_t ExtFlags;
    uint16_t Version;
    uint32_t RootCluster;
    uint16_t FsInfoSector;
    uint16_t BackupBootSector;
    uint8_t Reserved[12];
    uint8_t Drive;
    uint8_t Reserved1;
    uint8_t ExtSignature;
    uint32_t Serial;
    char Label[11];
    char FsType[8];
};
struct FAT_BOOT_SECTOR {
    FAT_BPB Bpb;
    union {
        FAT16_BPB_EXT Fat16;
        FAT32_BPB_EXT Fat32;
    };
};
#pragma pack(pop)
static_assert(sizeof(FAT_BPB) == 36);
static_assert(sizeof(FAT16_BPB_EXT) == 26);
static_assert(sizeof(FAT32_BPB_EXT) == 54);

// Field offsets in the sector, read and written with Get16/Get32/Put16/Put32.
enum : uint32_t {
    BS_JUMP = offsetof(FAT_BPB, Jump),
    BS_OEM_NAME = offsetof(FAT_BPB, OemName),
    BS_BYTES_PER_SECTOR = offsetof(FAT_BPB, BytesPerSector),
    BS_SECTS_PER_CLUSTER = offsetof(FAT_BPB, SectsPerCluster),
    BS_RESERVED_SECTS = offsetof(FAT_BPB, ReservedSects),
    BS_NUM_FATS = offsetof(FAT_BPB, NumFats),
    BS_ROOT_ENTRIES = offsetof(FAT_BPB, RootEntries),
    BS_TOTAL_SECTS16 = offsetof(FAT_BPB, TotalSects16),
    BS_MEDIA = offsetof(FAT_BPB, Media),
    BS_SECTS_PER_FAT16 = offsetof(FAT_BPB, SectsPerFat16),
    BS_SECTS_PER_TRACK = offsetof(FAT_BPB, SectsPerTrack),
    BS_HEADS = offsetof(FAT_BPB, Heads),
    BS_HIDDEN_SECTS = offsetof(FAT_BPB, HiddenSects),
    BS_TOTAL_SECTS32 = offsetof(FAT_BPB, TotalSects32),

    BS16_DRIVE = sizeof(FAT_BPB) + offsetof(FAT16_BPB_EXT, Drive),
    BS16_RESERVED = sizeof(FAT_BPB) + offsetof(FAT16_BPB_EXT, Reserved),
    BS16_EXT_SIGNATURE = sizeof(FAT_BPB) + offsetof(FAT16_BPB_EXT, ExtSignature),
    BS16_SERIAL = sizeof(FAT_BPB) + offsetof(FAT16_BPB_EXT, Serial),
    BS16_LABEL = sizeof(FAT_BPB) + offsetof(FAT16_BPB_EXT, Label),
    BS16_FS_TYPE = sizeof(FAT_BPB) + offsetof(FAT16_BPB_EXT, FsType),

    BS32_SECTS_PER_FAT = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, SectsPerFat32),
    BS32_EXT_FLAGS = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, ExtFlags),
    BS32_VERSION = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, Version),
    BS32_ROOT_CLUSTER = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, RootCluster),
    BS32_FSINFO = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, FsInfoSector),
    BS32_BACKUP_BOOT = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, BackupBootSector),
    BS32_DRIVE = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, Drive),
    BS32_EXT_SIGNATURE = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, ExtSignature),
    BS32_SERIAL = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, Serial),
    BS32_LABEL = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, Label),
    BS32_FS_TYPE = sizeof(FAT_BPB) + offsetof(FAT32_BPB_EXT, FsType),

    BS_SIGNATURE = 510,         // 0xAA55
    BS32_SIGNATURE = 508,       // 0xAA550000 as one 32-bit word on FAT32
};
static_assert(BS16_LABEL == 43 && BS16_FS_TYPE == 54);
static_assert(BS32_ROOT_CLUSTER == 44 && BS32_SERIAL == 67 && BS32_LABEL == 71 && BS32_FS_TYPE == 82);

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
