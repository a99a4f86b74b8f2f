// LayoutMainWindow.
#include "pm/mainlayout.h"

#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace {
// Between two text lines: the cell is a line and this much.
constexpr int LINE_SPACING = 4;
constexpr int LINE_PADDING = 2;
constexpr int BASE_ROWS = 3;
constexpr int BASE_CLIENT_CELLS = 19;
}  // namespace

// A text height of 16 gives a cell of 22 and a row step of 18. Without a widget the application's
// default font is measured.
MAIN_METRICS MainMetrics(const QWidget* w) {
    const QFontMetrics metrics = w ? w->fontMetrics() : QFontMetrics(QFont());
    MAIN_METRICS m;
    m.CellWidth = std::max(1, metrics.averageCharWidth());
    m.CellSpacing = LINE_SPACING;
    m.CellHeight = metrics.height() + LINE_PADDING + LINE_SPACING;
    return m;
}

MAIN_LAYOUT LayoutMainWindow(int clientWidth, int clientHeight, const MAIN_METRICS& m, int c) {
    MAIN_LAYOUT l;
    l.LegendColumnWidth = c;
    l.PartitionGroupHeight = m.Y(72);
    l.OptionsTop = m.Y(112);
    l.HelpTop = m.Y(125);
    const int r = std::max(1, m.RowStep());
    l.ListHeight = BASE_ROWS * r + 2;
    if (clientHeight > BASE_CLIENT_CELLS * m.CellHeight) {
        // Rounded down to whole list rows: a cell of 22 and a client height of 470 leave 52 spare,
        // of which 36 are used. The group, the list and what lies below them grow or shift alike.
        const int growth = (clientHeight - BASE_CLIENT_CELLS * m.CellHeight) / r * r;
        l.PartitionGroupHeight += growth;
        l.ListHeight += growth;
        l.OptionsTop += growth;
        l.HelpTop += growth;
    }
    l.Width = std::max(0, clientWidth - 2 * m.BorderWidth - m.X(60));
    l.Margin = m.X(30);
    l.List = std::max(0, l.Width - 2 * l.Margin);
    const int f = m.X(305), g = m.X(57), e = m.X(15);
    // With a cell width of 8 and columns of 100, a width of 460 shows two: 244 + 200 + 12 is less,
    // while three would need more than 556.
    if (l.Width < f + g) l.LegendColumns = 0;
    else if (f + 3 * c + e < l.Width) l.LegendColumns = 3;
    else if (f + 2 * c + e < l.Width) l.LegendColumns = 2;
    else if (f + c + e < l.Width) l.LegendColumns = 1;
    else l.LegendColumns = 0;
    if (l.LegendColumns) l.LegendLeft = l.Margin + l.Width - l.LegendColumns * c;
    l.HelpLeft = l.Margin + l.Width - m.X(120);
    return l;
}
