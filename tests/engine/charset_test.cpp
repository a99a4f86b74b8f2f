// Character sets, name conversion, upper case and the UTF-16 string helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <iterator>
#include <iconv.h>
#include <string>
#include <vector>

#include "engine/core/charset.h"
#include "engine/core/widestr.h"

namespace {

// The C library's converter as an independent judge of the code pages.
// Returns -1 when it has no character for the byte.
int IconvToUnicode(const char* codepage, uint8_t byte) {
    // iconv_open takes the target encoding first and the source second. Naming the byte order in
    // "UTF-16LE" keeps a byte order mark out of the output.
    iconv_t cd = iconv_open("UTF-16LE", codepage);
    // -2 means that the converter itself is not available, -1 that this byte has no character.
    // Both are negative, so a caller can reject them with one check against 0.
    if (cd == iconv_t(-1)) return -2;
    char in[1] = {char(byte)};
    char out[4] = {};
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // One UTF-16 unit uses 2 of the 4 output bytes, so 2 must remain. Any other remainder means no
    // output or more than one unit.
    if (r == size_t(-1) || ol != 2) return -1;
    // The casts to uint8_t stop a signed char from spreading its sign bit into the result: AC 20
    // becomes 0xAC | 0x2000 = 0x20AC.
    return uint8_t(out[0]) | (uint8_t(out[1]) << 8);
}

// The C library's ASCII transliteration of one unit ("" when none).
std::string Transliterate(iconv_t cd, uint16_t u) {
    // Low byte first, as the "UTF-16LE" source encoding of the descriptor expects.
    char in[2] = {char(u & 0xFF), char(u >> 8)};
    char out[16] = {};
    char* ip = in;
    char* op = out;
    size_t il = 2, ol = sizeof out;
    // The descriptor is shared by a long run of calls. The null arguments put it back into its
    // initial state, so a failed conversion can't affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) return "";
    // ol counts the bytes still free, so the difference is the length produced. It can exceed 1,
    // since some characters transliterate to several letters.
    return std::string(out, sizeof out - ol);
}

}  // namespace

TEST(CharsetTables, OemTableIsCodePage850) {
    for (int b = 128; b < 256; ++b) {
        const int expected = IconvToUnicode("CP850", uint8_t(b));
        // Fatal on purpose: a negative value cast to uint16_t below would pass for a real unit.
        ASSERT_GE(expected, 0) << "iconv lacks CP850";
        EXPECT_EQ(CharToUnicode(CS_OEM, uint8_t(b)), expected) << "byte " << b;
        // Every code-page character converts back to its own byte.
        EXPECT_EQ(UnicodeToChar(CS_OEM, uint16_t(expected)), b) << "byte " << b;
    }
}

TEST(CharsetTables, AnsiAndLatin1) {
    // The entries where the ANSI table is expected to give "_". CP1252 itself leaves 129, 141,
    // 143, 144 and 157 undefined, but has the euro at 128 and Z and z with caron at 142 and 158.
    // Those three must therefore be kept away from the comparison with iconv.
    const std::vector<int> holes = {128, 129, 141, 142, 143, 144, 157, 158};
    for (int b = 128; b < 160; ++b) {
        const bool hole = std::find(holes.begin(), holes.end(), b) != holes.end();
        const int cp1252 = IconvToUnicode("CP1252", uint8_t(b));
        const uint16_t u = CharToUnicode(CS_ANSI, uint8_t(b));
        if (hole) {
            EXPECT_EQ(u, '_') << "byte " << b;
        } else {
            EXPECT_EQ(u, cp1252) << "byte " << b;
            EXPECT_EQ(UnicodeToChar(CS_ANSI, u), b) << "byte " << b;
        }
        // This holds for the byte-to-Unicode direction alone; in the other direction CS_LATIN1
        // turns U+0085 into 0x85.
        EXPECT_EQ(CharToUnicode(CS_LATIN1, uint8_t(b)), '_') << "byte " << b;
    }
    // From 160 up both sets match the first 256 Unicode characters, so byte and unit have the same
    // number in both directions.
    for (int b = 160; b < 256; ++b) {
        EXPECT_EQ(CharToUnicode(CS_ANSI, uint8_t(b)), b);
        EXPECT_EQ(CharToUnicode(CS_LATIN1, uint8_t(b)), b);
        EXPECT_EQ(UnicodeToChar(CS_ANSI, uint16_t(b)), b);
        EXPECT_EQ(UnicodeToChar(CS_LATIN1, uint16_t(b)), b);
    }
    // ASCII is the same in the three 8-bit sets. Byte 0 is included, so a terminator survives
    // conversion.
    for (int b = 0; b < 128; ++b)
        for (int set : {CS_OEM, CS_ANSI, CS_LATIN1}) {
            EXPECT_EQ(CharToUnicode(set, uint8_t(b)), b);
            EXPECT_EQ(UnicodeToChar(set, uint16_t(b)), b);
        }
}

