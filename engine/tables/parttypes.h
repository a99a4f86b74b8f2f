// Partition type bytes by name, and the questions the engine asks of them.
#pragma once
#include <cstdint>

enum : uint8_t {
    TYPE_EMPTY = 0x00,
    TYPE_FAT12 = 0x01,
    TYPE_FAT16_SMALL = 0x04,        // FAT16 below 65,536 sectors
    TYPE_EXTENDED = 0x05,
    TYPE_FAT16 = 0x06,
    TYPE_IFS = 0x07,                // HPFS and NTFS
    TYPE_FAT32 = 0x0B,
    TYPE_FAT32_LBA = 0x0C,
    TYPE_FAT16_LBA = 0x0E,
    TYPE_EXTENDED_LBA = 0x0F,

    TYPE_HIDDEN = 0x10,             // the bit that hides a type
    TYPE_HIDDEN_FAT12 = TYPE_FAT12 | TYPE_HIDDEN,
    TYPE_HIDDEN_FAT16_SMALL = TYPE_FAT16_SMALL | TYPE_HIDDEN,
    TYPE_HIDDEN_FAT16 = TYPE_FAT16 | TYPE_HIDDEN,
    TYPE_HIDDEN_IFS = TYPE_IFS | TYPE_HIDDEN,
    TYPE_HIDDEN_FAT32 = TYPE_FAT32 | TYPE_HIDDEN,
    TYPE_HIDDEN_FAT32_LBA = TYPE_FAT32_LBA | TYPE_HIDDEN,
    TYPE_HIDDEN_FAT16_LBA = TYPE_FAT16_LBA | TYPE_HIDDEN,
};

// The boot manager's own small primary partition.
constexpr uint8_t BM_PARTITION_TYPE = 0x0A;
// A partition's type while a move or a change has data in flight.
constexpr uint8_t MOVING_TYPE = 0x3C;

// A FAT32 type, visible or hidden, classic or large-drive.
inline bool IsFat32Type(uint8_t type) {
    return type == TYPE_FAT32 || type == TYPE_FAT32_LBA || type == TYPE_HIDDEN_FAT32 || type == TYPE_HIDDEN_FAT32_LBA;
}

// The FAT types below FAT32, visible and not large-drive: the ones DOS and
// OS/2 give a drive letter.
inline bool IsDosFatType(uint8_t type) {
    return type == TYPE_FAT12 || type == TYPE_FAT16_SMALL || type == TYPE_FAT16;
}
