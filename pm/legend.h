// The legend of the main window ("LEGEND_WINDOW"): the colours of the disk
// graph with their names, in three columns of which the window shows as
// many as it has room for.
#pragma once
#include <QWidget>

class LEGEND_BITMAP : public QWidget {
    Q_OBJECT
public:
    LEGEND_BITMAP(int columnWidth, QWidget* parent = nullptr);
    void SetColumns(int columns);
    int Columns() const { return columns_; }
    // The top left corner of a colour spot.
    QPoint SpotAt(int column, int row) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int columnWidth_;
    int columns_ = 3;
};

class LEGEND_WINDOW : public QWidget {
    Q_OBJECT
public:
    explicit LEGEND_WINDOW(QWidget* parent = nullptr);

    // The width of one column: its longest name and the spot.
    int ColumnWidth() const { return columnWidth_; }
    // Shows the first `columns` columns at (left, top), `height` high.
    void Place(int left, int top, int columns, int height);
    LEGEND_BITMAP* Bitmap() const { return bitmap_; }
    // The palette of the spot in a column and row.
    static int SpotPalette(int column, int row);

private:
    int columnWidth_;
    LEGEND_BITMAP* bitmap_;
};
