// PIE_CHART.
#include "pm/piechart.h"

#include <QPainter>
#include <QPolygon>
#include <cmath>

#include "pm/palettes.h"

namespace {

// Turns up to four values into whole percentages, those into sectors in degrees, and paints the
// sectors as a pie with depth. SetValues runs the steps in that order, so the three stored lists
// match. Painting goes from back to front: lowered sides, then the front band, then the tops that
// cover both.
constexpr int FULL_CIRCLE = 360;
constexpr int GAP_CLOSED_ABOVE = 356;
constexpr int DEPTH = 22;
constexpr int SHALLOW_DEPTH = 11;
constexpr int SHALLOW_BELOW_WIDTH = 299;
constexpr int SNAP_TO_END = 2;      // pixels

constexpr int TOPS[PIE_MAX_ITEMS] = {KIT_LIGHT_BLUE, KIT_LIGHT_MAGENTA, KIT_WHITE, KIT_LIGHT_CYAN};
constexpr int SIDES[PIE_MAX_ITEMS] = {KIT_BLUE, KIT_MAGENTA, KIT_DARK_GREY, KIT_CYAN};

// A point of the top's rim at a whole-degree angle.
QPoint RimPoint(QPoint centre, int rx, int ry, int degrees) {
    // Screen rows grow downwards, so the sine is subtracted and angles from 180 to 360 lie on the
    // front half. With centre (100, 50) and radii 50 and 25, 180 degrees gives (50, 50).
    const double t = degrees * M_PI / 180.0;
    return QPoint(centre.x() + int(rx * std::cos(t)), centre.y() - int(ry * std::sin(t)));
}

}  // namespace

std::vector<int32_t> PiePercentages(const std::vector<uint32_t>& values) {
    std::vector<int32_t> out(values.size(), 0);
    uint64_t sum = 0;
    for (uint32_t v : values) sum += v;
    // Avoids dividing by zero, and also returns for an empty list before any element is indexed
    // below.
    if (sum == 0) return out;
    int32_t total = 0;
    size_t largest = 0;
    for (size_t i = 0; i < values.size(); i++) {
        out[i] = int32_t(uint64_t(values[i]) * 100 / sum);
        total += out[i];
        // The strict comparison keeps the first of equal shares: values 1, 1, 1 give 33 each, and
        // the missing 1 makes them 34, 33, 33.
        if (out[i] > out[largest]) largest = i;
    }
    if (total != 100) out[largest] += 100 - total;
    return out;
}

std::vector<PIE_SECTOR> PieSectors(const std::vector<int32_t>& percentages) {
    std::vector<PIE_SECTOR> sectors;
    int end = 0;
    for (size_t i = 0; i < percentages.size(); i++) {
        const int32_t p = percentages[i];
        // A small value whose share was truncated to 0 gets no sector. Each sector keeps the
        // item's index, so the colours of later items do not shift.
        if (p <= 0) continue;
        if (p >= 100) {
            sectors.push_back({0, FULL_CIRCLE, int(i)});
            continue;
        }
        const int start = end;
        end = start + p * 36 / 10;
        // Shares adding up to 100 or less cannot pass 360; a larger sum wraps, which leaves End
        // below Start.
        if (end > FULL_CIRCLE) end -= FULL_CIRCLE;
        sectors.push_back({start, end, int(i)});
    }
    // Truncation loses part of a degree per item: 34, 33, 33 end at 122, 240 and 358, and the last
    // becomes 360. Four shares adding up to 100 lose 3 degrees at most, so their last end is above
    // 356.
    if (!sectors.empty() && sectors.back().End > GAP_CLOSED_ABOVE) sectors.back().End = FULL_CIRCLE;
    return sectors;
}

PIE_CHART::PIE_CHART(const std::vector<uint32_t>& values, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PIE_CHART"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetValues(values);
}

void PIE_CHART::SetValues(const std::vector<uint32_t>& values) {
    // Values past the fourth are dropped, before the shares are computed, so they do not count in
    // the sum.
    values_.assign(values.begin(), values.begin() + std::min<size_t>(values.size(), PIE_MAX_ITEMS));
    percentages_ = PiePercentages(values_);
    sectors_ = PieSectors(percentages_);
    update();
}

