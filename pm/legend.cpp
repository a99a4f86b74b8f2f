// LEGEND_WINDOW and LEGEND_BITMAP.
#include "pm/legend.h"

#include <QPainter>

#include "engine/messages/messages.h"
#include "pm/colouredprompt.h"
#include "pm/palettes.h"
#include "pm/texts.h"

namespace {

constexpr uint32_t MSG_UNFORMATTED = 763;
constexpr int COLUMNS = 3;
constexpr int ROWS = 3;
constexpr int SPOT_WIDTH = 11;
constexpr int SPOT_HEIGHT = 15;
// The spot takes 11 of these pixels, which leaves 6 between it and the name.
constexpr int TEXT_AT = 17;          // from the column's spot to its name
constexpr int COLUMN_SPACE = 25;     // beyond the longest name

struct ENTRY {
    const char* Text;   // literal, or null for the message
    uint32_t Message;
    int Palette;
};
// Column by column.
constexpr ENTRY ENTRIES[COLUMNS][ROWS] = {
    {{"FAT", 0, PAL_FAT}, {"FAT32", 0, PAL_FAT32}, {"NTFS", 0, PAL_NTFS}},
    {{"HPFS", 0, PAL_HPFS}, {"Linux Ext2", 0, PAL_EXT2}, {nullptr, 761, PAL_EXTENDED}},
    {{nullptr, 762, PAL_FREE}, {nullptr, 764, PAL_OTHER}, {nullptr, MSG_UNFORMATTED, PAL_UNFORMATTED}},
};

QString EntryText(const ENTRY& e) { return e.Text ? DisplayText(IntlText(e.Text)) : MessageString(e.Message); }

// The rows' spacing over the legend's height: d of the rows' formula.
int RowSpacing(int height) { return std::max(0, (height - 58) / 2); }

}  // namespace

LEGEND_BITMAP::LEGEND_BITMAP(int columnWidth, QWidget* parent) : QWidget(parent), columnWidth_(columnWidth) {
    setObjectName(QStringLiteral("LEGEND_BITMAP"));
}

void LEGEND_BITMAP::SetColumns(int columns) {
    // Place calls this each time; an unchanged count needs no repaint.
    if (columns_ == columns) return;
    columns_ = columns;
    update();
}

// Takes the parent's height, so that the spots use the same spacing as the names in Place. At a
// height of 78 the spacing is 10 and the rows start at 5, 31 and 57; at 58 or less it is 0 and
// they start at 5, 21 and 37.
QPoint LEGEND_BITMAP::SpotAt(int column, int row) const {
    const int d = RowSpacing(parentWidget() ? parentWidget()->height() : height());
    const int y[ROWS] = {5, d + 21, 2 * d + 37};
    return QPoint(column * columnWidth_, y[row]);
}

void LEGEND_BITMAP::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The second test keeps the index inside ENTRIES if more columns are asked for than the table
    // has.
    for (int column = 0; column < columns_ && column < COLUMNS; column++)
        for (int row = 0; row < ROWS; row++) {
            const QRect spot(SpotAt(column, row), QSize(SPOT_WIDTH, SPOT_HEIGHT));
            p.fillRect(spot, KitColour(KIT_BLACK));
            p.fillRect(spot.adjusted(1, 1, -1, -1), PaletteFill(LEGEND_WINDOW::SpotPalette(column, row), this));
        }
}

int LEGEND_WINDOW::SpotPalette(int column, int row) { return ENTRIES[column][row].Palette; }

LEGEND_WINDOW::LEGEND_WINDOW(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LEGEND_WINDOW"));
    columnWidth_ = fontMetrics().horizontalAdvance(MessageString(MSG_UNFORMATTED)) + COLUMN_SPACE;
    bitmap_ = new LEGEND_BITMAP(columnWidth_, this);
    // The names are created after the bitmap and so lie above it; their object names, counted from
    // 1, are how Place finds them again.
    for (int column = 0; column < COLUMNS; column++)
        for (int row = 0; row < ROWS; row++) {
            auto* prompt = new COLOURED_PROMPT(EntryText(ENTRIES[column][row]), PAL_TEXT_LIGHT, false, this);
            prompt->setObjectName(QStringLiteral("LEGEND_%1_%2").arg(column + 1).arg(row + 1));
        }
}

void LEGEND_WINDOW::Place(int left, int top, int columns, int height) {
    setGeometry(left, top, columnWidth_ * columns, height);
    setVisible(columns > 0);
    // The bitmap and the names are laid out for all three columns; the window's own narrower width
    // cuts off those beyond the count asked for.
    bitmap_->setGeometry(0, 0, COLUMNS * columnWidth_, height);
    bitmap_->SetColumns(columns);
    const int d = RowSpacing(height);
    // Centres a text line in a 16-pixel row: a 12-pixel font gives 2, so with a spacing of 10 the
    // names start at 5, 31 and 57. A font taller than 17 gives a negative offset.
    const int e = (16 - fontMetrics().height()) / 2;
    const int y[ROWS] = {e + 3, e + d + 19, e + 2 * d + 35};
    for (int column = 0; column < COLUMNS; column++)
        for (int row = 0; row < ROWS; row++)
            if (auto* prompt = findChild<COLOURED_PROMPT*>(QStringLiteral("LEGEND_%1_%2").arg(column + 1).arg(row + 1)))
                prompt->setGeometry(column * columnWidth_ + TEXT_AT, y[row], columnWidth_ - TEXT_AT, fontMetrics().height());
}
