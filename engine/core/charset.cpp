// Character sets: code page 850, code page 1252, ISO 8859-1 and UTF-16.
#include "engine/core/charset.h"

#include <array>
#include <cstring>
#include "engine/core/widestr.h"

namespace {

// An ASCII character, so it is the same byte in each 8-bit set and also its own UTF-16 unit, which
// lets CharToUnicode return it as well.
constexpr uint8_t NO_CODE = '_';
constexpr int UPPER_MODE = 2;   // the mode of name comparison

// Code page 850, bytes 128-255.
constexpr uint16_t OEM_TABLE[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Code page 1252, bytes 128-159; 128, 129, 141, 142, 143, 144, 157 and 158
// give "_".
constexpr uint16_t ANSI_TABLE[32] = {
    0x005F, 0x005F, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x005F, 0x005F, 0x005F,  // 88
    0x005F, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x005F, 0x005F, 0x0178,  // 98
};

// Fallbacks: (low byte of the unit, replacement) in ascending order of the
// low byte, ended by a pair whose replacement is 0.
struct FallbackPair {
    // The high byte is implied by the table that FallbackTable picks: U+0141 is looked up as 0x41
    // in FALLBACK_01 and gives 'L'.
    uint8_t Low;
    // The end is marked here and not in Low, because a Low of 0 is a real key: U+0100 gives 'A'.
    uint8_t Replacement;
};

// U+00C0-U+00FF: the accented Latin-1 letters.
constexpr FallbackPair FALLBACK_00[] = {
    {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'}, {0xC3, 'A'}, {0xC4, 'A'}, {0xC5, 'A'}, {0xC6, 'A'},
    {0xC7, 'C'}, {0xC8, 'E'}, {0xC9, 'E'}, {0xCA, 'E'}, {0xCB, 'E'}, {0xCC, 'I'}, {0xCD, 'I'},
    {0xCE, 'I'}, {0xCF, 'I'}, {0xD0, 'D'}, {0xD1, 'N'}, {0xD2, 'O'}, {0xD3, 'O'}, {0xD4, 'O'},
    {0xD5, 'O'}, {0xD6, 'O'}, {0xD8, 'O'}, {0xD9, 'U'}, {0xDA, 'U'}, {0xDB, 'U'}, {0xDC, 'U'},
    {0xDD, 'Y'}, {0xDF, 's'},
    {0xE0, 'a'}, {0xE1, 'a'}, {0xE2, 'a'}, {0xE3, 'a'}, {0xE4, 'a'}, {0xE5, 'a'}, {0xE6, 'a'},
    {0xE7, 'c'}, {0xE8, 'e'}, {0xE9, 'e'}, {0xEA, 'e'}, {0xEB, 'e'}, {0xEC, 'i'}, {0xED, 'i'},
    {0xEE, 'i'}, {0xEF, 'i'}, {0xF0, 'd'}, {0xF1, 'n'}, {0xF2, 'o'}, {0xF3, 'o'}, {0xF4, 'o'},
    {0xF5, 'o'}, {0xF6, 'o'}, {0xF8, 'o'}, {0xF9, 'u'}, {0xFA, 'u'}, {0xFB, 'u'}, {0xFC, 'u'},
    {0xFD, 'y'}, {0xFF, 'y'},
    {0x00, 0},
};

// U+0100-U+01FF: Latin Extended-A and the letters of Latin Extended-B.
constexpr FallbackPair FALLBACK_01[] = {
    {0x00, 'A'}, {0x01, 'a'}, {0x02, 'A'}, {0x03, 'a'}, {0x04, 'A'}, {0x05, 'a'},
    {0x06, 'C'}, {0x07, 'c'}, {0x08, 'C'}, {0x09, 'c'}, {0x0A, 'C'}, {0x0B, 'c'},
    {0x0C, 'C'}, {0x0D, 'c'}, {0x0E, 'D'}, {0x0F, 'd'}, {0x10, 'D'}, {0x11, 'd'},
    {0x12, 'E'}, {0x13, 'e'}, {0x14, 'E'}, {0x15, 'e'}, {0x16, 'E'}, {0x17, 'e'},
    {0x18, 'E'}, {0x19, 'e'}, {0x1A, 'E'}, {0x1B, 'e'}, {0x1C, 'G'}, {0x1D, 'g'},
    {0x1E, 'G'}, {0x1F, 'g'}, {0x20, 'G'}, {0x21, 'g'}, {0x22, 'G'}, {0x23, 'g'},
    {0x24, 'H'}, {0x25, 'h'}, {0x26, 'H'}, {0x27, 'h'}, {0x28, 'I'}, {0x29, 'i'},
    {0x2A, 'I'}, {0x2B, 'i'}, {0x2C, 'I'}, {0x2D, 'i'}, {0x2E, 'I'}, {0x2F, 'i'},
    {0x30, 'I'}, {0x31, 'i'}, {0x32, 'I'}, {0x33, 'i'}, {0x34, 'J'}, {0x35, 'j'},
    {0x36, 'K'}, {0x37, 'k'}, {0x38, 'k'}, {0x39, 'L'}, {0x3A, 'l'}, {0x3B, 'L'},
    {0x3C, 'l'}, {0x3D, 'L'}, {0x3E, 'l'}, {0x3F, 'L'}, {0x40, 'l'}, {0x41, 'L'},
    {0x42, 'l'}, {0x43, 'N'}, {0x44, 'n'}, {0x45, 'N'}, {0x46, 'n'}, {0x47, 'N'},
    {0x48, 'n'}, {0x49, 'n'}, {0x4A, 'N'}, {0x4B, 'n'}, {0x4C, 'O'}, {0x4D, 'o'},
    {0x4E, 'O'}, {0x4F, 'o'}, {0x50, 'O'}, {0x51, 'o'}, {0x52, 'O'}, {0x53, 'o'},
    {0x54, 'R'}, {0x55, 'r'}, {0x56, 'R'}, {0x57, 'r'}, {0x58, 'R'}, {0x59, 'r'},
    {0x5A, 'S'}, {0x5B, 's'}, {0x5C, 'S'}, {0x5D, 's'}, {0x5E, 'S'}, {0x5F, 's'},
    {0x60, 'S'}, {0x61, 's'}, {0x62, 'T'}, {0x63, 't'}, {0x64, 'T'}, {0x65, 't'},
    {0x66, 'T'}, {0x67, 't'}, {0x68, 'U'}, {0x69, 'u'}, {0x6A, 'U'}, {0x6B, 'u'},
    {0x6C, 'U'}, {0x6D, 'u'}, {0x6E, 'U'}, {0x6F, 'u'}, {0x70, 'U'}, {0x71, 'u'},
    {0x72, 'U'}, {0x73, 'u'}, {0x74, 'W'}, {0x75, 'w'}, {0x76, 'Y'}, {0x77, 'y'},
    {0x78, 'Y'}, {0x79, 'Z'}, {0x7A, 'z'}, {0x7B, 'Z'}, {0x7C, 'z'}, {0x7D, 'Z'},
    {0x7E, 'z'}, {0x7F, 's'},
    {0x80, 'b'}, {0x81, 'B'}, {0x82, 'B'}, {0x83, 'b'}, {0x86, 'O'}, {0x87, 'C'},
    {0x88, 'c'}, {0x89, 'D'}, {0x8A, 'D'}, {0x8B, 'D'}, {0x8C, 'd'}, {0x8E, 'E'},
    {0x90, 'E'}, {0x91, 'F'}, {0x92, 'f'}, {0x93, 'G'}, {0x96, 'I'}, {0x97, 'I'},
    {0x98, 'K'}, {0x99, 'k'}, {0x9A, 'l'}, {0x9D, 'N'}, {0x9E, 'n'}, {0x9F, 'O'},
    {0xA0, 'O'}, {0xA1, 'o'}, {0xA4, 'P'}, {0xA5, 'p'}, {0xAB, 't'}, {0xAC, 'T'},
    {0xAD, 't'}, {0xAE, 'T'}, {0xAF, 'U'}, {0xB0, 'u'}, {0xB2, 'V'}, {0xB3, 'Y'},
    {0xB4, 'y'}, {0xB5, 'Z'}, {0xB6, 'z'}, {0xC4, 'D'}, {0xC5, 'D'}, {0xC6, 'd'},
    {0xC7, 'L'}, {0xC8, 'L'}, {0xC9, 'l'}, {0xCA, 'N'}, {0xCB, 'N'}, {0xCC, 'n'},
    {0xCD, 'A'}, {0xCE, 'a'}, {0xCF, 'I'}, {0xD0, 'i'}, {0xD1, 'O'}, {0xD2, 'o'},
    {0xD3, 'U'}, {0xD4, 'u'}, {0xD5, 'U'}, {0xD6, 'u'}, {0xD7, 'U'}, {0xD8, 'u'},
    {0xD9, 'U'}, {0xDA, 'u'}, {0xDB, 'U'}, {0xDC, 'u'}, {0xDD, 'e'}, {0xDE, 'A'},
    {0xDF, 'a'}, {0xE0, 'A'}, {0xE1, 'a'}, {0xE2, 'A'}, {0xE3, 'a'}, {0xE4, 'G'},
    {0xE5, 'g'}, {0xE6, 'G'}, {0xE7, 'g'}, {0xE8, 'K'}, {0xE9, 'k'}, {0xEA, 'O'},
    {0xEB, 'o'}, {0xEC, 'O'}, {0xED, 'o'}, {0xF0, 'j'}, {0xF1, 'D'}, {0xF2, 'D'},
    {0xF3, 'd'}, {0xF4, 'G'}, {0xF5, 'g'}, {0xF6, 'H'}, {0xF8, 'N'}, {0xF9, 'n'},
    {0xFA, 'A'}, {0xFB, 'a'}, {0xFC, 'A'}, {0xFD, 'a'}, {0xFE, 'O'}, {0xFF, 'o'},
    {0x00, 0},
};

// U+0200-U+02FF: Latin Extended-B letters, the IPA letters made from a Latin
// letter, and the spacing modifiers that have an ASCII shape.
constexpr FallbackPair FALLBACK_02[] = {
    {0x00, 'A'}, {0x01, 'a'}, {0x02, 'A'}, {0x03, 'a'}, {0x04, 'E'}, {0x05, 'e'},
    {0x06, 'E'}, {0x07, 'e'}, {0x08, 'I'}, {0x09, 'i'}, {0x0A, 'I'}, {0x0B, 'i'},
    {0x0C, 'O'}, {0x0D, 'o'}, {0x0E, 'O'}, {0x0F, 'o'}, {0x10, 'R'}, {0x11, 'r'},
    {0x12, 'R'}, {0x13, 'r'}, {0x14, 'U'}, {0x15, 'u'}, {0x16, 'U'}, {0x17, 'u'},
    {0x18, 'S'}, {0x19, 's'}, {0x1A, 'T'}, {0x1B, 't'}, {0x1E, 'H'}, {0x1F, 'h'},
    {0x20, 'N'}, {0x21, 'd'}, {0x24, 'Z'}, {0x25, 'z'}, {0x26, 'A'}, {0x27, 'a'},
    {0x28, 'E'}, {0x29, 'e'}, {0x2A, 'O'}, {0x2B, 'o'}, {0x2C, 'O'}, {0x2D, 'o'},
    {0x2E, 'O'}, {0x2F, 'o'}, {0x30, 'O'}, {0x31, 'o'}, {0x32, 'Y'}, {0x33, 'y'},
    {0x34, 'l'}, {0x35, 'n'}, {0x36, 't'}, {0x37, 'j'}, {0x3A, 'A'}, {0x3B, 'C'},
    {0x3C, 'c'}, {0x3D, 'L'}, {0x3E, 'T'}, {0x3F, 's'}, {0x40, 'z'}, {0x43, 'B'},
    {0x44, 'U'}, {0x46, 'E'}, {0x47, 'e'}, {0x48, 'J'}, {0x49, 'j'}, {0x4A, 'Q'},
    {0x4B, 'q'}, {0x4C, 'R'}, {0x4D, 'r'}, {0x4E, 'Y'}, {0x4F, 'y'},
    {0x53, 'b'}, {0x55, 'c'}, {0x56, 'd'}, {0x57, 'd'}, {0x5B, 'e'}, {0x5F, 'j'},
    {0x60, 'g'}, {0x61, 'g'}, {0x62, 'G'}, {0x66, 'h'}, {0x67, 'h'}, {0x68, 'i'},
    {0x6A, 'I'}, {0x6B, 'l'}, {0x6C, 'l'}, {0x6D, 'l'}, {0x71, 'm'}, {0x72, 'n'},
    {0x73, 'n'}, {0x74, 'N'}, {0x7C, 'r'}, {0x7D, 'r'}, {0x7E, 'r'}, {0x80, 'R'},
    {0x82, 's'}, {0x88, 't'}, {0x89, 'u'}, {0x8B, 'v'}, {0x8F, 'Y'}, {0x90, 'z'},
    {0x91, 'z'}, {0x99, 'B'}, {0x9B, 'G'}, {0x9C, 'H'}, {0x9D, 'j'}, {0x9F, 'L'},
    {0xA0, 'q'}, {0xB0, 'h'}, {0xB2, 'j'}, {0xB3, 'r'}, {0xB7, 'w'}, {0xB8, 'y'},
    {0xBC, '\''}, {0xC6, '^'}, {0xC8, '\''}, {0xCB, '`'}, {0xCD, '_'}, {0xD0, ':'},
    {0xDC, '~'}, {0xE1, 'l'}, {0xE2, 's'}, {0xE3, 'x'},
    {0x00, 0},
};

// U+FF00-U+FFFF: the full-width forms U+FF01-U+FF5E give the ASCII character
// of the same shape.
constexpr auto FALLBACK_FF = [] {
    // One pair for each of the 0x5E characters, plus the end pair that Fallback needs to stop.
    std::array<FallbackPair, 0x5E + 1> t{};
    // For i = 0x20 the pair is 0x21 and 0x41, so U+FF21 becomes 'A'. The last, i = 0x5D, maps
    // U+FF5E to '~'.
    for (int i = 0; i < 0x5E; ++i) t[i] = {uint8_t(0x01 + i), uint8_t(0x21 + i)};
    t[0x5E] = {0x00, 0};
    return t;
}();

constexpr bool Ascending(const FallbackPair* p) {
    // Neighbours are compared until the second one is the end pair, whose Low of 0 would otherwise
    // break the order. Equal keys fail too.
    for (; p[0].Replacement != 0 && p[1].Replacement != 0; ++p)
        if (p[0].Low >= p[1].Low) return false;
    return true;
}
// Fallback stops at the first key that is not below the one sought, so a pair out of order could
// be missed and its character would become "_". Checking here turns such an edit into a build
// error.
static_assert(Ascending(FALLBACK_00) && Ascending(FALLBACK_01) && Ascending(FALLBACK_02) &&
              Ascending(FALLBACK_FF.data()));

// Picks the table by the high byte of the unit. A null result means the block has no fallbacks at
// all, as for U+2018, and Fallback then answers "_".
const FallbackPair* FallbackTable(uint16_t u) {
    switch (u >> 8) {
    case 0x00: return FALLBACK_00;
    case 0x01: return FALLBACK_01;
    case 0x02: return FALLBACK_02;
    case 0xFF: return FALLBACK_FF.data();
    default: return nullptr;
    }
}

uint8_t Fallback(uint16_t u) {
    const FallbackPair* p = FallbackTable(u);
    if (p == nullptr) return NO_CODE;
    const uint8_t low = uint8_t(u & 0xFF);
    while (p->Replacement != 0 && p->Low < low) ++p;
    // The scan can stop on the end pair, on a larger key or on the key itself, and only the last
    // is a match. U+0184 stops at 0x86, the key after 0x83, and gives "_".
    return (p->Replacement != 0 && p->Low == low) ? p->Replacement : NO_CODE;
}

// Index of u in a table plus 128, or the fallback.
template <size_t N>
uint8_t Lookup(const uint16_t (&table)[N], uint16_t u) {
    // U+0192 stands at index 31 of OEM_TABLE and so becomes byte 159, while in ANSI_TABLE it is
    // index 3 and becomes 131. The "_" entries of ANSI_TABLE are not matched, because
    // UnicodeToChar returns units below 128 before it gets here.
    for (size_t i = 0; i < N; ++i)
        if (table[i] == u) return uint8_t(128 + i);
    return Fallback(u);
}

// Texts of set 3 are 16-bit units, of the other sets bytes; units are read
// and written bytewise, since callers hand in byte buffers.
uint16_t LoadChar(int set, const void* text, uint32_t i) {
    if (set == CS_UTF16) {
        uint16_t u;
        // The index counts characters, so it is doubled for the byte offset, after widening so
        // that the product does not wrap in 32 bits where size_t is larger. The copy also works at
        // an odd address, where reading through a uint16_t pointer would not be allowed.
        std::memcpy(&u, static_cast<const uint8_t*>(text) + 2 * size_t(i), 2);
        return u;
    }
    return static_cast<const uint8_t*>(text)[i];
}

// For the 8-bit sets the cast loses nothing, since ConvertChar and CharUpperInSet hand over values
// that already fit in a byte.
void StoreChar(int set, void* text, uint32_t i, uint16_t c) {
    if (set == CS_UTF16)
        std::memcpy(static_cast<uint8_t*>(text) + 2 * size_t(i), &c, 2);
    else
        static_cast<uint8_t*>(text)[i] = uint8_t(c);
}

// UTF-16 is the middle step between two 8-bit sets, so each set needs a table only to and from
// Unicode. OEM byte 0x84 becomes U+00E4 and then ANSI byte 0xE4. With UTF-16 on both sides the
// unit passes unchanged.
uint16_t ConvertChar(int dstSet, int srcSet, uint16_t c) {
    if (srcSet == CS_UTF16) return dstSet == CS_UTF16 ? c : UnicodeToChar(dstSet, c);
    const uint16_t u = CharToUnicode(srcSet, uint8_t(c));
    return dstSet == CS_UTF16 ? u : UnicodeToChar(dstSet, u);
}

}  // namespace

uint16_t CharToUnicode(int set, uint8_t c) {
    // The lower half is ASCII in each of the 8-bit sets, so the tables start at byte 128 and are
    // indexed with c - 128.
    if (c < 128) return c;
    if (set == CS_OEM) return OEM_TABLE[c - 128];
    // The OEM set has left by now. Bytes 128 to 159 have characters of their own only in the ANSI
    // set; for any other set they become "_". From 160 on, the byte equals its Unicode number.
    if (c < 160) return set == CS_ANSI ? ANSI_TABLE[c - 128] : NO_CODE;
    return c;
}

uint8_t UnicodeToChar(int set, uint16_t u) {
    if (u < 128) return uint8_t(u);
    if (set == CS_OEM) return Lookup(OEM_TABLE, u);
    if (set == CS_ANSI) {
        // Units 160 to 255 are their own bytes in code page 1252 and skip the table. The others
        // are searched: U+0152 is at index 12 and becomes byte 140, while U+0100 is not in the
        // table and falls back to 'A'.
        if (u < 160 || u >= 256) return Lookup(ANSI_TABLE, u);
        return uint8_t(u);
    }
    // This set has no accent-free fallback, so U+0141 becomes "_" here, although the OEM and ANSI
    // sets give 'L'.
    return u < 256 ? uint8_t(u) : NO_CODE;
}

void ConvertString(int dstSet, void* dst, int srcSet, const void* src, uint32_t size) {
    const bool wideDst = dstSet == CS_UTF16;
    const uint32_t capacity = wideDst ? size / 2 : size;
    // Without room for a terminator, capacity - 1 below would wrap to a huge count and the loops
    // would run past the buffer.
    if (capacity == 0) return;
    uint32_t i = 0;
    // Equal 8-bit sets are copied byte for byte, because the way through Unicode would lose bytes
    // without a character: ANSI byte 0x81 would come back as "_".
    if (!wideDst && dstSet == srcSet) {
        const uint8_t* s = static_cast<const uint8_t*>(src);
        uint8_t* d = static_cast<uint8_t*>(dst);
        for (; i < capacity - 1 && s[i] != 0; ++i) d[i] = s[i];
        // The loop leaves i at capacity - 1 or less, so at least one zero is written and serves as
        // the terminator.
        std::memset(d + i, 0, capacity - i);
        return;
    }
    // One place is kept for the terminator: a size of 8 holds 7 characters in an 8-bit set but 3
    // units in UTF-16. The source is not read beyond its terminator, nor beyond the characters
    // that fit.
    for (; i < capacity - 1; ++i) {
        const uint16_t c = LoadChar(srcSet, src, i);
        if (c == 0) break;
        StoreChar(dstSet, dst, i, ConvertChar(dstSet, srcSet, c));
    }
    // Reached both when the text ended and when it was cut, with i just after the last character
    // stored. Unlike the copy above, this path leaves the rest of the buffer as it was.
    StoreChar(dstSet, dst, i, 0);
}

uint16_t CharUpperInSet(int set, uint16_t c) {
    if (set == CS_UTF16) return UnicodeToUpper(c, UPPER_MODE);
    // A byte is raised in Unicode and brought back, so the case rules come from UnicodeToUpper for
    // every set. If U+00FF is raised to U+0178, the ANSI set stores it as byte 0x9F, but the OEM
    // set has no code for it and stores 'Y'.
    return UnicodeToChar(set, UnicodeToUpper(CharToUnicode(set, uint8_t(c)), UPPER_MODE));
}

// Working in place is possible because each character is replaced by exactly one of the same
// width, so the text keeps its length. The text must be terminated, as nothing else ends the loop.
void StrUpperInSet(int set, void* s) {
    for (uint32_t i = 0;; ++i) {
        const uint16_t c = LoadChar(set, s, i);
        if (c == 0) return;
        StoreChar(set, s, i, CharUpperInSet(set, c));
    }
}

int CompareNoCaseN(int set, const void* a, const void* b, uint32_t count) {
    // A count of 0 reads neither text and reports them equal.
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t ca = LoadChar(set, a, i);
        const uint16_t cb = LoadChar(set, b, i);
        // The terminator stays 0; no other character upper-cases to 0.
        const int ua = ca == 0 ? 0 : CharUpperInSet(set, ca);
        const int ub = cb == 0 ? 0 : CharUpperInSet(set, cb);
        // The order is that of the codes in the set, not of an alphabet. Characters whose upper
        // case falls back to the same letter count as equal. When only one text has ended, its 0
        // differs from the other's character, so the loop stops here and does not read past the
        // terminator.
        if (ua != ub) return ua - ub;
        // Both are 0 at this point, so the texts ended together and what lies behind the
        // terminators is ignored.
        if (ua == 0) return 0;
    }
    return 0;
}

int CompareNoCase(int set, const void* a, const void* b) {
    // The largest count stands for no limit, so both texts must be terminated unless they differ
    // earlier.
    return CompareNoCaseN(set, a, b, UINT32_MAX);
}
