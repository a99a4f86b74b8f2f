// BAR_GRAPH and SIZE_BAR_GRAPH.
#include "pm/bargraph.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

#include "pm/palettes.h"
#include "pm/texts.h"

namespace {

// Draws a two-part percentage bar and a framed, clickable variant of it. SetBarValues turns two
// amounts into whole percentages through BarPercentages, and painting works from those percentages
// alone, so the amounts themselves are not kept. DrawBar is shared: the plain bar paints just
// that, while SIZE_BAR_GRAPH lays its frame over it and reports a click through its callback.
constexpr uint32_t MSG_MB = 767;

QString MegabytesWithUnit(uint64_t sectors) {
    return MegabytesText(sectors) + QStringLiteral(" ") + MessageString(MSG_MB);
}

// Both end points are included, since a QRect built from two points contains both corners. It
// suits horizontal and vertical lines; a slanted pair would fill the box between them.
void Line(QPainter& p, int x1, int y1, int x2, int y2, int colour) {
    p.fillRect(QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2), std::max(y1, y2))),
               KitColour(colour));
}

}  // namespace

void BarPercentages(uint64_t first, uint64_t second, int32_t* p1, int32_t* p2) {
    *p1 = *p2 = 0;
    // Adding as doubles keeps two huge 64-bit counts from wrapping round.
    const double sum = double(first) + double(second);
    if (sum == 0) return;
    char text[32];
    // Rounds through printf, where an exact half goes to the even number: 1 and 7 are 12.5 and
    // 87.5 percent and become 12 and 88.
    snprintf(text, sizeof text, "%.0f", double(first) / sum * 100);
    *p1 = int32_t(atoi(text));
    snprintf(text, sizeof text, "%.0f", double(second) / sum * 100);
    *p2 = int32_t(atoi(text));
    const int32_t missing = 100 - *p1 - *p2;
    if (missing == 0) return;
    if (*p1 > *p2) *p1 += missing;
    else *p2 += missing;
}

BAR_GRAPH::BAR_GRAPH(uint64_t first, uint64_t second, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BAR_GRAPH"));
    // Qt no longer clears the background, so painting must cover every pixel; DrawBar does so with
    // its first fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetBarValues(first, second);
}

void BAR_GRAPH::SetBarValues(uint64_t first, uint64_t second) {
    BarPercentages(first, second, &first_, &second_);
    update();
}

// Widened to 64 bits before multiplying and rounded down: 33 percent of 200 pixels is 66.
int BAR_GRAPH::SplitX() const { return int(int64_t(first_) * width() / 100); }

void BAR_GRAPH::DrawBar(QPainter& p) const {
    const QRect r = rect();
    p.fillRect(r, KitColour(KIT_BLACK));
    const QRect inside = r.adjusted(1, 1, -1, -1);
    // Other values make 100 together, so two zeros can only mean that both amounts were 0.
    if (first_ == 0 && second_ == 0) {
        p.fillRect(inside, KitColour(KIT_WHITE));
        return;
    }
    const int split = SplitX();
    p.fillRect(inside, KitColour(KIT_LIGHT_CYAN));
    if (split > 0) {
        // At width 200 and 33 percent, columns 1 to 66 turn blue and the divider then takes column
        // 66. At 100 percent the split is 200, so the part is cut at column 198 and no divider is
        // drawn.
        const QRect part(QPoint(inside.left(), inside.top()), QPoint(std::min(split, inside.right()), inside.bottom()));
        p.fillRect(part, KitColour(KIT_LIGHT_BLUE));
        if (split < inside.right()) Line(p, split, r.top(), split, r.bottom(), KIT_BLACK);
    }
    // Each part's percentage, centred in the part where it fits.
    auto text = [&](int32_t percent, QRect part, int colour) {
        const QString t = QString::number(percent) + QStringLiteral("%");
        if (part.width() <= p.fontMetrics().horizontalAdvance(t)) return;
        p.setPen(KitColour(colour));
        p.drawText(part, Qt::AlignCenter | Qt::TextSingleLine, t);
    };
    text(first_, QRect(QPoint(r.left(), r.top()), QPoint(split, r.bottom())), KIT_WHITE);
    // At 100 percent this rectangle has a negative width, so the width test above drops its text.
    text(second_, QRect(QPoint(split + 1, r.top()), QPoint(r.right(), r.bottom())), KIT_BLACK);
}

void BAR_GRAPH::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DrawBar(p);
}

SIZE_BAR_GRAPH::SIZE_BAR_GRAPH(uint32_t code, uint64_t used, uint64_t wasted, uint32_t smallest, uint32_t largest,
                               std::function<void(SIZE_BAR_GRAPH*)> chosen, QWidget* parent)
    : BAR_GRAPH(used, wasted, parent), code_(code), textOne_(MegabytesWithUnit(wasted)),
      textTwo_(MegabytesWithUnit(smallest) + QStringLiteral(" - ") + MegabytesWithUnit(largest)),
      smallest_(smallest), largest_(largest), chosen_(std::move(chosen)) {
    setObjectName(QStringLiteral("CLST_BAR_%1").arg(code));
}

// Changes the look only; the callback is left to the mouse handler, so code may call this without
// a choice being reported.
void SIZE_BAR_GRAPH::SetHighlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    update();
}

void SIZE_BAR_GRAPH::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The bar goes first because the two-pixel frame covers its black border.
    DrawBar(p);
    // The frame: sunken while highlighted, raised otherwise.
    const int l = 0, t = 0, r = width() - 1, b = height() - 1;
    if (highlighted_) {
        Line(p, l, t, r, t, KIT_DARK_GREY);
        Line(p, l, t, l, b, KIT_DARK_GREY);
        Line(p, l, b, r, b, KIT_WHITE);
        Line(p, r, t, r, b, KIT_WHITE);
        Line(p, l + 1, t + 1, r - 1, t + 1, KIT_BLACK);
        Line(p, l + 1, t + 1, l + 1, b - 1, KIT_BLACK);
        Line(p, l + 1, b - 1, r - 1, b - 1, KIT_LIGHT_GREY);
        Line(p, r - 1, t + 1, r - 1, b - 1, KIT_LIGHT_GREY);
    } else {
        Line(p, l, t, r, t, KIT_WHITE);
        Line(p, l, t, l, b, KIT_WHITE);
        Line(p, r, t, r, b, KIT_BLACK);
        Line(p, l, b, r, b, KIT_BLACK);
        Line(p, l + 1, b - 1, r - 1, b - 1, KIT_DARK_GREY);
        Line(p, r - 1, t + 1, r - 1, b - 1, KIT_DARK_GREY);
    }
    // The half-transparent grey comes last so that it dims the frame as well as the bar.
    if (!isEnabled()) p.fillRect(rect(), QColor(192, 192, 192, 128));
}

// A highlighted bar ignores further clicks, so the callback runs once per choice. The bar is
// highlighted before the callback, which can therefore rely on it. Other bars are not touched here
// and stay sunken until SetHighlighted(false) is called on them.
void SIZE_BAR_GRAPH::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !isEnabled() || highlighted_) return;
    SetHighlighted(true);
    if (chosen_) chosen_(this);
}
