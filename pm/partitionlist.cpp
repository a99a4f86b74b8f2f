// The partition list, its rows and its title.
#include "pm/partitionlist.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "pm/cells.h"
#include "pm/diskgraph.h"
#include "pm/texts.h"

namespace {

// Draws partition rows in fixed character columns and keeps the list in step with a partition
// number owned elsewhere. The delegate hands each paint to the row's own Draw, which highlights
// the row matching that number rather than Qt's selection. A new current row is reported through
// the rowSelected_ callback, and focus and pop-up requests go to the disk graph. The title widget
// uses the same column constants, so titles and rows line up.
constexpr uint32_t MSG_TABLE_ERROR = 412;
constexpr uint32_t MSG_VOLUME = 997;
constexpr uint32_t MSG_TYPE = 968;
constexpr uint32_t MSG_SIZE_MB = 950;
constexpr uint32_t MSG_USED_MB = 996;
constexpr uint32_t MSG_FREE_MB = 594;
constexpr uint32_t MSG_STATUS = 951;
constexpr uint32_t MSG_PRI_LOG = 866;
constexpr uint32_t MSG_CHECK_FAILED = 454;

// Columns, in character cells from the row's left edge.
constexpr int LOGICAL_INDENT = 4;
constexpr int LABEL_AT = 2;
constexpr int TYPE_AT = 18;
// The END columns are right edges, for numbers aligned to the right; the AT columns are left
// edges.
constexpr int SIZE_END = 42;
constexpr int USED_END = 52;
constexpr int FREE_END = 62;
constexpr int STATUS_AT = 65;
constexpr int PRI_LOG_AT = 77;
constexpr int TITLE_DROP = 6;
constexpr int WIDE_SCREEN_HEIGHT = 600;

// Text starting at column `at`, or ending at column `end` (right-aligned).
void At(QPainter* p, const QRect& r, int cell, int at, const QString& text) {
    p->drawText(QRect(r.left() + at * cell, r.top(), r.width(), r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
}
// The rectangle starts at the row's left edge and is `end` cells wide: with cells of 8 pixels,
// SIZE_END puts the right edge at 42 * 8 = 336.
void EndingAt(QPainter* p, const QRect& r, int cell, int end, const QString& text) {
    p->drawText(QRect(r.left(), r.top(), end * cell, r.height()), Qt::AlignRight | Qt::AlignVCenter, text);
}

// Lets each row draw itself, so a list can hold either row class without knowing which; the
// virtual Draw picks the layout.
class ROW_DELEGATE : public QStyledItemDelegate {
public:
    explicit ROW_DELEGATE(PARTITION_LIST* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        auto* row = dynamic_cast<PARTITION_ROW*>(list_->item(index.row()));
        if (!row) return;
        // The focus frame follows Qt's current row, the highlight follows FollowedRow; the two can
        // differ for a while, for example during a refresh.
        const bool focus = list_->hasFocus() && list_->currentRow() == index.row();
        row->Draw(p, option.rect, row->Row() == list_->FollowedRow(), focus, list_);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(0, list_->RowStep());
    }

private:
    PARTITION_LIST* list_;
};

}  // namespace

// Falls back to the primary screen when the widget has none; with no screen at all the answer is
// false. A height of 600 counts as wide, 599 does not.
bool WideScreen(const QWidget* w) {
    const QScreen* screen = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen && screen->geometry().height() >= WIDE_SCREEN_HEIGHT;
}

PARTITION_ROW::PARTITION_ROW(int row, const ROW_TEXTS& texts) : row_(row), texts_(texts) {
    // A nonzero TableError turns the row into a placeholder: error_ then replaces every column in
    // DrawColumns and also the accessible text.
    if (texts.TableError) error_ = MessageFormat(MSG_TABLE_ERROR, {texts.TableError});
    setData(Qt::AccessibleTextRole, error_.isEmpty() ? texts.Label + QChar(' ') + texts.Type : error_);
}

QString PARTITION_ROW::Id() const { return QStringLiteral("LBSTRING_%1").arg(row_); }

void PARTITION_ROW::DrawColumns(QPainter* p, const QRect& r, const QWidget* list, bool allColumns) const {
    const int cell = CellsOf(list).Width;
    if (!error_.isEmpty()) {
        At(p, r, cell, 0, error_);
        return;
    }
    // Only the letter and the label move for a logical partition: its label starts at cell 4 + 2 =
    // 6 instead of 2, while the type stays at 18.
    const int indent = texts_.Logical ? LOGICAL_INDENT : 0;
    At(p, r, cell, indent, QString(QChar(texts_.Letter)) + QChar(':'));
    At(p, r, cell, indent + LABEL_AT, texts_.Label);
    At(p, r, cell, TYPE_AT, texts_.Type);
    EndingAt(p, r, cell, SIZE_END, texts_.Size);
    if (!allColumns) return;
    // Check holds either the failure message or the primary/logical word, so comparing the text
    // tells whether the used and free figures can be shown.
    if (texts_.Check != MessageString(MSG_CHECK_FAILED)) {
        EndingAt(p, r, cell, USED_END, texts_.Used);
        EndingAt(p, r, cell, FREE_END, texts_.Free);
    } else {
        At(p, r, cell, USED_END, texts_.Check);
    }
    At(p, r, cell, STATUS_AT, texts_.Status);
    if (WideScreen(list)) At(p, r, cell, PRI_LOG_AT, texts_.TypeColumn);
}

void PARTITION_ROW::Draw(QPainter* p, const QRect& r, bool current, bool focus, const QWidget* list) const {
    const QPalette& pal = list->palette();
    // Pen, brush and font are changed below; the painter is shared with the other rows, so its
    // state is put back at the end.
    p->save();
    p->fillRect(r, current ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    p->setPen(current ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    p->setFont(list->font());
    DrawColumns(p, r, list, true);
    if (focus) {
        p->setPen(QPen(pal.color(current ? QPalette::HighlightedText : QPalette::Text), 1, Qt::DotLine));
        p->setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is
        // drawn smaller to stay inside the row.
        p->drawRect(r.adjusted(0, 0, -1, -1));
    }
    p->restore();
}

PARTITION_FRAME_ROW::PARTITION_FRAME_ROW(int row, const ROW_TEXTS& texts) : PARTITION_ROW(row, texts) {}

// Differs from the base in two ways: a disabled row gets the greyed text colour, and the columns
// stop after the size. The highlight colour takes precedence over the greyed one.
void PARTITION_FRAME_ROW::Draw(QPainter* p, const QRect& r, bool current, bool focus, const QWidget* list) const {
    const QPalette& pal = list->palette();
    const bool enabled = flags() & Qt::ItemIsEnabled;
    p->save();
    p->fillRect(r, current ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    p->setPen(current ? pal.color(QPalette::HighlightedText)
                      : pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    p->setFont(list->font());
    DrawColumns(p, r, list, false);
    if (focus) {
        p->setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
        p->drawRect(r.adjusted(0, 0, -1, -1));
    }
    p->restore();
}

// The list keeps the pointer without owning it and reads the number anew at each paint, so the
// variable must outlive the list. A null pointer makes FollowedRow return 0.
PARTITION_LIST::PARTITION_LIST(int* partitionNumber, QWidget* parent)
    : QListWidget(parent), partitionNumber_(partitionNumber) {
    setObjectName(QStringLiteral("PARTITION_LIST"));
    setItemDelegate(new ROW_DELEGATE(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets Qt measure one row for all, which holds because RowStep depends on the list's font
    // alone.
    setUniformItemSizes(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { CurrentChanged(item); });
}

int PARTITION_LIST::RowStep() const { return fontMetrics().height() + 2; }

// Searches by the row's stored number, which starts at 1 in the partition rows, not by its index
// in the widget; null when no row has it.
PARTITION_ROW* PARTITION_LIST::RowItem(int row) const {
    for (int i = 0; i < count(); i++)
        if (auto* r = dynamic_cast<PARTITION_ROW*>(item(i)); r && r->Row() == row) return r;
    return nullptr;
}

// A missing or disabled row is ignored. Otherwise setCurrentItem triggers CurrentChanged, provided
// the row was not current already, and the selection callback runs from there.
void PARTITION_LIST::ChooseRow(int row) {
    PARTITION_ROW* item = RowItem(row);
    if (!item || !(item->flags() & Qt::ItemIsEnabled)) return;
    setCurrentItem(item);
    scrollToItem(item);
}

void PARTITION_LIST::CurrentChanged(QListWidgetItem* item) {
    auto* row = dynamic_cast<PARTITION_ROW*>(item);
    if (!row || refreshing_) return;
    // Skipping the row already followed keeps a programmatic change that only catches up with the
    // number from being reported again.
    if (row->Row() != FollowedRow() && rowSelected_) rowSelected_(row->Row());
    // The whole viewport is repainted because the highlight depends on the followed number, and Qt
    // does not know which row loses it.
    viewport()->update();
}

void PARTITION_LIST::focusInEvent(QFocusEvent* e) {
    QListWidget::focusInEvent(e);
    // The graph shows the focus frame on the list's behalf as well; focusOutEvent takes it away
    // again.
    if (graph_) graph_->SetFocusFrame(true);
}

void PARTITION_LIST::focusOutEvent(QFocusEvent* e) {
    QListWidget::focusOutEvent(e);
    if (graph_) graph_->SetFocusFrame(false);
}

void PARTITION_LIST::contextMenuEvent(QContextMenuEvent* e) {
    if (!graph_ || graph_->CopyMode()) return;
    if (e->reason() == QContextMenuEvent::Mouse) {
        // The row under the pointer is chosen before the menu opens, so the menu applies to it. A
        // click below the last row leaves the choice as it is.
        if (auto* row = dynamic_cast<PARTITION_ROW*>(itemAt(e->pos()))) ChooseRow(row->Row());
        // The event carries a position in the list; going through global coordinates gives the
        // same screen point in the graph's own.
        graph_->OpenPopupMenu(graph_->mapFromGlobal(e->globalPos()));
    } else {
        // A request from the keyboard has no useful pointer position, so the menu opens at the
        // current block.
        graph_->OpenPopupAtCurrentBlock();
    }
    e->accept();
}

// Handles the menu key directly; in copy mode or without a graph it goes to the base class like
// other keys.
void PARTITION_LIST::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Menu && graph_ && !graph_->CopyMode()) {
        graph_->OpenPopupAtCurrentBlock();
        e->accept();
        return;
    }
    QListWidget::keyPressEvent(e);
}

PARTITION_LIST_TITLE::PARTITION_LIST_TITLE(bool shortForm, QWidget* parent) : QWidget(parent), short_(shortForm) {
    setObjectName(QStringLiteral("PART_LIST_TITLE"));
    setFocusPolicy(Qt::NoFocus);
}

// Titles share the rows' cell columns, and the last one depends on WideScreen just as in
// DrawColumns; moving a column constant moves both.
void PARTITION_LIST_TITLE::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    const int cell = CellsOf(this).Width;
    // The titles stand over the list's rows, inside its frame.
    const QRect r(2, TITLE_DROP, width() - 2, fontMetrics().height());
    auto at = [&](int column, uint32_t message) {
        p.drawText(QRect(r.left() + column * cell, r.top(), r.width(), r.height()), Qt::AlignLeft, MessageString(message));
    };
    auto ending = [&](int end, uint32_t message) {
        p.drawText(QRect(r.left(), r.top(), end * cell, r.height()), Qt::AlignRight, MessageString(message));
    };
    at(0, MSG_VOLUME);
    at(TYPE_AT, MSG_TYPE);
    ending(SIZE_END, MSG_SIZE_MB);
    if (short_) return;
    ending(USED_END, MSG_USED_MB);
    ending(FREE_END, MSG_FREE_MB);
    at(STATUS_AT, MSG_STATUS);
    if (WideScreen(this)) at(PRI_LOG_AT, MSG_PRI_LOG);
}
