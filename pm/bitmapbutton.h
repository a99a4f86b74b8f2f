// BITMAP_BUTTON: a button that shows a bitmap of the program's beside its
// text, with a second look while it is pressed.
#pragma once
#include <QIcon>
#include <QPushButton>
#include <cstdint>

class BITMAP_BUTTON : public QPushButton {
    Q_OBJECT
public:
    BITMAP_BUTTON(const QString& text, uint32_t bitmap, uint32_t pressedBitmap, QWidget* parent = nullptr);

    uint32_t Bitmap() const { return bitmap_; }
    int BitmapWidth() const { return width_; }
    int BitmapHeight() const { return height_; }

private:
    uint32_t bitmap_;
    uint32_t pressedBitmap_;
    int width_;
    int height_;
    QIcon normal_;
    QIcon pressed_;
};
