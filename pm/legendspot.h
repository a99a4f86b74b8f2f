// PIE_LEGEND_SPOT: a colour box framed in black beside a legend text; three
// pixels high it is a separator line.
#pragma once
#include <QWidget>

class PIE_LEGEND_SPOT : public QWidget {
    Q_OBJECT
public:
    static constexpr int SEPARATOR_HEIGHT = 3;

    // The fill is one of the kit's sixteen colours.
    PIE_LEGEND_SPOT(int colour, QWidget* parent = nullptr);
    // A separator line of that colour, `width` logical pixels long.
    static PIE_LEGEND_SPOT* Separator(int colour, int width, QWidget* parent);

    int Colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int colour_;
};
