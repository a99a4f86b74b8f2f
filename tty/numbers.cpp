// Numbers on the console: thousands separators in the figures shown, and the
// reading of typed numbers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tty/console.h"

namespace {

// Formats figures with separators and reads typed numbers that may contain the same separators.
// The separators and their lengths are shared by both directions and are empty until
// InitNumberFormat has run, so that call comes first. FormatThousands returns one static buffer,
// which its next call overwrites.
constexpr size_t MAX_DIGITS_TEXT = 71;      // longest text FormatThousands takes
constexpr size_t SEPARATOR_CAPACITY = 4;    // at most 3 characters and the NUL

char g_thousands[SEPARATOR_CAPACITY];
uint32_t g_thousandsLength;
char g_decimal[SEPARATOR_CAPACITY];
uint32_t g_decimalLength;
// Room for 71 characters with a separator after every group of three and a
// decimal separator of 3 characters.
char g_numberText[MAX_DIGITS_TEXT + (MAX_DIGITS_TEXT / 3 + 1) * (SEPARATOR_CAPACITY - 1) +
                  SEPARATOR_CAPACITY];

// An empty separator must not match: strncmp over 0 characters reports equality, and the parsers
// would then advance by 0 and never end.
bool StartsWith(const char* p, const char* sep, uint32_t length) {
    return length > 0 && strncmp(p, sep, length) == 0;
}

}  // namespace

// Text and length must change together, and a separator has room for 3 characters at most.
void InitNumberFormat() {
    strcpy(g_thousands, ",");
    g_thousandsLength = 1;
    strcpy(g_decimal, ".");
    g_decimalLength = 1;
}

// Groups only the digits before the point: "1234567.5" has 7 of them, so the first group is 1 long
// and the result is "1,234,567.5". Null gives an empty text.
const char* FormatThousands(const char* digits) {
    std::string work = digits ? std::string(digits, strnlen(digits, MAX_DIGITS_TEXT)) : "";
    size_t dot = work.find('.');
    size_t n = dot == std::string::npos ? work.size() : dot;
    std::string decimals;
    if (dot != std::string::npos)
        decimals = (g_decimalLength ? std::string(g_decimal) : std::string(".")) + work.substr(dot + 1);
    std::string out;
    size_t first = n % 3 ? n % 3 : 3;
    if (n <= 3) {
        out = work.substr(0, n);
    } else {
        out = work.substr(0, first);
        for (size_t i = first; i < n; i += 3) {
            out += g_thousands;
            out += work.substr(i, 3);
        }
    }
    out += decimals;
    CopyBounded(g_numberText, out.c_str(), sizeof g_numberText);
    return g_numberText;
}

bool ParseUnsigned(const char* text, uint32_t* out) {
    *out = 0xFFFFFFFFu;
    if (!text) return false;
    uint64_t value = 0;
    bool digit = false;
    bool ended = false;     // after a line feed
    for (const char* p = text; *p;) {
        if (*p >= '0' && *p <= '9') {
            // Digits after a line feed are passed over, not refused.
            if (!ended) {
                value = value * 10 + uint64_t(*p - '0');
                // Testing after each digit also keeps the 64-bit value from overflowing.
                if (value > 0xFFFFFFFFu) return false;    // refused, not wrapped
                digit = true;
            }
            p++;
        } else if (StartsWith(p, g_thousands, g_thousandsLength)) {
            // Separators are skipped wherever they stand, so "1,2,34" reads as 1234.
            p += g_thousandsLength;
        } else if (*p == '\n') {
            ended = true;
            p++;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    *out = uint32_t(value);
    return true;
}

// Reads "1,234.5" as 1234.5. A sign is refused, so the -1.0 left by a failure cannot be a typed
// value.
bool ParseDecimal(const char* text, double* out) {
    *out = -1.0;
    if (!text) return false;
    std::string number;
    bool digit = false;
    bool ended = false;
    bool point = false;
    for (const char* p = text; *p;) {
        if (*p >= '0' && *p <= '9') {
            if (!ended) {
                number += *p;
                digit = true;
            }
            p++;
        } else if (StartsWith(p, g_thousands, g_thousandsLength)) {
            p += g_thousandsLength;
        } else if (StartsWith(p, g_decimal, g_decimalLength)) {
            // "1.5.7" therefore gives 1.5.
            if (point) break;   // read up to the second decimal separator
            point = true;
            if (!ended) number += '.';
            p += g_decimalLength;
        } else if (*p == '\n') {
            ended = true;
            p++;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    *out = strtod(number.c_str(), nullptr);
    return true;
}

// Cuts the text to capacity - 1 bytes and terminates it. The two areas must not overlap.
void CopyBounded(char* destination, const char* source, size_t capacity) {
    if (!destination || capacity == 0) return;
    if (!source) source = "";
    size_t n = strnlen(source, capacity - 1);
    memcpy(destination, source, n);
    destination[n] = 0;
}