TEST(CharsetTables, UnicodeToCharCases) {
    struct Case {
        int set;
        uint16_t unit;
        int expected;
    } cases[] = {
        {CS_OEM, 0x00C5, 143},      // exact code of Å
        {CS_OEM, 0x00DF, 0xE1},     // ß has a code in 850
        {CS_OEM, 0x0100, 'A'},      // fallbacks
        {CS_ANSI, 0x0141, 'L'},
        {CS_ANSI, 0x0107, 'c'},
        {CS_ANSI, 0x017D, 'Z'},     // a hole of the ANSI table falls back
        {CS_OEM, 0x0178, 'Y'},
        {CS_OEM, 0x01FF, 'o'},      // last pair of its page
        {CS_OEM, 0x02FF, '_'},
        {CS_OEM, 0xFF21, 'A'},      // full-width forms
        {CS_ANSI, 0xFF5E, '~'},
        {CS_OEM, 0xFF5F, '_'},
        {CS_OEM, 0xFF00, '_'},
        {CS_LATIN1, 0x0141, '_'},   // set 2 never falls back
        {CS_LATIN1, 0x0085, 0x85},
        {CS_ANSI, 0x0085, '_'},
        {CS_ANSI, 0x2026, 0x85},
        {CS_ANSI, 0x20AC, '_'},     // the euro is a hole
        {CS_OEM, 0x3042, '_'},      // a page without fallbacks
    };
    // An exact code wins over a fallback, and "_" is the last resort. Full-width forms lie 0xFEE0
    // above ASCII: 0xFF21 - 0xFEE0 = 0x41, "A". The range ends at 0xFF5E, and 0xFF00 gives "_"
    // although the same sum would make it a space.
    for (const Case& c : cases)
        EXPECT_EQ(UnicodeToChar(c.set, c.unit), c.expected) << "set " << c.set << " unit " << std::hex << c.unit;
    EXPECT_EQ(CharToUnicode(CS_LATIN1, 0x85), '_');
    EXPECT_EQ(CharToUnicode(CS_ANSI, 0x85), 0x2026);
}

// Where the C library transliterates a character of the fallback pages to one
// ASCII character, the fallback agrees; a unit of these pages never becomes
// anything but its exact code, a printable ASCII character or "_".
TEST(CharsetTables, FallbacksAgreeWithTransliteration) {
    // glibc takes its transliteration rules from the current locale, so this has to come before
    // the conversions.
    if (std::setlocale(LC_ALL, "C.utf8") == nullptr) GTEST_SKIP() << "no C.utf8 locale";
    iconv_t cd = iconv_open("ASCII//TRANSLIT", "UTF-16LE");
    ASSERT_NE(cd, iconv_t(-1));
    int compared = 0;
    // The counter is 32 bits wide because a uint16_t would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
        const uint32_t page = u >> 8;
        if (page > 2 && page != 0xFF) continue;
        for (int set : {CS_OEM, CS_ANSI}) {
            const uint8_t r = UnicodeToChar(set, uint16_t(u));
            // A result of 128 or more has to be the exact code, so it must convert back to u. ANSI
            // units 160 to 255 are sent here whatever r is: if 0xE9 came back as a plain "e", the
            // round trip would give 0x65 and the check would fail.
            if (r >= 128 || (u >= 160 && u < 256 && set == CS_ANSI)) {
                EXPECT_EQ(CharToUnicode(set, r), u) << std::hex << u;
                continue;
            }
            EXPECT_TRUE(r >= 0x20 && r < 0x7F) << std::hex << u;
            const std::string t = Transliterate(cd, uint16_t(u));
            // iconv writes "?" where it has no transliteration, and a longer result can't be
            // compared with one byte. The full-width question mark is skipped along with them.
            if (t.size() != 1 || t[0] == '?') continue;
            if (u == 0x0138) continue;   // kra: "k" here, "q" there
            const bool letterPage = page != 0xFF;
            // On pages 0 to 2 just the letters are compared, so a symbol may become "_" even where
            // iconv offers a digit or punctuation mark. Page 0xFF is compared in full.
            if (letterPage && !std::isalpha(uint8_t(t[0]))) continue;
            EXPECT_EQ(char(r), t[0]) << "set " << set << " unit " << std::hex << u;
            ++compared;
        }
    }
    iconv_close(cd);
    // The locale belongs to the whole process, so tests that run later in it would otherwise
    // inherit the UTF-8 one.
    std::setlocale(LC_ALL, "C");
    // Guards against a pass in which nearly everything was skipped. Each set counts separately, so
    // one unit can add 2.
    EXPECT_GT(compared, 300);
}

