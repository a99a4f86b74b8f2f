// The working state of one FAT-to-HPFS conversion and the routines its
// phases share (convert*.cpp).
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"
#include "fat/preconvert.h"
#include "hpfs/hpfsstruct.h"
#include "hpfs/hpfswalk.h"
#include "hpfs/kvsector.h"

struct FAT_INFO;
class EA_TRANSFER;
class PARTITION_CHANGES;

// Work area of the structure writers.
constexpr uint32_t CONVERT_WORK_BYTES = 5120;
constexpr uint32_t HPFS_NAME_MAX = 254;
constexpr uint16_t FAT_BAD_CLUSTER = 0xFFF7;

// A directory whose HPFS name is not its FAT name (renamed or shortened):
// its contents are found through its FAT path.
struct RENAMED_DIR {
    char* path;
    uint32_t length;
    uint32_t fnode;
};

struct CONVERSION {
    PARTITION_INFO* pi = nullptr;
    PARTITION_CHANGES* changes = nullptr;   // the type and the system's notice
    FAT_INFO* fat = nullptr;
    EA_TRANSFER* ea = nullptr;
    int slot = -1;
    bool locked = false;
    uint32_t changed = 0;           // the unlock's changed flag
    uint32_t s = 0;                 // HPFS volume sectors
    uint32_t spc = 0;               // 512-byte sectors per cluster
    uint32_t dataStart = 0;         // first data sector
    uint32_t need = 0;              // the space estimate
    PRECHECK_STATISTICS stats{};    // of the pre-check
    uint8_t* work = nullptr;        // CONVERT_WORK_BYTES
    KV_CONVERT_SECTOR kv{};
    uint32_t kvLsn = 0;
    uint32_t rootDirblk = 0;

    // The directory entries go into: its FNODE, its top DIRBLK, its FAT path.
    bool current = false;
    uint32_t curFnode = 0;
    uint32_t curTop = 0;
    PATH_TEXT curPath;

    RENAMED_DIR* renamed = nullptr;
    uint32_t renamedCount = 0;
    uint32_t renamedCapacity = 0;

    ~CONVERSION();
};

extern CONVERSION* g_Conversion;

// The sectors of cluster c.
inline uint32_t ClusterSector(const CONVERSION& c, uint32_t cluster) {
    return c.dataStart + (cluster - 2) * c.spc;
}

// convertfat.cpp: the band bitmaps from the FAT, the space estimate, room
// for the structures, the bad-block list and the release of the FAT area.
void BitmapFromFat(CONVERSION& c);
uint32_t EstimateSpace(const CONVERSION& c);
RC MakeRoomForHpfs(CONVERSION& c);
RC BadBlocksFromFat(CONVERSION& c);
void ReleaseFatArea(CONVERSION& c);

// convertname.cpp: the names of the entries.
// 1 to 8 valid characters, optionally a dot and at most 3 more.
bool IsValidShortName(const uint8_t* name, uint32_t length);
// The offset of a name's last dot, or its length when it has none.
uint32_t LastDot(const uint8_t* name, uint32_t length);
// Base, suffix and extension into `out`, at most HPFS_NAME_MAX bytes: the
// base is cut first, then the end of the extension. Returns the length.
uint32_t JoinName(uint8_t* out, const uint8_t* base, uint32_t baseLength, const char* suffix, const uint8_t* ext,
                  uint32_t extLength);
// The next name to try after a collision: "!1" before the extension, or
// the number a name already ends in ("!N", one or two digits) plus one;
// 502 past 99. `name` holds at least HPFS_NAME_MAX bytes.
RC NextName(uint8_t* name, uint32_t* length);

// convertdir.cpp: the directory tree as the entries go in.
// Makes the directory of the FAT path current.
RC OpenParentDirectory(CONVERSION& c, const char* path, uint32_t length);
// Where a name lies in the current directory, or where it goes.
struct DIR_SEARCH {
    bool found;
    uint32_t leaf;              // the DIRBLK of the entry, or the leaf it goes into
    uint32_t position;          // the entry's offset, or the one it goes before
    uint32_t fnode;             // found: the entry's FNODE
    uint8_t attributes;         // found: its attributes
};
RC FindNameInDirectory(CONVERSION& c, const uint8_t* name, uint32_t length, DIR_SEARCH* out);
// Inserts an entry image into the leaf at the offset FindNameInDirectory gave.
RC InsertDirEntry(CONVERSION& c, const uint8_t* entry, uint32_t leaf, uint32_t position);
// Remembers a directory whose HPFS name differs from its FAT name.
RC RememberRenamed(CONVERSION& c, const char* path, uint32_t length, uint32_t fnode);
void ForgetRenamed(CONVERSION& c);

// convertcommit.cpp: from the KV sector to the finished HPFS volume.
RC CommitConversion(CONVERSION& c);
