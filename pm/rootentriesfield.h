// ROOT_ENTRIES_FIELD: the root-directory entries inside a spin control. Each
// step is applied, then handed to the FAT limits object held by the callback
// object, and the count it accepts is shown. Leaving the field takes the
// typed value as MB_FIELD does.
#pragma once
#include <QSpinBox>

#include "pm/modaldialog.h"

class ROOT_ENTRIES_FIELD : public QSpinBox, public COMMIT_FIELD {
    Q_OBJECT
public:
    ROOT_ENTRIES_FIELD(const char* id, int value, int minimum, int maximum, int step, QWidget* parent = nullptr);

    void stepBy(int steps) override;
    void Commit() override;
    // Hands a count to the limits object and shows the count it accepts
    // (without running the field's own handlers).
    void SetThroughLimits(int count);

signals:
    void Committed(int entries);

protected:
    void focusOutEvent(QFocusEvent* e) override;
};
