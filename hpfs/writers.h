// The writers of the HPFS structures that the format and the conversion
// share, and the format itself.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"

class BAD_SECTOR_LIST;

constexpr uint32_t HPFS_MIN_SECTORS = 400;
constexpr uint32_t HPFS_SPARE_DIRBLKS = 20;
constexpr uint32_t EARLIEST_TIME = 315532800;      // 1 January 1980

// The boot-sector template: the boot code and signature copied to 0x3E of
// every HPFS boot sector, and the loader written to LSN 1 to 7.
extern const uint8_t* HpfsBootCode();              // 450 bytes
extern const uint8_t* HpfsLoader();                // 7 x 512 bytes

// Upper-case tables of code pages 850 and 437 for characters 0x80 to 0xFF.
extern const uint8_t g_Cp850Upper[128];
extern const uint8_t g_Cp437Upper[128];

// Sizes that follow from the volume size.
uint32_t DirBandSize(uint32_t sectsOnVol);
uint32_t HotFixCount(uint32_t sectsOnVol);

// Fills the FNODE's allocation part and a fresh DIRBLK for an empty
// directory; writes nothing.
void BuildDirectory(uint8_t* fnode, uint32_t fnodeLsn, uint8_t* dirblk, uint32_t dirblkLsn, uint32_t timeStamp);
// The root FNODE (at the superblock's root LSN) and its top DIRBLK, through
// the sector cache.
RC WriteRootDirectory(uint8_t* buffer, uint32_t dirblkLsn);
// order 1: the format (forward), 2: the conversion (backward).
RC WriteCodePages(uint8_t* buffer, uint32_t order);
RC WriteHotFixList(uint8_t* buffer);
RC WriteReservedTable(uint8_t* buffer, uint32_t near, uint8_t flags);
// The loader and the boot sector, directly. The label (or null) is in the
// character set `labelSet`.
RC WriteHpfsBootSector(PARTITION_INFO* pi, int slot, const char* label, int labelSet);
// The boot sector in the state's image, not written.
void BuildHpfsBootSector(PARTITION_INFO* pi, const char* label, int labelSet);
void InitSuperAndSpare();
void StoreVolumeIdentity(PARTITION_INFO* pi, const uint8_t* bootSector);
// The listed sectors below the volume's end onto the bad-block list.
RC AppendBadSectors(int slot, const BAD_SECTOR_LIST* list);

// A new, empty HPFS volume over the partition; label in the OEM set or null.
class PARTITION_CHANGES;
// The partition's size goes to the system through `changes` (the engine's
// when null).
RC HpfsFormat(PARTITION_INFO* pi, const char* label, uint32_t full, PARTITION_CHANGES* changes = nullptr);
