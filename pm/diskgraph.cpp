// DISK_GRAPH.
#include "pm/diskgraph.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "pm/palettes.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/programevents.h"

namespace {

// Draws a disk's partitions as a row of blocks and turns mouse presses into a chosen row or a
// pop-up menu. Rebuild copies the row records and lays out blocks_ for the present size; painting
// and hit tests then work from that copy, so it must run again when the rows or the followed disk
// change. The disk and partition numbers are read through the caller's pointers, which must
// outlive the widget. A press goes through Choose to the list, and the next repaint compares each
// block with the current partition number.
constexpr uint8_t FAT32_TYPES[] = {0x0B, 0x0C, 0x1B, 0x1C};

QString LetterText(char letter) { return QString(QChar(letter)) + QChar(':'); }

// The rows of a disk as the blocks need them.
std::vector<GRAPH_ROW> GraphRows(int disk) {
    std::vector<GRAPH_ROW> rows;
    const int count = RowCount(disk);
    for (int n = 1; n <= count; n++) {
        PARTITION_INFO* pi = nullptr;
        // A row that can't be read is skipped, but the others keep their own numbers, so a block's
        // Row still matches the list.
        if (!GetPartitionRow(disk, n, &pi, nullptr)) continue;
        GRAPH_ROW r;
        r.Row = n;
        r.Kind = pi->Kind;
        r.Type = pi->Type;
        // The asterisk marks a partition without a drive letter, and DrawBlock writes no text for
        // it.
        r.Letter = pi->Letter ? char(pi->Letter) : '*';
        r.Flags = pi->Flags;
        r.State = pi->State;
        r.Ops = pi->Ops;
        r.MoreOps = pi->MoreOps;
        r.NumSects = pi->NumSects;
        rows.push_back(r);
    }
    return rows;
}

// Lines of one pixel along the edges of a rectangle (edges included).
void TopLeft(QPainter& p, int l, int t, int r, int b, const QColor& c) {
    p.fillRect(QRect(QPoint(l, t), QPoint(r, t)), c);
    p.fillRect(QRect(QPoint(l, t), QPoint(l, b)), c);
}
// Shares the top right and bottom left corner pixels with TopLeft; the callers draw this one
// second, so its colour wins there.
void BottomRight(QPainter& p, int l, int t, int r, int b, const QColor& c) {
    p.fillRect(QRect(QPoint(l, b), QPoint(r, b)), c);
    p.fillRect(QRect(QPoint(r, t), QPoint(r, b)), c);
}

}  // namespace

// The type byte is tested first because FAT32 shares the kind FS_FAT: FS_FAT with type 0x0B gives
// PAL_FAT32, with 0x06 PAL_FAT. A kind equal to the type byte also counts as FAT32, while any
// other kind, such as FS_NTFS, goes by the switch whatever its type.
int BlockPalette(uint8_t kind, uint8_t type) {
    for (uint8_t t : FAT32_TYPES)
        if (type == t && (kind == FS_FAT || kind == type)) return PAL_FAT32;
    switch (kind) {
    case FS_FAT: return PAL_FAT;
    case FS_FREE: return PAL_FREE;
    case FS_HPFS: return PAL_HPFS;
    case FS_NTFS: return PAL_NTFS;
    case FS_EXTENDED: return PAL_EXTENDED;
    case FS_EXT2: return PAL_EXT2;
    case FS_NO_FS: return PAL_UNFORMATTED;
    default: return PAL_OTHER;
    }
}

DISK_GRAPH::DISK_GRAPH(int* diskNumber, int* partitionNumber, const char* id, bool copyMode, QWidget* parent)
    : QWidget(parent), diskNumber_(diskNumber), partitionNumber_(partitionNumber), copyMode_(copyMode) {
    setObjectName(QString::fromLatin1(id));
    // The graph never keeps the input focus: its list does.
    setFocusPolicy(Qt::NoFocus);
    Rebuild();
}

