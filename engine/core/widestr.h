// UTF-16 string helpers: strings of 16-bit units ended by a 0 unit, as NTFS
// stores names.
#pragma once
#include <cstdint>

// First occurrence of `unit`, or null when the terminator comes first
// (searching for 0 finds the terminator).
const uint16_t* WideStrChr(const uint16_t* s, uint16_t unit);
// As WideStrChr within the first `count` units.
const uint16_t* WideStrNChr(const uint16_t* s, uint16_t unit, uint32_t count);
// Difference of the first differing units, 0 when equal; a shorter string
// compares as the negated next unit of the other.
int WideStrCmp(const uint16_t* a, const uint16_t* b);
int WideStrNCmp(const uint16_t* a, const uint16_t* b, uint32_t count);
// Copies with the terminator; returns the destination's terminator.
uint16_t* WideStrCpy(uint16_t* dst, const uint16_t* src);
// Copies at most `count` units; the terminator is written only when the source
// ends within `count`. Returns where the copy stopped: the terminator written,
// or dst + count.
uint16_t* WideStrNCpy(uint16_t* dst, const uint16_t* src, uint32_t count);
uint32_t WideStrLen(const uint16_t* s);

inline uint16_t* WideStrChr(uint16_t* s, uint16_t unit) {
    return const_cast<uint16_t*>(WideStrChr(static_cast<const uint16_t*>(s), unit));
}
inline uint16_t* WideStrNChr(uint16_t* s, uint16_t unit, uint32_t count) {
    return const_cast<uint16_t*>(WideStrNChr(static_cast<const uint16_t*>(s), unit, count));
}

// Unicode upper case of one UTF-16 unit. Mode 0 adds the special cases of one
// of the upper-case tables NTFS volumes carry, mode 1 is the range table alone,
// mode 2 (name comparison) is mode 1 with the Georgian page left alone.
// Defined in engine/core/unicodeupper.cpp, which covers the Latin pages only.
uint16_t UnicodeToUpper(uint16_t c, int mode);
// Adds to counts[mode] the characters whose unit in `table` (65,536
// little-endian units) differs from UnicodeToUpper in that mode.
void CountUpperCaseDifferences(const uint8_t* table, uint32_t counts[3]);
