// The list of collected errors ("ERR_LIST") of the check window and the
// notebook's error page: one line per error, labelled by its severity.
// Choosing a line shows its full text in "ERR_TEXT" and gives its code to
// the error Help button "ERR_MORE_HELP" of the window that holds the list.
#pragma once
#include <QListWidget>
#include <cstdint>
#include <string>

#include "engine/core/resultcodes.h"

class ERROR_LIST_ENTRY : public QListWidgetItem {
public:
    ERROR_LIST_ENTRY(RC code, int8_t severity, uint8_t kind, const char* text, uint32_t number1, uint32_t number2);

    RC Code;
    uint8_t Kind;           // 0 plain, 1 with text, 2 one number, 3 two numbers
    std::string Text;       // kind 1
    uint32_t Number1;       // kinds 2 and 3
    uint32_t Number2;       // kind 3

    // The code's text filled with the arguments.
    QString FullText() const;
};

// The line's label: "Error #%d" (severity 0 and any other value), "Info #%d"
// (1), "Warning #%d" (2) or "Critical Error #%d" (3).
QString SeverityLabel(RC code, int8_t severity);

class ERROR_LIST : public QListWidget {
    Q_OBJECT
public:
    explicit ERROR_LIST(QWidget* parent = nullptr);

    // The window or page that holds the list (and its text and Help button).
    QWidget* Holder() const;

private:
    void EntryChosen(QListWidgetItem* item);
};
