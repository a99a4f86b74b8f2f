// Where CORVALOT's keys come from: one source on standard input (a terminal
// in raw mode, or a pipe or file read byte by byte), or a script for tests.
// Every source decodes its bytes the same way into the keys below.
#pragma once
#include <cstdint>
#include <string>

// Decoded keys. 0-255 are characters in code page 850; the rest have none.
enum : int {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_NO_CHAR = 0x100,    // a function, arrow or other key without a character
    KEY_BREAK = 0x101,      // a break (Ctrl-C, SIGQUIT, SIGHUP) arrived during the wait
    KEY_END = 0x102,        // input has ended; every later read answers the same
};

// Raw byte results of KEY_SOURCE::NextByte besides 0-255.
enum : int {
    BYTE_TIMEOUT = -1,      // nothing came within the wait
    BYTE_END = -2,          // end of input
    BYTE_BREAK = -3,        // a break arrived while waiting without limit
};

class KEY_SOURCE {
public:
    KEY_SOURCE() = default;
    virtual ~KEY_SOURCE();
    KEY_SOURCE(const KEY_SOURCE&) = delete;
    KEY_SOURCE& operator=(const KEY_SOURCE&) = delete;

    // One key. Enter arrives as KEY_ENTER (CR, LF and CR LF alike), DEL and
    // BS as KEY_BACKSPACE; an escape sequence (ESC [ ... final, ESC O x) is
    // swallowed whole as KEY_NO_CHAR; an ESC that starts none is KEY_ESC. The
    // byte 0x03 raises the user-break flag and gives KEY_BREAK. Typed text in
    // the terminal's encoding comes back in code page 850.
    int ReadKey();
    // Input has ended (KEY_END was or will be the answer).
    bool Ended() const { return ended_; }

protected:
    // The next byte (0-255) or a BYTE_* value. waitMs < 0 waits without
    // limit; otherwise at most waitMs milliseconds. Once BYTE_END has been
    // answered, every later call must answer it too.
    virtual int NextByte(int waitMs) = 0;

private:
    int Byte(int waitMs);
    void PushBack(int b);
    int DecodeEscape();
    int DecodeMultiByte(int lead);

    int pushed_[4] = {};
    int pushedCount_ = 0;
    bool ended_ = false;
    bool afterCr_ = false;  // an LF right after a CR is part of the same Enter
};

// Standard input or another descriptor. When the descriptor is a terminal it
// is put into raw mode (no echo, no line buffering, signals kept, type-ahead
// kept) for the life of the object and restored at exit and on signals.
class FD_KEY_SOURCE : public KEY_SOURCE {
public:
    explicit FD_KEY_SOURCE(int fd);
    ~FD_KEY_SOURCE() override;
    bool IsTerminal() const { return terminal_; }

protected:
    int NextByte(int waitMs) override;

private:
    int fd_;
    bool terminal_;
    bool eof_ = false;
};

// A fixed script of bytes, decoded like typed input; its end is end of input.
class SCRIPT_KEY_SOURCE : public KEY_SOURCE {
public:
    explicit SCRIPT_KEY_SOURCE(std::string bytes) : bytes_(std::move(bytes)) {}
    // Appends more bytes; after the end was reached they are never read.
    void Append(const std::string& bytes) { bytes_ += bytes; }
    // Bytes not read yet.
    size_t Remaining() const { return end_ ? 0 : bytes_.size() - pos_; }

protected:
    int NextByte(int waitMs) override;

private:
    std::string bytes_;
    size_t pos_ = 0;
    bool end_ = false;
};

// Milliseconds to wait for the rest of an escape or multi-byte sequence.
constexpr int SEQUENCE_WAIT_MS = 100;

// The break signals of the console (terminal.cpp): SIGINT, SIGQUIT, SIGTERM
// and SIGHUP raise the engine's user-break flag, SIGPIPE is ignored.
void InstallConsoleSignals();
// Whether the user-break flag is raised, without clearing it.
bool UserBreakPending();
