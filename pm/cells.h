// Character cells: the units in which the dialogs are laid out. A cell is
// the dialog font's average character width and its line height; a minicell
// is a tenth of a cell. Sizes in cells are minimum sizes of Qt layouts.
#pragma once
#include <QSize>

class QWidget;

struct CELLS {
    int Width;
    int Height;
};

// The cell of a widget's font.
CELLS CellsOf(const QWidget* widget);
// n cells across and down, in logical pixels.
int CellsAcross(const QWidget* widget, int n);
int CellsDown(const QWidget* widget, int n);
// Minicells (tenths of a cell) across and down, in logical pixels.
int MinicellsAcross(const QWidget* widget, int n);
int MinicellsDown(const QWidget* widget, int n);
// A size of columns x rows cells.
QSize CellSize(const QWidget* widget, int columns, int rows);
