// Bounded printf-style formatting of catalogue texts: a text is used as a
// format only when its conversions are the kinds of the arguments given.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/messages/messages.h"
#include "engine/messages/formattext.h"

namespace {

// Formats a text in three steps, so that a catalogue text can never make snprintf read an argument
// that was not given. Parse cuts the format into literal and conversion pieces, Fits checks the
// conversions against the argument kinds, and AppendConversion rebuilds each conversion as a clean
// printf format and appends its output. FormatArgs runs the steps and returns the format itself
// when either check fails. FormatMessage and AssembledMessage add the catalogue lookup, whose
// result buffer is reused by the next lookup.
constexpr unsigned MAX_FIELD = 260;     // largest width or precision accepted

struct CONVERSION {
    std::string Flags;
    // -1 means not given, which differs from 0: "%.f" has precision 0, "%f" has -1.
    int Width = -1;
    int Precision = -1;
    char Conversion = 0;
    FMT_ARG::KIND Kind = FMT_ARG::NUMBER;
};

// One piece of a parsed format: literal text, or a conversion.
struct PIECE {
    std::string Literal;
    bool IsConversion = false;
    CONVERSION Conv;
};

// Leaves p after the digits; no digits give 0. The limit is tested after each digit, so v never
// passes 2609 and cannot overflow. A '*' is refused because it would take its value from an extra
// argument.
bool ReadField(const char*& p, int& out) {
    if (*p == '*') return false;
    unsigned v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + unsigned(*p - '0');
        if (v > MAX_FIELD) return false;
        p++;
    }
    out = int(v);
    return true;
}

bool Parse(const char* format, std::vector<PIECE>& pieces) {
    const char* p = format;
    std::string literal;
    while (*p) {
        if (*p != '%') {
            literal += *p++;
            continue;
        }
        p++;
        if (*p == '%') {
            literal += '%';
            p++;
            continue;
        }
        CONVERSION c;
        while (*p && strchr("-+ #0", *p)) c.Flags += *p++;
        // A leading 0 has already been taken as a flag: "%05d" gives Flags "0" and Width 5.
        if (*p >= '0' && *p <= '9' ? !ReadField(p, c.Width) : *p == '*') return false;
        if (*p == '.') {
            p++;
            c.Precision = 0;
            if (!ReadField(p, c.Precision)) return false;
        }
        // Every number is 32-bit: the length modifiers change nothing.
        if (*p == 'h') {
            p++;
            if (*p == 'h') p++;
        } else if (*p == 'l') {
            p++;
            if (*p == 'l') p++;
        }
        // Must precede the strchr tests: strchr also finds the terminator, so a format ending in
        // "%" would pass as a number and p would run past the end.
        if (!*p) return false;
        if (strchr("diuxXoc", *p)) c.Kind = FMT_ARG::NUMBER;
        else if (*p == 's') c.Kind = FMT_ARG::TEXT;
        else if (strchr("feEgG", *p)) c.Kind = FMT_ARG::REAL;
        else return false;
        c.Conversion = *p++;
        if (!literal.empty()) pieces.push_back({literal, false, {}});
        literal.clear();
        pieces.push_back({std::string(), true, c});
    }
    if (!literal.empty()) pieces.push_back({literal, false, {}});
    return true;
}

// Both directions count: a conversion without an argument fails, and so does an argument left
// over.
bool Fits(const std::vector<PIECE>& pieces, const FMT_ARG* args, size_t count) {
    size_t a = 0;
    for (const PIECE& piece : pieces) {
        if (!piece.IsConversion) continue;
        if (a == count || args[a].Kind != piece.Conv.Kind) return false;
        ++a;
    }
    return a == count;
}

// Measures first, then writes. The string grows by one extra byte for snprintf's terminator and is
// trimmed again. T must be the type the conversion in fmt reads.
template <class T>
void Append(std::string& out, const std::string& fmt, T value) {
    int n = snprintf(nullptr, 0, fmt.c_str(), value);
    if (n <= 0) return;
    size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    snprintf(&out[at], size_t(n) + 1, fmt.c_str(), value);
    out.resize(at + size_t(n));
}

void AppendConversion(std::string& out, const CONVERSION& c, const FMT_ARG& arg) {
    // Only the flags each conversion defines are passed on.
    const char* allowed = "-+ #0";
    // C leaves some flag and conversion pairs undefined, such as '#' with 's'; those flags are
    // dropped.
    switch (c.Conversion) {
    case 'c':
    case 's': allowed = "-"; break;
    case 'd':
    case 'i':
    case 'u': allowed = "-+ 0"; break;
    default: break;
    }
    std::string fmt = "%";
    for (char f : c.Flags)
        if (strchr(allowed, f)) fmt += f;
    // The length modifier is not rebuilt, which matches the 32-bit values passed below: "%-8.3lu"
    // becomes "%-8.3u".
    if (c.Width >= 0) fmt += std::to_string(c.Width);
    if (c.Precision >= 0 && c.Conversion != 'c') fmt += "." + std::to_string(c.Precision);
    fmt += c.Conversion;
    switch (c.Conversion) {
    case 'd':
    // The same bits read as signed: 0xFFFFFFFF shows as -1 here and as 4294967295 with 'u'.
    case 'i': Append(out, fmt, int(int32_t(arg.Bits))); break;
    case 'c': Append(out, fmt, int(uint8_t(arg.Bits))); break;
    case 's': Append(out, fmt, arg.Text); break;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': Append(out, fmt, arg.Real); break;
    default: Append(out, fmt, unsigned(arg.Bits)); break;
    }
}

std::string FormatArgs(const char* format, const FMT_ARG* args, size_t count) {
    if (!format) return std::string();
    std::vector<PIECE> pieces;
    if (!Parse(format, pieces) || !Fits(pieces, args, count)) return format;
    std::string out;
    size_t a = 0;
    for (const PIECE& piece : pieces) {
        // Needs no bounds check on a, since Fits has matched the counts.
        if (piece.IsConversion) AppendConversion(out, piece.Conv, args[a++]);
        else out += piece.Literal;
    }
    return out;
}

}  // namespace

bool FormatFits(const char* format, std::initializer_list<FMT_ARG> args) {
    std::vector<PIECE> pieces;
    return format && Parse(format, pieces) && Fits(pieces, args.begin(), args.size());
}

std::string FormatText(const char* format, std::initializer_list<FMT_ARG> args) {
    return FormatArgs(format, args.begin(), args.size());
}

std::string FormatMessage(uint32_t message, std::initializer_list<FMT_ARG> args) {
    std::vector<std::string> texts;
    // Required for correctness, not speed: if texts grew, its strings could move and the c_str
    // pointers already stored in copies would dangle.
    texts.reserve(args.size());
    std::vector<FMT_ARG> copies(args.begin(), args.end());
    for (FMT_ARG& a : copies)
        if (a.Kind == FMT_ARG::TEXT) {
            texts.emplace_back(a.Text);
            a.Text = texts.back().c_str();
        }
    std::string format = GetMessageText(message);
    return FormatArgs(format.c_str(), copies.data(), copies.size());
}

std::string AssembledMessage(uint32_t message) {
    constexpr uint32_t CLOSE_APPS_TEXT = 778;
    constexpr uint32_t FAT32_TEXT = 794;
    // Held as an own string because each lookup below overwrites the buffer the first text came
    // from.
    std::string text = GetMessageText(message);
    if (message == CLOSE_APPS_TEXT || message == FAT32_TEXT)
        for (uint32_t n = message + 1; n <= message + 3; n++) text += GetMessageText(n);
    return text;
}