QColor PIE_CHART::TopColour(int item) { return KitColour(TOPS[item % PIE_MAX_ITEMS]); }
QColor PIE_CHART::SideColour(int item) { return KitColour(SIDES[item % PIE_MAX_ITEMS]); }

QPoint PIE_CHART::Centre() const { return QPoint(width() / 2, height() / 2); }
int PIE_CHART::RadiusX() const { return width() / 2 / 2; }
int PIE_CHART::RadiusY() const { return height() / 2 / 2; }
// The width is compared less one, so the deep side starts at a width of 300.
int PIE_CHART::Depth() const { return width() - 1 < SHALLOW_BELOW_WIDTH ? SHALLOW_DEPTH : DEPTH; }

void PIE_CHART::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PaletteFill(PAL_BACKGROUND, this));
    const QPoint c = Centre();
    const int rx = RadiusX(), ry = RadiusY(), depth = Depth();
    const QRect top(c.x() - rx, c.y() - ry, 2 * rx, 2 * ry);
    const QRect bottom = top.translated(0, depth);
    if (sectors_.empty()) {
        p.setPen(KitColour(KIT_BLACK));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(top);
        return;
    }
    // Handles a sector that wraps past 0: from 350 to 10 spans 20 degrees.
    auto span = [](const PIE_SECTOR& s) { return (s.End > s.Start ? s.End - s.Start : s.End + FULL_CIRCLE - s.Start); };

    // The sides: every sector once more, one depth lower.
    p.setPen(Qt::NoPen);
    for (const PIE_SECTOR& s : sectors_) {
        p.setBrush(SideColour(s.Item));
        // QPainter takes angles in sixteenths of a degree.
        p.drawPie(bottom, s.Start * 16, span(s) * 16);
    }

    // The front band, from the left end round the front to the right end:
    // one four-cornered piece per stretch of a sector.
    std::vector<QPoint> points{RimPoint(c, rx, ry, 180)};
    // The sector that holds the left end; the band's first piece takes its colour and each later
    // piece that of the next sector. With ends 122, 240 and 360 this is sector 1, which colours
    // 180 to 240, and sector 2 colours the rest.
    size_t first = 0;
    for (size_t i = 0; i < sectors_.size(); i++) {
        const PIE_SECTOR& s = sectors_[i];
        if (s.Start <= 180 && s.End > 180) first = i;
        const bool wraps = s.End < s.Start;
        if (wraps || s.End >= FULL_CIRCLE) break;
        if (s.End > 180) points.push_back(RimPoint(c, rx, ry, s.End));
    }
    const QPoint right = RimPoint(c, rx, ry, 0);
    // A boundary almost at the right end is moved onto it instead of leaving a sliver. The size
    // test protects the left end, which must stay even in a tiny pie.
    if (points.size() > 1 && std::abs(points.back().x() - right.x()) <= SNAP_TO_END &&
        std::abs(points.back().y() - right.y()) <= SNAP_TO_END)
        points.back() = right;
    else
        points.push_back(right);
    for (size_t i = 0; i + 1 < points.size(); i++) {
        const QPoint a = points[i], b = points[i + 1];
        // The index is held to the last sector, so a surplus piece takes that sector's colour.
        p.setBrush(SideColour(sectors_[std::min(first + i, sectors_.size() - 1)].Item));
        p.drawPolygon(QPolygon({a, b, b + QPoint(0, depth), a + QPoint(0, depth)}));
    }

    // The tops, outlined.
    p.setPen(KitColour(KIT_BLACK));
    for (const PIE_SECTOR& s : sectors_) {
        p.setBrush(TopColour(s.Item));
        // A full circle is an ellipse because drawPie would also outline the radii to the centre.
        if (span(s) >= FULL_CIRCLE) p.drawEllipse(top);
        else p.drawPie(top, s.Start * 16, span(s) * 16);
    }
}
