// The NTFS changes of a whole volume: a new version 1.2 volume over a
// partition, and the resize of a volume together with its partition.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"

class BAD_SECTOR_LIST;
class NTFS_ATTRIBUTE;
class NTFS_FRS;
class NTFS_VOLUME;
class PROGRESS_NODE;

// Cluster size by partition size: 512 bytes below 0x100000 sectors, 1024
// below 0x200000, 2048 up to 0x3FFFFF, 4096 from there.
uint32_t NtfsClusterSize(const PARTITION_INFO* pi);

// A new, empty volume over the whole partition; label in UTF-16 or null;
// testAll tests every sector, else only the places of $MFT and $MFTMirr.
RC NtfsFormat(PARTITION_INFO* pi, const uint16_t* label, int testAll);
// The new boot sector at sector 0, the last sector and the middle sector.
RC NtfsWriteBootSector(PARTITION_INFO* pi, int slot, uint64_t mftSector, uint64_t mirrorSector);
// The MFT and the system files of the volume whose boot sector stands.
// Bad sectors are partition-relative and sorted.
RC NtfsBuildSystemFiles(PARTITION_INFO* pi, const uint16_t* label, BAD_SECTOR_LIST* bad, uint64_t mirrorSector);
// The root directory's index: resident in records of 4096 bytes and more,
// else in one index buffer.
RC NtfsBuildRootIndex(NTFS_FRS* root);

// The 428 bytes at 0x54 of the boot sector: nine zeros, the loader code and
// its messages, the signature 0x55 0xAA at their end.
extern const uint8_t g_NtfsLoader[428];

// Grows or shrinks the volume and its partition to newSectors; flags bit 0
// tests the added sectors.
RC NtfsResize(PARTITION_INFO* pi, uint32_t newSectors, uint32_t flags);
// Moves every run of the attribute that touches a reserved range; *moved
// is set when one moved.
RC NtfsMoveRunsOutOfReserved(NTFS_ATTRIBUTE* a, uint32_t* moved);
// Moves every run of every file out of the volume's reserved ranges.
RC NtfsEvacuateReserved(NTFS_VOLUME* v, PROGRESS_NODE* node, uint32_t first, uint32_t last);
