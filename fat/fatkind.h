// The FAT kinds and the one rule that tells them apart: the cluster count.
#pragma once
#include <cstdint>

enum : uint8_t {
    FAT_KIND_12 = 0,
    FAT_KIND_16 = 1,
    FAT_KIND_32 = 2,
};

// The media byte of a fixed disk, which every new volume gets.
constexpr uint8_t FAT_MEDIA_FIXED_DISK = 0xF8;

// A volume with fewer clusters than these is FAT12, or FAT16.
constexpr uint32_t FAT12_CLUSTER_LIMIT = 4085;
constexpr uint32_t FAT16_CLUSTER_LIMIT = 65525;

inline uint8_t FatKindOfClusters(uint32_t clusters) {
    if (clusters < FAT12_CLUSTER_LIMIT) return FAT_KIND_12;
    if (clusters < FAT16_CLUSTER_LIMIT) return FAT_KIND_16;
    return FAT_KIND_32;
}

// Bits of one packed FAT entry of a kind.
inline uint32_t FatEntryBits(uint8_t kind) {
    return kind == FAT_KIND_12 ? 12 : kind == FAT_KIND_16 ? 16 : 32;
}