void DISK_GRAPH::Rebuild() {
    // Cleared before the lookup, so a disk without a record leaves an empty graph and not the
    // former disk's blocks.
    blocks_.clear();
    DISK_INFO* disk = DiskRecord(DiskNumber());
    if (disk) {
        const QFontMetrics metrics = fontMetrics();
        // The layout measures letters with the same font and text that DrawBlock uses, so both
        // agree on the width a letter takes.
        blocks_ = BuildBlocks(GraphRows(DiskNumber()), disk->TotalSects, InnerWidth(), InnerHeight(),
                              [&](char letter) { return metrics.horizontalAdvance(LetterText(letter)); });
    }
    update();
}

void DISK_GRAPH::Relayout() { Rebuild(); }

// The row is not needed: DrawBlock compares every block with PartitionNumber() while painting, so
// the followed number must be set before the repaint.
void DISK_GRAPH::SelectBlock(int) { update(); }

void DISK_GRAPH::SetFocusFrame(bool on) {
    if (focusFrame_ == on) return;
    focusFrame_ = on;
    update();
}

// The scope operator is needed, as the member's name hides the free function of the same name.
int DISK_GRAPH::HitTest(int x, int y) const { return ::HitTest(blocks_, x, y); }

void DISK_GRAPH::SetPopupMenu(QMenu* menu) {
    delete popup_.data();
    popup_ = menu;
    // The flags are passed on because setParent with the parent alone clears the window type, and
    // the menu would become a plain child widget instead of a pop-up.
    if (menu) menu->setParent(this, menu->windowFlags());
}

void DISK_GRAPH::SetDiskNumber(int disk) {
    if (diskNumber_) *diskNumber_ = disk;
}

void DISK_GRAPH::SetPartitionNumber(int row) {
    if (partitionNumber_) *partitionNumber_ = row;
}

// The pointer leads into blocks_ and is valid only until the next Rebuild.
const GRAPH_BLOCK* DISK_GRAPH::BlockOfRow(int row) const {
    for (const GRAPH_BLOCK& b : blocks_)
        if (b.Row == row) return &b;
    return nullptr;
}

void DISK_GRAPH::OpenPopupMenu(QPoint at) {
    if (!popup_ || copyMode_) return;
    popupAt_ = at;
    popup_->popup(mapToGlobal(at));
}

void DISK_GRAPH::OpenPopupAtCurrentBlock() {
    const GRAPH_BLOCK* b = BlockOfRow(PartitionNumber());
    // When the current row has no block, the menu opens at the middle of the graph.
    QPoint at = b ? QPoint((b->Left + b->Right) / 2, (b->Top + b->Bottom) / 2) : rect().center();
    OpenPopupMenu(at);
}

// Tells whether the row may be acted on, not whether the selection changed. Row 0 is refused as no
// partition, and in copy mode so is a row whose block lacks PS_COPY_TARGET. Without a list a
// permitted row still gives true.
bool DISK_GRAPH::Choose(int row) {
    if (row == 0) return false;
    const GRAPH_BLOCK* b = BlockOfRow(row);
    if (copyMode_ && (!b || !(b->State & PS_COPY_TARGET))) return false;
    if (list_) {
        // The graph takes no focus itself, so a click hands it to the list; ChooseRow is left out
        // when the row is already current.
        list_->setFocus(Qt::MouseFocusReason);
        if (row != PartitionNumber()) list_->ChooseRow(row);
    }
    return true;
}

void DISK_GRAPH::mousePressEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        Choose(HitTest(at.x(), at.y()));
    } else if (e->button() == Qt::RightButton) {
        if (Choose(HitTest(at.x(), at.y())) && !copyMode_) {
            // The menu is opened from event() when the posted event arrives, after the row under
            // the pointer has been chosen and this press handled.
            auto* ev = new PROGRAM_EVENT(EV_MENU_POPUP, this);
            ev->Position = at;
            PostProgramEvent(this, ev);
        }
    }
    e->accept();
}

