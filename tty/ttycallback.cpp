// TTY_CALLBACK: errors as console reports, the engine's notices and
// questions as framed pages answered with typed keys. The progress display
// is in ttyprogress.cpp, the collecting variants in ttyinfocallback.cpp.
#include "tty/ttycallback.h"

#include <string>

#include "engine/messages/messages.h"
#include "tty/console.h"

namespace {

// Turns the engine's callbacks into console output and typed answers. The error reports go
// straight to DisplayError, notices are printed as framed pages, and both kinds of question share
// AskQuestion, which loops until a key matches or input ends. The object also owns the limits
// object a screen hands it and deletes it on replacement or destruction.
constexpr uint32_t MSG_RULE = 1156;
constexpr uint32_t MSG_ERRORS_TITLE = 672;
constexpr uint32_t MSG_ERRORS_NOTICE_1 = 1184;
constexpr uint32_t MSG_ERRORS_NOTICE_2 = 1185;
constexpr uint32_t MSG_OK_CANCEL_PROMPT = 1262;
constexpr uint32_t MSG_OK_CANCEL_INVALID = 1263;
constexpr uint32_t MSG_YES_NO_PROMPT = 1349;
constexpr uint32_t MSG_YES_NO_INVALID = 1351;

std::string Message(uint32_t number) { return GetMessageText(number); }

// The framed question page, then lines until the answer is slot 1 or 2.
// 0 for slot 1, 7 for slot 2 and at the end of input.
RC AskQuestion(uint32_t title, uint32_t text, uint32_t prompt, uint32_t invalid) {
    std::string titleText = Message(title);
    std::string body = AssembledMessage(text);
    std::string rule = Message(MSG_RULE);
    std::string promptText = Message(prompt);
    PrintAndLog("\n\n\n\n\n\n");
    PrintFormat("\n%s\n\n", {rule});
    PrintFormat("  --- %s ---\n", {titleText});
    PrintFormat("%s\n\n", {rule});
    PrintAndLog(body);
    PrintAndLog(promptText);
    // The accepted keys come from the invalid-answer message, so they must be loaded before
    // AnswerIs can match slot 1 or 2.
    LoadAnswerKeys(invalid);
    for (;;) {
        // Tested before reading, so that input that has already ended gives a cancel instead of an
        // endless loop.
        if (ConsoleInputEnded()) return RC_CANCELLED;
        ReadLine(g_Answer, ANSWER_CAPACITY);    // Esc does not end the question
        if (AnswerIs(g_Answer, 1)) return RC_OK;
        if (AnswerIs(g_Answer, 2)) return RC_CANCELLED;
        // Tested again only after the answer was checked: a valid last line still counts, while an
        // invalid one cancels without another complaint.
        if (ConsoleInputEnded()) return RC_CANCELLED;
        // The same message that supplied the keys is shown with its tags removed, then the loop
        // reads again.
        PrintAndLog(StripAnswerTags(invalid));
    }
}

}  // namespace

TTY_CALLBACK::TTY_CALLBACK(PREFERENCES* prefs) : ENGINE_CALLBACK(prefs) {}

TTY_CALLBACK::~TTY_CALLBACK() { ClearLimits(); }

void TTY_CALLBACK::ClearLimits() {
    // The stored function casts back to the type given to SetLimits before deleting. Both pointers
    // are then cleared, so a repeated call does nothing.
    if (Limits && destroyLimits_) destroyLimits_(Limits);
    Limits = nullptr;
    destroyLimits_ = nullptr;
}

// Severity does not affect the output. RC_OK says that the report was handled, not that the
// operation succeeded.
RC TTY_CALLBACK::ReportError(RC code, int8_t severity) {
    DisplayError(code, ERROR_KIND_PLAIN, nullptr, 0, 0);
    return RC_OK;
}

RC TTY_CALLBACK::ReportErrorText(RC code, int8_t severity, const char* text) {
    DisplayError(code, ERROR_KIND_TEXT, text, 0, 0);
    return RC_OK;
}

// The kind must match the arguments filled in; here the number is used and the text stays null.
RC TTY_CALLBACK::ReportErrorArg(RC code, int8_t severity, uint32_t number) {
    DisplayError(code, ERROR_KIND_NUMBER, nullptr, number, 0);
    return RC_OK;
}

RC TTY_CALLBACK::ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) {
    DisplayError(code, ERROR_KIND_NUMBERS, nullptr, first, second);
    return RC_OK;
}

// Returns without waiting for a key, unlike ShowErrorNotice.
RC TTY_CALLBACK::ShowMessage(uint32_t title, uint32_t text) {
    std::string titleText = Message(title);
    std::string body = Message(text);
    std::string rule = Message(MSG_RULE);
    PrintAndLog("\n");
    PrintAndLog(rule);
    PrintAndLog("\n\n");
    PrintAndLog("  --- ");
    PrintAndLog(titleText);
    PrintAndLog(" ---");
    PrintAndLog("\n");
    PrintAndLog(rule);
    PrintAndLog("\n\n");
    PrintAndLog(body);
    PrintAndLog("\n\n");
    return RC_OK;
}

RC TTY_CALLBACK::AskOkCancel(uint32_t title, uint32_t text) {
    return AskQuestion(title, text, MSG_OK_CANCEL_PROMPT, MSG_OK_CANCEL_INVALID);
}

// The extra argument is not used, so it cannot alter the question's text.
RC TTY_CALLBACK::AskYesNo(uint32_t title, uint32_t text, uint32_t arg) {
    return AskQuestion(title, text, MSG_YES_NO_PROMPT, MSG_YES_NO_INVALID);
}

void ShowErrorNotice() {
    std::string rule = Message(MSG_RULE);
    std::string title = Message(MSG_ERRORS_TITLE);
    PrintFormat("\n%s\n\n", {rule});
    PrintFormat("  --- %s ---\n", {title});
    PrintFormat("%s\n\n", {rule});
    PrintFormat("\n%s\n\n", {Message(MSG_ERRORS_NOTICE_1)});
    PrintFormat("%s\n\n\n", {Message(MSG_ERRORS_NOTICE_2)});
    // Holds the notice on screen until the user has responded.
    WaitForKey();
}
