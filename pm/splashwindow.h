// The start-up window: white, 456 x 336, with the start-up picture when it
// is wanted.
#pragma once
#include <QString>
#include <cstdint>

#include "pm/bitmapwindow.h"

// SPLASH_BITMAP: draws a bitmap of the program's at its origin.
class SPLASH_BITMAP : public QWidget {
    Q_OBJECT
public:
    SPLASH_BITMAP(const char* name, uint32_t resource, QWidget* parent = nullptr);

    uint32_t Resource() const { return resource_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    uint32_t resource_;
};

class SPLASH_WINDOW : public BITMAP_WINDOW {
    Q_OBJECT
public:
    static constexpr int WIDTH = 456;
    static constexpr int HEIGHT = 336;

    SPLASH_WINDOW(int left, int top, bool withPicture, QWidget* parent = nullptr);
};
