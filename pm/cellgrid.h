// CELL_GRID: a dialog laid out in character cells, as the dialogs are
// given: each control at a column and row, its width in cells a minimum.
// The buttons of a dialog's last row (OK, Cancel, Help) come from here too.
#pragma once
#include <QGridLayout>
#include <QString>
#include <cstdint>

class QLabel;
class QPushButton;
class QWidget;

class CELL_GRID {
public:
    // A grid of columns x rows cells over the whole dialog.
    CELL_GRID(QWidget* dialog, int columns, int rows);

    // Puts a control at a column and row, `width` cells wide (to the right
    // edge when 0) and `height` rows high.
    QWidget* Put(QWidget* control, int column, int row, int width = 0, int height = 1);
    QLayout* Put(QLayout* layout, int column, int row, int width = 0, int height = 1);
    // A prompt of plain text.
    QLabel* Prompt(const QString& text, int column, int row, const char* id = nullptr, int width = 0);
    QLabel* Prompt(uint32_t message, int column, int row, const char* id = nullptr, int width = 0);
    // A value prompt whose text ends one column before `end`.
    QLabel* ValueEndingAt(const char* id, const QString& text, int end, int row, int width);
    // A button of message `text`, `width` cells wide.
    QPushButton* Button(const char* id, uint32_t text, int column, int row, int width);

    QWidget* Dialog() const { return dialog_; }
    QGridLayout* Layout() const { return grid_; }

private:
    QWidget* dialog_;
    QGridLayout* grid_;
    int columns_;
};
