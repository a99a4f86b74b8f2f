// The dialogs that only ask before they act: set active, hide, unhide and
// the bad-sector retest.
#include <QPushButton>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/dialoggrid.h"
#include "pm/dialogparts.h"
#include "pm/enginerequest.h"
#include "pm/helptopics.h"
#include "pm/modaldialog.h"
#include "pm/operationsteps.h"
#include "pm/partitiondialogs.h"
#include "pm/partitiontexts.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"

namespace {

// Builds small modal confirmations for one partition record and calls the engine for the change
// only from the OK handler. Each opener refuses a null record, places its prompts on a dialog
// grid, adds the button row and returns the window with the focus on OK. The handlers capture the
// record pointer, so the record must stay valid while the dialog is open. Table changes run
// without a progress window, the retest with one, and both end in FinishOperation.
constexpr uint32_t MSG_SET_ACTIVE_TITLE = 940;
constexpr uint32_t MSG_CURRENTLY_ACTIVE = 934;
constexpr uint32_t MSG_CHANGE_TO = 937;
constexpr uint32_t MSG_DISABLES_BOOT_MANAGER[] = {932, 933};
constexpr uint32_t MSG_CHANGE_ACTIVE[] = {935, 936};
constexpr uint32_t MSG_RETEST_TITLE = 433;
constexpr uint32_t MSG_RETEST_LINES[] = {427, 428, 429, 430, 431, 432};
constexpr uint32_t MSG_RETEST_QUESTION = 426;
constexpr uint32_t MSG_HIDE_TITLE = 623;
constexpr uint32_t MSG_SHOW_TITLE = 949;
constexpr uint32_t MSG_HIDE_LINES[] = {617, 618, 615, 616};
constexpr uint32_t MSG_SHOW_LINES[] = {947, 948, 942, 943};
// Row 3 is left out, so the four lines read as two pairs: when hiding, 617 and 618 stand on rows 1
// and 2, 615 and 616 on rows 4 and 5.
constexpr int TEXT_ROWS[] = {1, 2, 4, 5};

// A partition-table change without a progress window; the dialog closes and
// the list follows, with the engine's failure shown.
void ChangeTable(MODAL_DIALOG* w, PARTITION_INFO* pi, RC (*change)(PARTITION_INFO*)) {
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    const RC result = RunWithoutProgress(request, OPTYPE_NONE, [pi, change] { return change(pi); });
    // The result is not tested first, so the dialog closes after a failed change too, and
    // FinishOperation gets the code afterwards.
    CloseAfterEngineCall(w);
    FinishOperation(result, pi, 0);
}

void RetestOkCallback(MODAL_DIALOG* w, PARTITION_INFO* pi) {
    ENGINE_REQUEST request(w);
    // The order matters: the in-use retry runs only once the request is granted, and any result
    // but RC_OK ends the handler before the retest starts.
    if (!request.Granted() || RetryWhileInUse(pi) != RC_OK) return;
    const RC result = RunWithProgress(request, w, OPTYPE_RETEST, nullptr, [pi] { return enRetestBadSectors(pi); });
    FinishOperation(result, pi, 0);
}

// The flag selects only the title, the lines and the control names. OK runs enToggleHidden in both
// cases, and the flag is not passed on to it.
MODAL_DIALOG* OpenToggleWindow(PARTITION_INFO* pi, bool unhide) {
    if (!pi) return nullptr;
    auto* w = new MODAL_DIALOG;
    SetUpDialog(w, unhide ? "SHOW_WIN" : "HIDE_WIN", unhide ? MSG_SHOW_TITLE : MSG_HIDE_TITLE);
    DIALOG_GRID grid(w, 50, 11);
    for (int i = 0; i < 4; i++)
        grid.Prompt(MessageString(unhide ? MSG_SHOW_LINES[i] : MSG_HIDE_LINES[i]), 8, TEXT_ROWS[i]);
    BUTTON_ROW buttons(unhide ? "SHOW_OK_BUTN" : "HIDE_OK_BUTN", unhide ? "SHOW_CANCEL_BUTN" : "HIDE_CANCEL_BUTN",
                       unhide ? "SHOW_HELP_BUTN" : "HIDE_HELP_BUTN", 8, 3, 18, 33, HELP_HIDE);
    buttons.Ok = [w, pi] { ChangeTable(w, pi, enToggleHidden); };
    const DIALOG_BUTTONS b = AddDialogButtons(grid, w, buttons);
    grid.Finish();
    b.Ok->setFocus(Qt::OtherFocusReason);
    return w;
}

}  // namespace

