// CHECK_DIALOG.
#include "pm/checkdialog.h"

#include "pm/programevents.h"
#include "pm/windowmanager.h"

// Unlocks, hides and later deletes the window, and swallows this one event even when no window is
// found.
bool CHECK_DIALOG::event(QEvent* e) {
    if (int(e->type()) != EV_CLOSE_CHECKING) return MODAL_DIALOG::event(e);
    if (QWidget* checking = FindWindow("W_CHECKING")) {
        if (auto* dialog = qobject_cast<MODAL_DIALOG*>(checking)) dialog->SetLocked(false);
        checking->hide();
        checking->deleteLater();
    }
    return true;
}
