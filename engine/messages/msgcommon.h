// The part of the message catalogue that both programs share: the result-code
// texts, the map from result code to message number, the interface texts both
// tables hold, and the lookup that each program's table runs on its own texts.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/resultcodes.h"

struct RESULT_TEXT {
    RC code;
    const char* text;
};

struct MESSAGE_TEXT {
    uint32_t number;
    const char* text;
};

constexpr uint32_t kResultCodeLimit = 2400;        // the map covers codes 0 to 2399
constexpr uint32_t kFirstInterfaceMessage = 348;   // result texts take the numbers below
constexpr size_t kLongestMessage = 260;

// Ascending by code; the text of entry i is message number i + 1.
extern const RESULT_TEXT kResultTexts[];
extern const uint32_t kResultTextCount;

// Message number of each code below kResultCodeLimit; 0 for a code without a text.
extern const std::array<int32_t, kResultCodeLimit> kResultCodeMap;

// Interface and engine texts both programs show, ascending by number.
extern const MESSAGE_TEXT kSharedMessages[];
extern const uint32_t kSharedMessageCount;

// The texts one program holds beside the shared ones.
struct PROGRAM_TEXTS {
    const MESSAGE_TEXT* messages;   // ascending by number; take the place of shared texts
    uint32_t messageCount;
    const RESULT_TEXT* results;     // result-code texts of the program's own
    uint32_t resultCount;
};

// The text of a message number inside the program's table: the program's own
// text, else the shared one, else "" (never null).
const char* LookUpMessage(const PROGRAM_TEXTS& own, uint32_t number);

// Compile-time checks the table files run on their lists.
template <size_t N>
constexpr bool MessagesInOrder(const MESSAGE_TEXT (&list)[N], uint32_t tableSize) {
    for (size_t i = 0; i < N; ++i) {
        if (list[i].number < kFirstInterfaceMessage || list[i].number >= tableSize) return false;
        if (i > 0 && list[i - 1].number >= list[i].number) return false;
    }
    return true;
}

template <typename ENTRY, size_t N>
constexpr bool TextsFit(const ENTRY (&list)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (list[i].text == nullptr || std::char_traits<char>::length(list[i].text) > kLongestMessage) return false;
    }
    return true;
}
