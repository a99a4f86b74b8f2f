// BITMAP_WINDOW: a window filled with one palette over its whole region.
#pragma once
#include <QWidget>

class BITMAP_WINDOW : public QWidget {
    Q_OBJECT
public:
    BITMAP_WINDOW(int palette, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    int Palette() const { return palette_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int palette_;
};
