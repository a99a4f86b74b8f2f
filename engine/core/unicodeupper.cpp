// Unicode upper case by range table.
#include <cstdint>
#include <iterator>
#include "engine/core/diskio.h"
#include "engine/core/widestr.h"

namespace {

// Upper-cases one UTF-16 unit in two table steps. The high byte selects a PAGES entry through
// PAGE_OF, and that entry names the slice of RANGES that RangeUpper scans for a row holding the
// character. UnicodeToUpper puts the modes on top: mode 0 tries the exceptions before the ranges,
// mode 2 returns page 0x10 unchanged. CountUpperCaseDifferences measures a whole 65,536-unit table
// against the three modes in one pass and repeats those mode rules itself, so a change to one must
// be made in the other. The tables are constant and there is no other state.
constexpr uint8_t SUBTRACT = 0x80;

// c in [First, Last] with (c - First) a multiple of the step maps to c -/+ Delta.
struct UpperRange {
    uint16_t First;
    uint16_t Last;
    uint8_t Step;       // low 7 bits; SUBTRACT set: the delta is subtracted
    uint8_t Delta;
};

// Within a page the rows must ascend by First, because RangeUpper stops at the first row that
// starts above the character. A step above 1 picks single characters: {0x01C6, 0x01CC, step 3, 2}
// maps 0x01C6, 0x01C9 and 0x01CC to 0x01C4, 0x01C7 and 0x01CA and leaves those between alone.
constexpr UpperRange RANGES[] = {
    // page 0x00
    {0x0061, 0x007A, SUBTRACT | 1, 32},
    {0x00E0, 0x00F6, SUBTRACT | 1, 32},
    {0x00F8, 0x00FE, SUBTRACT | 1, 32},
    {0x00FF, 0x00FF, 1, 121},
    // page 0x01
    {0x0101, 0x012F, SUBTRACT | 2, 1},
    {0x0133, 0x0137, SUBTRACT | 2, 1},
    {0x013A, 0x0148, SUBTRACT | 2, 1},
    {0x014B, 0x0177, SUBTRACT | 2, 1},
    {0x017A, 0x017E, SUBTRACT | 2, 1},
    {0x0183, 0x0185, SUBTRACT | 2, 1},
    {0x0188, 0x018C, SUBTRACT | 4, 1},
    {0x0192, 0x0199, SUBTRACT | 7, 1},
    {0x01A1, 0x01A5, SUBTRACT | 2, 1},
    {0x01A8, 0x01AD, SUBTRACT | 5, 1},
    {0x01B0, 0x01B0, SUBTRACT | 1, 1},
    {0x01B4, 0x01B6, SUBTRACT | 2, 1},
    {0x01B9, 0x01BD, SUBTRACT | 4, 1},
    {0x01C6, 0x01CC, SUBTRACT | 3, 2},
    {0x01CE, 0x01DC, SUBTRACT | 2, 1},
    {0x01DD, 0x01DD, SUBTRACT | 1, 79},
    {0x01DF, 0x01EF, SUBTRACT | 2, 1},
    {0x01F3, 0x01F3, SUBTRACT | 1, 2},
    {0x01F5, 0x01F5, SUBTRACT | 1, 1},
    {0x01FB, 0x01FF, SUBTRACT | 2, 1},
    // page 0x02
    {0x0201, 0x0217, SUBTRACT | 2, 1},
    {0x0253, 0x0253, SUBTRACT | 1, 210},
    {0x0254, 0x0254, SUBTRACT | 1, 206},
    {0x0256, 0x0257, SUBTRACT | 1, 205},
    {0x0259, 0x0259, SUBTRACT | 1, 202},
    {0x025B, 0x025B, SUBTRACT | 1, 203},
    {0x0260, 0x0260, SUBTRACT | 1, 205},
    {0x0263, 0x0263, SUBTRACT | 1, 207},
    {0x0268, 0x0268, SUBTRACT | 1, 209},
    {0x0269, 0x026F, SUBTRACT | 6, 211},
    {0x0272, 0x0272, SUBTRACT | 1, 213},
    {0x0275, 0x0275, SUBTRACT | 1, 214},
    {0x0283, 0x0288, SUBTRACT | 5, 218},
    {0x028A, 0x028B, SUBTRACT | 1, 217},
    {0x0292, 0x0292, SUBTRACT | 1, 219},
    // page 0x03
    {0x03AC, 0x03AC, SUBTRACT | 1, 38},
    {0x03AD, 0x03AF, SUBTRACT | 1, 37},
    {0x03B1, 0x03C1, SUBTRACT | 1, 32},
    {0x03C3, 0x03CB, SUBTRACT | 1, 32},
    {0x03CC, 0x03CC, SUBTRACT | 1, 64},
    {0x03CD, 0x03CE, SUBTRACT | 1, 63},
    {0x03E3, 0x03EF, SUBTRACT | 2, 1},
    // page 0x04
    {0x0430, 0x044F, SUBTRACT | 1, 32},
    {0x0451, 0x045C, SUBTRACT | 1, 80},
    {0x045E, 0x045F, SUBTRACT | 1, 80},
    {0x0461, 0x0481, SUBTRACT | 2, 1},
    {0x0491, 0x04BF, SUBTRACT | 2, 1},
    {0x04C2, 0x04C2, SUBTRACT | 1, 1},
    {0x04C4, 0x04CC, SUBTRACT | 4, 1},
    {0x04D1, 0x04EB, SUBTRACT | 2, 1},
    {0x04EF, 0x04F5, SUBTRACT | 2, 1},
    {0x04F9, 0x04F9, SUBTRACT | 1, 1},
    // page 0x05
    {0x0561, 0x0586, SUBTRACT | 1, 48},
    // page 0x10
    {0x10D0, 0x10F5, SUBTRACT | 1, 48},
    // page 0x1E
    {0x1E01, 0x1E95, SUBTRACT | 2, 1},
    {0x1EA1, 0x1EF9, SUBTRACT | 2, 1},
    // page 0x1F
    {0x1F00, 0x1F07, 1, 8},
    {0x1F10, 0x1F15, 1, 8},
    {0x1F20, 0x1F27, 1, 8},
    {0x1F30, 0x1F37, 1, 8},
    {0x1F40, 0x1F45, 1, 8},
    {0x1F51, 0x1F57, 2, 8},
    {0x1F60, 0x1F67, 1, 8},
    {0x1F70, 0x1F71, 1, 74},
    {0x1F72, 0x1F75, 1, 86},
    {0x1F76, 0x1F77, 1, 100},
    {0x1F78, 0x1F79, 1, 128},
    {0x1F7A, 0x1F7B, 1, 112},
    {0x1F7C, 0x1F7D, 1, 126},
    {0x1FB0, 0x1FB1, 1, 8},
    {0x1FD0, 0x1FD1, 1, 8},
    {0x1FE0, 0x1FE1, 1, 8},
    {0x1FE5, 0x1FE5, 1, 7},
    // page 0x21
    {0x2170, 0x217F, SUBTRACT | 1, 16},
    // page 0x24
    {0x24D0, 0x24E9, SUBTRACT | 1, 26},
    // page 0xFF
    {0xFF41, 0xFF5A, SUBTRACT | 1, 32},
};
// Catches an added or lost row, but not a wrong order or a PAGES slice that no longer matches.
static_assert(std::size(RANGES) == 80);

// The slice of RANGES that each page with mappings owns.
struct UpperPage {
    uint8_t Page;
    uint8_t FirstRange;
    uint8_t RangeCount;
};

// FirstRange is the running sum of the counts before it: page 0x03 starts at 24 + 15 = 39. A row
// added to one page raises its count and the FirstRange of the pages after it.
constexpr UpperPage PAGES[] = {
    {0x00, 0, 4},
    {0x01, 4, 20},
    {0x02, 24, 15},
    {0x03, 39, 7},
    {0x04, 46, 10},
    {0x05, 56, 1},
    {0x10, 57, 1},
    {0x1E, 58, 2},
    {0x1F, 60, 17},
    {0x21, 77, 1},
    {0x24, 78, 1},
    {0xFF, 79, 1},
};

constexpr uint8_t GEORGIAN_PAGE = 0x10;

struct Special {
    uint16_t From;
    uint16_t To;
};

// No range row covers these characters, so modes 1 and 2 leave them unchanged: 0x03C2 falls in the
// gap between the rows ending at 0x03C1 and starting at 0x03C3.
constexpr Special MODE0_SPECIALS[] = {
    {0x0131, 0x0049},
    {0x01C5, 0x01C4}, {0x01C8, 0x01C7}, {0x01CB, 0x01CA}, {0x01F2, 0x01F1},
    {0x03C2, 0x03A3}, {0x03D0, 0x0392}, {0x03D1, 0x0398}, {0x03D5, 0x03A6},
    {0x03D6, 0x03A0}, {0x03F0, 0x039A}, {0x03F1, 0x03A1},
};

}  // namespace

