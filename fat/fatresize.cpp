// The partition side of a FAT layout change: the type byte that fits the
// new table, and the in-progress marker that stands while the critical area
// is rewritten.
#include "fat/fatvolume.h"

namespace {

constexpr uint8_t HIDDEN_BIT = 0x10;
constexpr uint8_t TYPE_FAT16_SMALL = 0x04;
constexpr uint8_t TYPE_FAT16 = 0x06;
constexpr uint8_t TYPE_FAT32 = 0x0B;
constexpr uint8_t TYPE_FAT32_LBA = 0x0C;
constexpr uint8_t TYPE_FAT16_LBA = 0x0E;

bool IsHiddenFat(uint8_t type) {
    switch (type) {
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E: return true;
    default: return false;
    }
}

}  // namespace

RC FAT_VOLUME::SetFatPartitionType() {
    if (Table == nullptr || Partition == nullptr) return RC_FAT_NOT_LOADED;
    const uint8_t old = Partition->Type;
    const bool hidden = IsHiddenFat(old);
    const uint8_t base = hidden ? uint8_t(old & ~HIDDEN_BIT) : old;
    uint8_t type = FatPartitionType(Table);
    // A partition that was given an LBA type keeps that flavour.
    if (base == TYPE_FAT32_LBA || base == TYPE_FAT16_LBA) {
        if (type == TYPE_FAT32) type = TYPE_FAT32_LBA;
        else if (type == TYPE_FAT16 || type == TYPE_FAT16_SMALL) type = TYPE_FAT16_LBA;
    }
    if (hidden) type |= HIDDEN_BIT;
    return Changes->SetType(Partition, type, FS_FAT);
}

RC FAT_VOLUME::MarkInProgress() {
    if (Partition == nullptr) return RC_BAD_ARGUMENT;
    return Changes->SetType(Partition, MOVING_TYPE, FS_MOVING);
}