MODAL_DIALOG* OpenSetActiveWindow(PARTITION_INFO* pi) {
    if (!pi || !pi->Disk) return nullptr;
    auto* w = new MODAL_DIALOG;
    SetUpDialog(w, "SET_ACTIVE_WIN", MSG_SET_ACTIVE_TITLE);
    DIALOG_GRID grid(w, 60, 11);
    QString active;
    // Stays false unless ActivePartitionText sets it. That call takes the disk number plus one, so
    // a Disk->Number of 0 is asked for as 1.
    bool bootManager = false;
    (void)ActivePartitionText(&active, int(pi->Disk->Number) + 1, &bootManager);   // it fills the text in every case
    grid.Prompt(MessageString(MSG_CURRENTLY_ACTIVE), 5, 1);
    grid.Prompt(active, 32, 1, "SA_ACTIVE_PRMPT");
    grid.Prompt(MessageString(MSG_CHANGE_TO), 5, 2);
    grid.Prompt(PartitionDescription(pi, false), 32, 2, "SA_NEW_PRMPT");
    // With a boot manager the lines are 932 and 933, otherwise 935 and 936; both arrays need two
    // entries for the indices below.
    const uint32_t* lines = bootManager ? MSG_DISABLES_BOOT_MANAGER : MSG_CHANGE_ACTIVE;
    grid.Prompt(MessageString(lines[0]), 3, 4);
    grid.Prompt(MessageString(lines[1]), 3, 5);
    BUTTON_ROW buttons("SA_OK_BUTN", "SA_CANCEL_BUTN", "SA_HELP_BUTN", 8, 9, 24, 39, HELP_SET_ACTIVE);
    buttons.Ok = [w, pi] { ChangeTable(w, pi, enSetActive); };
    const DIALOG_BUTTONS b = AddDialogButtons(grid, w, buttons);
    grid.Finish();
    b.Ok->setFocus(Qt::OtherFocusReason);
    return w;
}

MODAL_DIALOG* OpenHideWindow(PARTITION_INFO* pi) { return OpenToggleWindow(pi, false); }
MODAL_DIALOG* OpenShowWindow(PARTITION_INFO* pi) { return OpenToggleWindow(pi, true); }

MODAL_DIALOG* OpenRetestWindow(PARTITION_INFO* pi) {
    if (!pi) return nullptr;
    auto* w = new MODAL_DIALOG;
    SetUpDialog(w, "BSTEST_WIN", MSG_RETEST_TITLE);
    DIALOG_GRID grid(w, 68, 13);
    // The six lines take rows 1 to 6, and row 7 stays empty before the question. The loop count
    // has to match the length of the array.
    for (int i = 0; i < 6; i++) grid.Prompt(MessageString(MSG_RETEST_LINES[i]), 5, 1 + i);
    grid.Prompt(MessageString(MSG_RETEST_QUESTION), 19, 8);
    BUTTON_ROW buttons("BSTEST_OK_BUTN", "BSTEST_CANCEL_BUTN", "BSTEST_HELP_BUTN", 10, 13, 28, 43, HELP_RETEST);
    buttons.Ok = [w, pi] { RetestOkCallback(w, pi); };
    const DIALOG_BUTTONS b = AddDialogButtons(grid, w, buttons);
    grid.Finish();
    b.Ok->setFocus(Qt::OtherFocusReason);
    return w;
}
