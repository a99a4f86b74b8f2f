// The partition side of a FAT layout change: the type byte that fits the
// new table, and the in-progress marker that stands while the critical area
// is rewritten.
#include "fat/fatvolume.h"

namespace {

bool IsHiddenFat(uint8_t type) {
    switch (type) {
    case TYPE_HIDDEN_FAT12: case TYPE_HIDDEN_FAT16_SMALL: case TYPE_HIDDEN_FAT16:
    case TYPE_HIDDEN_FAT32: case TYPE_HIDDEN_FAT32_LBA: case TYPE_HIDDEN_FAT16_LBA:
        return true;
    default: return false;
    }
}

}  // namespace

RC FAT_VOLUME::SetFatPartitionType() {
    if (Table == nullptr || Partition == nullptr) return RC_FAT_NOT_LOADED;
    const uint8_t old = Partition->Type;
    const bool hidden = IsHiddenFat(old);
    const uint8_t base = hidden ? uint8_t(old & ~TYPE_HIDDEN) : old;
    uint8_t type = FatPartitionType(Table);
    // A partition that was given an LBA type keeps that flavour.
    if (base == TYPE_FAT32_LBA || base == TYPE_FAT16_LBA) {
        if (type == TYPE_FAT32) type = TYPE_FAT32_LBA;
        else if (type == TYPE_FAT16 || type == TYPE_FAT16_SMALL) type = TYPE_FAT16_LBA;
    }
    if (hidden) type |= TYPE_HIDDEN;
    return Changes->SetType(Partition, type, FS_FAT);
}

RC FAT_VOLUME::MarkInProgress() {
    if (Partition == nullptr) return RC_BAD_ARGUMENT;
    return Changes->SetType(Partition, MOVING_TYPE, FS_MOVING);
}
