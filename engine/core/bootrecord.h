// The boot sector shared by the file systems with a BIOS parameter block
// (FAT, HPFS, and in part NTFS): the common block, the FAT12/16 and HPFS
// extension, the FAT32 extension, and where the signature stands. Every
// boot-sector field is named here once.
#pragma once
#include <cstddef>
#include <cstdint>

// The signature of a boot sector and of a table sector, at BS_SIGNATURE.
constexpr uint16_t BOOT_SIGNATURE = 0xAA55;

#pragma pack(push, 1)
// The BIOS parameter block common to every FAT kind and HPFS (bytes 0 to 35).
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
// FAT12, FAT16 and HPFS (bytes 36 to 61).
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

// Field offsets in the sector (also of a table sector's signature), read and written with Get16/Get32/Put16/Put32.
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

    BS_SIGNATURE = 510,         // BOOT_SIGNATURE
    BS32_SIGNATURE = 508,       // 0xAA550000 as one 32-bit word on FAT32
};
// The label field's bytes, at BS16_LABEL or BS32_LABEL.
constexpr uint32_t BS_LABEL_BYTES = 11;

// NTFS's fields beyond those it shares with the common block (sector and
// cluster size, geometry, hidden sectors).
enum : uint32_t {
    NB_TOTAL_SECTORS = 0x28, NB_MFT_LCN = 0x30, NB_MFTMIRR_LCN = 0x38, NB_CLUSTERS_PER_RECORD = 0x40,
    NB_CLUSTERS_PER_INDEX = 0x44, NB_SERIAL = 0x48,
};
static_assert(BS16_LABEL == 43 && BS16_FS_TYPE == 54);
static_assert(BS32_ROOT_CLUSTER == 44 && BS32_SERIAL == 67 && BS32_LABEL == 71 && BS32_FS_TYPE == 82);
