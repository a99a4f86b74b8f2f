// PIE_LEGEND_SPOT.
#include "pm/legendspot.h"

#include <QPainter>

#include "pm/palettes.h"

// Paints a small box by filling its whole area black and then all but a one-pixel edge in a kit
// colour; at the separator's height of three, a single row of colour remains.
PIE_LEGEND_SPOT::PIE_LEGEND_SPOT(int colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setObjectName(QStringLiteral("PIE_LEGEND_SPOT"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PIE_LEGEND_SPOT* PIE_LEGEND_SPOT::Separator(int colour, int width, QWidget* parent) {
    auto* spot = new PIE_LEGEND_SPOT(colour, parent);
    spot->setFixedSize(width, SEPARATOR_HEIGHT);
    return spot;
}

void PIE_LEGEND_SPOT::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KitColour(KIT_BLACK));
    p.fillRect(rect().adjusted(1, 1, -1, -1), KitColour(colour_));
}
