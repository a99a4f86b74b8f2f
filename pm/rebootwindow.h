// The reboot window "W_REBOOT": shown in the main window's place when the
// engine stop asks for a restart. It cannot be closed by the user; its
// Reboot button ends the program, which then restarts the machine, unless
// Shift or Alt is held.
#pragma once
#include <QPushButton>

#include "pm/modaldialog.h"

class REBOOT_BUTTON : public QPushButton {
    Q_OBJECT
public:
    REBOOT_BUTTON(const QString& text, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void NoteModifiers(Qt::KeyboardModifiers modifiers);
};

// Builds the reboot window (not shown).
MODAL_DIALOG* OpenRebootWindow();
// The Reboot button's press: the window may close, and closes.
void RebootButtonCallback(MODAL_DIALOG* window);
