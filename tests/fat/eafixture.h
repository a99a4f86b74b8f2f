// Hand-built "EA DATA. SF" files: EA values, EA sets laid out as OS/2 keeps
// them (header, allocation table, one set per handle on cluster boundaries),
// and a FAT volume that holds the file.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/fat/fatfixture.h"

class FAT_VOLUME;

namespace fattest {

// EA values: the type word, then the type's layout.
std::string Ascii(const std::string& text);
std::string Binary(const std::string& data);
std::string Mvmt(const std::vector<std::string>& values);
std::string Mvst(uint16_t type, const std::vector<std::string>& items);

struct EaItem {
    std::string name;
    std::string value;
    uint8_t flags;
};
EaItem Ea(const std::string& name, const std::string& value, uint8_t flags = 0);

class EaBuilder {
public:
    std::vector<uint8_t> file;   // laid anew by every Add; patches come after the Adds

    explicit EaBuilder(uint32_t clusterBytes) : cb_(clusterBytes) {}
    void Add(uint32_t handle, const std::vector<EaItem>& eas);
    // Lays the set of `handle` in `clusters` clusters whatever its size.
    void SqueezeTo(uint32_t handle, uint32_t clusters);
    const std::vector<uint8_t>& Build() const { return file; }

    // The set as laid (its list size's bytes), and bytes of the laid file.
    std::vector<uint8_t> Record(uint32_t handle) const;
    uint8_t& RecordByte(uint32_t handle, uint32_t offset);
    uint32_t ListSize(uint32_t handle) const;
    void SetListSize(uint32_t handle, uint32_t size);
    void SetGroup(uint32_t group, uint16_t offset);
    void SetEntry(uint32_t handle, uint16_t value);
    // Entries of the allocation table as laid.
    uint32_t Handles() const { return handles_; }

private:
    void Lay();
    uint32_t cb_;
    uint32_t handles_ = 0;
    std::map<uint32_t, std::vector<EaItem>> sets_;
    std::map<uint32_t, uint32_t> squeeze_;
    std::map<uint32_t, uint64_t> at_;                    // byte offset of each set
};

// A FAT16 volume of 2048-byte clusters whose root can hold "EA DATA. SF".
class EaVolume {
public:
    FatDisk d;
    uint32_t cb = 0;
    void Make(int bits = 16);
    // Replaces the EA file by these bytes.
    void Install(const std::vector<uint8_t>& bytes);
    std::unique_ptr<FAT_VOLUME> Open();
};

}  // namespace fattest
