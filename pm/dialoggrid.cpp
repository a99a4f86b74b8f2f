// DIALOG_GRID.
#include "pm/dialoggrid.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "pm/cells.h"

// Collects controls with their cell positions, then turns them into one Qt grid layout. Add,
// Prompt and Button only record items; nothing is laid out until Finish, because the end of an
// item without a width depends on its neighbours. Finish is therefore called once, after the last
// control was added. Grid columns are made only where an item begins or ends, not for every
// character cell.
DIALOG_GRID::DIALOG_GRID(QWidget* dialog, int columns, int rows)
    : dialog_(dialog), columns_(std::max(columns, 1)), rows_(std::max(rows, 1)) {}

QWidget* DIALOG_GRID::Add(QWidget* control, int column, int row, int width, int height, Qt::Alignment alignment) {
    if (!control) return nullptr;
    // Positions outside the dialog are pulled to its nearest edge cell, which keeps the later span
    // computations within the grid.
    column = std::clamp(column, 0, columns_ - 1);
    row = std::clamp(row, 0, rows_ - 1);
    items_.push_back({control, column, row, std::max(width, 0), std::max(height, 1), alignment});
    return control;
}

QLabel* DIALOG_GRID::Prompt(const QString& text, int column, int row, const char* id) {
    auto* label = new QLabel(dialog_);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (id) label->setObjectName(QString::fromLatin1(id));
    // Half a cell after the text, so that a text wider than the cells it
    // stands in does not run into its neighbour.
    label->setContentsMargins(0, 0, CellsOf(dialog_).Width / 2, 0);
    Add(label, column, row);
    return label;
}

QPushButton* DIALOG_GRID::Button(const char* id, const QString& text, int column, int row, int width) {
    auto* button = new QPushButton(text, dialog_);
    button->setObjectName(QString::fromLatin1(id));
    // An auto-default button would take over Enter when it gets the focus; with this off, Enter
    // stays with the button set as default.
    button->setAutoDefault(false);
    Add(button, column, row, width);
    return button;
}

// An explicit width is cut at the dialog's edge. Otherwise the nearest item further right that
// covers this item's first row sets the end, including a taller one that began in a row above.
int DIALOG_GRID::EndOf(const ITEM& item) const {
    if (item.Width > 0) return std::min(item.Column + item.Width, columns_);
    int end = columns_;
    for (const ITEM& other : items_) {
        const bool sharesRow = other.Row <= item.Row && item.Row < other.Row + other.Height;
        if (sharesRow && other.Column > item.Column) end = std::min(end, other.Column);
    }
    return end;
}

void DIALOG_GRID::Finish() {
    // Column borders of the grid, sorted and without duplicates. In a 50-cell dialog with a prompt
    // at 3 and buttons 13 wide at 11 and 28, they are 0, 3, 11, 24, 28, 41, 50: six grid columns,
    // of which the prompt spans five and each button one.
    std::vector<int> stops = {0, columns_};
    for (const ITEM& item : items_) {
        stops.push_back(item.Column);
        stops.push_back(EndOf(item));
    }
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    // Every item's start and end is among the stops, so the lower bound is an exact match.
    auto index = [&stops](int column) {
        return int(std::lower_bound(stops.begin(), stops.end(), column) - stops.begin());
    };

    auto* grid = new QGridLayout(dialog_);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    const CELLS cell = CellsOf(dialog_);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    for (size_t i = 0; i + 1 < stops.size(); i++)
        grid->setColumnMinimumWidth(int(i), (stops[i + 1] - stops[i]) * cell.Width);
    for (int r = 0; r < rows_; r++) grid->setRowMinimumHeight(r, cell.Height);
    for (const ITEM& item : items_) {
        const int first = index(item.Column);
        const int span = std::max(index(EndOf(item)) - first, 1);
        // A control taller than the rows left is cut at the last row, so it adds no rows to the
        // grid.
        const int rowSpan = std::min(item.Height, rows_ - item.Row);
        grid->addWidget(item.Control, item.Row, first, rowSpan, span, item.Alignment);
    }
}
