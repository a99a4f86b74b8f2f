// The boot manager: a small primary partition of type 0x0A that holds a boot
// program, its preferences and the menu table; the BOOT_MANAGER object that
// finds, reads and changes it; the capability word of every record; and the
// engine entry points of the menu.
//
// Partition layout (sectors relative to its start):
//   0      the loader (g_BmBootSector) with "APJ&WN" at 3, patched with the
//          BIOS drive at 0x4B, the CHS bytes of sector 1 at 0x4C and the read
//          list from 0x4F (at most 15 entries of 6 bytes)
//   1      preference sector          2   zeros
//   3-5    menu table: 64 bytes per disk, four 16-byte entries each
//   6-26   boot program (g_BmProgram, 9,841 bytes, the rest of 26 zero)
// Logical partitions carry their menu flag and name in their EPBR (offsets
// 394 and 395).
//
// Menu entries name a primary partition by the CHS bytes of its start, and
// those repeat every 1024 cylinders. An entry stands for a record only when
// no other primary record of the disk starts at a sector with the same bytes;
// records that share their bytes have no entry of their own: GetEntry finds
// nothing for them, SetEntry will not put them on the menu, bootman offers
// them no menu command and the table holds their entries off the menu. The
// boot program applies the same rule to the disk's MBR and boots by sector
// number.
//
// Presence, for BOOT_MANAGER::IsPresent and enIsBootManagerPresent alike:
// 0 (RC_OK) when a boot manager partition is known or found,
// RC_NO_BOOT_MANAGER (729) when there is none; enIsBootManagerPresent gives 3
// when it has no memory for its object.
#pragma once
#include <cstdint>

#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

constexpr uint32_t BM_SECTORS = 27;          // the smallest boot manager partition
constexpr uint32_t BM_SECTOR_SIZE = 512;
constexpr uint32_t BM_PROGRAM_SIZE = 9841;
constexpr uint32_t BM_PREFS_SECTOR = 1;
constexpr uint32_t BM_TABLE_SECTOR = 3;
constexpr uint32_t BM_TABLE_SECTORS = 3;
constexpr uint32_t BM_PROGRAM_SECTOR = 6;
constexpr uint32_t BM_TABLE_SIZE = BM_TABLE_SECTORS * BM_SECTOR_SIZE;
constexpr uint32_t BM_DISK_BLOCK = 64;
constexpr uint32_t BM_ENTRIES_PER_DISK = 4;
constexpr uint32_t BM_TABLE_DISKS = BM_TABLE_SIZE / BM_DISK_BLOCK;
constexpr uint32_t BM_NAME_SIZE = 8;

// Sector 0.
constexpr uint32_t BS_ID_OFFSET = 3;
constexpr char BS_ID[] = "APJ&WN";
constexpr uint32_t BS_DRIVE = 0x4B;
constexpr uint32_t BS_CHS1 = 0x4C;
constexpr uint32_t BS_READ_LIST = 0x4F;
constexpr uint32_t BS_READ_ENTRIES = 15;    // 0x4F-0xA8
constexpr uint32_t BS_READ_ENTRY_SIZE = 6;
constexpr uint8_t BIOS_READ = 2;

// Preference sector.
enum : uint32_t {
    PF_DRIVE = 0,
    PF_CHS3 = 1,         // CHS bytes of the partition's sector 3
    PF_MU = 4,
    PF_TICKS = 6,
    PF_SS = 8,
    PF_MODE = 9,
    PF_ID = 10,
    PF_RB = 11,
    PF_DEFAULT = 20,
    PF_INDEX1 = 32,
    PF_INDEX2 = 44,
    PF_INDEX3 = 56,
    PF_IMMED = 68,
    PF_LAST = 80,
};
constexpr uint16_t BM_WAIT_TICKS = 0xFFFF;   // wait without time-out
constexpr uint16_t BM_TICKS_PER_SECOND = 18;
constexpr uint16_t BM_INSTALL_TICKS = 540;   // 30 seconds
constexpr uint8_t BM_INSTALL_MODE = 1;
constexpr uint16_t BM_WAIT_SECONDS = 999;    // the seconds shown while waiting

#pragma pack(push, 1)
// One entry of the menu table.
struct BM_ENTRY {
    uint8_t Disk;        // bit 7: the boot manager partition itself
    uint8_t Chs[3];      // of the partition's first sector
    uint8_t Flag;        // 1: on the menu
    char Name[BM_NAME_SIZE];
    uint8_t Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(BM_ENTRY) == 16);
static_assert(BM_ENTRIES_PER_DISK * sizeof(BM_ENTRY) == BM_DISK_BLOCK);

