// Planting one fault into a copy of a fixture volume: raw access to its file
// records (the fixtures' $MFT is one run), index buffers and clusters.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/ntfs/ntfsfixture.h"

namespace ntfstest {

class Planter {
public:
    NtfsDisk& D;
    uint32_t ClusterBytes = 0, RecordSize = 0;
    uint64_t MftLcn = 0, MirrorLcn = 0;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Pending;

    explicit Planter(NtfsDisk& d);
    // A record in its plain form, and written back with its update sequence;
    // with `mirror` also into the $MFTMirr (records 0 to 3).
    std::vector<uint8_t> Record(uint32_t n);
    void PutRecord(uint32_t n, std::vector<uint8_t> record, bool mirror = false);
    // Raw bytes of the volume. Writes wait for Apply, so that they can be
    // worked out while the engine has the disk open.
    std::vector<uint8_t> Bytes(uint64_t offset, uint32_t length);
    void PutBytes(uint64_t offset, const std::vector<uint8_t>& bytes);
    void Apply();
    // An index buffer of `size` bytes at byte `offset`, plain form.
    std::vector<uint8_t> IndexBuffer(uint64_t offset, uint32_t size);
    void PutIndexBuffer(uint64_t offset, std::vector<uint8_t> buffer);
    // The dirty mark in $Volume, in the $MFT and the $MFTMirr.
    void MarkDirty();
};

// Offset of the first attribute of that type (and, when given, 4-character
// name) in a plain record; 0 when there is none.
uint32_t FindAttr(const std::vector<uint8_t>& record, uint32_t type, const char* name = nullptr);

}  // namespace ntfstest
