// MOVE_RESIZE_GRAPH: state, scale, layout and drawing. The mouse and the
// drags are in graphdrag.cpp.
#include "pm/moveresizegraph.h"

#include <QPainter>
#include <algorithm>

#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "pm/mbfield.h"
#include "pm/palettes.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Turns sector counts into pixel positions and paints the partition block on its track. The
// constructors store the sizes and call Init, which runs ComputeScale and then ComputeRects;
// painting uses the rectangles these leave behind. SetStart and SetNewSize change only the
// numbers, so RedrawGraph(true) has to follow before the block moves. The edge lines are set in
// ComputeScale alone, so they stay put while a redraw moves the block.
constexpr double SECTORS_PER_MB = 2048.0;
constexpr uint32_t ALIGN_NEAREST = 2;
// The block is this much wider than its scaled size, so that a tiny
// partition can still be grabbed.
constexpr int BLOCK_EXTRA = 15;
// The object's width less the track's scale width.
constexpr int TRACK_MARGIN = 24;
// Pixels from the block's movable end to where the pointer holds it.
constexpr int ANCHOR_INSET = 7;

// Lines are filled pixel rows and columns, so that they cover whole pixels
// of the layout at any display scale.
void HLine(QPainter& p, int x1, int x2, int y, const QColor& c) {
    // An empty span is skipped; ends are inclusive, hence the added 1 in the width.
    if (x2 < x1) return;
    p.fillRect(QRect(x1, y, x2 - x1 + 1, 1), c);
}

void VLine(QPainter& p, int x, int y1, int y2, const QColor& c) {
    if (y2 < y1) return;
    p.fillRect(QRect(x, y1, 1, y2 - y1 + 1), c);
}

void Outline(QPainter& p, const QRect& r, const QColor& c) {
    HLine(p, r.left(), r.right(), r.top(), c);
    HLine(p, r.left(), r.right(), r.bottom(), c);
    VLine(p, r.left(), r.top(), r.bottom(), c);
    VLine(p, r.right(), r.top(), r.bottom(), c);
}

void Fill(QPainter& p, int left, int top, int right, int bottom, const QColor& c) {
    if (right < left || bottom < top) return;
    p.fillRect(QRect(QPoint(left, top), QPoint(right, bottom)), c);
}

// A part of the track that the block leaves free, with the line of an end
// at opening where it falls inside.
void DrawTrackPart(QPainter& p, int left, int right, const QRect& track, const int* lines, int count) {
    if (right < left) return;
    const QRect part(QPoint(left, track.top()), QPoint(right, track.bottom()));
    Outline(p, part, KitColour(KIT_BLACK));
    Fill(p, left + 1, track.top() + 1, right - 1, track.bottom() - 1, KitColour(KIT_DARK_GREY));
    for (int i = 0; i < count; i++)
        if (lines[i] > left && lines[i] < right) VLine(p, lines[i], track.top(), track.bottom(), KitColour(KIT_BLACK));
}

}  // namespace

MOVE_RESIZE_GRAPH::MOVE_RESIZE_GRAPH(PARTITION_INFO* pi, uint8_t kind, uint8_t type, uint32_t flags, double beforeMB,
                                     double afterMB, uint32_t lowestStart, uint32_t highestStart, uint32_t start,
                                     uint32_t size, QWidget* parent)
    : QWidget(parent) {
    Size = size;
    SpaceBeforeMB = beforeMB;
    SpaceAfterMB = afterMB;
    LowestStart = lowestStart;
    // std::clamp requires its lower bound not to exceed the upper one, so the range is put in
    // order before the start, and later SetStart and SnapStart, use it.
    HighestStart = std::max(highestStart, lowestStart);
    Start = std::clamp(start, LowestStart, HighestStart);
    Init(pi, GRAPH_MOVE, kind, type, flags);
}

