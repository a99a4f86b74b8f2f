// The program's error dialog: a heading, the warning icon, the error text
// and the buttons OK (the default) and Help, centred on the desktop.
#pragma once
#include <QDialog>

class ERROR_DIALOG : public QDialog {
    Q_OBJECT
public:
    enum : int {
        LEFT_WITH_OK = 0,
        LEFT_WITH_HELP = 1,
        LEFT_OTHERWISE = 2,     // Esc or the desktop's close
    };

    ERROR_DIALOG(const QString& text, QWidget* owner);

    int exec() override;

protected:
    void reject() override { done(LEFT_OTHERWISE); }
};
