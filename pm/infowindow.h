// INFO_WINDOW: the window of the information notebook and of the check
// window, which the collecting callbacks fill with the check's progress and
// its errors.
#pragma once
#include "pm/modaldialog.h"

class INFO_WINDOW : public MODAL_DIALOG {
    Q_OBJECT
public:
    using MODAL_DIALOG::MODAL_DIALOG;

    // The page being viewed shows check data: its progress is drawn.
    bool ProgressFlag = false;
};
