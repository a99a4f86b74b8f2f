// PERCENT_BAR.
#include "pm/percentbar.h"

#include <QPainter>

#include "pm/palettes.h"

namespace {
// Draws a percentage bar from three pieces of state: the percentage, the fill in pixels derived
// from it and the width, and a flag for showing background only. SetPercent changes them together
// and requests a repaint; resizeEvent derives the fill again. paintEvent only reads them.
constexpr int FRAME = 2;        // outline and bevel, on every side
constexpr int TEXT_INSET = 2;   // the text of a narrow bar starts here
}  // namespace

PERCENT_BAR::PERCENT_BAR(const char* id, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(id));
    setFocusPolicy(Qt::NoFocus);
    // Qt does not erase the background under this attribute, so paintEvent has to cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The 5 is the frame on both sides plus one, because the fill is painted up to and including its
// end column. At width 105 the usable width is 100, so 50 % gives 50; 100 % gives 100, which
// paints all 101 inner columns.
int PERCENT_BAR::FillFor(int32_t percent) const {
    int usable = width() - 5;
    return usable > 0 ? int(int64_t(usable) * percent / 100) : 0;
}

bool PERCENT_BAR::SetPercent(int32_t p) {
    if (p == percent_) return false;
    if (p > 100) {
        if (p != HIDDEN) return false;
        percent_ = HIDDEN;
        if (!blank_) {
            blank_ = true;
            update();
        }
        return true;
    }
    // Leaving the hidden state also comes through here, since 200 is greater than any percentage.
    if (p < percent_) {
        // A shrinking fill is drawn from an empty bar.
        percent_ = 0;
        blank_ = true;
        previousFill_ = fill_ = 0;
        update();
    }
    blank_ = false;
    percent_ = p < 0 ? 0 : p;
    previousFill_ = fill_;
    fill_ = FillFor(percent_);
    update();
    return true;
}

void PERCENT_BAR::resizeEvent(QResizeEvent*) {
    // The values for nothing shown and hidden have no fill to derive. Qt repaints after a resize,
    // so no update is requested.
    if (percent_ >= 0 && percent_ <= 100) fill_ = FillFor(percent_);
}

void PERCENT_BAR::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor background = PaletteFill(PAL_BACKGROUND, this);
    const QRect region = rect();
    if (blank_) {
        p.fillRect(region, background);
        return;
    }
    // Outline, then a one-pixel sunken bevel inside it; drawn as filled
    // rectangles, so that each line covers whole pixels at any scale.
    p.fillRect(region, background);
    const int l = region.left(), t = region.top(), r = region.right(), b = region.bottom();
    const QColor grey = KitColour(KIT_DARK_GREY);
    p.fillRect(QRect(QPoint(l, t), QPoint(r, t)), grey);
    p.fillRect(QRect(QPoint(l, b), QPoint(r, b)), grey);
    p.fillRect(QRect(QPoint(l, t), QPoint(l, b)), grey);
    p.fillRect(QRect(QPoint(r, t), QPoint(r, b)), grey);
    // The white lines come after the black ones and so own the two corners they share, bottom left
    // and top right.
    p.fillRect(QRect(QPoint(l + 1, t + 1), QPoint(r - 1, t + 1)), KitColour(KIT_BLACK));
    p.fillRect(QRect(QPoint(l + 1, t + 1), QPoint(l + 1, b - 1)), KitColour(KIT_BLACK));
    p.fillRect(QRect(QPoint(l + 1, b - 1), QPoint(r - 1, b - 1)), KitColour(KIT_WHITE));
    p.fillRect(QRect(QPoint(r - 1, t + 1), QPoint(r - 1, b - 1)), KitColour(KIT_WHITE));

    const QRect area = region.adjusted(FRAME, FRAME, -FRAME, -FRAME);
    if (area.isEmpty()) return;
    const QColor blue = KitColour(KIT_LIGHT_BLUE);
    // A full bar takes the whole area without relying on the computed fill. The hidden value 200
    // does not get this far, because the blank flag returns earlier.
    if (percent_ >= 100) {
        p.fillRect(area, blue);
    } else if (fill_ > 0) {
        p.fillRect(QRect(area.topLeft(), QPoint(area.left() + fill_, area.bottom())), blue);
    }
    if (percent_ == 0) return;
    const QString text = QString::number(percent_) + QStringLiteral(" %");
    const int textWidth = fontMetrics().horizontalAdvance(text);
    QRect textRect = area;
    int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    // Centring needs three spare pixels: a text 30 wide is centred from an inner width of 33, and
    // below that it starts at the left.
    if (area.width() >= textWidth + 3) {
        flags |= Qt::AlignHCenter;
    } else {
        flags |= Qt::AlignLeft;
        textRect.setLeft(area.left() + TEXT_INSET);
    }
    // Keeps a text wider than the bar from painting over the bevel.
    p.setClipRect(area);
    p.setPen(KitColour(KIT_WHITE));
    p.drawText(textRect, flags, text);
}
