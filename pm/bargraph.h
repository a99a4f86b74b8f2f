// BAR_GRAPH: a bar in two parts, the first light blue from the left, the
// rest light cyan, each with its percentage where it fits; white when both
// values are 0. SIZE_BAR_GRAPH: the bar of one cluster size in the cluster
// window, framed raised or sunken (highlighted), with its wasted space and
// its range of partition sizes as texts; a click chooses it.
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

// The two percentages of a bar: each rounded to a whole percent, the
// difference to 100 going to the larger (the second on a tie); 0 and 0
// for two values of 0.
void BarPercentages(uint64_t first, uint64_t second, int32_t* p1, int32_t* p2);

class BAR_GRAPH : public QWidget {
    Q_OBJECT
public:
    BAR_GRAPH(uint64_t first, uint64_t second, QWidget* parent = nullptr);

    void SetBarValues(uint64_t first, uint64_t second);
    int32_t FirstPercent() const { return first_; }
    int32_t SecondPercent() const { return second_; }
    // The width of the first part in logical pixels.
    int SplitX() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void DrawBar(class QPainter& p) const;

private:
    int32_t first_ = 0;
    int32_t second_ = 0;
};

class SIZE_BAR_GRAPH : public BAR_GRAPH {
    Q_OBJECT
public:
    // code: 5 for 512 bytes, else the cluster size in KB. used and wasted
    // are sectors; smallest and largest the partition sizes (sectors) the
    // cluster size allows. The callback runs when a click chooses the bar.
    SIZE_BAR_GRAPH(uint32_t code, uint64_t used, uint64_t wasted, uint32_t smallest, uint32_t largest,
                   std::function<void(SIZE_BAR_GRAPH*)> chosen, QWidget* parent = nullptr);

    uint32_t Code() const { return code_; }
    bool Highlighted() const { return highlighted_; }
    void SetHighlighted(bool on);
    // The wasted space ("12.5 MB") and the size range ("30.0 MB - 2,047.9 MB").
    const QString& TextOne() const { return textOne_; }
    const QString& TextTwo() const { return textTwo_; }
    uint32_t Smallest() const { return smallest_; }
    uint32_t Largest() const { return largest_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    uint32_t code_;
    bool highlighted_ = false;
    QString textOne_;
    QString textTwo_;
    uint32_t smallest_;
    uint32_t largest_;
    std::function<void(SIZE_BAR_GRAPH*)> chosen_;
};