#pragma pack(push, 1)
// The interfaces' view of the preference sector.
struct BOOT_MANAGER_PREFS {
    uint8_t WaitForever;  // 1: no time-out
    uint16_t Seconds;     // 999 while waiting without time-out
    uint8_t Mode;         // 0 normal, 1 advanced
};
#pragma pack(pop)
static_assert(sizeof(BOOT_MANAGER_PREFS) == 4);

// Boot manager capabilities of a record (PARTITION_INFO::BmCaps).
enum : uint32_t {
    BMC_DEFAULT = 1u << 0,       // the default entry
    BMC_ON_MENU = 1u << 1,
    BMC_REMOVE = 1u << 27,
    BMC_SET_DEFAULT = 1u << 28,
    BMC_RENAME = 1u << 29,
    BMC_ADD = 1u << 30,
    BMC_INSTALL = 1u << 31,      // the boot manager may be installed in this free space
};

// The loader and the boot program, assembled from engine/bootmgr by the build.
extern const uint8_t g_BmBootSector[BM_SECTOR_SIZE];
extern const uint8_t g_BmProgram[BM_PROGRAM_SIZE];

class BOOT_MANAGER {
public:
    BOOT_MANAGER();
    ~BOOT_MANAGER();
    BOOT_MANAGER(const BOOT_MANAGER&) = delete;
    BOOT_MANAGER& operator=(const BOOT_MANAGER&) = delete;

    void Close();
    RC Find(PARTITION_INFO* pi);
    RC IsPresent();
    RC LoadBMTable();
    RC GetEntry(const PARTITION_INFO* pi, char* name, uint8_t* flag);
    RC MoveEntry(PARTITION_INFO* pi, uint32_t oldStart, uint32_t newStart);
    RC BuildTable(int32_t disk);
    RC SetEntry(PARTITION_INFO* pi, const char* name, uint8_t flag);
    RC SetDefault(PARTITION_INFO* pi);
    RC MarkDefault(PARTITION_INFO** out);
    RC GetBootManagerPrefs(BOOT_MANAGER_PREFS* out);
    RC SetPrefs(const BOOT_MANAGER_PREFS* prefs);
    uint32_t FindNearestEntry(DISK_INFO* disk, uint32_t sector);
    RC Install(PARTITION_INFO* freeSpace, int atEnd);
    RC Write(PARTITION_INFO* pi);

    PARTITION_INFO* Partition() const { return partition_; }
    const uint8_t* Table() const { return table_; }

private:
    RC WriteTable();
    RC ReadPrefs(uint8_t* sector);
    RC WriteLogicalEntry(PARTITION_INFO* pi);
    BM_ENTRY* DiskBlock(const DISK_INFO* disk);

    PARTITION_INFO* partition_;
    uint8_t* table_;
    int32_t slot_;
};

// The three CHS bytes of a sector (head; sector with cylinder bits 8-9 in
// bits 6-7; cylinder bits 0-7), cylinders above 1023 keeping their low 10
// bits; all zero for sector 0.
void BmChsBytes(const DISK_INFO* disk, uint32_t sector, uint8_t out[3]);
// True when another primary record of the disk starts at a sector with the
// same CHS bytes as this one (a menu entry could not tell them apart).
bool BmChsShared(const PARTITION_INFO* pi);
// Patches sector 0 for a boot manager partition starting at `start`: the
// drive, the CHS bytes of sector 1 and the read list for sectors 0-26. 4
// when the pieces would not fit the list or the 27 sectors do not lie below
// the disk's 1024-cylinder limit.
RC BmPatchBootSector(const DISK_INFO* disk, uint32_t start, uint8_t* sector);
// Recomputes the record's boot manager capabilities; 3 without memory (the
// word then stays as it was).
RC bootman(PARTITION_INFO* pi);
// bootman after a change whose own result is the caller's.
inline void RefreshBootman(PARTITION_INFO* pi) { (void)bootman(pi); }

// Engine entry points.
RC enIsBootManagerPresent();
RC enInstallBootManager(PARTITION_INFO* freeSpace, uint32_t atEnd);
RC enSetBootManagerEntry(PARTITION_INFO* pi, const char* name, uint8_t flag);
RC enAddToBootManager(PARTITION_INFO* pi, const char* name);
RC enRemoveFromBootManager(PARTITION_INFO* pi);
RC enSetBootManagerDefault(PARTITION_INFO* pi);
RC enGetBootManagerPrefs(BOOT_MANAGER_PREFS* out);
RC enSetBootManagerPrefs(const BOOT_MANAGER_PREFS* prefs);
