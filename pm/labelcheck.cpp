// The label check.
#include "pm/labelcheck.h"

#include <QLineEdit>
#include <cstring>

#include "engine/messages/messages.h"
#include "pm/errorsystem.h"
#include "pm/programevents.h"
#include "pm/textfield.h"
#include "pm/windowmanager.h"

namespace {
constexpr int LABEL_LENGTH = 11;
constexpr char INVALID_LABEL_CHARACTERS[] = "\"*+,/:;<=>?[\\]|";
}  // namespace

// The first failing test decides: a blank in front wins over excess length, and length over a bad
// character. Length is taken before trailing blanks are cut, so "ABC" and nine blanks, 12
// characters, is too long. An empty label passes. The text changes only on success.
RC CheckLabel(QString* text, bool show) {
    RC rc = RC_OK;
    if (!text->isEmpty() && text->at(0) == QChar(' ')) {
        rc = RC_LABEL_LEADING_SPACES;
    } else if (text->size() > LABEL_LENGTH) {
        rc = RC_LABEL_TOO_LONG;
    } else {
        // A character the program's character set cannot hold is invalid too.
        for (QChar c : *text)
            if (c.unicode() > 0xFF || (c.unicode() < 128 && strchr(INVALID_LABEL_CHARACTERS, char(c.unicode())))) {
                rc = RC_LABEL_INVALID_CHARS;
                break;
            }
    }
    if (rc) {
        if (show) DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
        return rc;
    }
    while (text->endsWith(QChar(' '))) text->chop(1);
    return RC_OK;
}

// Checks a copy, so cut blanks stay in the field. The focus goes back through a posted event, not
// from inside the check.
int LabelFieldCallback(TEXT_FIELD* field) {
    if (!field) return 0;
    QString text = field->text();
    if (CheckLabel(&text, true) == RC_OK) return 0;
    PostProgramEvent(field->window(), new PROGRAM_EVENT(EV_FIELD_FOCUS, field));
    return -1;
}

void WatchLabelField(TEXT_FIELD* field) {
    // Run from the queue: the box must not open inside the focus change.
    auto check = [field] { QMetaObject::invokeMethod(field, [field] { LabelFieldCallback(field); }, Qt::QueuedConnection); };
    // Leaving and Enter share one check; naming the field as the receiver drops the queued call if
    // the field is destroyed first.
    QObject::connect(field, &TEXT_FIELD::Left, field, check);
    QObject::connect(field, &TEXT_FIELD::Selected, field, check);
}

bool DialogLabelValid(const QWidget* dialog) {
    const auto* field = FindControl<QLineEdit>(dialog, "LABEL");
    if (!field) return true;
    QString text = field->text();
    return CheckLabel(&text, false) == RC_OK;
}
