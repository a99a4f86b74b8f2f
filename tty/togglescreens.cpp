// The screens of one Yes/No question: hide, unhide, set active and the
// bad-sector retest.
#include <string>

#include "engine/ops/enops.h"
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

// Runs four screens that differ only in their texts, operation code and engine call. Each screen
// fills a TOGGLE and hands it to RunToggle, which finds the current partition, shows the title and
// explanation, reads one answer, and then either prints the cancelled text or calls the engine and
// updates the current partition.
constexpr uint32_t MSG_HIDE_TITLE = 623;
constexpr uint32_t MSG_HIDE_TEXT = 1228;
constexpr uint32_t MSG_HIDE_QUESTION = 1227;
constexpr uint32_t MSG_HIDE_CANCELLED = 1226;
constexpr uint32_t MSG_UNHIDE_TITLE = 949;
constexpr uint32_t MSG_UNHIDE_TEXT = 1322;
constexpr uint32_t MSG_UNHIDE_QUESTION = 1321;
constexpr uint32_t MSG_UNHIDE_CANCELLED = 1320;
constexpr uint32_t MSG_ACTIVE_TITLE = 940;
constexpr uint32_t MSG_CURRENTLY_ACTIVE = 934;
constexpr uint32_t MSG_CHANGE_ACTIVE_TO = 937;
constexpr uint32_t MSG_ACTIVE_QUESTION = 1315;
constexpr uint32_t MSG_ACTIVE_CHANGED = 1316;
constexpr uint32_t MSG_ACTIVE_CANCELLED = 1314;
constexpr uint32_t MSG_RETEST_TITLE = 433;
constexpr uint32_t MSG_RETEST_TEXT_FIRST = 427;
constexpr uint32_t MSG_RETEST_TEXT_LAST = 432;
constexpr uint32_t MSG_RETEST_QUESTION = 426;
constexpr uint32_t MSG_YES_NO = 1349;
constexpr uint32_t MSG_RETEST_PROGRESS_TITLE = 425;
constexpr uint32_t MSG_RETEST_CANCELLED = 1055;

std::string Message(uint32_t number) { return GetMessageText(number); }

// The screens fill this by position, so a new or moved field must be matched in all four
// initialisers.
struct TOGGLE {
    uint32_t Title;
    void (*Explain)(PARTITION_INFO* pi);   // the explanation and the question
    // With TTYOP_NONE the progress display ignores the engine's reports; the retest passes its own
    // code and so shows progress.
    uint8_t Operation;
    uint32_t ProgressTitle;                // 0: none
    RC (*Engine)(PARTITION_INFO* pi);
    uint32_t Success;                      // 0: none
    uint32_t Cancelled;
};

void ExplainHide(PARTITION_INFO*) {
    PrintFormat("%s\n\n", {Message(MSG_HIDE_TEXT)});
    PrintMessage(MSG_HIDE_QUESTION);
}

void ExplainUnhide(PARTITION_INFO*) {
    PrintFormat("%s\n\n", {Message(MSG_UNHIDE_TEXT)});
    PrintMessage(MSG_UNHIDE_QUESTION);
}

void ExplainSetActive(PARTITION_INFO* pi) {
    PrintFormat("%s ", {Message(MSG_CURRENTLY_ACTIVE)});
    PrintAndLog(ActivePartitionText(g_CurrentDisk));
    PrintAndLog("\n");
    PrintFormat("%s ", {Message(MSG_CHANGE_ACTIVE_TO)});
    PrintAndLog(PartitionDescription(pi));
    PrintAndLog("\n\n");
    PrintMessage(MSG_ACTIVE_QUESTION);
}

void ExplainRetest(PARTITION_INFO*) {
    // Messages 427 to 431 each end their line; the last, 432, is printed apart because a blank
    // line follows it.
    for (uint32_t m = MSG_RETEST_TEXT_FIRST; m < MSG_RETEST_TEXT_LAST; m++) PrintFormat("  %s\n", {Message(m)});
    PrintFormat("  %s\n\n", {Message(MSG_RETEST_TEXT_LAST)});
    PrintFormat("  %s ", {Message(MSG_RETEST_QUESTION)});
    PrintMessage(MSG_YES_NO);
}

RC RunToggle(const TOGGLE& t) {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindCurrentPartition(&pi);
    if (rc != RC_OK) {
        // Other lookup failures are returned without being displayed here.
        if (rc == RC_PARTITION_INVALID) DisplayError(rc);
        return rc;
    }
    TitleFrame(t.Title);
    t.Explain(pi);
    // Anything but a clear Yes cancels, including a failed read. Cancelling is not an error, so
    // the result is RC_OK.
    if (!ReadLine(g_Answer, ANSWER_CAPACITY) || CheckYesNoAnswer(g_Answer) != 1) {
        PrintFormat("\n\n%s\n", {Message(t.Cancelled)});
        return RC_OK;
    }
    if (t.ProgressTitle) TitleFrame(t.ProgressTitle);
    // Must follow the answer and precede the engine call: it resets the progress display and drops
    // a break left from the menus, which could otherwise cancel the operation.
    SetRunningOperation(t.Operation);
    // With no current partition the progress display takes no used figure, so its completion step
    // prints neither recovered bytes nor the completed text.
    SetCurrentPartition(nullptr);
    // Read before the engine runs, since the engine may rebuild the partition list and leave pi
    // stale.
    const uint32_t start = pi->StartSect;
    rc = t.Engine(pi);
    if (rc != RC_OK) DisplayError(rc);
    else if (t.Success) PrintFormat("\n%s\n", {Message(t.Success)});
    // Runs after a failure too, because the engine may have changed the list before it stopped.
    UpdateCurrentPartition(pi, start);
    return rc;
}

}  // namespace

RC HideScreen() {
    // Hide and unhide pass the same engine function; only their texts differ, and the direction is
    // not chosen here.
    return RunToggle({MSG_HIDE_TITLE, ExplainHide, TTYOP_NONE, 0, enToggleHidden, 0, MSG_HIDE_CANCELLED});
}

RC UnhideScreen() {
    return RunToggle({MSG_UNHIDE_TITLE, ExplainUnhide, TTYOP_NONE, 0, enToggleHidden, 0, MSG_UNHIDE_CANCELLED});
}

RC SetActiveScreen() {
    return RunToggle({MSG_ACTIVE_TITLE, ExplainSetActive, TTYOP_NONE, 0, enSetActive, MSG_ACTIVE_CHANGED,
                      MSG_ACTIVE_CANCELLED});
}

RC RetestScreen() {
    return RunToggle({MSG_RETEST_TITLE, ExplainRetest, TTYOP_RETEST, MSG_RETEST_PROGRESS_TITLE,
                      enRetestBadSectors, 0, MSG_RETEST_CANCELLED});
}
