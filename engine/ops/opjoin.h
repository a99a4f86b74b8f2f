// What the operations call in the file-system engines and the repairs of
// other systems' files. Each call stands in one small function; those whose
// engine is not there yet answer that the file system is not supported.
#pragma once
#include <cstdint>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

class FAT_VOLUME;
class FAT_LIMITS;

// Removes the disk utility's data files when the record is a primary
// partition of the first disk; its result is the operation's.
RC FirstDiskCleanup(const PARTITION_INFO* pi);
// Renumbers the Windows NT boot menu after a partition was deleted
// (BOOT_INI_DELETED) or added (BOOT_INI_ADDED).
// With an undo record the old files are kept, so a caller whose operation
// fails afterwards can put them back.
enum : uint32_t { BOOT_INI_DELETED = 1, BOOT_INI_ADDED = 2 };
class BOOT_INI_UNDO;
RC RenumberBootIni(uint32_t mode, PARTITION_INFO* changed, BOOT_INI_UNDO* undo = nullptr);

// The FAT engine.
RC FatCheck(FAT_VOLUME* volume);
RC FatCheckBeforeChange(FAT_VOLUME* volume);
RC FatStatistics(FAT_VOLUME* volume, CHECK_STATISTICS* stats);
RC FatFormat(FAT_VOLUME* volume, const char* oemLabel, uint32_t full);
RC FatChangeClusterSize(FAT_VOLUME* volume, FAT_LIMITS* limits, uint32_t flags);
RC FatGeometryLimits(FAT_VOLUME* volume, FAT_LIMITS* limits);

// The HPFS engine.
RC HpfsResizeVolume(PARTITION_INFO* pi, uint32_t newSize, uint32_t flags);
// The label is in the interfaces' character set.
RC HpfsFormatVolume(PARTITION_INFO* pi, const char* label, uint32_t full);
RC HpfsCheckVolume(PARTITION_INFO* pi, CHECK_STATISTICS* stats);
RC HpfsVolumeDetails(PARTITION_INFO* pi, HPFS_DETAILS* out);

// The NTFS engine.
RC NtfsResizeVolume(PARTITION_INFO* pi, uint32_t newSize, uint32_t flags);
RC NtfsFormatVolume(PARTITION_INFO* pi, const uint16_t* label, uint32_t full);
RC NtfsCheckVolume(PARTITION_INFO* pi, CHECK_STATISTICS* stats);
RC NtfsVolumeDetails(PARTITION_INFO* pi, NTFS_DETAILS* out);

// Moves the start of an extended partition (the resize at its left boundary).
RC MoveContainerStart(PARTITION_INFO* pi, uint32_t newStart, uint32_t flags);
