// CORVALOT's console: every screen writes through PrintAndLog and reads its
// keys and lines from the one key source on standard input. Texts inside the
// program are in code page 850; the console converts them to the terminal's
// encoding on the way out and typed text back on the way in.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "engine/core/resultcodes.h"
#include "engine/messages/formattext.h"

class KEY_SOURCE;

// ---- Opening and closing -------------------------------------------------

// Takes standard input as the key source (raw mode on a terminal), the
// encoding from the locale, and installs the console's signal handling.
void ConsoleOpen();
// Restores the terminal, writes a pending log line, detaches the log (it is
// not closed) and drops the key source.
void ConsoleClose();
// Replaces the key source (the console owns it from now on); null drops it,
// and every read then answers as at the end of input.
void ConsoleSetKeySource(KEY_SOURCE* source);
KEY_SOURCE* ConsoleKeySource();
// Where the screen output goes; standard output unless changed (tests).
void ConsoleSetOutput(FILE* out);

// ---- Terminal encoding (encoding.cpp) ------------------------------------

enum : int {
    TERM_OEM = 0,       // code page 850 passes unchanged (also plain ASCII)
    TERM_UTF8 = 1,
    TERM_LATIN1 = 2,    // ISO 8859-1
    TERM_CP1252 = 3,
};
// The encoding of a codeset name as nl_langinfo(CODESET) gives it.
int EncodingFromName(const char* codeset);
// The encoding of the user's locale (LC_CTYPE from the environment); the
// program's own locale is left as it was.
int EncodingFromLocale();
void SetConsoleEncoding(int encoding);
int ConsoleEncoding();
// Text in code page 850 as the terminal shows it.
std::string OemToTerminal(const char* text, size_t length);
std::string OemToTerminal(const char* text);
// One typed character (a Unicode code point) in code page 850; a character
// that 850 lacks becomes its accent-free fallback or '_'.
uint8_t UnicodeToOem(uint32_t codePoint);
// One byte typed on an 8-bit terminal in code page 850.
uint8_t TerminalByteToOem(uint8_t byte);

// ---- Output and the log --------------------------------------------------

// Attaches an open log stream: from now on every text of PrintAndLog and
// every typed line is copied to it, in the terminal's encoding, flushed
// after every write. The first write that fails is told on the screen, and
// nothing more is written to the log. The console never closes it.
void ConsoleAttachLog(FILE* log);
// Detaches the log and returns it (null when none).
FILE* ConsoleDetachLog();
bool ConsoleLogOpen();

// Writes the text unchanged to the screen and, when a log is attached, to
// the log. No line feed is added.
void PrintAndLog(const char* text);
void PrintAndLog(const std::string& text);
// The screen only (progress lines rewritten with '\r', echo of typed keys).
void PrintScreen(const char* text);
void PrintScreen(const std::string& text);
// The log only (nothing when no log is attached).
void PrintLog(const char* text);
// Flushes the screen output.
void ConsoleFlush();

// ---- Bounded formatting of catalogue texts --------------------------------
// FMT_ARG, FormatText and FormatMessage: engine/messages/formattext.h.

// PrintAndLog of FormatText(format, args).
void PrintFormat(const char* format, std::initializer_list<FMT_ARG> args = {});
// PrintAndLog of FormatText(message text, args).
void PrintMessage(uint32_t message, std::initializer_list<FMT_ARG> args = {});

// ---- Input ---------------------------------------------------------------

// One key from the key source (KEY_* of tty/keysource.h), after the screen
// was flushed. Without a key source, KEY_END.
int ReadKey();
// Input has ended: every read now answers as Esc, every question as Cancel
// or No, and a menu should take it as Exit.
bool ConsoleInputEnded();
// Clears a user break that is pending (a break pressed at a menu must not
// cancel the next operation). Returns whether one was pending.
bool ConsoleDiscardBreak();

// "\n", message 1268, one key, "\n".
void WaitForKey();
// Reads one line with echo and editing into buffer (at most capacity - 1
// characters, always terminated). 1 after Enter or a full buffer, 0 after
// Esc, a user break or the end of input. The typed line goes to the log.
int ReadLine(char* buffer, uint16_t capacity);
// As ReadLine, but a Tab is stored and echoed as a Tab and Enter is not
// echoed with a line feed.
int ReadLineRaw(char* buffer, uint16_t capacity);

// The answer buffer of the questions.
constexpr uint16_t ANSWER_CAPACITY = 80;
extern char g_Answer[ANSWER_CAPACITY];

// ---- Hot-key tags --------------------------------------------------------

constexpr int ANSWER_SLOTS = 5;
// The character after the first '&' of the message, 0 when it has none.
char HotKeyOf(uint32_t message);
// The message without its first '&' (one buffer, overwritten by every call
// of this and of StripAnswerTags).
const char* MenuTextUntagged(uint32_t message);
// Fills the answer slots from the message's tags: "&<1-5>X" puts X into
// that slot, "&X" into slot 1. Slots not named keep their characters.
void LoadAnswerKeys(uint32_t message);
// The message without any '&' and the slot digit after one.
const char* StripAnswerTags(uint32_t message);
// The character of an answer slot (1 to 5), 0 for an empty or unknown slot.
char AnswerKey(int slot);
// Whether the answer's first character, upper-cased, is the slot's key. An
// empty answer matches no slot.
bool AnswerIs(const char* answer, int slot);
// 1 Yes, 2 No, 0 gave up; asks again (message 1351) until the answer fits.
int CheckYesNoAnswer(char* answer);
// Reads a Yes/No answer where an empty line means No; sets bit 0 of flags
// as the mode says. 0 after Esc, else 1.
int AskYesNoDefaultNo(uint8_t* flags, uint8_t mode);

// ---- Numbers -------------------------------------------------------------

void InitNumberFormat();
// Digits with an optional '.' and decimals (at most 71 characters; more are
// cut) with thousands separators; one buffer, overwritten by every call.
const char* FormatThousands(const char* digits);
// A typed unsigned number: digits and thousands separators, a line feed ends
// the value. false (and 4294967295) for anything else, for no digit, and for
// a value beyond 32 bits.
bool ParseUnsigned(const char* text, uint32_t* out);
// A typed decimal number with the decimal separator; false (and -1.0) for
// anything else or no digit.
bool ParseDecimal(const char* text, double* out);
// Copies at most capacity - 1 characters and terminates; null gives "".
void CopyBounded(char* destination, const char* source, size_t capacity);

// ---- Error report --------------------------------------------------------

// The console report of an engine error: message 1183 ("ERROR #%d: %s")
// with the code and its text formatted by kind (0 plain, 1 text, 2 one
// number, 3 two numbers), written to the screen and the log and a second
// time to the log, then WaitForKey.
void DisplayError(RC code, uint8_t kind, const char* text, uint32_t first, uint32_t second);
inline void DisplayError(RC code) { DisplayError(code, 0, nullptr, 0, 0); }
