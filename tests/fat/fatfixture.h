// FAT test fixtures: a disk image with one FAT partition made by mkfs.fat and
// filled with mtools, the engine opened over it, and listings of its tree as
// mdir and as the engine's directory walk see them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"
#include "tests/support/fixtures.h"

class FAT_TABLE;
class FAT_VOLUME;

namespace fattest {

constexpr uint32_t START = 63;
constexpr uint32_t CYLINDER = 255 * 63;

struct VolumeShape {
    int bits;           // 12, 16 or 32
    uint32_t sectors;   // partition size
    int sectsPerCluster;
    const char* label;
    int rootEntries = 0;    // 0: mkfs.fat's choice
    int reserved = 0;       // reserved sectors, 0: mkfs.fat's choice
    int fats = 0;           // FAT copies, 0: mkfs.fat's choice
    bool unaligned = false; // mkfs.fat -a: the volume takes every sector given
};

class FatDisk {
public:
    fixtures::TempDir tmp;
    std::string disk = tmp.file("disk.img");
    uint32_t sectors = 0;       // of the file system
    uint32_t partition = 0;     // of the partition: whole cylinders
    PARTITION_INFO pi{};
    bool fromList = false;  // pi is the table reader's record

    // The disk image with its partition table and a fresh FAT volume.
    void Make(const VolumeShape& shape);
    // The image as mtools names it.
    std::string Image() const;
    // Runs an mtools command with "-i image" added after the command name.
    std::string Mtools(const std::string& command, const std::string& args);
    int MtoolsStatus(const std::string& command, const std::string& args, std::string* out = nullptr);
    // Copies a host tree's contents into a directory of the volume.
    void CopyIn(const std::string& hostDir, const std::string& volumeDir = "::/");
    // fsck.fat -n over a copy of the partition; its exit status and output.
    int Fsck(std::string* out = nullptr);
    // Sectors of the partition (512-byte, partition-relative).
    std::vector<uint8_t> Read(uint32_t sector, uint32_t count);
    void Write(uint32_t sector, const std::vector<uint8_t>& data);
    void Patch(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& bytes);

    // Sets one on-disk FAT entry (raw value) in every FAT copy.
    void SetFatEntry(const FAT_TABLE& t, uint32_t cluster, uint32_t value);
    uint32_t FatEntry(const FAT_TABLE& t, uint32_t cluster, uint32_t copy = 0);
    // Reads a file of the volume out through mtools ("/" separated path).
    std::string VolumeFile(const std::string& path);

    // Points the engine at the image and fills `pi`: the table reader's
    // record of the partition when it has one, else one made by hand.
    void OpenEngine();
};

// A host tree of files: names, sizes and deterministic contents.
struct TreeFile {
    std::string path;   // relative, "/" separated
    uint32_t size;
};
std::vector<TreeFile> MakeTree(const std::string& root, uint32_t files, uint32_t dirs, uint32_t depth,
                               uint32_t seed);
// The contents MakeTree gives a file.
std::string Contents(const std::string& path, uint32_t size);
void WriteHostFile(const std::string& path, const std::string& data);
std::string ReadHostFile(const std::string& path);

// A directory listing: per directory path (long names, upper case, "/"
// separated, "" for the root) the entries in directory order.
struct ListItem {
    std::string shortName;  // "NAME.EXT", upper case
    int64_t size;           // -1 for a directory
    std::string longName;   // upper case, "" when none
    bool operator==(const ListItem& o) const {
        return shortName == o.shortName && size == o.size && longName == o.longName;
    }
};
using Listing = std::map<std::string, std::vector<ListItem>>;
Listing MdirListing(FatDisk& d);
Listing EngineListing(FAT_VOLUME* v, uint32_t* rc);
std::string Describe(const Listing& l);

}  // namespace fattest
