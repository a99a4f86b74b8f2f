// The names a conversion gives: the short-name test, and the "!N" suffix of
// a name that is already in its directory.
#include <cstdio>
#include <cstring>

#include "hpfs/convertstate.h"

namespace {

constexpr uint32_t MAX_SUFFIX = 99;
constexpr uint8_t SUFFIX_MARK = 0x21;   // '!'

bool InvalidShortChar(uint8_t ch) {
    return ch < 0x20 || ch == 0xFF || (ch < 0x80 && std::strchr("\"*+,/:;<=>?[\\]|", ch) != nullptr);
}

}  // namespace

bool IsValidShortName(const uint8_t* n, uint32_t length) {
    uint32_t i = 0;
    while (i < length && n[i] != '.') {
        if (InvalidShortChar(n[i])) return false;
        i++;
    }
    if (i < 1 || i > 8) return false;
    if (i == length) return true;
    const uint32_t dot = i++;
    for (; i < length; i++)
        if (n[i] == '.' || InvalidShortChar(n[i])) return false;
    return length - dot - 1 <= 3;
}

// A name of at most HPFS_NAME_MAX bytes: base, suffix and extension, the
// base cut first, then the end of the extension.
uint32_t JoinName(uint8_t* out, const uint8_t* base, uint32_t baseLength, const char* suffix, const uint8_t* ext,
                  uint32_t extLength) {
    const uint32_t suffixLength = uint32_t(std::strlen(suffix));
    uint32_t excess = baseLength + suffixLength + extLength > HPFS_NAME_MAX
                          ? baseLength + suffixLength + extLength - HPFS_NAME_MAX
                          : 0;
    const uint32_t cut = excess < baseLength ? excess : baseLength;
    baseLength -= cut;
    excess -= cut;
    extLength -= excess < extLength ? excess : extLength;
    uint8_t joined[HPFS_NAME_MAX * 2 + 8];
    std::memcpy(joined, base, baseLength);
    std::memcpy(joined + baseLength, suffix, suffixLength);
    std::memcpy(joined + baseLength + suffixLength, ext, extLength);
    const uint32_t length = baseLength + suffixLength + extLength;
    std::memcpy(out, joined, length);
    return length;
}

uint32_t LastDot(const uint8_t* n, uint32_t length) {
    for (uint32_t i = length; i > 0; i--)
        if (n[i - 1] == '.') return i - 1;
    return length;
}

// The next name to try after a collision: "!N" before the extension, or
// the number a name already ends in plus one; 502 past 99.
RC NextName(uint8_t* name, uint32_t* length) {
    const uint32_t dot = LastDot(name, *length);
    uint32_t base = dot, number = 0, digits = 0;
    while (digits < 2 && base > 0 && name[base - 1] >= '0' && name[base - 1] <= '9') {
        base--;
        digits++;
    }
    if (digits > 0 && base > 0 && name[base - 1] == SUFFIX_MARK) {
        for (uint32_t i = base; i < dot; i++) number = number * 10 + uint32_t(name[i] - '0');
        base--;
    } else {
        base = dot;
    }
    if (++number > MAX_SUFFIX) return RC_NAME_EXISTS;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%c%lu", SUFFIX_MARK, (unsigned long)number);
    *length = JoinName(name, name, base, suffix, name + dot, *length - dot);
    return RC_OK;
}
