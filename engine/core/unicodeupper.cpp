// Unicode upper case by range table.
//
// NTFS engine: this file holds the Latin pages (0x00 and 0x01) only, so that
// the character-set code can upper-case names before the NTFS engine exists.
// The NTFS engine takes UnicodeToUpper over here: add the remaining pages'
// ranges to RANGES and PAGES, and the remaining mode-0 special cases to
// MODE0_SPECIALS.
#include <cstdint>
#include <iterator>
#include "engine/core/widestr.h"

namespace {

constexpr uint8_t SUBTRACT = 0x80;

// c in [First, Last] with (c - First) a multiple of the step maps to c -/+ Delta.
struct UpperRange {
    uint16_t First;
    uint16_t Last;
    uint8_t Step;       // low 7 bits; SUBTRACT set: the delta is subtracted
    uint8_t Delta;
};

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
};

// The slice of RANGES that each page with mappings owns.
struct UpperPage {
    uint8_t Page;
    uint8_t FirstRange;
    uint8_t RangeCount;
};

constexpr UpperPage PAGES[] = {
    {0x00, 0, 4},
    {0x01, 4, 20},
};

constexpr uint8_t GEORGIAN_PAGE = 0x10;

struct Special {
    uint16_t From;
    uint16_t To;
};

constexpr Special MODE0_SPECIALS[] = {
    {0x0131, 0x0049},
    {0x01C5, 0x01C4}, {0x01C8, 0x01C7}, {0x01CB, 0x01CA}, {0x01F2, 0x01F1},
};

}  // namespace

uint16_t UnicodeToUpper(uint16_t c, int mode) {
    if (mode == 0) {
        for (const Special& s : MODE0_SPECIALS)
            if (s.From == c) return s.To;
    }
    const uint8_t page = uint8_t(c >> 8);
    if (mode == 2 && page == GEORGIAN_PAGE) return c;
    for (const UpperPage& p : PAGES) {
        if (p.Page != page) continue;
        for (uint32_t i = p.FirstRange; i < uint32_t(p.FirstRange) + p.RangeCount && i < std::size(RANGES); ++i) {
            const UpperRange& r = RANGES[i];
            if (r.First > c) break;
            const uint32_t step = r.Step & 0x7F;
            if (c <= r.Last && step != 0 && (c - r.First) % step == 0)
                return (r.Step & SUBTRACT) ? uint16_t(c - r.Delta) : uint16_t(c + r.Delta);
        }
        break;
    }
    return c;
}