// The destination size is its capacity with the terminator; nothing past it
// is written.
TEST(ConvertString, CapacityAndTerminator) {
    struct Case {
        const char* name;
        int dstSet;
        int srcSet;
        std::vector<uint8_t> src;       // with its terminator
        // Counted in bytes for UTF-16 too: four units and the terminator need 10. With 8 bytes
        // three units fit, and with 7 the odd byte is left untouched.
        uint32_t size;
        // Bytes not listed here must keep their fill value. A copy within one 8-bit set lists
        // zeros up to the full size, while a conversion between sets stops after its terminator.
        std::vector<uint8_t> written;   // the first bytes of the destination after the call
    } cases[] = {
        {"latin1 to utf16, too long, cut", CS_UTF16, CS_LATIN1, {'A', 'B', 'C', 'D', 'E', 0}, 8,
         {'A', 0, 'B', 0, 'C', 0, 0, 0}},
        {"latin1 to utf16, exact fit", CS_UTF16, CS_LATIN1, {'A', 'B', 'C', 'D', 0}, 10,
         {'A', 0, 'B', 0, 'C', 0, 'D', 0, 0, 0}},
        {"latin1 to utf16, one unit short", CS_UTF16, CS_LATIN1, {'A', 'B', 'C', 'D', 0}, 8,
         {'A', 0, 'B', 0, 'C', 0, 0, 0}},
        {"utf16, odd size", CS_UTF16, CS_LATIN1, {'A', 'B', 'C', 0}, 7, {'A', 0, 'B', 0, 0, 0}},
        {"utf16, size 1", CS_UTF16, CS_LATIN1, {'A', 0}, 1, {}},
        {"8-bit, size 0", CS_OEM, CS_LATIN1, {'A', 0}, 0, {}},
        {"utf16 to oem", CS_OEM, CS_UTF16, {0xC5, 0, 'b', 0, 0x41, 0x01, 0x42, 0x30, 0, 0}, 8,
         {0x8F, 'b', 'L', '_', 0}},
        {"utf16 to oem, cut", CS_OEM, CS_UTF16, {0xC5, 0, 'b', 0, 'c', 0, 'd', 0, 0, 0}, 3,
         {0x8F, 'b', 0}},
        {"oem to latin1", CS_LATIN1, CS_OEM, {0x8F, 0x84, 0xB0, 0}, 8, {0xC5, 0xE4, '_', 0}},
        {"latin1 to oem", CS_OEM, CS_LATIN1, {0xC5, 0x85, 0}, 8, {0x8F, '_', 0}},
        {"ansi to oem", CS_OEM, CS_ANSI, {0x8A, 0x80, 0}, 8, {'S', '_', 0}},
        {"same set, zero-filled", CS_OEM, CS_OEM, {'A', 0x8F, 0}, 6, {'A', 0x8F, 0, 0, 0, 0}},
        {"same set, cut", CS_OEM, CS_OEM, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0}, 6,
         {'A', 'B', 'C', 'D', 'E', 0}},
        {"same set, size 1", CS_LATIN1, CS_LATIN1, {'A', 0}, 1, {0}},
        {"utf16 to utf16, cut", CS_UTF16, CS_UTF16, {'a', 1, 'b', 2, 'c', 3, 0, 0}, 4, {'a', 1, 0, 0}},
        {"empty", CS_UTF16, CS_OEM, {0}, 8, {0, 0}},
    };
    for (const Case& c : cases) {
        // The buffer is larger than any size in the table, so a write past the capacity lands in
        // the 0xEE bytes and shows up in the comparison.
        std::vector<uint8_t> dst(32, 0xEE);
        ConvertString(c.dstSet, dst.data(), c.srcSet, c.src.data(), c.size);
        std::vector<uint8_t> expected = c.written;
        expected.resize(32, 0xEE);
        EXPECT_EQ(dst, expected) << c.name;
    }
}