MOVE_RESIZE_GRAPH::MOVE_RESIZE_GRAPH(PARTITION_INFO* pi, uint8_t mode, uint8_t kind, uint8_t type, uint32_t flags,
                                     uint32_t minimum, uint32_t size, uint32_t maximum, double minimumMB, double sizeMB,
                                     double maximumMB, QWidget* parent)
    : QWidget(parent) {
    MinimumSize = minimum;
    MaximumSize = std::max(maximum, minimum);
    Size = size;
    MinimumMB = minimumMB;
    NewSizeMB = sizeMB;
    MaximumMB = maximumMB;
    // A mode other than left is taken as right, so this constructor cannot produce a move graph.
    Init(pi, mode == GRAPH_RESIZE_LEFT ? GRAPH_RESIZE_LEFT : GRAPH_RESIZE_RIGHT, kind, type, flags);
}

void MOVE_RESIZE_GRAPH::Init(PARTITION_INFO* pi, uint8_t mode, uint8_t kind, uint8_t type, uint32_t flags) {
    setObjectName(QStringLiteral("MOVE_RESIZE_GRAPH"));
    pi_ = pi;
    mode_ = mode;
    kind_ = kind;
    type_ = type;
    flags_ = flags;
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // Reads the sizes and the mode, so the constructors must have stored them before calling Init.
    ComputeScale();
}

void MOVE_RESIZE_GRAPH::ComputeScale() {
    // At least 1, so that a very narrow widget still has a usable scale. A width of 425 gives 425
    // - 1 - 24 = 400 pixels.
    trackWidth_ = std::max(width() - 1 - TRACK_MARGIN, 1);
    if (mode_ == GRAPH_MOVE) {
        // The span runs from the lowest start to the partition's end at the highest start: 2048,
        // 10240 and a size of 4096 give 12288 sectors. The sum is made in 64 bits because start
        // plus size can exceed 32.
        total_ = uint64_t(HighestStart) + Size - LowestStart;
        blockWidth_ = Pixels(Size) + BLOCK_EXTRA;
        blockOffset_ = Pixels(uint64_t(Start) - LowestStart);
        firstEdge_ = blockOffset_;
        secondEdge_ = blockOffset_ + blockWidth_;
    } else {
        total_ = MaximumSize;
        // In the resize modes both edges are distances from the fixed end of the block: the first
        // for the minimum size, the second for the current one. The extra width is added to both
        // so that they stay comparable.
        firstEdge_ = Pixels(MinimumSize) + BLOCK_EXTRA;
        blockWidth_ = blockOffset_ = Pixels(Size) + BLOCK_EXTRA;
        secondEdge_ = blockWidth_;
    }
    ComputeRects();
}

int MOVE_RESIZE_GRAPH::Pixels(uint64_t sectors) const {
    // An empty range has no scale; returning 0 avoids a division by zero.
    if (total_ == 0) return 0;
    // Adding half the divisor rounds to the nearest pixel. On 400 pixels for 12288 sectors, 4096
    // sectors become 133.
    return int((uint64_t(trackWidth_) * sectors + total_ / 2) / total_);
}

uint64_t MOVE_RESIZE_GRAPH::Sectors(int pixels) const {
    if (trackWidth_ <= 0 || pixels <= 0) return 0;
    // The inverse is coarse: with the same scale, 133 pixels come back as 4086 sectors, not 4096,
    // so a position taken from pixels needs snapping to the grid.
    return (total_ * uint64_t(pixels) + uint64_t(trackWidth_) / 2) / uint64_t(trackWidth_);
}

void MOVE_RESIZE_GRAPH::ComputeRects() {
    client_ = rect();
    const int l = client_.left(), t = client_.top(), r = client_.right(), b = client_.bottom();
    track_ = QRect(QPoint(l + 5, t + 4), QPoint(r - 5, b - 6));
    // The block starts as the full track, so each mode moves only the ends that differ and the
    // fixed end stays at the track's edge. This copy must precede the shortening of the track
    // below.
    block_ = track_;
    switch (mode_) {
    case GRAPH_MOVE:
        block_.setLeft(track_.left() + blockOffset_);
        // QRect's right edge is inclusive, so the rectangle is one pixel wider than blockWidth_;
        // the resize modes do the same.
        block_.setRight(block_.left() + blockWidth_);
        break;
    case GRAPH_RESIZE_RIGHT:
        track_.setLeft(track_.left() + firstEdge_);
        // Measured from the outer edge, not from track_.left(), which the line above has just
        // moved to the minimum size.
        block_.setRight(l + 5 + blockWidth_);
        anchor_ = block_.right() - ANCHOR_INSET;
        break;
    default:
        track_.setRight((r - 5) - firstEdge_);
        block_.setLeft((r - 5) - blockWidth_);
        anchor_ = block_.left() + ANCHOR_INSET;
        break;
    }
}

