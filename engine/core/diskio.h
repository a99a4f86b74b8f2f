// Physical disk access, the disk list and the library open and close.
#pragma once
#include <cstdint>
#include "engine/core/bootrecord.h"
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

#pragma pack(push, 1)
// One 16-byte entry of an MBR or extended boot record.
struct PARTITION_ENTRY {
    uint8_t BootInd;
    uint8_t BeginHead;
    uint8_t BeginSector;   // bits 6-7: cylinder bits 8-9
    uint8_t BeginCyl;
    uint8_t Type;
    uint8_t EndHead;
    uint8_t EndSector;
    uint8_t EndCyl;
    uint32_t RelStart;     // little-endian on disk
    uint32_t NumSects;
};
#pragma pack(pop)
static_assert(sizeof(PARTITION_ENTRY) == 16);

constexpr uint32_t SECTOR_SIZE = 512;
constexpr uint32_t TABLE_OFFSET = 446;
constexpr uint32_t BM_FLAG_OFFSET = 394;
constexpr uint32_t BM_NAME_OFFSET = 395;

// What the table reader keeps of one MBR or extended boot record.
struct TABLE_SECTOR {
    uint8_t BmFlag;
    char BmName[8];
    PARTITION_ENTRY Entries[4];
    uint16_t Signature;
};

// One transfer as phyReadWriteOs2 takes it.
struct PHYS_REQUEST {
    uint32_t Disk;
    uint32_t Head;
    uint32_t Cylinder;
    uint32_t Sector;       // 1-based
    uint32_t Count;
    void* Buffer;
};

enum : uint32_t { PHY_READ = 0x64, PHY_WRITE = 0x44, PHY_READ_RUN = 0x65, PHY_WRITE_RUN = 0x45 };

// Long runs go to the system in requests of at most this many sectors
// (1 MiB), cut at multiples of it counted from the disk's first sector.
constexpr uint32_t RUN_SECTORS = 2048;

extern DISK_INFO g_Disks[MAX_DISKS];
extern uint32_t g_DiskCount;   // disks in the list

uint32_t QueryNumDisksOs2();
RC phyOpenOs2(uint32_t index, uint32_t* handle);
RC phyCloseOs2(uint32_t handle);
RC phyReadWriteOs2(uint32_t function, PHYS_REQUEST* request);
RC ReadDiskSectors(DISK_INFO* disk, uint32_t first, void* buffer, uint32_t count);
RC WriteDiskSectors(DISK_INFO* disk, uint32_t first, const void* buffer, uint32_t count);
// Absolute sectors by runs of the disk (PHY_READ_RUN or PHY_WRITE_RUN), not
// by track: the transfers that need no CHS terms.
RC phyReadWriteRunOs2(uint32_t function, DISK_INFO* disk, uint32_t first, void* buffer, uint32_t count);
RC ReadDiskRun(DISK_INFO* disk, uint32_t first, void* buffer, uint32_t count);
RC WriteDiskRun(DISK_INFO* disk, uint32_t first, const void* buffer, uint32_t count);
// Puts what was written to the disk on the medium (around table writes).
RC FlushDisk(DISK_INFO* disk);
// A sector's place on the disk's geometry; the cylinder is not clipped
// (at most 0xFFFFFFFF). The disk's heads and sectors per track are not 0.
struct CHS_ADDRESS {
    uint32_t Cylinder, Head, Sector;   // the sector from 1
};
CHS_ADDRESS SectorToChs(const DISK_INFO* disk, uint64_t sector);
// The three CHS bytes of a table entry: head, sector with cylinder bits 8-9
// on top, cylinder bits 0-7.
void PutChsBytes(const CHS_ADDRESS& chs, uint8_t out[3]);
RC LbaToChs(uint32_t sector, const DISK_INFO* disk, uint16_t* cyl, uint16_t* head, uint16_t* sect);
void SetRequestChs(uint32_t sector, const DISK_INFO* disk, PHYS_REQUEST* request);
RC MapOs2Error(uint32_t os2Error);
RC ReadTableSector(DISK_INFO* disk, uint32_t sector, TABLE_SECTOR* out);

RC LibOpenDisk();
// Reads one disk's MBR and extended chain into its list, with its free space.
RC ReadDiskList(DISK_INFO* disk, uint32_t index, int tolerate);
// Frees the disk's list and reads it again from the disk; the drive letters
// of every disk are given anew.
RC RereadDisk(DISK_INFO* disk);
RC kvLibOpen();
RC kvLibClose();
RC kvGetDiskList(DISK_INFO** out);

// Little-endian field access in sector buffers.
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