TEST(CharsetCase, UpperInSet) {
    struct Case {
        int set;
        uint16_t c;
        uint16_t expected;
    } cases[] = {
        {CS_OEM, 'a', 'A'},
        {CS_OEM, '{', '{'},
        {CS_OEM, 0x84, 0x8E},       // ä
        {CS_OEM, 0x98, 'Y'},        // ÿ: Ÿ has no code in 850
        {CS_ANSI, 0xFF, 0x9F},      // ÿ: Ÿ is 0x9F in 1252
        {CS_LATIN1, 0xFF, '_'},     // and nothing in ISO 8859-1
        {CS_OEM, 0xE6, 0xE6},       // µ stays
        {CS_OEM, 0xE1, 0xE1},       // ß stays
        {CS_OEM, 0xD5, 0xD5},       // dotless i stays in name comparison
        {CS_ANSI, 0x9A, 0x8A},      // š
        {CS_UTF16, 0x0107, 0x0106},
        {CS_UTF16, 0x0131, 0x0131},
        {CS_UTF16, 0x00F7, 0x00F7},
        {CS_UTF16, 0x10D0, 0x10D0},
    };
    // The 8-bit results agree with a path through Unicode: OEM 0x98 is U+00FF, its capital is
    // U+0178, and that falls back to "Y". Upper case can therefore lose the accent, or the letter
    // itself in CS_LATIN1.
    for (const Case& c : cases)
        EXPECT_EQ(CharUpperInSet(c.set, c.c), c.expected) << "set " << c.set << " char " << std::hex << c.c;

    // A \x escape swallows all hex digits that follow it. "z" is not one, so \x84 ends there; a
    // letter from a to f in its place would change the byte.
    char oem[] = "ab\x84z\x98";
    StrUpperInSet(CS_OEM, oem);
    EXPECT_STREQ(oem, "AB\x8EZY");
    uint16_t wide[] = {'a', 0xE9, 0x0142, 0};
    StrUpperInSet(CS_UTF16, wide);
    EXPECT_EQ(wide[0], 'A');
    EXPECT_EQ(wide[1], 0xC9);
    EXPECT_EQ(wide[2], 0x0141);
    EXPECT_EQ(wide[3], 0);
}

TEST(CharsetCase, UnicodeToUpper) {
    struct Case {
        uint16_t c;
        int mode;
        uint16_t expected;
    } cases[] = {
        {0x0131, 0, 0x0049}, {0x0131, 1, 0x0131}, {0x0131, 2, 0x0131},
        {0x10D0, 2, 0x10D0},
        {0x00FF, 0, 0x0178}, {0x00FF, 1, 0x0178}, {0x00FF, 2, 0x0178},
        {0x01C5, 0, 0x01C4}, {0x01C5, 2, 0x01C5}, {0x01C6, 2, 0x01C4}, {0x01CC, 2, 0x01CA},
        {0x01DD, 1, 0x018E}, {0x0192, 2, 0x0191}, {0x0199, 2, 0x0198}, {0x0194, 2, 0x0194},
        {0x018C, 2, 0x018B}, {0x018A, 2, 0x018A},
        {0x00F7, 2, 0x00F7}, {0x00DF, 2, 0x00DF}, {0x00B5, 2, 0x00B5},
        {'z', 2, 'Z'}, {'Z', 2, 'Z'}, {0x0101, 2, 0x0100}, {0x0100, 2, 0x0100},
    };
    // Mode 0 folds the most: it alone turns dotless i into "I". The title-case digraph 0x01C5
    // becomes 0x01C4 in mode 0 but stays in mode 2. Simple arithmetic won't do for these pages:
    // 0x0101 and 0x018C are both one above their capitals although one is odd and the other even,
    // and 0x01DD maps far away to 0x018E.
    for (const Case& c : cases)
        EXPECT_EQ(UnicodeToUpper(c.c, c.mode), c.expected) << std::hex << c.c << " mode " << c.mode;
}