// For each high byte, 1 + the index of its PAGES entry, or 0.
struct PAGE_INDEX {
    uint8_t Of[256] = {};
    constexpr PAGE_INDEX() {
        // The added 1 keeps page 0x00, which has index 0, distinct from a page without mappings.
        for (uint32_t i = 0; i < std::size(PAGES); i++) Of[PAGES[i].Page] = uint8_t(i + 1);
    }
};
constexpr PAGE_INDEX PAGE_OF;

namespace {

// The upper case of c by the range table alone.
uint16_t RangeUpper(uint16_t c) {
    // For 0x0151 the page is 0x01 and the slice is rows 4 to 23. The row from 0x014B with step 2
    // matches, since the distance 6 is even, and gives 0x0150. For 0x0150 the distance is 5, so
    // the scan goes on until a row starts above it and the character comes back as it is.
    const uint8_t at = PAGE_OF.Of[uint8_t(c >> 8)];
    if (at == 0) return c;
    const UpperPage& p = PAGES[at - 1];
    for (uint32_t i = p.FirstRange; i < uint32_t(p.FirstRange) + p.RangeCount && i < std::size(RANGES); ++i) {
        const UpperRange& r = RANGES[i];
        if (r.First > c) break;
        const uint32_t step = r.Step & 0x7F;
        // The zero test must come before the remainder, which would otherwise divide by zero.
        if (c <= r.Last && step != 0 && (c - r.First) % step == 0)
            return (r.Step & SUBTRACT) ? uint16_t(c - r.Delta) : uint16_t(c + r.Delta);
    }
    return c;
}

// The mode-0 exceptions; false when c has none.
bool Mode0Special(uint16_t c, uint16_t* upper) {
    // Skips the scan for pages without exceptions. An exception in another page needs that page
    // added here and in the shortcut of CountUpperCaseDifferences.
    if (c >> 8 != 0x01 && c >> 8 != 0x03) return false;
    for (const Special& s : MODE0_SPECIALS)
        if (s.From == c) return *upper = s.To, true;
    return false;
}

}  // namespace

