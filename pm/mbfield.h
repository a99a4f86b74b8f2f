// MB_FIELD: a megabyte value with one decimal in the user's number format.
// It takes the typed value (its Committed signal, the user callback) when
// the user leaves it, presses Enter in it, or Tab moves on from it.
#pragma once
#include <QLineEdit>

#include "pm/modaldialog.h"

class MB_FIELD : public QLineEdit, public COMMIT_FIELD {
    Q_OBJECT
public:
    MB_FIELD(const char* id, double megabytes, QWidget* parent = nullptr);

    double Value() const { return value_; }
    // Shows a value; it counts as taken.
    void SetValue(double megabytes);
    // Takes the typed value: Committed runs when the text changed since the
    // last value taken; text that is no number shows the last value again.
    void Commit() override;

signals:
    void Committed(double megabytes);

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    double value_ = 0;
    QString committedText_;
};
