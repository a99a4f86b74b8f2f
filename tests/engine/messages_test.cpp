// Message catalogue: lookup, result-code texts, error formatting and the
// character helpers, against CORVALOT's table (the one the tests link).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/messages/formattext.h"
#include "engine/messages/messages.h"
#include "engine/messages/msgcommon.h"

namespace {

// CopyToResultBuffer hands out this text in place of one that is too long, so callers see a
// complete message and never a cut one.
const char kTooLong[] = "ERROR: The string is too large for the allocated buffer.";

// Rows expecting "" are codes below the end of the map that have no text. 2399 is the last code
// before the range that the next test covers.
TEST(MessagesTest, ResultCodeTexts) {
    struct CASE {
        RC code;
        const char* text;
    };
    const CASE cases[] = {
        {0, ""},
        {RC_WRONG_KIND, ""},                  // listed without a text
        {5, ""},
        {RC_PLAN_ERROR, ""},
        {RC_NO_ROOM, ""},
        {2399, ""},
        {RC_ILLEGAL, "This operation is illegal"},
        {RC_CANCELLED, "Operation cancelled by user"},
        {RC_NO_MEMORY, "Not enough memory\n"},
        {RC_NO_MEMORY_NO_CHANGE, "Not enough memory to complete the operation.\n            No changes were made."},
        {RC_TOO_MANY_ERRORS, "Too many errors found, process halted."},
        {RC_FAT_ROOT_TOO_LARGE, "The requested partition parameters result in a root directory that is too large."},
        {RC_FAT_CLUSTER_COUNT, "The requested partition parameters result in a number of clusters the FAT type cannot hold."},
        {RC_TOO_LARGE_FOR_FAT, "The partition is too large to be formatted as FAT"},
    };
    for (const CASE& c : cases) {
        EXPECT_STREQ(GetErrorText(c.code), c.text) << "code " << c.code;
    }
}

TEST(MessagesTest, CodesFromTheMapEndOnGiveTheConstantEmptyText) {
    // Keeps the address of the shared buffer along with its content, so that the loop can tell a
    // text in the buffer from one elsewhere.
    const char* inBuffer = GetErrorText(RC_ILLEGAL);
    // The values run from the first code past the map to the largest 32-bit number, so a code has
    // to be checked against the limit before it can serve as an index.
    for (RC code : {2400u, 2401u, 9999u, RC_OS_ERROR_BASE + 87u, 0xFFFFFFFFu}) {
        const char* text = GetErrorText(code);
        EXPECT_STREQ(text, "") << "code " << code;
        // Compares addresses, not characters: the empty text for these codes lies outside the
        // buffer, which is why these lookups leave the buffer's content alone.
        EXPECT_NE(text, inBuffer) << "code " << code;
    }
    // The buffer still holds the last looked-up text.
    EXPECT_STREQ(inBuffer, "This operation is illegal");
}

TEST(MessagesTest, EveryLookupSharesOneBuffer) {
    const char* first = GetMessageText(820);
    EXPECT_STREQ(first, "Warning");
    const char* second = GetErrorText(RC_IN_USE);
    // Both pointers are the same buffer, so the second lookup has replaced the text behind the
    // first. A caller that needs a text beyond the next lookup has to copy it.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "File or app is open on partition");
    // Number 0 is an empty text that does go through the buffer, so looking it up clears what
    // earlier pointers show, unlike a code past the end of the map.
    EXPECT_EQ(GetMessageText(0), first);
    EXPECT_STREQ(first, "");
}

TEST(MessagesTest, TextsOfUpTo260CharactersFitTheBuffer) {
    // 260 characters is the longest text accepted and 261 the shortest refused, so the pair pins
    // the limit from both sides.
    const std::string fits(260, 'x');
    const std::string tooLong(261, 'x');
    // Looking up number 0 is just a way to get the buffer's address.
    const char* buffer = GetMessageText(0);
    EXPECT_EQ(CopyToResultBuffer(fits.c_str()), buffer);
    EXPECT_EQ(std::string(buffer), fits);
    EXPECT_STREQ(CopyToResultBuffer(tooLong.c_str()), kTooLong);
    EXPECT_STREQ(CopyToResultBuffer(std::string(5000, 'y').c_str()), kTooLong);
    EXPECT_STREQ(CopyToResultBuffer(nullptr), "");
}

TEST(MessagesTest, NumbersOutsideTheTableGiveTheEmptyText) {
    // With 1407 texts the valid numbers are 0 to 1406. At 1407 ProgramMessage returns null, while
    // GetMessageText turns the same number into an empty text.
    EXPECT_EQ(ProgramMessageCount(), 1407u);
    EXPECT_EQ(ProgramMessage(1407), nullptr);
    for (uint32_t number : {1407u, 5000u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(GetMessageText(number), "") << number;
    }
    // The last number is inside the table but its text is empty, so an empty result does not prove
    // that a number is out of range.
    EXPECT_STREQ(GetMessageText(1406), "");
    EXPECT_STREQ(GetMessageText(1351), "Invalid answer - Enter '&1Y' for Yes or '&2N' for No: ");
}

TEST(MessagesTest, EveryTextOfTheTableFits) {
    for (uint32_t number = 0; number < ProgramMessageCount(); ++number) {
        const char* text = ProgramMessage(number);
        // Has to be an ASSERT: strlen in the next check must not be given a null pointer.
        ASSERT_NE(text, nullptr) << number;
        EXPECT_LE(strlen(text), 260u) << number;
        EXPECT_STREQ(GetMessageText(number), text) << number;
    }
    EXPECT_STREQ(ProgramMessage(0), "");
    EXPECT_STREQ(ProgramMessage(358), "CORVALOT Version 1.00");
}

// The texts of the codes take the numbers 1 up, one per code with a text, in
// the order of the codes, all below 348.
TEST(MessagesTest, ResultTextsTakeAscendingNumbersBelow348) {
    // Holds the next number due. It starts at 1 because 0 in the map means that a code has no
    // text; such codes are skipped without using up a number.
    uint32_t expected = 1;
    for (uint32_t code = 0; code < kResultCodeLimit; ++code) {
        int32_t number = kResultCodeMap[code];
        if (number == 0) continue;
        EXPECT_EQ(number, static_cast<int32_t>(expected)) << "code " << code;
        EXPECT_LT(number, 348) << "code " << code;
        // Numbers count from 1 and the array from 0, so number 1 is entry 0. This checks that the
        // entry leads back to the code it was reached from.
        EXPECT_EQ(kResultTexts[number - 1].code, code);
        EXPECT_STRNE(GetErrorText(code), "") << "code " << code;
        ++expected;
    }
    // The loop leaves the counter one past the last number given out: 347 after 346 texts.
    EXPECT_EQ(expected - 1, kResultTextCount);
    EXPECT_EQ(kResultTextCount, 346u);
}

// CORVALOT wraps some result texts for its 80-column console; all others are
// the shared texts.
TEST(MessagesTest, ConsoleResultTextsDifferOnlyByLineFeeds) {
    // These are result codes, not message numbers.
    const std::set<RC> wrapped = {9, 38, 58, 70, 73, 74, 122, 952, 953, 955, 978, 979, 2016};
    std::set<RC> found;
    for (uint32_t i = 0; i < kResultTextCount; ++i) {
        // Entry i has message number i + 1, since number 0 is the empty text.
        const char* console = ProgramMessage(i + 1);
        if (strcmp(console, kResultTexts[i].text) == 0) continue;
        found.insert(kResultTexts[i].code);
        EXPECT_NE(strchr(console, '\n'), nullptr) << "code " << kResultTexts[i].code;
    }
    // Comparing whole sets fails both for a differing text that is not listed and for a listed
    // code whose texts are equal.
    EXPECT_EQ(found, wrapped);
}

TEST(MessagesTest, FormatErrorTextKinds) {
    struct CASE {
        RC code;
        uint8_t kind;
        const char* text;
        uint32_t n1, n2;
        const char* expected;
    };
    const CASE cases[] = {
        {900, ERROR_KIND_TEXT, "abc", 0, 0, "Test error String = abc"},
        {900, ERROR_KIND_TEXT, nullptr, 0, 0, "Test error String = "},
        {901, ERROR_KIND_NUMBER, nullptr, 4294967295u, 0, "Test error 1 ULONG = 4294967295"},
        {902, ERROR_KIND_NUMBERS, nullptr, 1, 2, "Test error ULONG1 = 1 And ULONG2 = 2"},
        {1609, ERROR_KIND_NUMBERS, nullptr, 10, 20, "Lost cluster(s), Clusters 10 - 20"},
        {1829, ERROR_KIND_TEXT, "FOO", 0, 0, "Error: Unknown Command -->FOO"},
        // Kind 0, and every other kind value, copies the text.
        {1609, ERROR_KIND_PLAIN, nullptr, 10, 20, "Lost cluster(s), Clusters %lu - %lu"},
        {901, 7, nullptr, 5, 0, "Test error 1 ULONG = %lu"},
        // A text whose conversions are not what the kind fills is copied unchanged.
        {900, ERROR_KIND_NUMBER, nullptr, 5, 0, "Test error String = %s"},
        {901, ERROR_KIND_TEXT, "abc", 0, 0, "Test error 1 ULONG = %lu"},
        {1609, ERROR_KIND_NUMBER, nullptr, 10, 0, "Lost cluster(s), Clusters %lu - %lu"},
        {1606, ERROR_KIND_NUMBERS, nullptr, 1, 2, "System file records not all marked used, File %lu"},
        {1820, ERROR_KIND_NUMBER, nullptr, 3, 0, "Error: Not enough free space for image %d\n"},
        {RC_ILLEGAL, ERROR_KIND_TEXT, "abc", 0, 0, "This operation is illegal"},
        {2400, ERROR_KIND_NUMBER, nullptr, 1, 0, ""},
    };
    for (const CASE& c : cases) {
        char out[300];
        // Filling the array with '#' makes a missing terminator show up as extra characters in the
        // comparison below.
        memset(out, '#', sizeof out);
        EXPECT_EQ(FormatErrorText(out, c.code, c.kind, c.text, c.n1, c.n2, sizeof out), out);
        EXPECT_STREQ(out, c.expected) << "code " << c.code << " kind " << int(c.kind);
    }
}

TEST(MessagesTest, FormatChecksConversionsOfAnyText) {
    struct CASE {
        const char* format;
        uint8_t kind;
        const char* expected;
    };
    const CASE cases[] = {
        {"100%% of %s", ERROR_KIND_TEXT, "100% of x"},
        {"%lu%%", ERROR_KIND_NUMBER, "7%"},
        {"%s and %s", ERROR_KIND_TEXT, "%s and %s"},
        {"%s %lu", ERROR_KIND_TEXT, "%s %lu"},
        {"%5lu", ERROR_KIND_NUMBER, "%5lu"},
        {"%lu %n", ERROR_KIND_NUMBER, "%lu %n"},
        {"%lu %", ERROR_KIND_NUMBER, "%lu %"},
        {"plain", ERROR_KIND_TEXT, "plain"},
        {"%lu", ERROR_KIND_NUMBERS, "%lu"},
    };
    for (const CASE& c : cases) {
        char out[64];
        // Every row gets the same arguments and the kind picks which are used: "%lu%%" as a number
        // gives "7%". A refused format comes back exactly as written, and even a width, as in
        // "%5lu", is enough for refusal.
        FormatMessageText(out, c.format, c.kind, "x", 7, 8, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.format;
    }
}

// The sizes passed are smaller than the real array, so a '#' just behind the stated size reveals a
// write past it.
TEST(MessagesTest, FormatStaysInsideTheDestination) {
    char out[16];
    memset(out, '#', sizeof out);
    // A size of 10 leaves room for nine characters and the terminator, which lands in out[9].
    FormatErrorText(out, 1609, ERROR_KIND_NUMBERS, nullptr, 123456, 654321, 10);
    EXPECT_STREQ(out, "Lost clus");
    EXPECT_EQ(out[10], '#');
    memset(out, '#', sizeof out);
    // The plain kind copies without formatting and has to obey the same limit: size 6 gives five
    // characters and the terminator.
    FormatErrorText(out, 1609, ERROR_KIND_PLAIN, nullptr, 0, 0, 6);
    EXPECT_STREQ(out, "Lost ");
    EXPECT_EQ(out[6], '#');
    // The previous call left an 'L' here. With size 0 not even a terminator may be written, so the
    // mark must survive.
    out[0] = '#';
    FormatErrorText(out, 1609, ERROR_KIND_PLAIN, nullptr, 0, 0, 0);
    EXPECT_EQ(out[0], '#');
}

// A text argument taken from the result buffer survives the code's lookup.
TEST(MessagesTest, FormatWithAnArgumentFromTheResultBuffer) {
    char out[128];
    // The argument points into the shared buffer, which the lookup of 1829 reuses, so its text
    // must be secured before that lookup.
    FormatErrorText(out, 1829, ERROR_KIND_TEXT, GetMessageText(820), 0, 0, sizeof out);
    EXPECT_STREQ(out, "Error: Unknown Command -->Warning");
}

TEST(MessagesTest, CharacterClassesAreAsciiOnly) {
    for (int32_t c = 128; c <= 255; ++c) {
        EXPECT_EQ(IntlIsAlpha(c), 0) << c;
        EXPECT_EQ(IntlIsSpace(c), 0) << c;
        EXPECT_EQ(IntlIsDigit(c), 0) << c;
        // The cast turns 128 to 255 into -128 to -1, for example 228 into -28, so negative values
        // must not be used as a table index.
        EXPECT_EQ(IntlIsAlpha(static_cast<signed char>(c)), 0) << c;   // a signed char value
        EXPECT_EQ(IntlToUpper(c), c) << c;
    }
    EXPECT_EQ(IntlIsAlpha(-1), 0);
    EXPECT_EQ(IntlIsSpace(-1), 0);
    EXPECT_EQ(IntlIsDigit(-1), 0);
    // Collecting every accepted character shows missing and surplus ones alike; even an accepted 0
    // would lengthen the string and fail the comparison.
    std::string alpha, space, digit;
    for (int32_t c = 0; c < 128; ++c) {
        if (IntlIsAlpha(c)) alpha += static_cast<char>(c);
        if (IntlIsSpace(c)) space += static_cast<char>(c);
        if (IntlIsDigit(c)) digit += static_cast<char>(c);
    }
    EXPECT_EQ(alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(space, "\t\n\v\f\r ");
    EXPECT_EQ(digit, "0123456789");
}

TEST(MessagesTest, UpperCaseOnlyChangesAsciiLetters) {
    EXPECT_EQ(IntlToUpper('a'), 'A');
    EXPECT_EQ(IntlToUpper('z'), 'Z');
    EXPECT_EQ(IntlToUpper('A'), 'A');
    // '{' follows 'z' and '`' precedes 'a' in ASCII, so these two catch a letter range that is off
    // by one at either end.
    EXPECT_EQ(IntlToUpper('{'), '{');
    EXPECT_EQ(IntlToUpper('`'), '`');
    EXPECT_EQ(IntlToUpper(-1), -1);
    // An array, not a pointer to a literal, because the conversion writes in place. The two bytes
    // above 127 have to stay as they are.
    char text[] = "abc-xyz 1\xe4\xfc";
    EXPECT_EQ(IntlStrUpper(text), text);
    EXPECT_STREQ(text, "ABC-XYZ 1\xe4\xfc");
    EXPECT_EQ(IntlStrUpper(nullptr), nullptr);
}

TEST(FormatText, UsesOnlyFittingFormats) {
    EXPECT_EQ(FormatText("Drive %u, Partition %u", {2u, 3u}), "Drive 2, Partition 3");
    EXPECT_EQ(FormatText("Drive %2u - %5lu MB %s", {2u, 3u, "C: D:"}), "Drive  2 -     3 MB C: D:");
    EXPECT_EQ(FormatText("%-5s|%8s|", {"ab", "cd"}), "ab   |      cd|");
    // %d reads the unsigned argument as signed, so all bits set prints as -1.
    EXPECT_EQ(FormatText("ERROR #%d", {0xFFFFFFFFu}), "ERROR #-1");
    // A percent sign that arrives as an argument is plain output and does not start a conversion
    // with the text behind it.
    EXPECT_EQ(FormatText("%u%c done", {100u, '%'}), "100% done");
    EXPECT_EQ(FormatText("100%% of %.1f MB", {2.5}), "100% of 2.5 MB");
    EXPECT_EQ(FormatText("%x", {255}), "ff");
    // Formats that do not fit their arguments come back as plain text.
    for (const char* f : {"%s", "%d %d", "%n", "%*d", "%999d", "%p", "%", "%ls %"})
        EXPECT_EQ(FormatText(f, {5}), f) << f;
    // A string argument does not fit a numeric conversion, so the format is returned instead of
    // printing an address as a number.
    EXPECT_EQ(FormatText("%lu", {"text"}), "%lu");
    EXPECT_EQ(FormatText("%s bytes", {}), "%s bytes");
    EXPECT_EQ(FormatText("plain", {1}), "plain");
    EXPECT_TRUE(FormatFits("%s: %u%c", {"a", 1, 'c'}));
    // The number and the kinds of the arguments match, but their order does not: each is checked
    // against the conversion at its own position.
    EXPECT_FALSE(FormatFits("%s: %u", {1, "a"}));
    // A text argument taken from the result buffer survives the lookup.
    EXPECT_EQ(FormatMessage(870, {GetMessageText(767)}), "      MB bytes of disk space recovered.");
}

}  // namespace
