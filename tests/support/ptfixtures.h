// Partition-table fixtures: images partitioned by fdisk and sfdisk, the
// engine opened on them with chosen switches, and the lists compared with
// what sfdisk reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"

namespace ptfix {

constexpr uint32_t CYL = 255 * 63;

// One partition as sfdisk -J lists it (logical ones included, links not).
struct Part {
    uint64_t start, size;
    unsigned type;
    bool boot;
    bool operator==(const Part& o) const {
        return start == o.start && size == o.size && type == o.type && boot == o.boot;
    }
};
std::string ToString(const std::vector<Part>& parts);
// The three CHS bytes of an entry for `sector` at 255 heads x 63 sectors
// (cylinder 1023, head 254, sector 63 past cylinder 1023).
void PutChs(uint64_t sector, uint8_t* out);
// The parts in start order (sfdisk lists the primary ones first).
std::vector<Part> ByStart(std::vector<Part> parts);

// A sparse image of the given cylinders (255 heads, 63 sectors).
void MakeImage(const std::string& path, uint32_t cylinders);
// Applies an sfdisk script to an image.
void Sfdisk(const std::string& path, const std::string& script);
// Feeds keystrokes to fdisk in DOS-compatible cylinder mode.
void FdiskDos(const std::string& path, const std::string& keys);
// What sfdisk -J reads from the image.
std::vector<Part> SfdiskParts(const std::string& path);
// sfdisk -V: true when it reports no errors; its text in *out.
bool SfdiskVerifies(const std::string& path, std::string* out = nullptr);

// The engine's records of a disk that sfdisk lists too (no links, no free space).
std::vector<Part> EngineParts(const DISK_INFO* disk);
// Free-space records of a disk as (start, size, logical) triples.
struct Free {
    uint64_t start, size;
    bool logical;
    bool operator==(const Free& o) const { return start == o.start && size == o.size && logical == o.logical; }
};
std::vector<Free> FreeRegions(const DISK_INFO* disk);

// Opens the engine on the images with the given switches ("/IPE" ...);
// returns the library open's code. Any previous open is closed first and
// its records freed. With useDisks false the layer keeps its state (a fault
// plan set after UseDisks).
uint32_t Open(const std::vector<std::string>& disks, const std::vector<std::string>& switches = {},
              bool useDisks = true);
// Frees every record and closes the library.
void Close();

// The record of disk 0 starting at `start` of the given kind, or null.
PARTITION_INFO* Find(uint32_t start, uint8_t kind, int disk = 0);

// A digest of sectors start..start+count-1 of an image (for unchanged-region checks).
uint64_t Digest(const std::string& path, uint64_t start, uint64_t count);
// Writes a distinct pattern into the first and last sectors of a region.
void Mark(const std::string& path, uint64_t start, uint64_t count, uint8_t seed);
// Every non-free record of a disk, one line each: start, size, type, kind,
// flags, table sector, slot.
std::string ListText(const DISK_INFO* disk);

// One entry of a hand-made table: CHS values follow the absolute start and
// size (255 heads, 63 sectors, placeholders past cylinder 1023); the stored
// start is `stored`.
struct Entry {
    int slot;
    uint8_t boot, type;
    uint64_t start, size, stored;
};
std::vector<uint8_t> TableSector(const std::vector<Entry>& entries, bool signature = true);
// Writes a hand-made table sector into the image.
void PutTable(const std::string& path, uint64_t sector, const std::vector<Entry>& entries, bool signature = true);

}  // namespace ptfix
