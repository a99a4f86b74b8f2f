// Character cells of the dialog font.
#include "pm/cells.h"

#include <QFontMetrics>
#include <QWidget>

// Measures one character cell from a widget's font, or from the default font without a widget, and
// keeps both sides at 1 pixel or more; the other functions multiply by it.
CELLS CellsOf(const QWidget* widget) {
    QFontMetrics metrics = widget ? widget->fontMetrics() : QFontMetrics(QFont());
    CELLS c{metrics.averageCharWidth(), metrics.height()};
    if (c.Width < 1) c.Width = 1;
    if (c.Height < 1) c.Height = 1;
    return c;
}

int CellsAcross(const QWidget* widget, int n) { return n * CellsOf(widget).Width; }
int CellsDown(const QWidget* widget, int n) { return n * CellsOf(widget).Height; }
// Multiplying first keeps the fraction: 15 minicells of width 7 give 105 / 10 = 10 pixels.
int MinicellsAcross(const QWidget* widget, int n) { return n * CellsOf(widget).Width / 10; }
int MinicellsDown(const QWidget* widget, int n) { return n * CellsOf(widget).Height / 10; }

QSize CellSize(const QWidget* widget, int columns, int rows) {
    CELLS c = CellsOf(widget);
    return QSize(columns * c.Width, rows * c.Height);
}
