// The delete dialog "DELETE_WIN": a partition with a file system is deleted
// only after its volume label was typed; an extended partition or one
// without a file system after a plain question.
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
#include "pm/progresswindow.h"
#include "pm/startup.h"
#include "pm/textfield.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds the delete dialog in one of two shapes and runs the deletion when OK is clicked. The
// partition's kind picks the shape, and the expected label is worked out once at opening and
// handed to the OK handler. That handler takes an engine request, waits out a partition in use,
// checks the typed label, and only then deletes, closes the dialog and finishes the operation.
// Each early return leaves the dialog open for another try or Cancel.
constexpr uint32_t MSG_TITLE = 539;
constexpr uint32_t MSG_ARE_YOU_SURE = 542;
constexpr uint32_t MSG_BLANK = 544;
constexpr uint32_t MSG_DESTROYS = 541;
constexpr uint32_t MSG_CURRENT_LABEL = 543;
constexpr uint32_t MSG_ENTER_LABEL = 545;
constexpr uint32_t MSG_DELETION = 546;

void DeleteOkCallback(MODAL_DIALOG* w, PARTITION_INFO* pi, const QString& expected) {
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    SetOperationType(OPTYPE_DELETE);
    if (RetryWhileInUse(pi) != RC_OK) return;
    // The plain question has no "LABEL" field, so FindControl yields null and the comparison is
    // skipped. The check must stay ahead of enDelete, as it is the last step that can still stop
    // the deletion.
    if (auto* label = FindControl<TEXT_FIELD>(w, "LABEL"); label && !LabelMatches(label->text(), expected)) {
        ShowError(RC_LABEL_MISMATCH_DELETE);
        return;
    }
    // Copied before enDelete, so that FinishOperation gets the start sector the partition had
    // before it was deleted.
    const uint32_t start = pi->StartSect;
    const RC result = RunWithoutProgress(request, OPTYPE_DELETE, [pi] { return enDelete(pi); });
    CloseAfterEngineCall(w);
    UpdateBootManagerFlag();
    FinishOperation(result, pi, start);
}

}  // namespace

MODAL_DIALOG* OpenDeleteWindow(PARTITION_INFO* pi) {
    if (!pi) return nullptr;
    auto* w = new MODAL_DIALOG;
    SetUpDialog(w, "DELETE_WIN", MSG_TITLE);
    // These two kinds have no volume label to confirm, so they get the short question and an empty
    // expected text.
    const bool plain = pi->Kind == FS_EXTENDED || pi->Kind == FS_NO_FS;
    const QString expected = plain ? QString() : ExpectedLabel(pi);
    DIALOG_BUTTONS b;
    TEXT_FIELD* label = nullptr;
    if (plain) {
        DIALOG_GRID grid(w, 50, 8);
        grid.Prompt(MessageString(MSG_ARE_YOU_SURE), 3, 1);
        grid.Prompt(MessageString(MSG_BLANK), 3, 2);
        // The null identifier leaves out the Help button, which makes the last two arguments, its
        // column and topic, irrelevant.
        BUTTON_ROW buttons("DEL_OK_BUTN", "DEL_CANCEL_BUTN", nullptr, 5, 11, 28, 0, 0);
        b = AddDialogButtons(grid, w, buttons);
        grid.Finish();
    } else {
        DIALOG_GRID grid(w, 70, 12);
        label = AddLabelConfirmation(grid, pi, expected,
                                     {"DEL_PART_PRMPT", MSG_DESTROYS, MSG_CURRENT_LABEL, "DEL_LABEL_PRMPT",
                                      MSG_ENTER_LABEL, MSG_DELETION, 55});
        BUTTON_ROW buttons("DEL_OK_BUTN", "DEL_CANCEL_BUTN", "DEL_HELP_BUTN", 9, 10, 27, 44, HELP_DELETE);
        b = AddDialogButtons(grid, w, buttons);
        grid.Finish();
    }
    // The label is captured by value but the partition by pointer, so pi must stay valid for as
    // long as the dialog can be answered. The handler is connected here because the button row was
    // given no Ok function.
    QObject::connect(b.Ok, &QPushButton::clicked, w, [w, pi, expected] { DeleteOkCallback(w, pi, expected); });
    // The user starts in the field that must be filled in, or on OK when there is nothing to type.
    if (label)
        label->setFocus(Qt::OtherFocusReason);
    else
        b.Ok->setFocus(Qt::OtherFocusReason);
    return w;
}
