// Hot-key tags of the message texts and the checks of typed answers against
// them: "&X" marks a menu item's key, "&1Y" puts Y into answer slot 1.
#include <cstring>

#include "engine/messages/messages.h"
#include "tty/console.h"

namespace {

// Finds key letters behind '&' in message texts, keeps them in numbered slots and matches typed
// answers by their first letter, ignoring case. LoadAnswerKeys must run before AnswerKey or
// AnswerIs can give a result, since empty slots match nothing. The yes/no questions build on this,
// with slot 1 for yes and slot 2 for no.
constexpr uint32_t MSG_INVALID_YES_NO = 1351;

// Indexed by the slot digit itself, so entry 0 stays unused. A slot that a newly loaded text does
// not tag keeps its old key.
char g_answerKeys[ANSWER_SLOTS + 1];            // slots 1 to 5
// Shared by MenuTextUntagged and StripAnswerTags: the next call of either overwrites the text
// returned before.
char g_hotKeyText[kMessageBufferSize];          // untagged and stripped texts

bool IsSlotDigit(char c) { return c >= '1' && c <= '0' + ANSWER_SLOTS; }

// Reads one answer with ReadLineRaw until it is empty or a Yes/No key.
int ReadYesNoOrEmpty() {
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return 0;
        if (g_Answer[0] == 0 || AnswerIs(g_Answer, 1) || AnswerIs(g_Answer, 2)) return 1;
        PrintAndLog("\n");
        PrintFormat("\n%s", {StripAnswerTags(MSG_INVALID_YES_NO)});
    }
}

}  // namespace

char HotKeyOf(uint32_t message) {
    const char* text = GetMessageText(message);
    const char* amp = strchr(text, '&');
    return amp ? amp[1] : 0;
}

// Drops just the first '&': "&Save & Exit" becomes "Save & Exit". Text too long for the buffer is
// cut.
const char* MenuTextUntagged(uint32_t message) {
    const char* text = GetMessageText(message);
    size_t j = 0;
    bool removed = false;
    for (size_t i = 0; text[i] && j + 1 < sizeof g_hotKeyText; i++) {
        if (text[i] == '&' && !removed) {
            removed = true;
            continue;
        }
        g_hotKeyText[j++] = text[i];
    }
    g_hotKeyText[j] = 0;
    return g_hotKeyText;
}

// "&1Yes &2No" puts Y into slot 1 and N into slot 2; a tag without a slot digit goes to slot 1,
// where the last one wins.
void LoadAnswerKeys(uint32_t message) {
    const char* text = GetMessageText(message);
    for (size_t i = 0; text[i]; i++) {
        if (text[i] != '&' || !text[i + 1]) continue;
        if (IsSlotDigit(text[i + 1])) {
            if (text[i + 2]) g_answerKeys[text[i + 1] - '0'] = text[i + 2];
        } else {
            g_answerKeys[1] = text[i + 1];
        }
    }
}

const char* StripAnswerTags(uint32_t message) {
    const char* text = GetMessageText(message);
    size_t j = 0;
    for (size_t i = 0; text[i] && j + 1 < sizeof g_hotKeyText; i++) {
        if (text[i] == '&') {
            if (IsSlotDigit(text[i + 1])) i++;
            continue;
        }
        g_hotKeyText[j++] = text[i];
    }
    g_hotKeyText[j] = 0;
    return g_hotKeyText;
}

char AnswerKey(int slot) { return slot >= 1 && slot <= ANSWER_SLOTS ? g_answerKeys[slot] : 0; }

bool AnswerIs(const char* answer, int slot) {
    char key = AnswerKey(slot);
    if (!answer || !answer[0] || !key) return false;
    return IntlToUpper(uint8_t(answer[0])) == IntlToUpper(uint8_t(key));
}

// Returns 1 for yes, 2 for no, 0 when ReadLine gives 0. Retries overwrite the caller's buffer,
// which must hold ANSWER_CAPACITY characters.
int CheckYesNoAnswer(char* answer) {
    LoadAnswerKeys(MSG_INVALID_YES_NO);
    while (!AnswerIs(answer, 1) && !AnswerIs(answer, 2)) {
        PrintFormat("\n%s", {StripAnswerTags(MSG_INVALID_YES_NO)});
        if (!ReadLine(answer, ANSWER_CAPACITY)) return 0;
    }
    return AnswerIs(answer, 1) ? 1 : 2;
}

// Returns whether an answer was read; the answer itself goes to bit 0 of flags. Mode 2 sets the
// bit for no or an empty line, other modes for yes. It is not cleared here, so the caller must
// start with it clear.
int AskYesNoDefaultNo(uint8_t* flags, uint8_t mode) {
    if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return 0;
    LoadAnswerKeys(MSG_INVALID_YES_NO);
    if (g_Answer[0] && !AnswerIs(g_Answer, 1) && !AnswerIs(g_Answer, 2)) {
        PrintAndLog("\n");
        PrintFormat("\n%s", {StripAnswerTags(MSG_INVALID_YES_NO)});
        if (!ReadYesNoOrEmpty()) return 0;
    }
    if (!g_Answer[0]) {
        char line[3] = {AnswerKey(2), '\n', 0};
        PrintAndLog(line);
    }
    bool yes = AnswerIs(g_Answer, 1);
    bool noOrEmpty = !g_Answer[0] || AnswerIs(g_Answer, 2);
    if (flags && (mode == 2 ? noOrEmpty : yes)) *flags |= 1;
    return 1;
}
