// MOVE_DIALOG: the move window. Tab from the free space before takes the
// typed value and goes to the right arrow.
#pragma once
#include "pm/modaldialog.h"

class MOVE_DIALOG : public MODAL_DIALOG {
    Q_OBJECT
public:
    explicit MOVE_DIALOG(QWidget* parent = nullptr);
};
