// Reading the partition tables into the partition lists, and the list and
// table editing that the library open needs.
#pragma once
#include <cstdint>
#include "engine/diskio.h"
#include "engine/partinfo.h"
#include "engine/resultcodes.h"

// Reads the MBR's entries and follows the extended chain of one disk.
RC ReadDiskTables(DISK_INFO* disk, const TABLE_SECTOR* mbr, int tolerate);
RC FinishDisk(uint32_t diskIndex, int tolerate);
RC BadMbr(DISK_INFO* disk, RC error, int tolerate);
RC AddFreeSpace(uint32_t start, uint32_t size, DISK_INFO* disk, int logical);
RC BuildFreeSpace(DISK_INFO* disk);
RC DriveLetters();
