// The FAT format: a new, empty FAT file system over a whole partition, with a
// boot sector written from nothing (boot code of our own, the parameter
// block of the new layout) so that no byte of an earlier file system stays.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class FAT_VOLUME;

// The boot code (bootloader.cpp): prints that the volume is not bootable
// and restarts on a key press. The text is NUL-terminated at the end.
extern const uint8_t g_FatLoader[];
extern const uint32_t g_FatLoaderSize;
extern const uint32_t g_FatLoaderTextOffset;

// Where the boot code starts: after the FAT12/16 or the FAT32 parameter block.
constexpr uint32_t FAT16_BOOT_CODE = 0x3E;
constexpr uint32_t FAT32_BOOT_CODE = 0x5A;

// A whole boot sector for the volume's table: zeros, the jump to the boot
// code, the code, the parameter block (FAT_VOLUME::BuildBootSector) and the
// signature.
RC BuildNewBootSector(FAT_VOLUME* volume, uint8_t* sector);

// The format with a given cluster size (FAT_VOLUME::Format after its
// choice): lays the volume out, and only when the layout stands locks and
// writes it. full: surface-test the partition first. 0 or the first failure;
// on failure the volume is closed and unlocked.
RC FormatFatVolume(FAT_VOLUME* volume, uint32_t sectsPerCluster, const char* label, uint32_t full);
