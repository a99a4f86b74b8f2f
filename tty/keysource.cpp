// Key sources and the one decoder of their bytes.
#include "tty/keysource.h"

#include <cstdio>

#include "engine/core/kvlib.h"
#include "platform/console.h"
#include "tty/console.h"

KEY_SOURCE::~KEY_SOURCE() {}

int KEY_SOURCE::Byte(int waitMs) {
    if (pushedCount_ > 0) return pushed_[--pushedCount_];
    return NextByte(waitMs);
}

void KEY_SOURCE::PushBack(int b) {
    if (b >= 0 && pushedCount_ < int(sizeof pushed_ / sizeof pushed_[0])) pushed_[pushedCount_++] = b;
}

int KEY_SOURCE::ReadKey() {
    for (;;) {
        if (ended_) return KEY_END;
        int b = Byte(-1);
        if (b == BYTE_END) {
            ended_ = true;
            return KEY_END;
        }
        if (b == BYTE_BREAK) return KEY_BREAK;
        if (b < 0) continue;
        bool lfOfCrLf = afterCr_ && b == '\n';
        afterCr_ = b == '\r';
        if (lfOfCrLf) continue;
        switch (b) {
        case '\r':
        case '\n': return KEY_ENTER;
        case 0x08:
        case 0x7F: return KEY_BACKSPACE;
        case '\t': return KEY_TAB;
        case 0x03:
            kvBreakHandler(plat::InterruptSignal());
            return KEY_BREAK;
        case 0x1B: return DecodeEscape();
        default: break;
        }
        if (b < 0x20) return KEY_NO_CHAR;
        if (b < 0x80) return b;
        if (ConsoleEncoding() == TERM_UTF8) return DecodeMultiByte(b);
        return TerminalByteToOem(uint8_t(b));
    }
}

// After ESC: a CSI sequence (ESC [ parameters intermediates final, also the
// Linux console's ESC [ [ x), an SS3 sequence (ESC O parameters final), or a
// plain Esc whose following bytes stay for the next key.
int KEY_SOURCE::DecodeEscape() {
    int n = Byte(SEQUENCE_WAIT_MS);
    if (n != '[' && n != 'O') {
        PushBack(n);
        return KEY_ESC;
    }
    int first = Byte(SEQUENCE_WAIT_MS);
    if (first < 0x20 || first > 0x7E) {
        PushBack(first);
        PushBack(n);
        return KEY_ESC;
    }
    if (n == '[' && first == '[') {
        int c = Byte(SEQUENCE_WAIT_MS);
        if (c < 0x40 || c > 0x7E) PushBack(c);
        return KEY_NO_CHAR;
    }
    if (first >= 0x40) return KEY_NO_CHAR;
    if (n == 'O' && first < 0x30) {
        // ESC O followed by a blank or punctuation is Esc, O and that byte.
        PushBack(first);
        PushBack(n);
        return KEY_ESC;
    }
    for (int i = 0; i < 32; i++) {
        int c = Byte(SEQUENCE_WAIT_MS);
        if (c >= 0x40 && c <= 0x7E) return KEY_NO_CHAR;
        if (c >= 0x20 && c <= 0x3F) continue;
        PushBack(c);
        return KEY_NO_CHAR;
    }
    return KEY_NO_CHAR;
}

// A UTF-8 sequence typed on a UTF-8 terminal, as one character of code page
// 850; a broken sequence is a key without a character.
int KEY_SOURCE::DecodeMultiByte(int lead) {
    int need;
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
    } else {
        return KEY_NO_CHAR;
    }
    for (int i = 0; i < need; i++) {
        int c = Byte(SEQUENCE_WAIT_MS);
        if (c < 0 || (c & 0xC0) != 0x80) {
            PushBack(c);
            return KEY_NO_CHAR;
        }
        cp = (cp << 6) | uint32_t(c & 0x3F);
    }
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return KEY_NO_CHAR;
    return UnicodeToOem(cp);
}

FD_KEY_SOURCE::FD_KEY_SOURCE(int fd) : fd_(fd), terminal_(plat::TerminalEnterRaw(fd)) {}

FD_KEY_SOURCE::~FD_KEY_SOURCE() {
    if (terminal_) plat::TerminalRestore();
}

static_assert(int(plat::WAIT_TIMEOUT) == int(BYTE_TIMEOUT) && int(plat::WAIT_END) == int(BYTE_END) &&
              int(plat::WAIT_BREAK) == int(BYTE_BREAK));

int FD_KEY_SOURCE::NextByte(int waitMs) {
    if (eof_) return BYTE_END;
    fflush(stdout);
    const int result = plat::WaitByte(fd_, waitMs, UserBreakPending);
    // End of file, hang-up or a closed descriptor: the end stays the end.
    if (result == BYTE_END) eof_ = true;
    return result;
}

int SCRIPT_KEY_SOURCE::NextByte(int waitMs) {
    (void)waitMs;
    if (end_ || pos_ >= bytes_.size()) {
        end_ = true;    // the end stays the end, whatever is appended
        return BYTE_END;
    }
    return uint8_t(bytes_[pos_++]);
}