bool DISK_GRAPH::event(QEvent* e) {
    if (int(e->type()) == EV_MENU_POPUP) {
        OpenPopupMenu(static_cast<PROGRAM_EVENT*>(e)->Position);
        return true;
    }
    return QWidget::event(e);
}

void DISK_GRAPH::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Relayout();
}

void DISK_GRAPH::DrawBlock(QPainter& p, const GRAPH_BLOCK& b) const {
    const int l = b.Left, t = b.Top, r = b.Right, bt = b.Bottom;
    // The dark edge at the top left and the light one at the bottom right make the current block
    // look sunken; the other blocks have them the other way round inside a frame.
    if (b.Row == PartitionNumber()) {
        TopLeft(p, l, t, r, bt, KitColour(KIT_DARK_GREY));
        BottomRight(p, l, t, r, bt, PaletteFill(PAL_SUNKEN, this));
        TopLeft(p, l + 1, t + 1, r - 1, bt - 1, KitColour(KIT_DARK_GREY));
        BottomRight(p, l + 1, t + 1, r - 1, bt - 1, KitColour(KIT_WHITE));
    } else {
        TopLeft(p, l, t, r, bt, PaletteFill(PAL_FRAME, this));
        BottomRight(p, l, t, r, bt, PaletteFill(PAL_FRAME, this));
        TopLeft(p, l + 1, t + 1, r - 1, bt - 1, KitColour(KIT_WHITE));
        BottomRight(p, l + 1, t + 1, r - 1, bt - 1, KitColour(KIT_DARK_GREY));
    }
    // The edges take two pixels on each side, so a block with Right - Left of 3 has a fill width
    // of 0 and ends here with its edges only.
    const QRect fill(QPoint(l + 2, t + 2), QPoint(r - 2, bt - 2));
    if (fill.width() <= 0 || fill.height() <= 0) return;
    const bool background = copyMode_ && !(b.State & PS_COPY_TARGET);
    const int palette = background ? PAL_NOT_TARGET : BlockPalette(b.Kind, b.Type);
    p.fillRect(fill, PaletteFill(palette, this));
    if (b.Letter == '*' || !b.Letter) return;
    const QFontMetrics metrics = fontMetrics();
    QString text = LetterText(b.Letter);
    // A letter needs more than its own width: with a text 12 pixels wide, a block whose Right -
    // Left is 13 or less shows just the colon.
    if (b.Right - b.Left <= metrics.horizontalAdvance(text) + 1) text = QStringLiteral(":");
    const bool dark = !background && palette != PAL_FAT && palette != PAL_NTFS && palette != PAL_UNFORMATTED;
    p.setPen(PaletteText(dark ? PAL_TEXT_DARK : PAL_TEXT_LIGHT, this));
    // Centres the text: with l 10, r 49 and a text 12 wide, x is 10 + (40 - 12) / 2 = 24.
    const int x = l + (r - l + 1 - metrics.horizontalAdvance(text)) / 2;
    // drawText takes the baseline, and the top of the digit's box is negative above it, so
    // subtracting it moves from the digit's upper edge down to the baseline. With t 2, bt 41 and a
    // digit 10 high with top -10, y is 2 + 15 + 10 = 27.
    const int y = t + (bt - t + 1 - metrics.boundingRect(QChar('0')).height()) / 2 - metrics.boundingRect(QChar('0')).top();
    p.save();
    // Keeps a colon or letter wider than the fill from painting over the edges and the
    // neighbouring blocks.
    p.setClipRect(fill);
    p.drawText(x, y, text);
    p.restore();
}

void DISK_GRAPH::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect region = rect();
    p.fillRect(region, PaletteFill(copyMode_ ? PAL_BACKGROUND : PAL_GRAPH_BACKGROUND, this));
    if (focusFrame_) {
        TopLeft(p, region.left(), region.top(), region.right(), region.bottom(), PaletteFill(PAL_FRAME, this));
        BottomRight(p, region.left(), region.top(), region.right(), region.bottom(), PaletteFill(PAL_FRAME, this));
    }
    for (const GRAPH_BLOCK& b : blocks_) DrawBlock(p, b);
}
