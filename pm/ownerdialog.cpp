// OWNER_DIALOG.
#include "pm/ownerdialog.h"

#include <QCloseEvent>

// Ties a held window to the dialog: an accepted close or the destructor hides and releases it,
// while a refused close leaves it alone.
OWNER_DIALOG::OWNER_DIALOG(QWidget* held, QWidget* parent) : MODAL_DIALOG(parent), held_(held) {}

OWNER_DIALOG::~OWNER_DIALOG() { ReleaseHeld(); }

void OWNER_DIALOG::closeEvent(QCloseEvent* e) {
    MODAL_DIALOG::closeEvent(e);
    if (e->isAccepted()) ReleaseHeld();
}

void OWNER_DIALOG::ReleaseHeld() {
    QWidget* held = held_;
    // Cleared first, so the destructor after a close finds nothing to release.
    held_ = nullptr;
    if (!held) return;
    held->hide();
    held->deleteLater();
}
