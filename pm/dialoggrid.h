// The dialogs' layout in character cells: each control is placed at the
// column and row the dialog gives it, and a grid whose columns begin where
// the controls begin lays them out, so that the dialog keeps its shape at
// any font and scale (the cells are minimum sizes).
#pragma once
#include <QString>
#include <Qt>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

class DIALOG_GRID {
public:
    // A dialog of `columns` x `rows` cells.
    DIALOG_GRID(QWidget* dialog, int columns, int rows);

    // Places a control at a column and row, `width` cells wide (0: up to
    // where the next control of the row begins, or the dialog's edge) and
    // `height` rows high. Returns the control.
    QWidget* Add(QWidget* control, int column, int row, int width = 0, int height = 1, Qt::Alignment alignment = {});
    // A prompt with a text of the program's (shown as plain text).
    QLabel* Prompt(const QString& text, int column, int row, const char* id = nullptr);
    // A button with a mnemonic text, `width` cells wide.
    QPushButton* Button(const char* id, const QString& text, int column, int row, int width);

    // Builds the grid on the dialog; the dialog keeps its size.
    void Finish();

    QWidget* Dialog() const { return dialog_; }

private:
    struct ITEM {
        QWidget* Control;
        int Column, Row, Width, Height;
        Qt::Alignment Alignment;
    };
    int EndOf(const ITEM& item) const;

    QWidget* dialog_;
    int columns_;
    int rows_;
    std::vector<ITEM> items_;
};

// The standard width of the dialogs' buttons, in cells.
constexpr int DIALOG_BUTTON_WIDTH = 13;
