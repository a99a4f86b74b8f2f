// RetryWhileInUse, FinishOperation and DialogCancelCallback.
#include "pm/operationsteps.h"

#include "engine/ops/engine.h"
#include "pm/enginerequest.h"
#include "engine/messages/messages.h"
#include "pm/errorsystem.h"
#include "pm/guicallback.h"
#include "pm/listrefresh.h"
#include "pm/progresswindow.h"
#include "pm/windowmanager.h"

namespace {
// Brackets an operation's engine call: a check before it that asks the user to close files, and a
// clean-up after it that refreshes the list, reports the result and disposes of the progress
// window. The functions share the current GUI_CALLBACK, which may be null and is tested before
// use. RC_CANCELLED passes through without an error message.
constexpr uint32_t MSG_CLOSE_APPLICATIONS_TITLE = 782;
constexpr uint32_t MSG_FILES_IN_USE = 778;
}  // namespace

RC RetryWhileInUse(PARTITION_INFO* pi) {
    GUI_CALLBACK* cb = GuiCallback();
    RC code = enCheckInUse(pi);
    RC answer = RC_OK;
    // The check runs again even after a refusal, so code can be RC_OK while answer is not; that
    // still ends as RC_CANCELLED. With no callback nobody can be asked, and files in use count as
    // cancelled at once.
    while (code == RC_IN_USE && answer == RC_OK && cb) {
        answer = cb->AskOkCancel(MSG_CLOSE_APPLICATIONS_TITLE, MSG_FILES_IN_USE);
        code = enCheckInUse(pi);
    }
    if (code == RC_OK && answer == RC_OK) return RC_OK;
    if (code != RC_OK && code != RC_IN_USE) {
        DisplayError(code, ERROR_KIND_PLAIN, nullptr, 0, 0);
        return code;
    }
    return RC_CANCELLED;
}

void FinishOperation(RC result, const PARTITION_INFO* pi, uint32_t startSector) {
    RefreshPartitionList(RelocateCurrentPartition(pi, startSector));
    if (result != RC_OK && result != RC_CANCELLED) DisplayError(result, ERROR_KIND_PLAIN, nullptr, 0, 0);
    GUI_CALLBACK* cb = GuiCallback();
    auto* progress = cb ? qobject_cast<PROGRESS_WINDOW*>(cb->Window.data()) : nullptr;
    if (!progress || cb->State == GUI_FINISHED) return;
    progress->SetLocked(false);
    if (cb->State == GUI_STARTING) {
        // Never shown: the operation's dialog is still in front and closes;
        // the unshown window goes without it.
        PostClose(progress->Held());
        // Forgotten before the delete, so the dialog's closing is left to PostClose.
        progress->ForgetHeld();
        cb->DetachWindow();
        delete progress;
        return;
    }
    if (progress->isVisible()) CloseAfterEngineCall(progress);
}

void DialogCancelCallback(QWidget* dialog) {
    PostClose(dialog);
    if (GUI_CALLBACK* cb = GuiCallback()) cb->ClearLimits();
}
