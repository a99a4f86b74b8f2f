// The volume label check of the label fields: at most 11 characters, no
// leading blank, none of the characters a label may not hold.
#pragma once
#include <QString>

#include "engine/core/resultcodes.h"

class QWidget;
class TEXT_FIELD;

// 0, 971 (too long), 972 (invalid character) or 973 (leading blank). With
// `show`, an error is shown in its box. A valid label loses its trailing
// blanks.
RC CheckLabel(QString* text, bool show);

// The label field's check when the user leaves it or presses Enter: an
// invalid label is shown, and the focus goes back to the field (event
// 17504, after what is queued). 0 or -1.
int LabelFieldCallback(TEXT_FIELD* field);
// Makes the field run LabelFieldCallback.
void WatchLabelField(TEXT_FIELD* field);

// Whether the dialog's "LABEL" field holds a valid label (nothing shown); a
// dialog without one counts as valid.
bool DialogLabelValid(const QWidget* dialog);
