// CRC-32 with the usual 256-entry table.
#include "engine/core/crc32.h"

#include <array>

namespace {

// Computes a CRC-32 one byte at a time from a table built at compile time, so no set-up call is
// needed. It keeps no state between calls, so data cannot be fed in pieces.
constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ POLYNOMIAL : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> TABLE = MakeTable();

}  // namespace

uint32_t Crc32(uint32_t length, const void* bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    // With length 0 the loop is skipped and the result is 0, as the two complements cancel.
    for (uint32_t i = 0; i < length; i++) crc = TABLE[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
