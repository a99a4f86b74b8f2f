// GRAPHIC_ARROW.
#include "pm/graphicarrow.h"

#include <QPainter>
#include <QPolygon>

#include "pm/palettes.h"

namespace {
constexpr int SHAFT_TOP = 3;        // below the top
constexpr int SHAFT_BOTTOM = 3;     // above the bottom
constexpr int HEAD_LENGTH = 5;      // from the right edge
constexpr int POINT_ROW = 5;
}  // namespace

GRAPHIC_ARROW::GRAPHIC_ARROW(int upper, int lower, QWidget* parent) : QWidget(parent), upper_(upper), lower_(lower) {
    setObjectName(QStringLiteral("GRAPHIC_ARROW"));
    setFixedSize(WIDTH, HEIGHT);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GRAPHIC_ARROW::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const int r = WIDTH - 1, b = HEIGHT - 1, neck = r - HEAD_LENGTH;
    const QPolygon arrow({QPoint(0, SHAFT_TOP), QPoint(neck, SHAFT_TOP), QPoint(neck, 0), QPoint(r, POINT_ROW),
                          QPoint(neck, b), QPoint(neck, b - SHAFT_BOTTOM), QPoint(0, b - SHAFT_BOTTOM)});
    // The fills: the rows above the point in the upper colour, the rest in
    // the lower; then the outline over both.
    p.setPen(Qt::NoPen);
    p.save();
    p.setClipRect(QRect(0, 0, WIDTH, POINT_ROW));
    p.setBrush(KitColour(upper_));
    p.drawPolygon(arrow);
    p.restore();
    p.setClipRect(QRect(0, POINT_ROW, WIDTH, HEIGHT - POINT_ROW));
    p.setBrush(KitColour(lower_));
    p.drawPolygon(arrow);
    p.setClipping(false);
    // A line of one logical pixel, centred on the pixels, at any scale.
    p.translate(0.5, 0.5);
    p.setPen(QPen(KitColour(KIT_BLACK), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(arrow);
}
