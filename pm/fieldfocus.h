// Whether a focus change leaves a field as the kit's leave event does: the
// user moved on (Tab, Shift-Tab, a click, a mnemonic). A box or menu that
// opens over the dialog, or the program setting the focus, is no leave.
#pragma once
#include <Qt>

inline bool IsLeaveReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason ||
           reason == Qt::ShortcutFocusReason;
}
