// Disks with lettered partitions for the drive and slot tests: images made
// with sfdisk and mkfs.fat, hand-made HPFS boot sectors, and the engine
// opened on them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"

namespace drivefix {

constexpr uint32_t CYL = 255 * 63;  // sectors per cylinder of the default geometry

// A sparse image of `cylinders` cylinders with the sfdisk script applied
// (lines such as "start=63, size=32067, type=6, bootable").
void MakeDisk(const std::string& path, uint32_t cylinders, const std::string& script);
// A FAT volume (12, 16 or 32 bits) at sector `start` of the image.
void FormatFat(const std::string& path, uint32_t start, uint32_t size, int bits, const std::string& label,
               uint32_t serial);
// An HPFS boot sector (what the drive code reads of a volume) at `start`.
void WriteHpfsBoot(const std::string& path, uint32_t start, uint32_t size, const std::string& label,
                   uint32_t serial);

// Sets the engine's start values (argv[0] = program) and opens the library
// on the images. Returns the library open's code.
uint32_t OpenEngine(const std::vector<std::string>& disks, const char* program = "corvalot");

// Frees the partition records of every disk and closes the library;
// returns the library close's code.
uint32_t CloseEngine();

// The record the library open made for the partition of disk `disk` that
// starts at `start` (not a container or link record); a test failure and
// null when there is none.
PARTITION_INFO* RecordAt(int disk, uint32_t start);
// A record built by hand as the table reader builds it, linked into the
// disk's list: for entries the reader would refuse. No letter.
PARTITION_INFO* HandMadeRecord(int disk, uint32_t start, uint32_t size, uint8_t type, uint8_t kind);

}  // namespace drivefix
