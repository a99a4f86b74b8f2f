// Bounded printf-style formatting of catalogue texts for both programs: a
// text is used as a format only when its conversions are the kinds of the
// arguments given, otherwise it is shown as it stands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

// One argument of FormatText: a 32-bit number (signed or not; wider integers
// are refused at compile time), a character, a text or a double.
struct FMT_ARG {
    enum KIND : uint8_t { NUMBER, TEXT, REAL };
    KIND Kind;
    uint32_t Bits = 0;
    const char* Text = nullptr;
    double Real = 0;

    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    FMT_ARG(T v) : Kind(NUMBER), Bits(static_cast<uint32_t>(v)) {
        static_assert(sizeof(T) <= 4, "numbers shown are 32-bit");
    }
    FMT_ARG(const char* s) : Kind(TEXT), Text(s ? s : "") {}
    FMT_ARG(const std::string& s) : Kind(TEXT), Text(s.c_str()) {}
    FMT_ARG(double d) : Kind(REAL), Real(d) {}
};

// Formats `format` (a printf format, as the catalogue's texts are) with the
// arguments. The format is used only when its conversions are exactly the
// kinds of the arguments given, in order (d i u x X o c for numbers, s for
// texts, f e g E G for doubles; flags, width and precision up to 260, the
// length modifiers h l ll ignored since every number is 32-bit); otherwise
// the format comes back as plain text. %% is always a percent sign.
std::string FormatText(const char* format, std::initializer_list<FMT_ARG> args = {});
// Whether the format's conversions fit the arguments as FormatText checks.
bool FormatFits(const char* format, std::initializer_list<FMT_ARG> args);
// FormatText of message `message`. Text arguments may live in the
// catalogue's result buffer, which the lookup overwrites: they are copied
// first.
std::string FormatMessage(uint32_t message, std::initializer_list<FMT_ARG> args = {});

// A message the interfaces show as one text although the catalogue holds it
// in four: 778 (with 779, 780, 781) and 794 (with 795, 796, 797); any other
// number is its own text.
std::string AssembledMessage(uint32_t message);
