// The console: one output primitive for the screen and the log, the key
// source on standard input, line input with echo and editing, and the
// console report of an engine error.
#include "tty/console.h"

#include "platform/console.h"


#include <cstring>
#include <string>

#include "engine/core/kvlib.h"
#include "engine/messages/messages.h"
#include "tty/keysource.h"

// Carries text between the program, the terminal and the log. Output is converted once to the
// terminal's encoding and the same bytes go to screen and log. Input comes key by key from one
// replaceable key source, and ReadLineWith builds lines from it, echoing on the screen only and
// logging the finished line. The source is owned here and deleted when replaced; the log stream is
// only borrowed.
char g_Answer[ANSWER_CAPACITY];

namespace {

constexpr uint32_t MSG_PRESS_ANY_KEY = 1268;
constexpr uint32_t MSG_ERROR_REPORT = 1183;
constexpr uint32_t MSG_LOG_WRITE_FAILED = 1181;
constexpr size_t ERROR_TEXT_CAPACITY = 500;

KEY_SOURCE* g_source = nullptr;
FILE* g_out = nullptr;
FILE* g_log = nullptr;
bool g_logFailed = false;   // a write failed: told once, nothing more is logged

// Null stands for standard output, so output works before any stream is set.
FILE* Out() { return g_out ? g_out : stdout; }

void Write(FILE* f, const std::string& bytes) {
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
}

void WriteLog(const std::string& converted) {
    if (!g_log || g_logFailed) return;
    // A write may only fill the stream's buffer, so the flush result counts too; an error such as
    // a full disk may show up only there.
    bool ok = converted.empty() || fwrite(converted.data(), 1, converted.size(), g_log) == converted.size();
    if (fflush(g_log) != 0) ok = false;
    if (ok) return;
    // Set before the message is printed, which goes to the screen alone. Later calls return at the
    // top, so the failure is told once.
    g_logFailed = true;
    Write(Out(), OemToTerminal(GetMessageText(MSG_LOG_WRITE_FAILED)));
    fflush(Out());
}

int ReadLineWith(char* buffer, uint16_t capacity, bool raw) {
    if (!buffer || capacity == 0) return 0;
    ConsoleFlush();
    size_t length = 0;
    // One place is kept for the terminating zero: a capacity of 80 takes 79 characters. Enter and
    // Esc are tested before the full buffer, so they keep their meaning there.
    const size_t last = size_t(capacity) - 1;
    int result = 0;
    bool enter = false;
    for (;;) {
        int key = ReadKey();
        if (key == KEY_ENTER) {
            result = 1;
            enter = true;
            break;
        }
        if (key == KEY_ESC || key == KEY_END) break;
        if (length >= last) {   // full: the key ends the line and is not stored
            result = 1;
            break;
        }
        // A pending user break ends the line like Esc, with result 0, and the key just read is
        // dropped.
        if (kvTestUserBreak() != RC_OK) break;
        if (key == KEY_BACKSPACE) {
            if (length > 0) {
                // Steps back, overwrites the character with a blank and steps back again.
                PrintScreen("\b \b");
                ConsoleFlush();
                length--;
            }
            continue;
        }
        char c;
        if (key == KEY_TAB) c = raw ? '\t' : ' ';
        else if (key >= 0 && key <= 255) c = char(key);
        else continue;  // a key without a character, or a break already taken
        PrintScreen(std::string(1, c));
        ConsoleFlush();
        buffer[length++] = c;
    }
    // Terminated on every way out, so after Esc the buffer still holds what was typed. Callers
    // must go by the result, not by the text.
    buffer[length] = 0;
    if (g_log) {
        PrintLog(buffer);
        PrintLog("\n");
    }
    if (enter && !raw) {
        PrintScreen("\n");
        ConsoleFlush();
    }
    return result;
}

}  // namespace

// ---- Opening and closing -------------------------------------------------

void ConsoleOpen() {
    SetConsoleEncoding(EncodingFromLocale());
    InstallConsoleSignals();
    ConsoleSetKeySource(new FD_KEY_SOURCE(plat::StandardInput()));
}

// The log is flushed and detached but stays open, so whoever attached it has to close it.
void ConsoleClose() {
    ConsoleFlush();
    ConsoleDetachLog();
    ConsoleSetKeySource(nullptr);
}

void ConsoleSetKeySource(KEY_SOURCE* source) {
    // Setting the same source again must not delete it, as it stays in use.
    if (g_source != source) delete g_source;
    g_source = source;
}

KEY_SOURCE* ConsoleKeySource() { return g_source; }

void ConsoleSetOutput(FILE* out) { g_out = out; }

// ---- Output and the log --------------------------------------------------

void ConsoleAttachLog(FILE* log) {
    ConsoleDetachLog();
    g_log = log;
    g_logFailed = false;
}

FILE* ConsoleDetachLog() {
    FILE* log = g_log;
    g_log = nullptr;
    if (log) fflush(log);
    return log;
}

bool ConsoleLogOpen() { return g_log != nullptr; }

void PrintAndLog(const char* text) {
    if (!text) return;
    std::string converted = OemToTerminal(text);
    Write(Out(), converted);
    WriteLog(converted);
}

void PrintAndLog(const std::string& text) {
    std::string converted = OemToTerminal(text.data(), text.size());
    Write(Out(), converted);
    WriteLog(converted);
}

void PrintScreen(const char* text) {
    if (text) Write(Out(), OemToTerminal(text));
}

void PrintScreen(const std::string& text) { Write(Out(), OemToTerminal(text.data(), text.size())); }

void PrintLog(const char* text) {
    if (text && g_log) WriteLog(OemToTerminal(text));
}

void ConsoleFlush() { fflush(Out()); }

// ---- Input ---------------------------------------------------------------

int ReadKey() {
    ConsoleFlush();
    // When the screen output goes elsewhere, standard output may still hold text of its own, which
    // should appear before the wait for a key.
    if (Out() != stdout) fflush(stdout);
    if (!g_source) return KEY_END;
    return g_source->ReadKey();
}

// A missing source counts as ended input, so loops that test this stop asking.
bool ConsoleInputEnded() { return !g_source || g_source->Ended(); }

bool ConsoleDiscardBreak() { return kvTestUserBreak() != RC_OK; }

void WaitForKey() {
    PrintAndLog("\n");
    PrintAndLog(GetMessageText(MSG_PRESS_ANY_KEY));
    ConsoleFlush();
    // The key itself is dropped. Without a key source ReadKey returns at once, so the pause does
    // not hang.
    ReadKey();
    PrintAndLog("\n");
    ConsoleFlush();
}

int ReadLine(char* buffer, uint16_t capacity) { return ReadLineWith(buffer, capacity, false); }

int ReadLineRaw(char* buffer, uint16_t capacity) { return ReadLineWith(buffer, capacity, true); }

// ---- Error report --------------------------------------------------------

void DisplayError(RC code, uint8_t kind, const char* text, uint32_t first, uint32_t second) {
    std::string format = GetMessageText(MSG_ERROR_REPORT);
    char errorText[ERROR_TEXT_CAPACITY];
    // The size of the buffer is passed along to bound the error text, which then fills the %s of
    // the report after the code.
    FormatErrorText(errorText, code, kind, text, first, second, sizeof errorText);
    std::string report = FormatText(format.c_str(), {int32_t(code), errorText});
    PrintAndLog(report);
    if (g_log) PrintLog(report.c_str());
    WaitForKey();
}
