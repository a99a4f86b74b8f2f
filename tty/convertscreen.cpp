// The convert screen: a FAT partition to HPFS after its warning page; an
// HPFS partition asks which long names to keep, and the engine answers
// that it converts only FAT.
#include <string>

#include "engine/ops/enops.h"
#include "tty/console.h"
#include "tty/screens.h"
#include "tty/sizeprompts.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

constexpr uint32_t MSG_FAT_TITLE = 1090;
constexpr uint32_t MSG_FAT_TEXT = 493;
constexpr uint32_t MSG_WARNING_FIRST = 500;     // 500 to 505, in two groups of three
constexpr uint32_t MSG_BEGIN = 1089;
constexpr uint32_t MSG_BEGIN_INVALID = 1234;
constexpr uint32_t MSG_CANCELLED = 1097;
constexpr uint32_t MSG_HPFS_TITLE = 491;
constexpr uint32_t MSG_HPFS_TEXT = 490;
constexpr uint32_t MSG_NAMES_FIRST = 1091;
constexpr uint32_t MSG_NAMES_SECOND = 1092;
constexpr uint32_t MSG_OS2_NAMES = 1098;
constexpr uint32_t MSG_OS2_INVALID = 1095;
constexpr uint32_t MSG_WIN_NAMES = 1096;
constexpr uint32_t MSG_WIN_INVALID = 1094;
constexpr uint32_t MSG_PROGRESS_TITLE = 496;
constexpr uint32_t MSG_TO_HPFS = 495;
constexpr uint32_t MSG_TO_FAT = 494;
// The two options are separate bits, so ConvertScreen can OR them into one value.
constexpr uint32_t OPTION_OS2_NAMES = 2;
constexpr uint32_t OPTION_WIN_NAMES = 1;

// Changes only the ASCII letters a to z; other bytes, code page letters included, come back as
// they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A Y/N/C question: 1 for Y, 0 for N, -1 when cancelled (C or Esc).
int AskYesNoCancel(uint32_t prompt, uint32_t invalid) {
    // The keys must be loaded before AnswerKey reads them. They are folded to capitals like the
    // typed letter, so "y" matches a key "Y".
    LoadAnswerKeys(prompt);
    const char yes = Upper(AnswerKey(1)), no = Upper(AnswerKey(2)), cancel = Upper(AnswerKey(3));
    PrintFormat("\n%s", {StripAnswerTags(prompt)});
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return -1;
        // The first character alone decides, so a longer word beginning with the key counts too.
        // An answer that matches none of the keys brings the invalid message and another read.
        const char c = Upper(g_Answer[0]);
        if (c == yes) return 1;
        if (c == no) return 0;
        if (c == cancel) return -1;
        PrintFormat("\n%s", {MessageText(invalid)});
    }
}

}  // namespace

RC ConvertScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindScreenPartition(&pi);
    if (rc != RC_OK) return rc;
    auto cancelled = [] { return ScreenCancelled(MSG_CANCELLED, "\n%s\n"); };
    // Any kind other than FAT takes the second branch, which asks the two name questions.
    const bool fromFat = pi->Kind == FS_FAT;
    uint32_t options = 0;
    if (fromFat) {
        TitleFrame(MSG_FAT_TITLE);
        PrintFormat("%s\n\n", {MessageText(MSG_FAT_TEXT)});
        // The format sets the grouping: a blank line follows message 502 and two follow 505.
        for (uint32_t i = 0; i < 6; i++)
            PrintFormat(i == 2 ? "%s\n\n" : i == 5 ? "%s\n\n\n" : "%s\n", {MessageText(MSG_WARNING_FIRST + i)});
        if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return cancelled();
    } else {
        TitleFrame(MSG_HPFS_TITLE);
        PrintFormat("%s\n\n", {MessageText(MSG_HPFS_TEXT)});
        PrintFormat("%s\n", {MessageText(MSG_NAMES_FIRST)});
        PrintFormat("%s\n", {MessageText(MSG_NAMES_SECOND)});
        const int os2 = AskYesNoCancel(MSG_OS2_NAMES, MSG_OS2_INVALID);
        // The cancel value -1 would count as true in the options below, so it has to leave here.
        if (os2 < 0) return cancelled();
        const int win = AskYesNoCancel(MSG_WIN_NAMES, MSG_WIN_INVALID);
        if (win < 0) return cancelled();
        // Yes to both questions gives 3, yes to the first alone 2, yes to the second alone 1, and
        // no to both 0.
        options = (os2 ? OPTION_OS2_NAMES : 0) | (win ? OPTION_WIN_NAMES : 0);
    }
    SetRunningOperation(fromFat ? TTYOP_CONVERT : TTYOP_CONVERT_2);
    if (!AskRetryWhileInUse(pi)) return cancelled();

    TitleFrame(MSG_PROGRESS_TITLE);
    PrintFormat("%s\n\n", {MessageText(fromFat ? MSG_TO_HPFS : MSG_TO_FAT)});
    SetCurrentPartition(pi);
    // Read before the engine runs, so UpdateCurrentPartition gets the start sector as it was
    // before the conversion.
    const uint32_t start = pi->StartSect;
    // The target is the opposite of the source kind. From FAT the options are still 0, as no name
    // question was asked.
    const CONVERT_REQUEST request{uint8_t(fromFat ? FS_HPFS : FS_FAT), options};
    rc = enConvert(pi, &request);
    // A failure is shown but does not leave early: the current partition is updated in either
    // case.
    if (rc != RC_OK) DisplayError(rc);
    UpdateCurrentPartition(pi, start);
    return rc;
}