void MOVE_RESIZE_GRAPH::resizeEvent(QResizeEvent*) {
    // The scale depends on the width, so it is renewed before the block is placed again.
    ComputeScale();
    RedrawGraph(true);
}

void MOVE_RESIZE_GRAPH::RedrawGraph(bool recompute) {
    // Without recompute the block keeps its pixel width and offset, which is enough when only its
    // colour changes.
    if (recompute) {
        if (mode_ == GRAPH_MOVE)
            blockOffset_ = Pixels(uint64_t(Start) - LowestStart);
        else
            blockWidth_ = blockOffset_ = Pixels(Size) + BLOCK_EXTRA;
    }
    ComputeRects();
    update();
}

void MOVE_RESIZE_GRAPH::SetGraphType(uint8_t type) {
    type_ = type;
    RedrawGraph(false);
}

void MOVE_RESIZE_GRAPH::SetNewSize(uint32_t sectors) {
    // Stores the value as given, without limits or redrawing. For example, 3072 sectors become 1.5
    // MB.
    Size = sectors;
    NewSizeMB = double(sectors) / SECTORS_PER_MB;
}

void MOVE_RESIZE_GRAPH::SetStart(uint32_t start) {
    // Clamping first keeps both unsigned subtractions below from wrapping. With a range of 2048 to
    // 10240, start 4096 leaves 1.0 MB before and 3.0 MB after.
    Start = std::clamp(start, LowestStart, HighestStart);
    SpaceBeforeMB = double(Start - LowestStart) / SECTORS_PER_MB;
    SpaceAfterMB = double(HighestStart - Start) / SECTORS_PER_MB;
}

uint32_t MOVE_RESIZE_GRAPH::SnapStart(uint32_t sector) const {
    // The range is applied after the alignment, so a limit wins over the grid when the nearest
    // grid point lies outside.
    return std::clamp(enAlignStart(pi_, sector, ALIGN_NEAREST), LowestStart, HighestStart);
}

uint32_t MOVE_RESIZE_GRAPH::SnapSize(uint32_t size) const {
    // With the left end moving, the partition's end is fixed, so the start is aligned and the size
    // follows from it. With end 10000 and size 4000 the start is 6000; if that aligns to 6048, the
    // size becomes 3952.
    if (mode_ == GRAPH_RESIZE_LEFT && pi_) {
        const uint64_t end = PiEnd(pi_);
        // A size reaching to or past sector 0 would wrap, so the start is then taken as 0.
        const uint32_t first = size < end ? uint32_t(end - size) : 0;
        const uint32_t d = enAlignStart(pi_, first, ALIGN_NEAREST);
        size = d < end ? uint32_t(std::min<uint64_t>(end - d, UINT32_MAX)) : 0;
    } else {
        size = enAlignSize(pi_, size, ALIGN_NEAREST);
    }
    // Also lifts the 0 from an aligned start at or beyond the end up to the minimum.
    return std::clamp(size, MinimumSize, MaximumSize);
}

QColor MOVE_RESIZE_GRAPH::BlockColour() const {
    switch (kind_) {
    // Only the FAT kind looks at the type byte, which is why SetGraphType has to redraw.
    case FS_FAT: return KitColour(IsFat32Type(type_) ? KIT_CYAN : KIT_LIGHT_GREEN);
    case FS_FREE: return KitColour(KIT_DARK_GREY);
    case FS_NTFS: return KitColour(KIT_LIGHT_MAGENTA);
    case FS_EXTENDED: return KitColour(KIT_LIGHT_CYAN);
    case FS_HPFS: return KitColour(KIT_LIGHT_BLUE);
    case FS_EXT2: return KitColour(KIT_MAGENTA);
    case FS_NO_FS: return KitColour(KIT_WHITE);
    default: return KitColour(KIT_RED);
    }
}