// A mode other than 0 and 2 behaves as mode 1. 0x10D0 becomes 0x10A0 in modes 0 and 1 and stays
// 0x10D0 in mode 2.
uint16_t UnicodeToUpper(uint16_t c, int mode) {
    uint16_t special = 0;
    if (mode == 0 && Mode0Special(c, &special)) return special;
    if (mode == 2 && c >> 8 == GEORGIAN_PAGE) return c;
    return RangeUpper(c);
}

// The table must hold 131,072 bytes. The counts are added to, not reset, so the caller sets their
// starting values.
void CountUpperCaseDifferences(const uint8_t* table, uint32_t counts[3]) {
    for (uint32_t page = 0; page < 256; page++) {
        const uint8_t* units = table + page * 512;
        // A page without mappings maps each character to itself in every mode.
        if (PAGE_OF.Of[page] == 0 && page != 0x01 && page != 0x03) {
            // The three modes agree on such a page, so one count serves them all.
            uint32_t differs = 0;
            for (uint32_t i = 0; i < 256; i++) differs += Get16(units + 2 * i) != uint16_t(page << 8 | i);
            for (int mode = 0; mode < 3; mode++) counts[mode] += differs;
            continue;
        }
        for (uint32_t i = 0; i < 256; i++) {
            const uint16_t c = uint16_t(page << 8 | i), unit = Get16(units + 2 * i), ranged = RangeUpper(c);
            uint16_t special = 0;
            counts[0] += unit != (Mode0Special(c, &special) ? special : ranged);
            counts[1] += unit != ranged;
            counts[2] += unit != (page == GEORGIAN_PAGE ? c : ranged);
        }
    }
}
