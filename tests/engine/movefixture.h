// Disks for the move and copy tests: a DOS-style layout made by fdisk in
// cylinder mode, FAT volumes made by mkfs.fat and filled with mtools, and
// the judges: fsck.fat, the files' checksums, sfdisk, and a sector-by-sector
// comparison of what changed on the disk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"
#include "tests/support/fixtures.h"

namespace movefix {

constexpr uint32_t C = 255 * 63;    // sectors per cylinder
constexpr uint32_t T = 63;          // sectors per track

// The layout every move test starts from (cylinders counted from 0):
//   0-3   free
//   4-6   P1  FAT16 primary     [4C, 7C)
//   7-12  free
//   13-18 P2  FAT32 primary     [13C, 19C)
//   19-24 free
//   25-79 extended              [25C, 80C)
//     25-27 L5 FAT16, EPBR 25C  [25C+T, 28C)
//     28-33 free
//     34-39 L6 FAT32, EPBR 34C  [34C+T, 40C)
//     40-45 free
//     46-48 L7 FAT16, EPBR 46C  [46C+T, 49C)
//     49-79 free
constexpr uint32_t DISK_CYLINDERS = 80;
constexpr uint32_t P1 = 4 * C, P1_SIZE = 3 * C;
constexpr uint32_t P2 = 13 * C, P2_SIZE = 6 * C;
constexpr uint32_t EXT = 25 * C, EXT_SIZE = 55 * C;
constexpr uint32_t L5 = 25 * C + T, L5_SIZE = 3 * C - T;
constexpr uint32_t L6 = 34 * C + T, L6_SIZE = 6 * C - T;
constexpr uint32_t L7 = 46 * C + T, L7_SIZE = 3 * C - T;

struct Volume {
    uint32_t start, size;
    int bits;
    bool logical;
    const char* label;
};
const std::vector<Volume>& LayoutVolumes();
const Volume* VolumeAt(uint32_t start);

class Disk {
public:
    fixtures::TempDir tmp;
    std::string img = tmp.file("disk.img");

    // The layout above; the volume at `filled` (0: none) gets a tree of files
    // with holes (every third file deleted): about 2.6 MB, or with `light`
    // about 0.2 MB.
    void Make(uint32_t filled, bool light = false);
    // Adds a file of random bytes to the volume at `start`.
    void AddFile(uint32_t start, const std::string& name, uint32_t bytes);
    // An empty disk of the given cylinders (no table).
    void MakeEmpty(const std::string& path, uint32_t cylinders);
    // A copy of the image as it is now.
    std::string Snapshot(const std::string& name);

    // The partition's sectors written out to a file of its own.
    std::string Extract(uint32_t start, uint32_t size, const std::string& name);
    // fsck.fat -n of the volume at start; exit status, output in *out.
    int Fsck(uint32_t start, uint32_t size, std::string* out = nullptr, const std::string& image = "");
    // "sha256  path" per file of the volume, sorted by path.
    std::string FileSums(uint32_t start, uint32_t size, const std::string& image = "");
    // The 32-bit field at `offset` of the partition's first sector.
    uint32_t BootField(uint32_t start, uint32_t offset, const std::string& image = "");
};

// A sector range.
struct Range {
    uint64_t first, count;
};
// The sectors of `after` that differ from `before` outside the allowed
// ranges (at most `limit` of them).
std::vector<uint64_t> ChangedOutside(const std::string& before, const std::string& after,
                                     const std::vector<Range>& allowed, size_t limit = 8);
// The sectors of `after` inside `range` that differ from `before`.
std::vector<uint64_t> ChangedInside(const std::string& before, const std::string& after, const Range& range,
                                    size_t limit = 8);
std::string Describe(const std::vector<uint64_t>& sectors);

// The EPBR sectors the engine's list knows on disk 0 (its link records).
std::vector<uint32_t> EpbrSectors(const DISK_INFO* disk);
// sfdisk -d's partition lines ("start=..., size=..., type=...").
std::string TableLines(const std::string& image);
// The record of disk `disk` that starts at `start` and is no link or free space.
PARTITION_INFO* Partition(uint32_t start, int disk = 0);

}  // namespace movefix
