// PERCENT_BAR: the percentage bar of the progress window, the information
// pages and the check window, drawn by the program: a sunken frame, a light
// blue fill and the percentage in white.
#pragma once
#include <QWidget>
#include <cstdint>

class PERCENT_BAR : public QWidget {
    Q_OBJECT
public:
    // Values besides 0 to 100.
    static constexpr int32_t NOTHING_SHOWN = -1;    // at construction
    static constexpr int32_t HIDDEN = 200;          // background only

    PERCENT_BAR(const char* id, QWidget* parent = nullptr);

    // 0 to 100, or 200 to hide the bar; other values above 100 are ignored,
    // negative ones show 0. Returns whether the bar changed.
    bool SetPercent(int32_t percent);

    int32_t Percent() const { return percent_; }
    int FillWidth() const { return fill_; }
    bool Blank() const { return blank_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int FillFor(int32_t percent) const;

    int32_t percent_ = NOTHING_SHOWN;
    int previousFill_ = 0;
    int fill_ = 0;
    bool blank_ = true;
};
