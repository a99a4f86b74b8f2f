// PIE_CHART: a three-dimensional pie of up to four items (the disk usage of
// the information notebook): the tops light blue, light magenta, white and
// light cyan, the sides below them darker, on the window background.
#pragma once
#include <QWidget>
#include <cstdint>
#include <vector>

constexpr int PIE_MAX_ITEMS = 4;

// One drawn sector: whole degrees counter-clockwise from the right end.
struct PIE_SECTOR {
    int Start;
    int End;
    int Item;
    bool operator==(const PIE_SECTOR&) const = default;
};

// Each item's share, truncated, in 64-bit arithmetic; when they do not add
// up to 100 the first item of the largest share takes the difference. A
// sum of 0 gives every item 0.
std::vector<int32_t> PiePercentages(const std::vector<uint32_t>& values);
// The sectors of the shares: items of 0 % are skipped, one of 100 % is the
// whole circle, the others span share x 3.6 degrees each, one after the
// other from 0; a last end above 356 degrees becomes 360.
std::vector<PIE_SECTOR> PieSectors(const std::vector<int32_t>& percentages);

class PIE_CHART : public QWidget {
    Q_OBJECT
public:
    PIE_CHART(const std::vector<uint32_t>& values, QWidget* parent = nullptr);

    void SetValues(const std::vector<uint32_t>& values);
    const std::vector<uint32_t>& Values() const { return values_; }
    const std::vector<int32_t>& Percentages() const { return percentages_; }
    const std::vector<PIE_SECTOR>& Sectors() const { return sectors_; }

    // The geometry the pie is drawn with: the centre of its top, the radii
    // and the depth of its side.
    QPoint Centre() const;
    int RadiusX() const;
    int RadiusY() const;
    int Depth() const;

    static QColor TopColour(int item);
    static QColor SideColour(int item);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<uint32_t> values_;
    std::vector<int32_t> percentages_;
    std::vector<PIE_SECTOR> sectors_;
};
