// The dialogs' opening callbacks.
#include "pm/dialogcommands.h"

#include "engine/tables/partinfo.h"
#include "pm/dialogparts.h"
#include "pm/fatwindow.h"
#include "pm/modaldialog.h"
#include "pm/movewindow.h"
#include "pm/partitiondialogs.h"
#include "pm/partitionrows.h"
#include "pm/resizewindow.h"

namespace {

// Opens a dialog for whichever partition is current when a command is chosen. Each callback looks
// up the row from the global current disk and partition, passes the result to a dialog builder and
// hands the new dialog to ShowDialog. With no current partition most callbacks do nothing, while
// Format reports an error.
PARTITION_INFO* CurrentPartition() {
    PARTITION_INFO* pi = nullptr;
    if (!GetPartitionRow(g_CurrentDisk, g_CurrentPartition, &pi, nullptr)) return nullptr;
    return pi;
}

// Serves the builders that take just a partition; those that need another argument or a choice are
// called directly. A builder may return null, which ShowDialog ignores.
void Open(MODAL_DIALOG* (*build)(PARTITION_INFO*)) {
    if (PARTITION_INFO* pi = CurrentPartition()) ShowDialog(build(pi));
}

}  // namespace

void ResizeItemCallback() {
    if (PARTITION_INFO* pi = CurrentPartition()) ShowDialog(OpenResizeWindow(pi, false));
}

void ResizeLeftItemCallback() {
    if (PARTITION_INFO* pi = CurrentPartition()) ShowDialog(OpenResizeWindow(pi, true));
}

void FatPropsItemCallback() {
    if (PARTITION_INFO* pi = CurrentPartition()) ShowDialog(OpenFatWindow(pi));
}

void MoveItemCallback() {
    if (PARTITION_INFO* pi = CurrentPartition()) ShowDialog(OpenMoveWindow(pi));
}

void CreateItemCallback() {
    PARTITION_INFO* pi = CurrentPartition();
    MODAL_DIALOG* w = pi ? OpenCreateWindow(pi) : nullptr;
    // ShowCreateNotice is given the dialog itself, so a null one has to stop here and not merely
    // in ShowDialog. The notice follows the showing of the dialog, which does not wait for an
    // answer.
    if (!w) return;
    ShowDialog(w);
    ShowCreateNotice(w);
}

void DeleteItemCallback() { Open(OpenDeleteWindow); }

void FormatItemCallback() {
    PARTITION_INFO* pi = CurrentPartition();
    if (!pi) {
        ShowError(RC_PARTITION_INVALID);
        return;
    }
    // Without a file system the format dialog opens at once; any other kind goes through the
    // confirmation first.
    ShowDialog(pi->Kind == FS_NO_FS ? OpenFormatWindow(pi, nullptr) : OpenFormatConfirmWindow(pi));
}

void RootItemCallback() { Open(OpenRootWindow); }
void BootableItemCallback() { Open(OpenSetActiveWindow); }
void BadSectItemCallback() { Open(OpenRetestWindow); }

void HideItemCallback() {
    // The partition's own Ops flags pick the direction, so one command serves both hiding and
    // showing.
    if (PARTITION_INFO* pi = CurrentPartition()) ShowDialog(pi->Ops & OP_UNHIDE ? OpenShowWindow(pi) : OpenHideWindow(pi));
}
