// CLUSTER_DIALOG.
#include "pm/clusterdialog.h"

// Gives the base dialog its field order and the two jumps between size and arrow.
CLUSTER_DIALOG::CLUSTER_DIALOG(QWidget* parent) : MODAL_DIALOG(parent) {
    SetKeyboardOrder({"RESIZE_NEW_SIZE", "RESIZE_SPACE_AFTER"}, {{"RESIZE_NEW_SIZE", "RESIZE_INCREASE_BUTN"}},
                     {{"RESIZE_INCREASE_BUTN", "RESIZE_NEW_SIZE"}});
}
