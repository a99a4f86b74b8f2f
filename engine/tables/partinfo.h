// The disk and partition records that head and form every partition list.
#pragma once
#include <cstdint>
#include "engine/tables/parttypes.h"

struct PARTITION_INFO;

// Disk record flags.
enum : uint32_t {
    DI_HAS_FREE_SPACE = 0x02,   // the list holds free-space records
    DI_BAD_TABLE = 0x04,        // the table is unusable; the list is a placeholder
};

struct DISK_INFO {
    PARTITION_INFO* FirstPi;    // ascending start order; null when empty
    DISK_INFO* Next;            // next disk of the list; null for the last
    uint32_t Flags;
    uint16_t Number;            // 0 for the first disk
    uint16_t Cylinders;
    uint16_t Heads;
    uint16_t SectsPerTrack;
    uint32_t Handle;            // physical-disk handle
    PARTITION_INFO* Extended;   // the primary extended partition, or null
    uint32_t LimitSects;        // sectors below cylinder 1024
    uint32_t TotalSects;        // cylinders x heads x sectors per track
    uint32_t Extent;            // raised to cover partitions past the end
};

constexpr int MAX_DISKS = 8;

// PARTITION_INFO flags.
enum : uint8_t {
    PI_LINKED = 0x01,
    PI_ACTIVE = 0x02,
    PI_LOGICAL = 0x04,          // inside the extended partition
    PI_UNREADABLE = 0x08,       // first sector could not be read
    PI_PRIVATE_COPY = 0x20,
    PI_LOCKED = 0x80,
};

// PARTITION_INFO state.
enum : uint8_t {
    PS_MOVING = 0x01,           // entry's type byte set to 0x3C
    PS_CHANGED = 0x02,          // changed; the system sees it after a restart
    PS_ABOVE_LIMIT = 0x04,      // ends above the 1024-cylinder limit
    PS_LETTER_CONFIRMED = 0x08,
    PS_STRICT_TYPE = 0x10,
    PS_COPY_TARGET = 0x20,
};

// Operations byte.
enum : uint8_t {
    OP_LABEL = 0x01,
    OP_COPY = 0x02,
    OP_HIDE = 0x04,
    OP_UNHIDE = 0x08,
    OP_RETEST = 0x10,
    OP_SET_ACTIVE = 0x20,
    OP_CLUSTER_SIZE = 0x40,
    OP_ROOT_SIZE = 0x80,
};

// More-operations byte.
enum : uint8_t {
    MOP_FORMAT = 0x01,
    MOP_DELETE = 0x02,
    MOP_CREATE = 0x04,
    MOP_RESIZE = 0x08,
    MOP_CONVERT = 0x10,
    MOP_MOVE = 0x20,
    MOP_CHECK = 0x40,
    MOP_INFO = 0x80,
};

// File-system kinds; type bytes above 0x0E not named below are their own kind.
enum : uint8_t {
    FS_OTHER = 0,
    FS_FAT = 1,
    FS_XENIX = 2,
    FS_FREE = 3,
    FS_NTFS = 4,
    FS_EXTENDED = 5,
    FS_EPBR = 6,
    FS_HPFS = 7,
    FS_BAD_TABLE = 8,
    FS_EXT2 = 9,
    FS_BOOT_MANAGER = 10,
    FS_LINUX = 11,
    FS_MOVING = 12,
    FS_OTHER_SYSTEM = 13,
    FS_NO_FS = 14,
};

constexpr uint32_t NO_TABLE_SECTOR = 0xFFFFFFFFu;
constexpr uint8_t NO_SLOT = 255;

struct PARTITION_INFO {
    PARTITION_INFO* Next;
    DISK_INFO* Disk;
    uint8_t Flags;
    uint8_t State;
    uint8_t Ops;
    uint8_t MoreOps;
    uint32_t BmCaps;            // boot manager capabilities
    uint32_t StartSect;
    uint32_t NumSects;
    uint32_t UsedSects;
    uint32_t FreeSects;
    uint32_t EntryCount;        // files and directories the last walk counted
    uint32_t Room;              // largest size before the next record; 0 no limit
    uint32_t ToNextCyl;
    uint32_t SectsPerCyl;
    uint32_t TableSect;         // sector holding the entry; error code of a placeholder
    uint8_t Slot;               // entry index 0-3, NO_SLOT when none
    uint8_t Type;
    uint8_t Kind;
    uint8_t Letter;             // 'C'-'Z' or '*'
    uint32_t Serial;
    char Label[16];             // interfaces' character set
    char BmName[9];
    uint8_t BmFlag;
    uint16_t BytesPerSect;
    uint16_t SectMultiplier;    // file-system sectors per 512-byte unit; 0 when uneven
    uint32_t LockHandle;
    uint32_t SavedStart;
    uint32_t SavedSize;
    uint32_t SavedTableSect;
    uint8_t SavedSlot;
    uint8_t SavedType;
    uint8_t SavedKind;
};

inline uint64_t PiEnd(const PARTITION_INFO* pi) { return uint64_t(pi->StartSect) + pi->NumSects; }
// Heads x sectors per track; never 0 for an opened disk.
inline uint32_t SectsPerCyl(const DISK_INFO* disk) { return uint32_t(disk->Heads) * disk->SectsPerTrack; }
// Whether a type byte is a hidden one, and the type hidden (hide 1) or
// shown (hide 0).
int IsHiddenType(uint8_t type);
uint8_t HideType(uint8_t type, int hide);
