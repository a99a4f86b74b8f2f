// Character sets of names and labels, and conversion between them.
#pragma once
#include <cstdint>

enum : int {
    CS_OEM = 0,     // code page 850; FAT names and labels, CORVALOT
    CS_ANSI = 1,    // code page 1252
    CS_LATIN1 = 2,  // ISO 8859-1; CORVALEO
    CS_UTF16 = 3,   // 16-bit little-endian units; NTFS names
};
// A set number other than these four is taken as CS_LATIN1.

// One character of an 8-bit set as UTF-16.
uint16_t CharToUnicode(int set, uint8_t c);
// One UTF-16 unit in an 8-bit set; a unit without a code becomes its
// accent-free fallback (sets 0 and 1) or "_".
uint8_t UnicodeToChar(int set, uint16_t u);

// Converts the NUL-terminated text `src` (in srcSet) into `dst` (in dstSet).
// `size` is the destination's capacity with the terminator, in bytes (so
// size / 2 units for a UTF-16 destination). The result is always terminated
// and never reaches past `size`; a text too long is cut. Between equal 8-bit
// sets the rest of the destination is filled with zeros. A size too small
// for the terminator writes nothing.
void ConvertString(int dstSet, void* dst, int srcSet, const void* src, uint32_t size);

// Upper case of one character (a byte in sets 0-2, a unit in set 3); in the
// 8-bit sets a character whose upper case has no code becomes its fallback
// or "_".
uint16_t CharUpperInSet(int set, uint16_t c);
// Upper-cases a NUL-terminated text in place.
void StrUpperInSet(int set, void* s);
// Compare two texts of the set after upper-casing each character: the
// difference of the first differing upper-cased characters (a text that ends
// first counts its terminator), 0 when equal.
int CompareNoCase(int set, const void* a, const void* b);
// As CompareNoCase over at most `count` characters.
int CompareNoCaseN(int set, const void* a, const void* b, uint32_t count);
