// The logical drives the layer gives letters to, as the system does at boot.
// Shared by the layer's drive files only.
#pragma once
#include <cstdint>
#include <string>
#include "platform/internal.h"
#include "platform/os2.h"

namespace plat {

constexpr uint32_t DRIVE_SECTOR = 512;

struct LogicalDrive {
    char letter = 0;
    int disk = -1;
    uint64_t start = 0;          // absolute first sector on the disk
    uint64_t size = 0;
    uint8_t type = 0;
    int linuxNumber = 0;         // the number the kernel gives the partition
    uint32_t serial = 0;
    char label[12] = {};         // code-page bytes, trailing blanks removed
    const char* fsName = "FAT";  // "FAT" or "HPFS"
    BIOSPARAMETERBLOCK bpb{};    // what get device parameters answers
    const OpenHandle* lockOwner = nullptr;
};

// The drive with this letter (either case), or null. The first call after a
// Reset assigns the letters.
LogicalDrive* FindDrive(char letter);
// Reads one 512-byte sector of disk `disk`; false when it cannot be read.
// Uses the disk's open descriptor, else opens it read-only without a lock.
bool ReadDiskSector(int disk, uint64_t lba, uint8_t* buf);
// Serial number and label from the volume's boot sector (0 and "" when it
// has none); with `bpb` also the parameter block.
void ReadVolumeFacts(LogicalDrive* d, bool bpb);
// Forgets the letters (the next query assigns them again).
void ForgetDriveLetters();
// True when Linux has the partition mounted (block devices only).
bool PartitionMounted(int disk, int linuxNumber, uint64_t start);
// Where Linux has the partition mounted; "" when it has not.
std::string PartitionMountPoint(int disk, int linuxNumber, uint64_t start);

}  // namespace plat