TEST(CharsetCase, CompareNoCase) {
    EXPECT_EQ(CompareNoCase(CS_OEM, "abc", "ABC"), 0);
    // The result is the difference of the first unequal characters after upper-casing, with the
    // terminator counting as 0: 0 - 'C' = -67. Callers get more than a sign.
    EXPECT_EQ(CompareNoCase(CS_OEM, "ab", "abc"), -'C');
    EXPECT_EQ(CompareNoCase(CS_OEM, "abc", "ab"), 'C');
    EXPECT_EQ(CompareNoCase(CS_OEM, "abd", "ABC"), 1);
    EXPECT_EQ(CompareNoCase(CS_OEM, "\x84", "\x8E"), 0);      // ä and Ä
    EXPECT_EQ(CompareNoCase(CS_OEM, "", ""), 0);
    EXPECT_EQ(CompareNoCaseN(CS_OEM, "abcX", "ABCY", 3), 0);
    EXPECT_EQ(CompareNoCaseN(CS_OEM, "abcX", "ABCY", 4), 'X' - 'Y');
    EXPECT_EQ(CompareNoCaseN(CS_OEM, "abc", "xyz", 0), 0);

    const uint16_t ab[] = {'a', 'b', 0};
    const uint16_t ABC[] = {'A', 'B', 'C', 0};
    const uint16_t e1[] = {0x0107, 0};
    const uint16_t e2[] = {0x0106, 0};
    EXPECT_EQ(CompareNoCase(CS_UTF16, ab, ABC), -'C');
    EXPECT_EQ(CompareNoCase(CS_UTF16, ABC, ab), 'C');
    EXPECT_EQ(CompareNoCase(CS_UTF16, e1, e2), 0);
    // The count ends the comparison before the terminator of ab meets "C".
    EXPECT_EQ(CompareNoCaseN(CS_UTF16, ab, ABC, 2), 0);
}

TEST(WideStr, Helpers) {
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    const uint16_t ab[] = {'a', 'b', 0};
    const uint16_t abd[] = {'a', 'b', 'd', 0};

    EXPECT_EQ(WideStrChr(abc, 'b'), abc + 1);
    EXPECT_EQ(WideStrChr(abc, 0), abc + 3);
    EXPECT_EQ(WideStrChr(abc, 'z'), nullptr);
    // The count is the number of units examined, so index 2 is found with 3 but not with 2. The
    // terminator can itself be searched for and takes up one of the count.
    EXPECT_EQ(WideStrNChr(abc, 'c', 2), nullptr);
    EXPECT_EQ(WideStrNChr(abc, 'c', 3), abc + 2);
    EXPECT_EQ(WideStrNChr(ab, 0, 3), ab + 2);
    EXPECT_EQ(WideStrNChr(ab, 'z', 10), nullptr);   // stops at the terminator

    EXPECT_EQ(WideStrCmp(abc, abc), 0);
    EXPECT_EQ(WideStrCmp(ab, abc), -'c');
    EXPECT_EQ(WideStrCmp(abc, ab), 'c');
    EXPECT_EQ(WideStrCmp(abc, abd), 'c' - 'd');
    EXPECT_EQ(WideStrNCmp(abc, abd, 2), 0);
    EXPECT_EQ(WideStrNCmp(abc, abd, 3), -1);
    EXPECT_EQ(WideStrNCmp(ab, ab, 10), 0);
    EXPECT_EQ(WideStrLen(abc), 3u);
    EXPECT_EQ(WideStrLen(abc + 3), 0u);

    uint16_t dst[6];
    std::fill(std::begin(dst), std::end(dst), 0xEEEE);
    // The return value points at the copied terminator, so another string can be appended there
    // without measuring the first.
    EXPECT_EQ(WideStrCpy(dst, abc), dst + 3);
    EXPECT_EQ(WideStrCmp(dst, abc), 0);
    EXPECT_EQ(dst[4], 0xEEEE);

    // Source ends within the count: terminator written, its position returned.
    std::fill(std::begin(dst), std::end(dst), 0xEEEE);
    // Unlike strncpy, the rest of the count is not filled with zeros: dst[3] keeps its old value.
    EXPECT_EQ(WideStrNCpy(dst, ab, 4), dst + 2);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[3], 0xEEEE);
    // Source as long as the count: no terminator, nothing past the count.
    std::fill(std::begin(dst), std::end(dst), 0xEEEE);
    // Here the returned position holds no terminator, so the caller has to write one before using
    // dst as a string.
    EXPECT_EQ(WideStrNCpy(dst, abc, 3), dst + 3);
    EXPECT_EQ(dst[2], 'c');
    EXPECT_EQ(dst[3], 0xEEEE);
}
