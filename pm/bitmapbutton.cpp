// BITMAP_BUTTON.
#include "pm/bitmapbutton.h"

#include "pm/artwork.h"

// Builds both icons once and swaps them on the button's own pressed and released signals.
BITMAP_BUTTON::BITMAP_BUTTON(const QString& text, uint32_t bitmap, uint32_t pressedBitmap, QWidget* parent)
    : QPushButton(text, parent), bitmap_(bitmap), pressedBitmap_(pressedBitmap) {
    const QSize size = BitmapSize(bitmap);
    width_ = size.width();
    height_ = size.height();
    normal_ = BitmapIcon(bitmap);
    // With one number for both states, the pressed look is drawn; a separate pressed bitmap
    // appears in its normal look.
    pressed_ = BitmapIcon(pressedBitmap, pressedBitmap == bitmap);
    setIcon(normal_);
    setIconSize(size);
    connect(this, &QPushButton::pressed, this, [this] { setIcon(pressed_); });
    connect(this, &QPushButton::released, this, [this] { setIcon(normal_); });
}
