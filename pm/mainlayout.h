// The main window's layout: where its groups, legend and buttons go for a
// client size, in pixels, from the window's character cell. A minicell is a
// tenth of a cell; a cell's height is a text line and the spacing between
// lines.
#pragma once

class QWidget;

struct MAIN_METRICS {
    int CellWidth = 1;
    int CellHeight = 1;
    int CellSpacing = 0;
    int BorderWidth = 0;

    // Minicells across and down, in pixels.
    int X(int minicells) const { return minicells * CellWidth / 10; }
    int Y(int minicells) const { return minicells * CellHeight / 10; }
    // The step of the partition list's rows.
    int RowStep() const { return CellHeight - CellSpacing; }
};

// The metrics of a widget's font.
MAIN_METRICS MainMetrics(const QWidget* w);

struct MAIN_LAYOUT {
    int Width = 0;                  // W: the partition group's width
    int Margin = 0;                 // d: from the window's edge to the groups, and inside them
    int List = 0;                   // L: the graph's and the list's width
    int LegendColumns = 0;          // 0 to 3
    int LegendColumnWidth = 0;
    int LegendLeft = 0;
    int PartitionGroupHeight = 0;
    int ListHeight = 0;
    int OptionsTop = 0;
    int HelpTop = 0;
    int HelpLeft = 0;
};

// The layout for a client area; `legendColumnWidth` is the width of one
// legend column (its longest text and its spot).
MAIN_LAYOUT LayoutMainWindow(int clientWidth, int clientHeight, const MAIN_METRICS& m, int legendColumnWidth);
