// HPFS_STATE: the one working state of the HPFS engine, the band-bitmap
// primitives on it, the DIRBLK cache, HpfsOpen and the checksums.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"
#include "hpfs/hpfsstruct.h"

class PROGRESS_NODE;

// Counters of the check (sector counts unless named otherwise).
struct HPFS_COUNTERS {
    uint32_t total;
    uint32_t system;
    uint32_t bandUsed;
    uint32_t dirblk;
    uint32_t files;
    uint32_t dirs;
    uint32_t data;
    uint64_t fileBytes;
    uint32_t alsec;
    uint32_t eaAlsec;
    uint32_t ea;
    uint32_t bad;
    uint32_t free;
    uint32_t reserve;
    uint64_t eaBytes;
};

struct HPFS_STATE {
    HPFS_SUPERBLOCK superblock;
    HPFS_SPAREBLOCK spareBlock;
    uint8_t bootSector[512];
    uint32_t bandCount;
    uint32_t lastBitmapLsn;
    uint32_t* bitmapLsns;       // bandCount + 1 entries, the last 0
    uint8_t* bandBitmaps;       // bandCount x 2048 bytes; bit n stands for LSN n
    uint8_t* dirBandBitmap;     // 2048 bytes
    uint8_t* bandDirty;         // one flag per band
    uint8_t dirBitmapDirty[4];  // one flag per sector of the directory-band bitmap

    // DIRBLK cache.
    uint8_t* cacheBlock;        // the cache's memory: flags, LSNs, images
    uint8_t* cacheFlags;
    uint32_t* cacheLsns;        // ascending
    uint8_t* cacheImages;
    uint32_t cacheCount;
    uint32_t cacheFirst;
    uint32_t cacheLast;

    PROGRESS_NODE* walkNode;
    char drive[16];             // "C:" or "(no drive:)"

    HPFS_COUNTERS counters;
    uint32_t expectedEntries;   // the walk's progress total
    uint32_t countdown5;
    uint32_t countdown150;

    // Relocation (a shrink): while set, BitmapSetUsed flags no band dirty.
    uint32_t relocating;
    uint32_t noDirtyFlags;

    // Allocator.
    uint32_t lowCursor;
    uint32_t highCursor;
    uint32_t limit;
    uint32_t fnodeCursor;
};

extern HPFS_STATE g_Hpfs;

// Frees every buffer of the state and clears it.
void HpfsClearState();

// Loads the volume of the partition into the state (superblock, spare
// block, boot sector, band bitmaps, directory-band bitmap). 1003, 102, 1041.
RC HpfsOpen(PARTITION_INFO* pi);

// The volume figures that every open checks before it sizes a buffer.
// 1041 when the superblock does not fit the boot sector or the partition.
RC CheckVolumeSize(const PARTITION_INFO* pi, const uint8_t* bootSector, uint32_t sectsOnVol);
// The directory band lies inside the volume, 4-aligned, its size matching
// its ends and at most the slots its bitmap describes.
bool DirBandValid(const HPFS_SUPERBLOCK& sb);

// Checksums of the superblock and spare block.
RC HpfsChecksum(uint32_t* sum, const void* bytes, uint32_t length);
// Sets both checksums in the state's images.
void SealSuperAndSpare();
// Sets both checksums and writes LSN 16 and 17.
RC WriteSuperAndSpare(int slot);

// Bit tables.
extern const uint8_t g_BitMasks[8];        // 2^n - 1
extern const uint8_t g_PopCount[256];
extern const uint8_t g_LowestSetBit[256];  // 0xFF for 0
extern const uint8_t g_TrailingOnes[256];

// Band bitmaps: a set bit is a free sector.
void BitmapSetUsed(uint32_t first, uint32_t count);
void BitmapSetFree(int slot, uint32_t first, uint32_t count);
void DirBandSetFree(int slot, uint32_t lsn, uint32_t count);
// 0 when all are used; 1044 for count 0; 1019 past the volume or when free.
RC BitmapTestUsed(uint32_t first, uint32_t count);
uint32_t CountBitsInRange(const uint8_t* bytes, uint32_t firstBit, uint32_t bitCount);
uint32_t CountFreeSectors(uint32_t first, uint32_t count);
// Writes the dirty band bitmaps and directory-band bitmap sectors; 1029.
RC BitmapFlush(int slot);
// True when the sector is recorded as free.
inline bool SectorIsFree(uint32_t lsn) { return (g_Hpfs.bandBitmaps[lsn >> 3] >> (lsn & 7)) & 1; }
// Free slots among the first `slots` bits of the directory-band bitmap.
uint32_t DirBandFreeSlots();

// DIRBLK cache.
RC DirCacheLoad(int slot, uint32_t fill);
RC DirCacheGet(int slot, uint32_t lsn, uint8_t** dirblk);
void DirCacheRelease(uint8_t** dirblk);
