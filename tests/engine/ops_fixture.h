// Disks for the engine-operation tests: DOS-style layouts made by fdisk in
// cylinder mode, FAT volumes by mkfs.fat, the engine opened on them, and the
// checks the real tools make of the result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"
#include "engine/prefs/preferences.h"
#include "tests/support/recording_callback.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"

namespace opsfix {

constexpr uint32_t C = ptfix::CYL;

// One image, partitioned by fdisk keys, removed with the object.
struct Disk {
    fixtures::TempDir tmp;
    std::string img;

    // An image of `cylinders` cylinders with the fdisk keys applied ("" for
    // none; "w\n" is added).
    Disk(uint32_t cylinders, const std::string& fdiskKeys);
    ~Disk();

    // FAT volume of `bits` over sectors start..start+size-1.
    void Fat(uint32_t start, uint32_t size, int bits, const std::string& label, uint32_t serial = 0x1234);
    // Copies a small text file into the FAT volume at `start`.
    void PutFile(uint32_t start, const std::string& name, const std::string& text);
    // The engine opened on the image with its flags computed; true on success.
    bool Open();
    // The record starting at `start` (not free space, a container or a link).
    PARTITION_INFO* At(uint32_t start);
    PARTITION_INFO* Free(int index = 0);

    // Type and boot indicator of MBR entry `slot` as on the disk.
    uint8_t MbrType(int slot) const;
    uint8_t MbrBoot(int slot) const;
    // sfdisk -V on the image; its complaint in the failure.
    bool Verifies(std::string* out = nullptr) const;
    // fsck.fat -n on the volume at start..start+size-1.
    bool FsckClean(uint32_t start, uint32_t size, std::string* out = nullptr) const;
    // What mdir, mlabel and friends say of the volume at `start`.
    std::string Mtools(const std::string& command, uint32_t start, const std::string& args = "") const;
    uint64_t Digest(uint64_t start, uint64_t count) const { return ptfix::Digest(img, start, count); }
};

// fdisk keys for a primary partition of cylinders first..last (1-based).
std::string Primary(int number, int first, int last);
// The same for the extended partition and for a logical one.
std::string Extended(int number, int first, int last);
std::string Logical(int first, int last);
// Type of partition `number` (the number is asked only when more exist).
std::string Type(int number, const std::string& hex, bool ask = true);
std::string Active(int number, bool ask = true);

// The table entry sfdisk shows at `start` (all zero when none).
ptfix::Part PartAt(const Disk& d, uint64_t start);
// The volume label mlabel shows for the volume at `start`.
std::string Label(const Disk& d, uint32_t start);

// The callback with the preferences the format reads.
struct Prefs {
    PREFERENCES prefs;
    RECORDING_CALLBACK cb;
    Prefs() { cb.Prefs = &prefs; }
};

}  // namespace opsfix
