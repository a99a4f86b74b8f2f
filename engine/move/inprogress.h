// Partitions left in progress: entries of the in-progress type that a move
// or a copy left behind when it was cut short or failed past its point of
// no return. The engine looks for a file system that is whole at the places
// such an operation leaves one, and gives the entry back that extent and
// the type the file system calls for.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

// What the engine finds in a partition left in progress.
enum : uint8_t {
    IP_NOTHING = 0,     // no file system is whole at either place
    IP_VOLUME = 1,      // a FAT volume checks clean at Start, Size
    IP_CHAIN = 2,       // an extended partition whose chain reads whole from Start
    IP_COPY = 3,        // a FAT volume checks clean, with Twin's serial number
};

struct IN_PROGRESS_INFO {
    uint8_t Finding;            // IP_ values
    uint32_t Start;             // the extent and type the entry can be given back
    uint32_t Size;
    uint8_t Type;
    PARTITION_INFO* Twin;       // IP_COPY: the partition the volume was copied from
};

// What the partition (of kind FS_MOVING) holds; 1 for any other kind.
RC enGetInProgress(PARTITION_INFO* pi, IN_PROGRESS_INFO* out);
// Gives the entry back the extent and type found (IP_VOLUME, IP_CHAIN) and
// brings the records up to date; 1 when nothing can be given back. For an
// extended partition the disk's list is read anew: no record of that disk
// held before stays valid.
RC enRestoreInProgress(PARTITION_INFO* pi);
// Before a change that destroys what a partition left in progress holds:
// 0 to go on, else the user's answer.
RC AskLeftInProgress(const PARTITION_INFO* pi);

// The extended chain of the container, read from its first sector: true
// when every EPBR, link and logical partition of it reads whole and every
// FAT volume in it checks clean (inprogresschain.cpp).
bool ChainIsWhole(PARTITION_INFO* container);
// The same walk; with `repair` every link that counts from another start
// is written anew from the container's.
RC WalkChain(PARTITION_INFO* container, bool repair, bool* whole);
// The size in 512-byte sectors of the FAT volume whose boot sector is at
// the sector, with what the boot sector tells; 0 when there is none.
struct BOOT_SECTOR_FACTS;
uint32_t FatSizeAt(DISK_INFO* disk, uint64_t sector, BOOT_SECTOR_FACTS* values);
// Whether a partition at [start, start + size) of `pi`'s disk holds a FAT
// volume that checks clean, and its type and serial number; the check's
// reports are not shown.
bool FatVolumeIsWhole(const PARTITION_INFO* pi, uint32_t start, uint32_t size, uint8_t* type, uint32_t* serial);
