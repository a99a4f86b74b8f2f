// The check, label and delete screens: each finds the current partition,
// asks what it needs, calls the engine and keeps the current partition
// number right afterwards.
#include <cstring>
#include <string>

#include "engine/core/callback.h"
#include "engine/core/charset.h"
#include "engine/ops/enops.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

// Checks, relabels or deletes the current partition. Each screen finds the record, asks its
// questions through the shared g_Answer buffer, and tells the callback side which operation runs
// before it calls the engine. The start sector is saved before that call and handed to
// UpdateCurrentPartition afterwards, on success and on failure alike. A cancelled question returns
// RC_OK without calling the engine operation.
constexpr uint32_t MSG_CHECK_TITLE = 1068;
constexpr uint32_t MSG_LABEL_TITLE = 752;
constexpr uint32_t MSG_CURRENT_LABEL = 1346;
constexpr uint32_t MSG_LABEL_PROMPT = 1179;
constexpr uint32_t MSG_LABEL_CANCELLED = 1241;
constexpr uint32_t MSG_LABEL_LEADING = 1135;
constexpr uint32_t MSG_LABEL_INVALID = 1134;
constexpr uint32_t MSG_DELETE_TITLE = 539;
constexpr uint32_t MSG_DELETE_SURE = 1149;
constexpr uint32_t MSG_DELETE_DESTROYS = 541;
constexpr uint32_t MSG_CURRENT_LABEL_IS = 543;
constexpr uint32_t MSG_NO_NAME = 559;
constexpr uint32_t MSG_UNKNOWN = 547;
constexpr uint32_t MSG_DELETE_CONFIRM = 1151;
constexpr uint32_t MSG_CANCEL_KEY_C = 1152;
constexpr uint32_t MSG_CANCEL_KEY_D = 1153;
constexpr uint32_t MSG_INCORRECT_LABEL_C = 1221;
constexpr uint32_t MSG_INCORRECT_LABEL_D = 1222;
constexpr uint32_t MSG_DELETED = 1154;
constexpr uint32_t MSG_DELETE_CANCELLED = 1147;

// Check flags: bit 1 asks for the OS/2 extended-attribute check.
constexpr uint32_t CHECK_EA_ERRORS = 0x02;

std::string Message(uint32_t number) { return GetMessageText(number); }

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The read is bounded by the size of the field, so a label that fills it without a closing NUL is
// handled. Trailing blanks are dropped so that labels compare by their visible text.
std::string LabelOf(const PARTITION_INFO* pi) {
    return TrimRight(std::string(pi->Label, strnlen(pi->Label, sizeof pi->Label)));
}

bool HasFileSystem(const PARTITION_INFO* pi) {
    return pi->Kind == FS_FAT || pi->Kind == FS_NTFS || pi->Kind == FS_HPFS;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Whether the typed answer is the key alone (trailing blanks aside): a label
// that begins with the key's letter is a label, not a cancel.
bool IsKeyAlone(const char* answer, char key) {
    // With the key C, "c" and "C  " cancel, while "CDATA" is taken as a label.
    std::string a = TrimRight(answer);
    return a.size() == 1 && Upper(a[0]) == Upper(key);
}

// Without preferences the extended-attribute check is not asked for.
uint32_t CheckFlags() { return g_Prefs && !g_Prefs->GetIgnoreOS2EAErrors() ? CHECK_EA_ERRORS : 0; }

}  // namespace

RC CheckScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindCurrentPartition(&pi);
    if (rc != RC_OK) {
        // Only this code is shown here; the others go back to the caller without a message.
        if (rc == RC_PARTITION_INVALID) DisplayError(rc);
        return rc;
    }
    const uint32_t start = pi->StartSect;
    // The engine reports through g_Callback, so for the length of the check a collecting callback
    // takes its place and its errors are printed together at the end.
    ENGINE_CALLBACK* kept = g_Callback;
    TTY_CHECK_CALLBACK* collecting = new TTY_CHECK_CALLBACK(g_Prefs);
    if (collecting) g_Callback = collecting;   // without one the errors are shown as they come
    PrintAndLog("\n\n");
    SetRunningOperation(TTYOP_CHECK);
    // No completion text: a check that found errors did not complete "successfully".
    SetCurrentPartition(nullptr);
    TitleFrame(MSG_CHECK_TITLE);
    rc = enCheckPartition(pi, CheckFlags());
    // A check stopped by the user is returned as such but not shown as an error.
    if (rc != RC_OK && rc != RC_CANCELLED) DisplayError(rc);
    if (collecting && collecting->ErrorCount() > 0) (void)collecting->PrintErrors();   // the screen shows what it can
    // Put back before the delete, so that g_Callback does not point to a freed object.
    g_Callback = kept;
    delete collecting;
    UpdateCurrentPartition(pi, start);
    return rc;
}

