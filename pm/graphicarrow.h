// GRAPHIC_ARROW: the small right-pointing arrow, 14 x 11 pixels, outlined
// in black, its upper half in one colour and its lower half in another.
#pragma once
#include <QWidget>

class GRAPHIC_ARROW : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 14;
    static constexpr int HEIGHT = 11;

    // Both fills are colours of the kit's sixteen.
    GRAPHIC_ARROW(int upper, int lower, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int upper_;
    int lower_;
};
