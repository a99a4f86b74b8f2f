// The collecting callbacks of the information pages and the check command:
// the errors of one command are listed together at its end.
#include <cstring>
#include <string>

#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/ttycallback.h"

namespace {

// Collects errors during a command and prints them together afterwards. The four report overrides
// pass their arguments to AddError, which fills the next free entry of Errors, and PrintErrors
// later formats the entries in the order they arrived. Progress, notices and questions are not
// overridden here, so they still appear at once.
constexpr uint32_t MSG_HEADING_CRITICAL = 666;
constexpr uint32_t MSG_HEADING_ERROR = 668;
constexpr uint32_t MSG_HEADING_INFO = 669;
constexpr uint32_t MSG_HEADING_WARNING = 673;
constexpr size_t ERROR_TEXT_CAPACITY = 1024;

uint32_t HeadingMessage(int32_t severity) {
    switch (severity) {
    case SEV_INFO: return MSG_HEADING_INFO;
    case SEV_WARNING: return MSG_HEADING_WARNING;
    case SEV_CRITICAL: return MSG_HEADING_CRITICAL;
    // An unlisted severity gets the plain error heading.
    default: return MSG_HEADING_ERROR;
    }
}

}  // namespace

TTY_INFO_CALLBACK::TTY_INFO_CALLBACK(PREFERENCES* prefs) : TTY_CALLBACK(prefs) {
    memset(Errors, 0, sizeof Errors);
}

TTY_CHECK_CALLBACK::TTY_CHECK_CALLBACK(PREFERENCES* prefs) : TTY_INFO_CALLBACK(prefs) {}

TTY_CHECK_CALLBACK::~TTY_CHECK_CALLBACK() {}

RC TTY_INFO_CALLBACK::ReportError(RC code, int8_t severity) {
    return AddError(code, severity, ERROR_KIND_PLAIN, nullptr, 0, 0);
}

RC TTY_INFO_CALLBACK::ReportErrorText(RC code, int8_t severity, const char* text) {
    return AddError(code, severity, ERROR_KIND_TEXT, text, 0, 0);
}

RC TTY_INFO_CALLBACK::ReportErrorArg(RC code, int8_t severity, uint32_t number) {
    return AddError(code, severity, ERROR_KIND_NUMBER, nullptr, number, 0);
}

RC TTY_INFO_CALLBACK::ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) {
    return AddError(code, severity, ERROR_KIND_NUMBERS, nullptr, first, second);
}

RC TTY_INFO_CALLBACK::AddError(RC code, int8_t severity, uint8_t kind, const char* text,
                               uint32_t first, uint32_t second) {
    // A full list drops further errors but still returns RC_OK, so the engine carries on: with 30
    // stored, the next is lost.
    if (Count < 0 || Count >= TTY_MAX_ERRORS) return RC_OK;
    // Only the code is compared. If one code arrives with number 5 and later with 9, only the
    // entry with 5 is kept.
    for (int32_t i = 0; i < Count; i++)
        if (Errors[i].Code == code) return RC_OK;
    TTY_ERROR& e = Errors[Count];
    e.Code = code;
    e.Severity = severity;
    e.Kind = kind;
    // The text is kept in the entry because it is printed long after the report; the bound cuts it
    // to fit 512 bytes.
    CopyBounded(e.Text, text, sizeof e.Text);
    e.First = first;
    e.Second = second;
    Count++;
    return RC_OK;
}

RC TTY_INFO_CALLBACK::PrintErrors() {
    for (int32_t i = 0; i < Count && i < TTY_MAX_ERRORS; i++) {
        const TTY_ERROR& e = Errors[i];
        // The heading message is itself a format that receives the error code.
        std::string heading =
            FormatText(std::string(GetMessageText(HeadingMessage(e.Severity))).c_str(), {int32_t(e.Code)});
        char text[ERROR_TEXT_CAPACITY];
        FormatErrorText(text, e.Code, e.Kind, e.Text, e.First, e.Second, sizeof text);
        PrintFormat("\n  %s: %s\n", {heading, text});
    }
    PrintAndLog("\n\n\n");
    // Waits even when the list is empty. Count is not reset, so a second call would list the same
    // errors again.
    WaitForKey();
    return RC_OK;
}
