// Fixtures of the FAT change tests: a disk image in the DOS cylinder layout
// (fdisk -c=dos -u=cylinders) with one FAT partition made by mkfs.fat and
// filled by mcopy, the engine's own record of it, and the oracles: fsck.fat
// on the extracted partition, the checksums of every file, the partition
// table as sfdisk dumps it and the boot sector's fields.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"
#include "tests/support/fixtures.h"

namespace fatchange {

constexpr uint32_t HEADS = 255;
constexpr uint32_t SPT = 63;
constexpr uint32_t CYL = HEADS * SPT;   // 16065 sectors

struct DiskShape {
    int bits;                   // 16 or 32 (12 works too)
    uint32_t cylinders;         // partition size in cylinders
    int sectsPerCluster;
    uint32_t diskCylinders;     // the whole disk; room after the partition to grow into
    bool logical = false;       // a logical partition in an extended one
    int rootEntries = 0;        // 0: mkfs.fat's choice
    const char* label = "CHANGE";
};

struct BootFields {
    uint32_t bytesPerSector, sectsPerCluster, reserved, fats, rootEntries, totalSects, sectsPerFat;
    uint32_t rootCluster;
    std::string fsType;         // "FAT16   " or "FAT32   "
};

class ChangeDisk {
public:
    fixtures::TempDir tmp;
    std::string disk = tmp.file("disk.img");
    std::string tree = tmp.file("tree");
    uint32_t start = 0;         // the partition's first sector
    uint32_t sectors = 0;       // its size
    PARTITION_INFO* pi = nullptr;   // the engine's record, from kvLibOpen's lists

    // Makes the image with its table and an empty file system.
    void Make(const DiskShape& shape);
    // Copies the host tree into the volume (mcopy -s).
    void CopyIn(const std::string& hostDir, const std::string& volumeDir = "::/");
    // Fills the volume: many files with long names, deep directories, more
    // than `rootFiles` entries in the root, a fragmented layout (every
    // other file of a first generation deleted and bigger ones written into
    // the holes), and files near the end of the volume.
    void Fill(uint32_t files, uint32_t rootFiles, uint32_t seed);
    // mtools command with the partition's image shape.
    std::string Mtools(const std::string& command, const std::string& args);
    std::string Image() const;

    // Opens the library over the image and takes the partition's record.
    void OpenEngine();
    // Reopens the library (a fresh list), taking the record again.
    void ReopenEngine();
    void CloseEngine();

    // Every file and directory with the checksum of each file, as mtools
    // reads the volume.
    std::string Snapshot();
    // fsck.fat -n over the partition as the table now describes it; exit
    // status and output.
    int Fsck(std::string* out = nullptr);
    // sfdisk -d of the image.
    std::string TableDump();
    // The partition's entry as sfdisk reads it: start, size, type.
    void TableEntry(uint32_t* startOut, uint32_t* sizeOut, uint32_t* typeOut);
    BootFields Boot();
    std::vector<uint8_t> Read(uint32_t sector, uint32_t count);
    void Write(uint32_t sector, const std::vector<uint8_t>& data);

private:
    uint32_t partitionNumber_ = 1;
};

// Workers ForEachIndex runs at a time; tests/CMakeLists.txt tells ctest
// that the suites using it (FatCrash*, FatWriteFault*) take as many
// processors.
constexpr size_t FORK_WORKERS = 4;

// Runs job(k) for k = 1 .. count, each in a forked worker of its own,
// FORK_WORKERS at a time, and gives back the line each returned (index
// k - 1). A worker that ends without a line gives "no result".
std::vector<std::string> ForEachIndex(uint64_t count, const std::string& scratchDir,
                                      const std::function<std::string(uint64_t k)>& job);

// Counts the lines of a run over every write by their text. Each must begin
// with "ok"; an "ok whole" after the first `marked` line fails the test (a
// volume whole again past the point of no return).
std::map<std::string, uint64_t> CountOutcomes(const std::vector<std::string>& lines, const std::string& marked);

// The first line where two listings part, for messages.
std::string FirstDifference(const std::string& a, const std::string& b);

// A host tree of deterministic files.
void WriteFile(const std::string& path, uint32_t size, uint32_t seed);

}  // namespace fatchange
