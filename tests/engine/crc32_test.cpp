// CRC-32 against the standard check values.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/crc32.h"

TEST(Crc32, StandardCheckValues) {
    struct {
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    };
    // The length is passed separately and taken from the string, so the single zero byte counts as
    // one byte of input; it also names the failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(Crc32(uint32_t(c.bytes.size()), c.bytes.data()), c.crc) << c.bytes.size();
}
