// OWNER_DIALOG: a dialog that holds another window which goes with it: when
// the dialog is closed or destroyed, the held window is taken off the screen
// and released (once, however often the dialog goes).
#pragma once
#include <QPointer>

#include "pm/modaldialog.h"

class OWNER_DIALOG : public MODAL_DIALOG {
    Q_OBJECT
public:
    explicit OWNER_DIALOG(QWidget* held, QWidget* parent = nullptr);
    ~OWNER_DIALOG() override;

    QWidget* Held() const { return held_; }
    // Forgets the held window, which then lives on by itself.
    void ForgetHeld() { held_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void ReleaseHeld();

    QPointer<QWidget> held_;
};