void MOVE_RESIZE_GRAPH::paintEvent(QPaintEvent*) {
    if (client_ != rect()) ComputeRects();
    QPainter p(this);
    const int l = client_.left(), t = client_.top(), r = client_.right(), b = client_.bottom();
    const QColor black = KitColour(KIT_BLACK), white = KitColour(KIT_WHITE), dark = KitColour(KIT_DARK_GREY);

    // The frame: black along the top and left, white two pixels inside the
    // bottom and right, light grey within.
    HLine(p, l, r, t, black);
    VLine(p, l, t, b, black);
    HLine(p, l, r - 2, b - 2, white);
    VLine(p, r - 2, t, b - 2, white);
    Fill(p, l + 1, t + 1, r - 3, b - 3, KitColour(KIT_LIGHT_GREY));

    // The track beside the block, with the ends of the partition at opening.
    int lines[2];
    int count = 0;
    if (mode_ == GRAPH_MOVE) {
        lines[count++] = track_.left() + firstEdge_;
        lines[count++] = track_.left() + secondEdge_;
    } else if (mode_ == GRAPH_RESIZE_RIGHT) {
        // The offset counts from the block's fixed outer edge, since track_ begins at the minimum
        // size in this mode.
        lines[count++] = l + 5 + secondEdge_;
    } else {
        lines[count++] = (r - 5) - secondEdge_;
    }
    // In a resize mode the block covers the track's fixed side, so one of these two calls gets an
    // empty span and draws nothing. The min and max keep both parts inside the track.
    DrawTrackPart(p, track_.left(), std::min(block_.left() - 1, track_.right()), track_, lines, count);
    DrawTrackPart(p, std::max(block_.right() + 1, track_.left()), track_.right(), track_, lines, count);

    // The block.
    const QColor colour = BlockColour();
    Outline(p, block_, black);
    HLine(p, block_.left() + 1, block_.right() - 1, block_.top() + 1, white);
    VLine(p, block_.left() + 1, block_.top() + 1, block_.bottom() - 1, white);
    // The dark lines come after the white ones and so take the two corners they share, giving the
    // block a raised look.
    HLine(p, block_.left() + 1, block_.right() - 1, block_.bottom() - 1, dark);
    VLine(p, block_.right() - 1, block_.top() + 1, block_.bottom() - 1, dark);
    Fill(p, block_.left() + 2, block_.top() + 2, block_.right() - 2, block_.bottom() - 2, colour);
    if (mode_ == GRAPH_MOVE) return;

    // The groove at the minimum size, once the block reaches past it.
    const int groove = mode_ == GRAPH_RESIZE_RIGHT ? track_.left() : track_.right();
    // Three pixels are needed so that the groove's three columns lie inside the coloured area and
    // do not overwrite the block's bevel.
    const bool past = mode_ == GRAPH_RESIZE_RIGHT ? block_.right() >= groove + 3 : block_.left() <= groove - 3;
    if (past) {
        VLine(p, groove - 1, block_.top() + 2, block_.bottom() - 2, dark);
        VLine(p, groove, block_.top() + 2, block_.bottom() - 2, black);
        VLine(p, groove + 1, block_.top() + 2, block_.bottom() - 2, white);
    }
    // The grip on the movable end.
    if (block_.width() > BLOCK_EXTRA + 1) {
        // The three columns are centred on the drag anchor, 7 pixels inside the movable end; a
        // change to ANCHOR_INSET needs a matching change here.
        const int left = mode_ == GRAPH_RESIZE_RIGHT ? block_.right() - 8 : block_.left() + 6;
        const int right = left + 2, top = block_.top() + 5, bottom = block_.bottom() - 5;
        Fill(p, left, top, right, bottom, colour);
        HLine(p, left, right, top, white);
        VLine(p, left, top, bottom, white);
        HLine(p, left + 1, right, bottom, dark);
        VLine(p, right, top + 1, bottom, dark);
    }
}

void SetSizeField(QWidget* window, const char* fieldId, double megabytes, bool redisplay) {
    auto* field = FindControl<MB_FIELD>(window, fieldId);
    // A window without this field is left alone.
    if (!field) return;
    field->SetValue(ShownMegabytes(megabytes));
    // Paints at once instead of waiting for the event loop, so the number keeps up with repeated
    // changes.
    if (redisplay) field->repaint();
}
