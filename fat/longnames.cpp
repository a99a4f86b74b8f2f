// Short names (the 11-byte field, the path component rule, the display
// form) and long names (the UTF-16 entries before an 8.3 entry).
#include <cstring>

#include "engine/core/diskio.h"
#include "fat/fatdir.h"

namespace {

// Converts a path component into the blank-padded 11-byte field, compares and prints such fields,
// and reassembles the long name stored before a short entry. For a long name, the caller passes
// the long entries to Add in disk order and then the short entry to Finish, which accepts the name
// only if its checksum fits that short entry. The expected sequence number and the checksum carry
// over between Add calls, and a break in either drops the name.
constexpr uint32_t NAME_CHARS = 8;
constexpr uint32_t LFN_OFFSETS[LFN_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

uint8_t UpperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// Characters no short name holds.
bool ForbiddenInShortName(uint8_t c) {
    return c < 0x20 || c == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

}  // namespace

bool BuildShortName(const char* component, uint32_t length, uint8_t name[SHORT_NAME_CHARS]) {
    std::memset(name, ' ', SHORT_NAME_CHARS);
    if (length == 0) return false;
    uint32_t pos = 0;
    bool inExtension = false;
    for (uint32_t i = 0; i < length; i++) {
        const uint8_t c = uint8_t(component[i]);
        if (c == '.') {
            // A second dot, a leading dot or a name already past eight
            // characters has no place in the field.
            if (inExtension || pos == 0 || pos > NAME_CHARS) return false;
            inExtension = true;
            // The extension starts at byte 8 whatever the name's length: "A.TXT" leaves bytes 1 to
            // 7 blank from the memset.
            pos = NAME_CHARS;
            continue;
        }
        if (pos >= SHORT_NAME_CHARS || ForbiddenInShortName(c)) return false;
        name[pos++] = UpperAscii(c);
    }
    if (name[0] == ' ') return false;
    // A first byte equal to DIRENT_FREE would mark the entry as deleted, so another value stands
    // in for it; FormatName83 turns it back.
    if (name[0] == DIRENT_FREE) name[0] = DIRENT_KANJI_E5;
    return true;
}

bool SameShortName(const uint8_t* a, const uint8_t* b) {
    for (uint32_t i = 0; i < SHORT_NAME_CHARS; i++)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

// dst needs up to 13 bytes: eight, the dot, three and the final zero.
uint32_t FormatName83(char* dst, const uint8_t* e) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < NAME_CHARS && e[i] != ' '; i++)
        dst[n++] = char(i == 0 && e[0] == DIRENT_KANJI_E5 ? DIRENT_FREE : e[i]);
    if (e[DE_EXT] != ' ') {
        dst[n++] = '.';
        for (uint32_t i = 0; i < 3 && e[DE_EXT + i] != ' '; i++) dst[n++] = char(e[DE_EXT + i]);
    }
    dst[n] = 0;
    return n;
}

uint8_t ShortNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256; 0x41 becomes 0xA0
    // before the addition.
    for (uint32_t i = 0; i < SHORT_NAME_CHARS; i++) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

bool IsSubdirectoryEntry(const uint8_t* e) {
    const uint8_t a = e[DE_ATTR];
    return a != ATTR_LONG_NAME && (a & ATTR_DIRECTORY) && !(a & ATTR_LABEL) && e[0] != '.' &&
           e[0] != DIRENT_END && e[0] != DIRENT_FREE;
}

bool IsDotEntry(const uint8_t* e) {
    return std::memcmp(e, ".          ", SHORT_NAME_CHARS) == 0 ||
           std::memcmp(e, "..         ", SHORT_NAME_CHARS) == 0;
}

void LONG_NAME::Reset() {
    Name[0] = 0;
    Length = 0;
    Entries = 0;
    expected_ = 0;
    checksum_ = 0;
    complete_ = false;
}

void LONG_NAME::Add(const uint8_t* e) {
    const uint8_t sequence = e[0] & LFN_SEQUENCE_MASK;
    if (e[LFN_TYPE] != 0 || sequence == 0 || sequence > LFN_MAX_ENTRIES) {
        Reset();
        return;
    }
    // The entry with the name's tail comes first on disk and fixes the size: sequence 2 reserves
    // 26 characters, and sequence 1 must follow.
    if (e[0] & LFN_LAST) {
        Reset();
        expected_ = sequence;
        checksum_ = e[LFN_CHECKSUM];
        for (uint32_t i = 0; i < sequence * LFN_CHARS; i++) Name[i] = 0;
        Name[sequence * LFN_CHARS] = 0;
        Length = sequence * LFN_CHARS;
    } else if (expected_ == 0 || sequence + 1 != expected_ || e[LFN_CHECKSUM] != checksum_) {
        Reset();
        return;
    } else {
        expected_ = sequence;
    }
    Entries++;
    const uint32_t base = (sequence - 1) * LFN_CHARS;
    for (uint32_t i = 0; i < LFN_CHARS; i++) Name[base + i] = Get16(e + LFN_OFFSETS[i]);
    complete_ = sequence == 1;
}

bool LONG_NAME::Finish(const uint8_t* shortEntry) {
    const bool ok = complete_ && checksum_ == ShortNameChecksum(shortEntry);
    if (ok) {
        // Length is still a multiple of 13 here; a name that fills its entries has no terminator
        // and keeps that length.
        uint32_t n = 0;
        while (n < Length && Name[n] != 0 && Name[n] != 0xFFFF) n++;
        Name[n] = 0;
        Length = n;
    } else {
        Name[0] = 0;
        Length = 0;
        Entries = 0;
    }
    expected_ = 0;
    complete_ = false;
    return ok;
}
