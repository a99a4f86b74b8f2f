// ROOT_ENTRIES_FIELD.
#include "pm/rootentriesfield.h"

#include <QFocusEvent>
#include <algorithm>

#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/fieldfocus.h"
#include "pm/guicallback.h"

// Edits a root-entry count that the FAT limits object may correct. stepBy lets the spin box move
// first, then passes the new value on and shows the count read back; without a limits object the
// stepped value simply stays. Commit, also run on leaving the field, only reports the value
// through Committed.
ROOT_ENTRIES_FIELD::ROOT_ENTRIES_FIELD(const char* id, int value, int minimum, int maximum, int step,
                                       QWidget* parent)
    : QSpinBox(parent) {
    setObjectName(QString::fromLatin1(id));
    setRange(minimum, maximum);
    setSingleStep(step);
    setValue(value);
}

void ROOT_ENTRIES_FIELD::stepBy(int steps) {
    QSpinBox::stepBy(steps);
    SetThroughLimits(value());
}

void ROOT_ENTRIES_FIELD::SetThroughLimits(int count) {
    GUI_CALLBACK* cb = GuiCallback();
    auto* limits = cb ? dynamic_cast<FAT_LIMITS*>(cb->Limits) : nullptr;
    if (!limits) return;
    // max() keeps a negative count from wrapping to a huge unsigned value.
    limits->SetRootEntries(uint32_t(std::max(count, 0)));
    const QSignalBlocker quiet(this);
    setValue(int(limits->GetRootEntries()));
    update();
}

void ROOT_ENTRIES_FIELD::Commit() {
    // Parses text still being typed, so that value() is current.
    interpretText();
    emit Committed(value());
}

void ROOT_ENTRIES_FIELD::focusOutEvent(QFocusEvent* e) {
    if (IsLeaveReason(e->reason())) Commit();
    QSpinBox::focusOutEvent(e);
}
