// The format screen: the current label typed to confirm, the file system
// and the new label.
#include <string>
#include <vector>

#include "engine/core/charset.h"
#include "engine/ops/enops.h"
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/sizeprompts.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

constexpr uint32_t MSG_VERIFY_TITLE = 593;
constexpr uint32_t MSG_DESTROYS = 600;
constexpr uint32_t MSG_CURRENT_LABEL_IS = 601;
constexpr uint32_t MSG_NO_NAME = 559;
constexpr uint32_t MSG_UNKNOWN = 547;
// The C and D texts come in pairs: the prompt 1224 goes with the refusal 1221, and 1225 with 1222,
// so that both name the same cancel key.
constexpr uint32_t MSG_CANCEL_KEY_C = 1224;
constexpr uint32_t MSG_CANCEL_KEY_D = 1225;
constexpr uint32_t MSG_ENTER_LABEL = 1223;
constexpr uint32_t MSG_INCORRECT_C = 1221;
constexpr uint32_t MSG_INCORRECT_D = 1222;
constexpr uint32_t MSG_CANCELLED = 1208;
constexpr uint32_t MSG_TITLE = 592;
constexpr uint32_t MSG_KIND_PROMPT = 1214;
constexpr uint32_t MSG_KIND_INVALID = 1215;
constexpr uint32_t MSG_CONFIRM_TITLE = 1213;
constexpr uint32_t MSG_CONFIRM_TEXT = 1210;
constexpr uint32_t MSG_TYPE = 1211;
constexpr uint32_t MSG_NEW_LABEL = 1124;
constexpr uint32_t MSG_BEGIN = 1209;
constexpr uint32_t MSG_BEGIN_INVALID = 1212;
constexpr uint32_t MSG_PROGRESS_TITLE = 590;

struct LISTED {
    uint8_t Kind;
    const char* Name;
};

bool HasFileSystem(uint8_t kind) { return kind == FS_FAT || kind == FS_NTFS || kind == FS_HPFS; }

// Changes the letters a to z alone; a code page letter above 127 comes back as it was.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Works on a copy, so the buffer the answer was read into keeps its blanks.
std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The current label typed to confirm: 1 to go on, 0 when cancelled.
int ConfirmByLabel(PARTITION_INFO* pi) {
    std::string expected = RecordLabel(pi);
    if (expected.empty()) expected = MessageText(HasFileSystem(pi->Kind) ? MSG_NO_NAME : MSG_UNKNOWN);
    TitleFrame(MSG_VERIFY_TITLE);
    PrintAndLog(SelectedPartitionLine(pi));
    PrintAndLog("\n\n");
    PrintFormat("%s\n\n", {MessageText(MSG_DESTROYS)});
    PrintAndLog(MessageText(MSG_CURRENT_LABEL_IS));
    PrintAndLog("  " + expected + "\n\n");
    // The cancel key must differ from the label's first letter. A label "CDATA" starts with C, so
    // the D prompt is taken; "WORK" gets the C prompt.
    const bool keyD = Upper(expected[0]) == 'C';
    const uint32_t cancelPrompt = keyD ? MSG_CANCEL_KEY_D : MSG_CANCEL_KEY_C;
    PrintFormat("%s\n", {MessageText(MSG_ENTER_LABEL)});
    LoadAnswerKeys(cancelPrompt);
    const char cancelKey = AnswerKey(1);
    PrintAndLog(StripAnswerTags(cancelPrompt));
    for (;;) {
        // A failed read counts as a cancel; asking again could loop without end once input has
        // ended.
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return 0;
        // Letter case and trailing blanks aside, the label as shown.
        if (CompareNoCase(CS_OEM, TrimRight(g_Answer).c_str(), expected.c_str()) == 0) return 1;
        // Tested after the full label, and on the first character alone: a wrong answer that
        // merely starts with the cancel key cancels instead of asking again.
        if (Upper(g_Answer[0]) == Upper(cancelKey)) return 0;
        PrintAndLog("\n");
        PrintAndLog(MessageText(keyD ? MSG_INCORRECT_D : MSG_INCORRECT_C));
    }
}

}  // namespace

// Nothing is written before enFormat near the end; each earlier question can leave with the
// cancelled result. The engine's format record decides which file systems are offered.
RC FormatScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindScreenPartition(&pi);
    if (rc != RC_OK) return rc;
    FORMAT_INFO info = {};
    rc = enGetFormatInfo(pi, &info);
    if (rc != RC_OK) {
        DisplayError(rc);
        return rc;
    }
    auto cancelled = [](const char* layout = "\n\n%s\n") { return ScreenCancelled(MSG_CANCELLED, layout); };

    // Free space and partitions without a file system skip the typed confirmation, as the
    // short-circuit never reaches ConfirmByLabel.
    if (pi->Kind != FS_FREE && pi->Kind != FS_NO_FS && !ConfirmByLabel(pi)) return cancelled();

    TitleFrame(MSG_TITLE);
    std::vector<LISTED> kinds;
    if (info.Kinds & OFFER_FAT) kinds.push_back({FS_FAT, "FAT"});
    if (info.Kinds & OFFER_HPFS) kinds.push_back({FS_HPFS, "HPFS"});
    if (info.Kinds & OFFER_NTFS) kinds.push_back({FS_NTFS, "NTFS"});
    if (kinds.empty()) {
        DisplayError(RC_OPERATION_INVALID);
        return RC_OPERATION_INVALID;
    }
    // Shown numbers start at 1, while chosen is an index from 0. With FAT and NTFS offered, the
    // list reads 1 and 2, and NTFS is kinds[1].
    for (size_t i = 0; i < kinds.size(); i++) PrintFormat("%d - %s\n", {int(i + 1), kinds[i].Name});
    PrintAndLog("\n");
    PrintMessage(MSG_KIND_PROMPT, {kinds[0].Name});
    size_t chosen = 0;
    switch (AskListedKind(kinds.size(), MSG_KIND_INVALID, &chosen)) {
    case 1: return cancelled();
    case 2: return cancelled("\n%s\n");
    default: break;
    }
    const uint8_t kind = kinds[chosen].Kind;

    PrintAndLog("\n");
    std::string label;
    if (!AskNewLabel(&label, kind == FS_FAT)) return cancelled();

    const uint32_t flags = ScreenFlags(false);
    TitleFrame(MSG_CONFIRM_TITLE);
    PrintFormat("%s\n\n", {MessageText(MSG_CONFIRM_TEXT)});
    PrintAndLog(MessageText(MSG_TYPE) + std::string(kinds[chosen].Name) + "\n");
    // An empty label is shown as one blank here and handed to enFormat as a null pointer below.
    PrintFormat("%s%s\n", {MessageText(MSG_NEW_LABEL), label.empty() ? " " : label});
    PrintAndLog("\n");
    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return cancelled("\n%s\n");
    SetRunningOperation(TTYOP_FORMAT);
    if (!AskRetryWhileInUse(pi)) return cancelled("\n%s\n");

    TitleFrame(MSG_PROGRESS_TITLE);
    SetCurrentPartition(nullptr);
    // Taken before the engine runs, so that UpdateCurrentPartition gets the old start sector even
    // if the format changes the record. The update follows a failed format too.
    const uint32_t start = pi->StartSect;
    rc = enFormat(pi, kind, label.empty() ? nullptr : label.c_str(), flags);
    if (rc != RC_OK) DisplayError(rc);
    UpdateCurrentPartition(pi, start);
    return rc;
}
