// Message lookup, error-text formatting and the character helpers.
#include "engine/messages/messages.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/messages/msgcommon.h"

namespace {

// Finds message texts by number or result code, fills arguments into them within a given capacity,
// and classifies and upper-cases ASCII characters. The lookups return their text in one shared
// buffer, so a result holds only until the next lookup. FormatErrorText therefore copies what it
// needs out of that buffer before formatting. FormatMessageText hands a text to snprintf only
// after KindFitsFormat has matched its conversions to the kind of arguments, and otherwise copies
// it unchanged.
const char kTooLongText[] = "ERROR: The string is too large for the allocated buffer.";

char g_resultBuffer[kMessageBufferSize];

// Copies at most capacity - 1 characters and always terminates.
void CopyBounded(char* destination, const char* source, size_t capacity) {
    if (destination == nullptr || capacity == 0) return;
    size_t length = source != nullptr ? strnlen(source, capacity - 1) : 0;
    // memmove, because the source may be the destination itself, as when a looked-up text is
    // passed back to CopyToResultBuffer.
    if (length > 0) memmove(destination, source, length);
    destination[length] = '\0';
}

// std::less orders pointers into unrelated objects, for which the built-in < gives no specified
// result.
bool InResultBuffer(const char* p) {
    std::less<const char*> before;
    return !before(p, g_resultBuffer) && before(p, g_resultBuffer + kMessageBufferSize);
}

// Counts the conversions of a format: "%s", "%lu" and anything else ("%%" is none).
struct CONVERSIONS {
    int strings = 0;
    int numbers = 0;
    int others = 0;
};

// Only the bare forms are recognised: "%s: %lu%%" counts one string and one number, while "%d" or
// "%5lu" counts under others and rules the format out.
CONVERSIONS CountConversions(const char* format) {
    CONVERSIONS found;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
        } else if (p[1] == 's') {
            ++found.strings;
            ++p;
        } else if (p[1] == 'l' && p[2] == 'u') {
            ++found.numbers;
            p += 2;
        } else {
            ++found.others;
            if (p[1] == '\0') break;
        }
    }
    return found;
}

// The counts must match exactly, since snprintf would read an argument for each conversion. A text
// without conversions fits no kind and is later copied as it stands.
bool KindFitsFormat(uint8_t kind, const char* format) {
    CONVERSIONS c = CountConversions(format);
    if (c.others != 0) return false;
    switch (kind) {
    case ERROR_KIND_TEXT: return c.strings == 1 && c.numbers == 0;
    case ERROR_KIND_NUMBER: return c.strings == 0 && c.numbers == 1;
    case ERROR_KIND_NUMBERS: return c.strings == 0 && c.numbers == 2;
    default: return false;
    }
}

// Character classes, indexed by the character plus one so that -1 (end of
// file) falls on entry 0, which has no class.
enum : uint8_t { CLASS_ALPHA = 1, CLASS_SPACE = 2, CLASS_DIGIT = 4 };

constexpr std::array<uint8_t, 257> BuildClasses() {
    std::array<uint8_t, 257> classes{};
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) bits |= CLASS_ALPHA;
        if (c == ' ' || (c >= 9 && c <= 13)) bits |= CLASS_SPACE;
        if (c >= '0' && c <= '9') bits |= CLASS_DIGIT;
        classes[c + 1] = bits;
    }
    return classes;
}

constexpr std::array<uint8_t, 257> kCharClasses = BuildClasses();

// Masking lets a sign-extended char find its entry: -28 becomes 0xE4 and reads entry 229. Only -1
// is kept apart, as end of file.
uint8_t ClassOf(int32_t c) {
    if (c == -1) return kCharClasses[0];
    return kCharClasses[(static_cast<uint32_t>(c) & 0xFF) + 1];
}

}  // namespace

const char* CopyToResultBuffer(const char* text) {
    if (text == nullptr) text = "";
    // A text that leaves no room for the terminator is replaced by the error text, not cut.
    if (strnlen(text, kMessageBufferSize) >= kMessageBufferSize) text = kTooLongText;
    CopyBounded(g_resultBuffer, text, kMessageBufferSize);
    return g_resultBuffer;
}