RC LabelScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindCurrentPartition(&pi);
    if (rc != RC_OK) {
        if (rc == RC_PARTITION_INVALID) DisplayError(rc);
        return rc;
    }
    const std::string current = LabelOf(pi);
    const bool fat = pi->Kind == FS_FAT;
    TitleFrame(MSG_LABEL_TITLE);
    PrintMessage(MSG_CURRENT_LABEL, {current});
    PrintAndLog("\n\n");
    LoadAnswerKeys(MSG_LABEL_PROMPT);
    const char cancelKey = AnswerKey(1);
    PrintAndLog(StripAnswerTags(MSG_LABEL_PROMPT));
    auto cancelled = [] {
        PrintFormat("\n%s\n", {Message(MSG_LABEL_CANCELLED)});
        return RC_OK;
    };
    // The cancel key counts only when it stands alone, since a label may begin with the same
    // letter.
    if (!ReadLine(g_Answer, ANSWER_CAPACITY) || IsKeyAlone(g_Answer, cancelKey)) return cancelled();
    for (;;) {
        // Asks again until the label passes; the complaint tells leading blanks from the other
        // faults.
        RC check = ValidateLabel(g_Answer, fat);
        if (check == RC_OK) break;
        PrintFormat("%s ", {Message(check == RC_LABEL_LEADING_SPACES ? MSG_LABEL_LEADING : MSG_LABEL_INVALID)});
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return cancelled();
    }
    // Copied out of g_Answer, which is the buffer for every typed line.
    std::string label = g_Answer;
    for (char& c : label) c = Upper(c);
    // The typed text has been raised but the current label has not: typing "data" over a label
    // stored as "data" compares "DATA" with "data" and counts as a change.
    if (label == current) {
        DisplayError(RC_SAME_VALUE);
        return RC_OK;
    }
    SetRunningOperation(TTYOP_NONE);
    SetCurrentPartition(pi);
    const uint32_t start = pi->StartSect;
    rc = enSetLabel(pi, label.c_str());
    // The engine says nothing itself when a label cannot be set.
    if (rc != RC_OK) DisplayError(rc);
    UpdateCurrentPartition(pi, start);
    return rc;
}

// Deletes only after a confirmation whose form depends on the record: a yes or no for an extended
// partition or one without a file system, otherwise the label typed out.
RC DeleteScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindCurrentPartition(&pi);
    if (rc != RC_OK) {
        if (rc == RC_PARTITION_INVALID) DisplayError(rc);
        return rc;
    }
    auto cancelled = [] {
        PrintFormat("\n\n%s\n", {Message(MSG_DELETE_CANCELLED)});
        return RC_OK;
    };
    TitleFrame(MSG_DELETE_TITLE);
    if (pi->Kind == FS_EXTENDED || pi->Kind == FS_NO_FS) {
        PrintMessage(MSG_DELETE_SURE);
        if (!ReadLine(g_Answer, ANSWER_CAPACITY) || CheckYesNoAnswer(g_Answer) != 1) return cancelled();
    } else {
        std::string expected = LabelOf(pi);
        // A partition without a label still needs something to type, so a word from the messages
        // stands in for it. This also gives expected[0] a letter to test below.
        if (expected.empty()) expected = Message(HasFileSystem(pi) ? MSG_NO_NAME : MSG_UNKNOWN);
        PrintAndLog(SelectedPartitionLine(pi));
        PrintAndLog("\n\n");
        PrintFormat("%s\n\n", {Message(MSG_DELETE_DESTROYS)});
        PrintAndLog(Message(MSG_CURRENT_LABEL_IS));
        PrintAndLog("  " + expected + "\n\n");
        // The cancel test below looks at the first letter only, so the key must differ from the
        // first letter of the expected label. "CDATA" brings up the prompt with the other key,
        // while "DATA" keeps the usual one.
        const bool keyD = Upper(expected[0]) == 'C';
        const uint32_t cancelPrompt = keyD ? MSG_CANCEL_KEY_D : MSG_CANCEL_KEY_C;
        PrintFormat("%s\n", {Message(MSG_DELETE_CONFIRM)});
        LoadAnswerKeys(cancelPrompt);
        const char cancelKey = AnswerKey(1);
        PrintAndLog(StripAnswerTags(cancelPrompt));
        for (;;) {
            if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return cancelled();
            if (Upper(g_Answer[0]) == Upper(cancelKey)) return cancelled();
            // Case and trailing blanks do not matter, so "data " confirms "DATA". A wrong label
            // asks again without limit.
            if (CompareNoCase(CS_OEM, TrimRight(g_Answer).c_str(), expected.c_str()) == 0) break;
            PrintAndLog("\n");
            PrintMessage(keyD ? MSG_INCORRECT_LABEL_D : MSG_INCORRECT_LABEL_C);
        }
    }
    SetRunningOperation(TTYOP_DELETE);
    // Asked after the confirmation and before the engine call, so giving up here still leaves the
    // partition in place.
    if (!AskRetryWhileInUse(pi)) return cancelled();
    SetCurrentPartition(nullptr);
    // Saved now because the record may no longer describe this partition once the delete has run.
    const uint32_t start = pi->StartSect;
    rc = enDelete(pi);
    if (rc != RC_OK) DisplayError(rc);
    else PrintFormat("\n%s\n", {Message(MSG_DELETED)});
    UpdateCurrentPartition(pi, start);
    return rc;
}
