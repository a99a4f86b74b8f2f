// POINTER_ICON.
#include "pm/pointericon.h"

#include "pm/artwork.h"

// A square label of fixed size that sets its picture on the first show, and only for
// POINTER_PROGRAM; for other values it stays unloaded.
POINTER_ICON::POINTER_ICON(uint32_t pointer, int side, QWidget* parent)
    : QLabel(parent), pointer_(pointer), side_(side) {
    setFixedSize(side, side);
}

void POINTER_ICON::showEvent(QShowEvent* e) {
    if (!loaded_ && pointer_ == POINTER_PROGRAM) {
        setPixmap(ProgramIcon().pixmap(side_, side_));
        loaded_ = true;
    }
    QLabel::showEvent(e);
}
