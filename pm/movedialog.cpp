// MOVE_DIALOG.
#include "pm/movedialog.h"

// Makes Tab commit either space field and links the before field with the right arrow both ways.
MOVE_DIALOG::MOVE_DIALOG(QWidget* parent) : MODAL_DIALOG(parent) {
    SetKeyboardOrder({"MOVE_SPACE_BEFORE", "MOVE_SPACE_AFTER"}, {{"MOVE_SPACE_BEFORE", "MOVE_RIGHT_BUTN"}},
                     {{"MOVE_RIGHT_BUTN", "MOVE_SPACE_BEFORE"}});
}
