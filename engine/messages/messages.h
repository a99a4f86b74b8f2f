// The message catalogue: numbered texts, the text of a result code, error texts
// filled with their arguments, and the small character helpers the interfaces
// use for answer keys, labels and literal texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/resultcodes.h"

constexpr size_t kMessageBufferSize = 261;   // 260 characters and the NUL

// How FormatErrorText fills a code's text (the four error reports of the callback).
enum : uint8_t {
    ERROR_KIND_PLAIN = 0,     // the text as it is
    ERROR_KIND_TEXT = 1,      // one "%s"
    ERROR_KIND_NUMBER = 2,    // one "%lu"
    ERROR_KIND_NUMBERS = 3,   // two "%lu"
};

// Copies message `number` into the one result buffer and returns the buffer;
// the next lookup overwrites it. A number the program's table does not hold
// gives the empty text.
const char* GetMessageText(uint32_t number);

// The text of a result code (in the result buffer); codes from 2400 up give a
// constant empty text.
const char* GetErrorText(RC code);

// Writes the code's text into `destination` (at most `capacity` bytes, always
// terminated), filled as `kind` says. A text whose conversions are not exactly
// those the kind fills is copied unchanged. Returns `destination`.
char* FormatErrorText(char* destination, RC code, uint8_t kind, const char* text,
                      uint32_t number1, uint32_t number2, size_t capacity);

// The same into a string of the length it needs.
std::string ErrorTextString(RC code, uint8_t kind, const char* text, uint32_t number1, uint32_t number2);

// The same for a given format text.
char* FormatMessageText(char* destination, const char* format, uint8_t kind, const char* text,
                        uint32_t number1, uint32_t number2, size_t capacity);

// Copies a text into the result buffer under the 260-character limit and
// returns the buffer (the fixed error text when the text is longer).
const char* CopyToResultBuffer(const char* text);

char* IntlStrUpper(char* text);
int32_t IntlToUpper(int32_t c);
int IntlIsAlpha(int32_t c);
int IntlIsSpace(int32_t c);
int IntlIsDigit(int32_t c);
const char* IntlText(const char* text);
const char* IntlMessage(const char* text);

// Supplied by the program's own message table (one table per program).
uint32_t ProgramMessageCount();              // the table holds numbers 0 .. count - 1
const char* ProgramMessage(uint32_t number); // "" for an unused number, null past the table