// A number past the catalogue and a message without text both give an empty result.
const char* GetMessageText(uint32_t number) {
    const char* text = number < ProgramMessageCount() ? ProgramMessage(number) : nullptr;
    return CopyToResultBuffer(text != nullptr ? text : "");
}

// The limit test guards the map index. A map entry of 0 or less falls back to message 0.
const char* GetErrorText(RC code) {
    if (code >= kResultCodeLimit) return IntlText("");
    int32_t number = kResultCodeMap[code];
    return GetMessageText(number > 0 ? static_cast<uint32_t>(number) : 0);
}

// Output beyond capacity - 1 characters is cut. The text must not overlap the destination, which
// snprintf does not allow.
char* FormatMessageText(char* destination, const char* format, uint8_t kind, const char* text,
                        uint32_t number1, uint32_t number2, size_t capacity) {
    if (destination == nullptr || capacity == 0) return destination;
    if (format == nullptr) format = "";
    if (!KindFitsFormat(kind, format)) {
        CopyBounded(destination, format, capacity);
        return destination;
    }
    switch (kind) {
    case ERROR_KIND_TEXT:
        snprintf(destination, capacity, format, text != nullptr ? text : "");
        break;
    case ERROR_KIND_NUMBER:
        // "%lu" reads an unsigned long, which can be wider than the 32-bit number, hence the cast.
        snprintf(destination, capacity, format, static_cast<unsigned long>(number1));
        break;
    // Only ERROR_KIND_NUMBERS gets here; KindFitsFormat has refused unknown kinds.
    default:
        snprintf(destination, capacity, format, static_cast<unsigned long>(number1),
                 static_cast<unsigned long>(number2));
        break;
    }
    return destination;
}

char* FormatErrorText(char* destination, RC code, uint8_t kind, const char* text,
                      uint32_t number1, uint32_t number2, size_t capacity) {
    // The code's text comes through the shared result buffer: a text argument
    // that lives there is taken out first, and so is the format, so that
    // neither is overwritten or overlaps the destination.
    char argument[kMessageBufferSize];
    if (text != nullptr && InResultBuffer(text)) {
        CopyBounded(argument, text, sizeof argument);
        text = argument;
    }
    char format[kMessageBufferSize];
    CopyBounded(format, GetErrorText(code), sizeof format);
    return FormatMessageText(destination, format, kind, text, number1, number2, capacity);
}

std::string ErrorTextString(RC code, uint8_t kind, const char* text, uint32_t number1, uint32_t number2) {
    // The code's text (at most 260 characters), the text argument and two
    // numbers of at most ten digits each.
    constexpr size_t NUMBER_DIGITS = 10;
    size_t capacity = kMessageBufferSize + 2 * NUMBER_DIGITS + 1;
    // Only this kind prints the text, so its length matters for no other.
    if (kind == ERROR_KIND_TEXT && text != nullptr) capacity += strlen(text);
    std::string out(capacity, '\0');
    FormatErrorText(out.data(), code, kind, text, number1, number2, capacity);
    // Drops the unused zero bytes, so that size() is the length of the text.
    out.resize(strlen(out.c_str()));
    return out;
}

// Works in place and changes ASCII letters only; other bytes stay as they are.
char* IntlStrUpper(char* text) {
    if (text == nullptr) return text;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    return text;
}

int32_t IntlToUpper(int32_t c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// These return the class bit, not 1: a space gives 2 and a digit 4. Test for nonzero.
int IntlIsAlpha(int32_t c) { return ClassOf(c) & CLASS_ALPHA; }
int IntlIsSpace(int32_t c) { return ClassOf(c) & CLASS_SPACE; }
int IntlIsDigit(int32_t c) { return ClassOf(c) & CLASS_DIGIT; }

// Returns the caller's own pointer without a copy, so it lives as long as the argument.
const char* IntlText(const char* text) { return text; }
const char* IntlMessage(const char* text) { return text; }
