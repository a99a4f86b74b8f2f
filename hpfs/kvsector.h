// The KV sector: the last sector of the partition, outside the HPFS volume,
// where a conversion or a grow records how far it got, so that the engine's
// next start can finish or undo it. Erased (zeros) when the change is done.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/core/bootrecord.h"

constexpr uint32_t KV_SIGNATURE = 0x2A201A4C;
enum : uint32_t {
    KV_OP_CONVERT = 1,          // FAT to HPFS
    KV_OP_GROW = 3,             // HPFS grow
};

#pragma pack(push, 1)
struct KV_CONVERT_SECTOR {
    uint32_t Signature;
    uint32_t Operation;         // KV_OP_CONVERT
    uint16_t TypeNotSet;        // 1 until the partition type is 0x3C, then 0
    uint16_t SystemNotWritten;  // 2 until the HPFS boot sector, superblock and spare block are written, then 1
    uint32_t Zero0C;
    uint32_t FatReserved;       // the FAT boot sector's reserved sectors
    uint32_t FatFirstRoot;      // the FAT volume's first root-directory sector
    uint32_t lsnSuperCopy;      // the final superblock, kept until the end
    uint32_t lsnSpareCopy;      // the final spare block
    uint8_t OldType;            // the partition type before the conversion
    uint8_t FatBpb[51];         // the FAT boot sector's bytes 11 to 61
    uint32_t lsnBootCopy;       // the final HPFS boot sector
    uint8_t Zero58[422];
    char Mark[2];               // "KV"
};

struct KV_GROW_SECTOR {
    uint32_t Signature;
    uint32_t Operation;         // KV_OP_GROW
    uint16_t Zero08;
    uint8_t Type;               // the partition's type byte
    uint8_t Kind;               // and file-system kind
    uint32_t lsnSelf;           // new size - 1
    uint32_t OldVolumeSects;    // ulSectsOnVol before the grow
    uint32_t NewPartitionSects;
    uint8_t HpfsBpb[51];        // the HPFS boot sector's bytes 11 to 61
    uint8_t Zero4B[437];
};
#pragma pack(pop)
static_assert(sizeof(KV_CONVERT_SECTOR) == 512);
static_assert(sizeof(KV_GROW_SECTOR) == 512);

constexpr uint32_t KV_BPB_OFFSET = BS_BYTES_PER_SECTOR;   // of a boot sector
constexpr uint32_t KV_BPB_BYTES = 51;

// A KV sector image with its signature, operation and (for a conversion)
// its mark.
void InitKvSector(void* sector, uint32_t operation);
// True when the image is a KV sector of that operation.
bool IsKvSector(const void* sector, uint32_t operation);
// The KV sector of the slot's partition, read, written or erased.
RC ReadKvSector(int slot, uint32_t lsn, void* sector);
RC WriteKvSector(int slot, uint32_t lsn, const void* sector);
RC EraseKvSector(int slot, uint32_t lsn);
