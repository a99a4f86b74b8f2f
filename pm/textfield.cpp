// TEXT_FIELD.
#include "pm/textfield.h"

#include <QFocusEvent>

#include "pm/fieldfocus.h"

// Forwards Return as Selected, and a focus loss that IsLeaveReason accepts as Left once the base
// class has handled it; a maxLength of 0 or less keeps the line edit's own limit.
TEXT_FIELD::TEXT_FIELD(const char* id, const QString& text, int maxLength, QWidget* parent)
    : QLineEdit(text, parent) {
    setObjectName(QString::fromLatin1(id));
    if (maxLength > 0) setMaxLength(maxLength);
    connect(this, &QLineEdit::returnPressed, this, &TEXT_FIELD::Selected);
}

void TEXT_FIELD::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (IsLeaveReason(e->reason())) emit Left();
}
