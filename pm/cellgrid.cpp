// CELL_GRID.
#include "pm/cellgrid.h"

#include <QLabel>
#include <QPushButton>

#include "pm/cells.h"
#include "pm/texts.h"

// Lays out a dialog in character cells on a QGridLayout. The constructor gives the columns and
// rows their minimum sizes from the dialog's font, and the other methods create labels and buttons
// as children of the dialog and pass them through Put. The object holds plain pointers and frees
// nothing, so it can be a local variable while the layout lives on with the dialog.
CELL_GRID::CELL_GRID(QWidget* dialog, int columns, int rows)
    : dialog_(dialog), grid_(new QGridLayout(dialog)), columns_(columns) {
    grid_->setSpacing(0);
    grid_->setSizeConstraint(QLayout::SetFixedSize);
    const CELLS cell = CellsOf(dialog);
    for (int c = 0; c < columns; c++) grid_->setColumnMinimumWidth(c, cell.Width);
    for (int r = 0; r < rows; r++) grid_->setRowMinimumHeight(r, cell.Height);
}

QWidget* CELL_GRID::Put(QWidget* control, int column, int row, int width, int height) {
    // Width 0 runs to the right edge: column 6 of 58 gives a span of 52. A column at or past the
    // edge gives 0 or less, which becomes a span of 1.
    const int span = width > 0 ? width : columns_ - column;
    grid_->addWidget(control, row, column, height, span > 0 ? span : 1);
    return control;
}

QLayout* CELL_GRID::Put(QLayout* layout, int column, int row, int width, int height) {
    const int span = width > 0 ? width : columns_ - column;
    grid_->addLayout(layout, row, column, height, span > 0 ? span : 1);
    return layout;
}

QLabel* CELL_GRID::Prompt(const QString& text, int column, int row, const char* id, int width) {
    auto* label = new QLabel(dialog_);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (id) label->setObjectName(QString::fromLatin1(id));
    Put(label, column, row, width);
    return label;
}

QLabel* CELL_GRID::Prompt(uint32_t message, int column, int row, const char* id, int width) {
    return Prompt(MessageString(message), column, row, id, width);
}

QLabel* CELL_GRID::ValueEndingAt(const char* id, const QString& text, int end, int row, int width) {
    // With end 43 and width 10 the label covers columns 32 to 41, so column 42 stays blank.
    QLabel* label = Prompt(text, end - 1 - width, row, id, width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QPushButton* CELL_GRID::Button(const char* id, uint32_t text, int column, int row, int width) {
    auto* b = new QPushButton(MessageString(text), dialog_);
    if (id) b->setObjectName(QString::fromLatin1(id));
    b->setMinimumWidth(CellsAcross(dialog_, width));
    b->setAutoDefault(false);
    Put(b, column, row, width);
    return b;
}
