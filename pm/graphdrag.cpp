// MOVE_RESIZE_GRAPH: the mouse (buttons 1 and 2 alike) and the drags of the
// block and of its movable edge.
#include <QMouseEvent>
#include <algorithm>

#include "engine/volumes/limits.h"
#include "pm/guicallback.h"
#include "pm/modaldialog.h"
#include "pm/moveresizegraph.h"
#include "pm/windowmanager.h"

namespace {

constexpr double SECTORS_PER_MB = 2048.0;
// blockWidth_ is this much more than the width that stands for sectors; DragResize takes it off
// before comparing with the track and adds it again afterwards.
constexpr int BLOCK_EXTRA = 15;
constexpr int GRIP_STRIP = 8;
constexpr int ANCHOR_INSET = 7;

bool DragButton(Qt::MouseButton button) { return button == Qt::LeftButton || button == Qt::RightButton; }
bool DragButtons(Qt::MouseButtons buttons) { return buttons & (Qt::LeftButton | Qt::RightButton); }

// Starts with the widget itself and climbs its parents. Null when none of them is a MODAL_DIALOG.
MODAL_DIALOG* DialogOf(QWidget* w) {
    for (; w; w = w->parentWidget())
        if (auto* d = qobject_cast<MODAL_DIALOG*>(w)) return d;
    return nullptr;
}

void FocusField(QWidget* window, const char* id) {
    if (QWidget* field = FindControl(window, id)) field->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void MOVE_RESIZE_GRAPH::SetPointer(Qt::CursorShape shape) {
    // Moves arrive in quick succession, so the cursor is set only when its shape differs.
    if (cursor().shape() != shape) setCursor(shape);
}

bool MOVE_RESIZE_GRAPH::InGripStrip(QPoint p) const {
    if (p.y() < block_.top() || p.y() > block_.bottom()) return false;
    // The strip lies inside the block along its movable edge. With the right edge at 200 it covers
    // x from 192 to 200.
    if (mode_ == GRAPH_RESIZE_RIGHT) return p.x() >= block_.right() - GRIP_STRIP && p.x() <= block_.right();
    return p.x() >= block_.left() && p.x() <= block_.left() + GRIP_STRIP;
}

// The track, extended by the width of the grip at the end next to the block's fixed part.
// ResizeDrag lets the anchor follow the pointer only within this area.
bool MOVE_RESIZE_GRAPH::InWideStrip(QPoint p) const {
    QRect wide = track_;
    if (mode_ == GRAPH_RESIZE_RIGHT)
        wide.setLeft(track_.left() - GRIP_STRIP);
    else
        wide.setRight(track_.right() + GRIP_STRIP);
    return wide.contains(p);
}

void MOVE_RESIZE_GRAPH::mousePressEvent(QMouseEvent* e) {
    if (!DragButton(e->button())) return QWidget::mousePressEvent(e);
    if (mode_ == GRAPH_MOVE)
        MovePress(e->position().toPoint());
    else
        ResizePress(e->position().toPoint());
    e->accept();
}

void MOVE_RESIZE_GRAPH::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // Qt sends moves without a button only while mouse tracking is on. They change the pointer's
    // shape and nothing else.
    if (!DragButtons(e->buttons())) {
        // The pointer over the object.
        if (mode_ == GRAPH_MOVE)
            SetPointer(block_.contains(p) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        else
            SetPointer(InGripStrip(p) ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    if (mode_ == GRAPH_MOVE)
        MoveDrag(p);
    else
        ResizeDrag(p);
    e->accept();
}

void MOVE_RESIZE_GRAPH::mouseReleaseEvent(QMouseEvent* e) {
    // dragging_ is left as it is: the next press sets it anew, and moves without a button never
    // reach the drag methods.
    if (!DragButton(e->button())) return QWidget::mouseReleaseEvent(e);
    const QPoint p = e->position().toPoint();
    if (mode_ == GRAPH_MOVE) {
        SetPointer(track_.contains(p) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        FocusField(window(), "MOVE_SPACE_BEFORE");
    } else {
        SetPointer(InGripStrip(p) ? Qt::SizeHorCursor : Qt::ArrowCursor);
        FocusField(window(), "RESIZE_NEW_SIZE");
    }
    e->accept();
}

void MOVE_RESIZE_GRAPH::MovePress(QPoint p) {
    // A press beside the block starts no drag, and MoveDrag then changes only the pointer.
    dragging_ = block_.contains(p);
    if (!dragging_) return;
    anchor_ = p.x();
    SetPointer(Qt::SizeAllCursor);
}

// Works in steps from the last anchor. Off the track neither block nor anchor moves, so a pointer
// that left at 100 and returns at 130 moves the block by 30 at once.
void MOVE_RESIZE_GRAPH::MoveDrag(QPoint p) {
    const bool overTrack = track_.contains(p);
    if (overTrack && p.x() != anchor_ && dragging_) {
        DragMove(p.x() - anchor_);
        anchor_ = p.x();
    }
    SetPointer(overTrack ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

// A press in the grip only records the anchor, while a press elsewhere on the block or track
// resizes at once. The distance is taken so that a positive value makes the block larger: to the
// right for a right edge, to the left for a left one.
void MOVE_RESIZE_GRAPH::ResizePress(QPoint p) {
    const bool right = mode_ == GRAPH_RESIZE_RIGHT;
    // A negative anchor means none has been set yet. It then starts 7 pixels inside the movable
    // edge, at 193 for a right edge of 200.
    if (anchor_ < 0) anchor_ = right ? block_.right() - ANCHOR_INSET : block_.left() + ANCHOR_INSET;
    if (InGripStrip(p)) {
        anchor_ = p.x();
        SetPointer(Qt::SizeHorCursor);
        dragging_ = true;
        return;
    }
    if (!block_.contains(p) && !track_.contains(p)) {
        dragging_ = false;
        return;
    }
    // The movable end jumps to the pointer.
    DragResize(right ? p.x() - anchor_ : anchor_ - p.x());
    dragging_ = true;
    if (track_.contains(p)) {
        anchor_ = p.x();
        SetPointer(Qt::SizeHorCursor);
    } else {
        // The pointer is on the block but off the track. The anchor goes to the border of the wide
        // strip, and the next drag is measured from there and not from the pointer.
        anchor_ = right ? track_.left() - GRIP_STRIP : track_.right() + GRIP_STRIP;
    }
}

void MOVE_RESIZE_GRAPH::ResizeDrag(QPoint p) {
    if (p.x() == anchor_) return;
    const bool right = mode_ == GRAPH_RESIZE_RIGHT;
    const bool wide = InWideStrip(p);
    // Outside both areas the size and the anchor stay as they were, so the drag can resume when
    // the pointer comes back.
    if (!dragging_ || (!wide && !block_.contains(p))) {
        SetPointer(Qt::ArrowCursor);
        return;
    }
    DragResize(right ? p.x() - anchor_ : anchor_ - p.x());
    if (wide) {
        anchor_ = p.x();
        SetPointer(Qt::SizeHorCursor);
    } else {
        anchor_ = right ? track_.left() - GRIP_STRIP : track_.right() + GRIP_STRIP;
        SetPointer(Qt::ArrowCursor);
    }
}

// Moves the block by dx pixels and derives the start from its offset. With a track of 300 and a
// block of 115 the limit is 300 + 15 - 115 = 200, so an offset of 220 becomes 200 with the highest
// start.
void MOVE_RESIZE_GRAPH::DragMove(int dx) {
    const int offset = std::max(0, blockOffset_ + dx);
    const int limit = trackWidth_ + BLOCK_EXTRA - blockWidth_;
    if (offset > 0 && offset <= limit) {
        blockOffset_ = offset;
        // The sum is capped before it is narrowed to 32 bits, where it could otherwise wrap to a
        // low sector.
        SetStart(SnapStart(uint32_t(std::min<uint64_t>(LowestStart + Sectors(offset), UINT32_MAX))));
    } else if (offset > limit) {
        // Pushing on against an end changes nothing, so the fields and the graph are not redrawn.
        if (blockOffset_ == limit) return;
        // A block wider than its track gives a negative limit; its offset is held at 0.
        blockOffset_ = std::max(limit, 0);
        SetStart(HighestStart);
    } else {
        if (blockOffset_ == 0) return;
        blockOffset_ = 0;
        SetStart(LowestStart);
    }
    ShowMoveFields();
    RedrawGraph(false);
}

// Turns the new pixel width into a size. With a block of 115, dx of 20, a smallest width of 40 and
// a track of 300, w is 120 and its sectors are snapped. Past either end the exact minimum or
// maximum is used, so rounding of pixels cannot miss it.
void MOVE_RESIZE_GRAPH::DragResize(int dx) {
    const int w = blockWidth_ + dx - BLOCK_EXTRA;
    const int m = firstEdge_ - BLOCK_EXTRA;
    uint32_t size;
    int width;
    if (w >= m && w <= trackWidth_) {
        width = w;
        size = SnapSize(uint32_t(std::min<uint64_t>(Sectors(w), UINT32_MAX)));
    } else if (w > trackWidth_) {
        width = trackWidth_;
        size = MaximumSize;
    } else {
        width = m;
        size = MinimumSize;
    }
    blockWidth_ = blockOffset_ = width + BLOCK_EXTRA;
    GUI_CALLBACK* cb = GuiCallback();
    if (cb && cb->Limits) {
        cb->Limits->SetNewSize(size);
        // The limits object may settle on another size, and the graph and fields show that one.
        size = cb->Limits->GetNewSize();
    }
    SetNewSize(size);
    ShowResizeFields();
    // Comes after the limits object has the new size, because the FAT dialog reads its cluster
    // size, kind and root capacity back from there.
    if (kind_ == FS_FAT)
        if (MODAL_DIALOG* dialog = DialogOf(this)) dialog->RefreshFatControls({});
    RedrawGraph(false);
}

void MOVE_RESIZE_GRAPH::ShowMoveFields() {
    SetSizeField(window(), "MOVE_SPACE_BEFORE", SpaceBeforeMB, true);
    SetSizeField(window(), "MOVE_SPACE_AFTER", SpaceAfterMB, true);
}

void MOVE_RESIZE_GRAPH::ShowResizeFields() {
    SetSizeField(window(), "RESIZE_NEW_SIZE", NewSizeMB, true);
    // The inner minimum keeps the unsigned difference from wrapping: a size above the maximum
    // shows 0. A maximum of 204800 and a size of 102400 sectors show 50 MB.
    SetSizeField(window(), "RESIZE_SPACE_AFTER", double(MaximumSize - std::min(Size, MaximumSize)) / SECTORS_PER_MB,
                 true);
}
