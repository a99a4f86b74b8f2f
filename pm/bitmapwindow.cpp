// BITMAP_WINDOW.
#include "pm/bitmapwindow.h"

#include <QPainter>

#include "pm/palettes.h"

// Paints the window's whole rectangle with the palette chosen at construction, passing the window
// itself to PaletteFill.
BITMAP_WINDOW::BITMAP_WINDOW(int palette, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), palette_(palette) {}

void BITMAP_WINDOW::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PaletteFill(palette_, this));
}
