// Code page 850 to and from the terminal's encoding.
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "engine/core/charset.h"
#include "tty/console.h"

namespace {

// Shared by the conversions below. Until SetConsoleEncoding is called, text passes through as code
// page bytes.
int g_encoding = TERM_OEM;

// Writes one to three bytes, enough for the 16-bit values it is given. U+00E9 becomes C3 A9, and
// U+2554 becomes E2 95 94.
void AppendUtf8(std::string& out, uint32_t u) {
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

}  // namespace

// Compares without regard to case. A null or unlisted name gives TERM_OEM, which means no
// conversion.
int EncodingFromName(const char* codeset) {
    if (!codeset) return TERM_OEM;
    struct NAME {
        const char* Name;
        int Encoding;
    };
    static const NAME NAMES[] = {
        {"UTF-8", TERM_UTF8},         {"UTF8", TERM_UTF8},
        {"ISO-8859-1", TERM_LATIN1},  {"ISO8859-1", TERM_LATIN1},
        {"ISO_8859-1", TERM_LATIN1},  {"LATIN1", TERM_LATIN1},
        {"CP1252", TERM_CP1252},      {"WINDOWS-1252", TERM_CP1252},
    };
    for (const NAME& n : NAMES)
        if (strcasecmp(codeset, n.Name) == 0) return n.Encoding;
    return TERM_OEM;
}

int EncodingFromLocale() {
    const char* current = setlocale(LC_CTYPE, nullptr);
    // A copy is needed, because the next setlocale call may overwrite the string behind the
    // pointer.
    std::string saved = current ? current : "C";
    int encoding = TERM_OEM;
    // The empty name selects the locale from the environment, and nl_langinfo then reports that
    // locale's codeset.
    if (setlocale(LC_CTYPE, "")) {
        encoding = EncodingFromName(nl_langinfo(CODESET));
    } else {
        // A locale that is not installed still names the terminal's codeset
        // ("en_US.UTF-8@euro": the part after the dot, before the '@').
        for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = getenv(var);
            // The first variable that is set and not empty decides, in the order in which the C
            // library ranks them. The break below ends the search even when its value has no dot.
            if (!value || !*value) continue;
            std::string name = value;
            size_t dot = name.find('.');
            // In "en_US.UTF-8@euro" the dot is at 5 and the '@' at 11, so 5 characters are taken:
            // "UTF-8". Without an '@' the count is huge and substr stops at the end.
            if (dot != std::string::npos)
                encoding = EncodingFromName(name.substr(dot + 1, name.find('@', dot) - dot - 1).c_str());
            break;
        }
    }
    // Puts the process back in the locale it had, so the query has no lasting effect on other
    // character functions.
    setlocale(LC_CTYPE, saved.c_str());
    return encoding;
}

void SetConsoleEncoding(int encoding) {
    // The range test relies on TERM_OEM being the lowest value and TERM_CP1252 the highest; a new
    // encoding has to fit between them or change the test.
    g_encoding = (encoding >= TERM_OEM && encoding <= TERM_CP1252) ? encoding : TERM_OEM;
}

int ConsoleEncoding() { return g_encoding; }

std::string OemToTerminal(const char* text, size_t length) {
    if (g_encoding == TERM_OEM) return std::string(text, length);
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        uint8_t c = uint8_t(text[i]);
        // ASCII is the same in the encodings handled here and needs no table.
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        uint16_t u = CharToUnicode(CS_OEM, c);
        switch (g_encoding) {
        case TERM_UTF8: AppendUtf8(out, u); break;
        case TERM_LATIN1: out += char(UnicodeToChar(CS_LATIN1, u)); break;
        default: out += char(UnicodeToChar(CS_ANSI, u)); break;
        }
    }
    return out;
}

// Stops at the first zero byte; text that may contain one needs the overload with a length.
std::string OemToTerminal(const char* text) { return OemToTerminal(text, strlen(text)); }

uint8_t UnicodeToOem(uint32_t codePoint) {
    if (codePoint < 0x80) return uint8_t(codePoint);
    // Must precede the cast, which would cut the value to 16 bits and turn 0x1F600 into 0xF600, a
    // different character.
    if (codePoint > 0xFFFF) return '_';
    return UnicodeToChar(CS_OEM, uint16_t(codePoint));
}

uint8_t TerminalByteToOem(uint8_t byte) {
    if (byte < 0x80) return byte;
    switch (g_encoding) {
    case TERM_LATIN1: return UnicodeToOem(CharToUnicode(CS_LATIN1, byte));
    case TERM_CP1252: return UnicodeToOem(CharToUnicode(CS_ANSI, byte));
    // Also the way for UTF-8, where a single high byte is just a part of a character and cannot be
    // converted alone.
    default: return byte;
    }
}
