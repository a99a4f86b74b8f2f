// CHECK_DIALOG: closes the "W_CHECKING" window when the check window posts
// its event 17503.
#pragma once
#include "pm/modaldialog.h"

class CHECK_DIALOG : public MODAL_DIALOG {
    Q_OBJECT
public:
    using MODAL_DIALOG::MODAL_DIALOG;

protected:
    bool event(QEvent* e) override;
};
