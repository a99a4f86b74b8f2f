// MB_FIELD.
#include "pm/mbfield.h"

#include <QFocusEvent>

#include "pm/fieldfocus.h"
#include "pm/texts.h"

// Keeps a number together with the exact text last taken for it, so that Enter and leaving the
// field can both call Commit while only changed, readable text emits Committed.
MB_FIELD::MB_FIELD(const char* id, double megabytes, QWidget* parent) : QLineEdit(parent) {
    setObjectName(QString::fromLatin1(id));
    setAlignment(Qt::AlignRight);
    SetValue(megabytes);
    connect(this, &QLineEdit::returnPressed, this, &MB_FIELD::Commit);
}

void MB_FIELD::SetValue(double megabytes) {
    value_ = megabytes;
    committedText_ = MegabytesValueText(megabytes);
    setText(committedText_);
}

void MB_FIELD::Commit() {
    // After Enter has taken a value the texts match, so leaving the field emits nothing more.
    if (text() == committedText_) return;
    double typed = 0;
    if (!ParseMegabytes(text(), &typed)) {
        setText(committedText_);
        return;
    }
    value_ = typed;
    committedText_ = text();
    emit Committed(typed);
}

void MB_FIELD::focusOutEvent(QFocusEvent* e) {
    if (IsLeaveReason(e->reason())) Commit();
    QLineEdit::focusOutEvent(e);
}
