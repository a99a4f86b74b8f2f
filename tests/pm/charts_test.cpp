// The charts: the pie's shares and sectors and its colours where they are
// drawn, the two-part bar's percentages and split, the size bars' choice
// and the arrow's fills.
#include <QTest>
#include <cmath>

#include "pm/bargraph.h"
#include "pm/graphicarrow.h"
#include "pm/legendspot.h"
#include "pm/palettes.h"
#include "pm/piechart.h"
#include "tests/pm/guifixture.h"

namespace {

using Charts = GuiTest;

// One row of the shares table: the raw values, the percentages they must give and the sectors
// those percentages must give. Name appears in the failure trace, and Values and Percentages run
// in the same item order. Sectors can be shorter, because an item with 0 percent gets no sector.
struct PIE_CASE {
    const char* Name;
    std::vector<uint32_t> Values;
    std::vector<int32_t> Percentages;
    std::vector<PIE_SECTOR> Sectors;
};

// Writes a sector as start-end:item, so {122, 240, 1} reads 122-240:1.
void PrintTo(const PIE_SECTOR& s, std::ostream* os) { *os << s.Start << "-" << s.End << ":" << s.Item; }

// Shares are cut to whole percent and the largest value takes what is missing: {1, 2, 2, 2} gives
// 14, 28, 28, 28, which is 98, so the first of the largest becomes 30. Each sector's width is cut
// to whole degrees and added to the last end: 14 % is 50, 30 % is 108 and ends at 158, 28 % is 100
// and ends at 258. The last sector ends at 360 whatever its own width.
TEST(PieShares, SharesAndSectors) {
    const PIE_CASE cases[] = {
        {"thirds: the first takes the missing percent, the last end closes the circle",
         {1, 1, 1}, {34, 33, 33}, {{0, 122, 0}, {122, 240, 1}, {240, 360, 2}}},
        {"one value", {0, 7, 0}, {0, 100, 0}, {{0, 360, 1}}},
        {"nothing to share", {0, 0, 0}, {0, 0, 0}, {}},
        // 100 x value passes 32 bits, and so does the sum.
        {"values of billions", {3000000000u, 1000000000u, 0}, {75, 25, 0}, {{0, 270, 0}, {270, 360, 1}}},
        {"the largest, not the first, takes the difference", {1, 2, 2, 2}, {14, 30, 28, 28},
         {{0, 50, 0}, {50, 158, 1}, {158, 258, 2}, {258, 360, 3}}},
    };
    for (const PIE_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PiePercentages(c.Values), c.Percentages);
        // The sectors are worked out from the expected percentages, not from the computed ones, so
        // a fault in one function does not also fail the check of the other.
        EXPECT_EQ(PieSectors(c.Percentages), c.Sectors);
    }
}

// A point of the pie's top at an angle and a fraction of the radii.
QPoint OnTop(const PIE_CHART& pie, double degrees, double fraction) {
    // Angles count anticlockwise from three o'clock, as the sectors do, while std::cos and
    // std::sin take radians.
    const double t = degrees * M_PI / 180;
    // The vertical part is subtracted because y grows downwards in a widget: 108 degrees lies
    // above the centre and a little to its left.
    return pie.Centre() + QPoint(int(pie.RadiusX() * fraction * std::cos(t)), -int(pie.RadiusY() * fraction * std::sin(t)));
}

TEST_F(Charts, ThePieIsDrawnInItsItemsColours) {
    // The values add up to 100, so they are their own percentages: 60 % ends at 216 degrees, and
    // 25 % adds 90 to reach 306. The probes below rest on these sectors, which is why they are
    // asserted first.
    PIE_CHART pie({60, 25, 15});
    pie.resize(400, 200);
    ASSERT_EQ(pie.Sectors(), (std::vector<PIE_SECTOR>{{0, 216, 0}, {216, 306, 1}, {306, 360, 2}}));
    const QImage image = Grab(&pie);
    // Tops, inside each sector.
    EXPECT_TRUE(SameColour(PixelAt(image, OnTop(pie, 108, 0.6)), KitColour(KIT_LIGHT_BLUE)));
    // The probe angles are the middles of the sectors, (216 + 306) / 2 = 261 here, and 0.6 of the
    // radii keeps them off both the centre and the rim.
    EXPECT_TRUE(SameColour(PixelAt(image, OnTop(pie, 261, 0.6)), KitColour(KIT_LIGHT_MAGENTA)));
    EXPECT_TRUE(SameColour(PixelAt(image, OnTop(pie, 333, 0.6)), KitColour(KIT_WHITE)));
    // The front band below the rim, in the sides' colours.
    const QPoint down(0, pie.Depth() / 2);
    // The band shows only below the front half of the rim, from 180 to 360 degrees. The first
    // sector reaches into it from 180 to 216, so it is probed at 198 and not at its middle, 108,
    // which lies at the back.
    EXPECT_TRUE(SameColour(PixelAt(image, OnTop(pie, 198, 1.0) + down), KitColour(KIT_BLUE)));
    EXPECT_TRUE(SameColour(PixelAt(image, OnTop(pie, 261, 1.0) + down), KitColour(KIT_MAGENTA)));
    EXPECT_TRUE(SameColour(PixelAt(image, OnTop(pie, 333, 1.0) + down), KitColour(KIT_DARK_GREY)));
    // Outside the pie, the window's background.
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(5, 5)), pie.palette().color(QPalette::Window)));
}

TEST_F(Charts, AnEmptyPieHasNoSectors) {
    PIE_CHART pie({0, 0, 0});
    pie.resize(300, 150);
    const QImage image = Grab(&pie);
    // With no sectors nothing is painted even at the centre, so the window's background shows
    // there.
    EXPECT_TRUE(SameColour(PixelAt(image, pie.Centre()), pie.palette().color(QPalette::Window)));
    // The narrow pie is shallower.
    EXPECT_EQ(pie.Depth(), 22);
    // The depth follows the width in a step, 22 at 300 pixels and 11 at 290, and is read right
    // after the resize without another grab.
    pie.resize(290, 150);
    EXPECT_EQ(pie.Depth(), 11);
}

// The first share is cut down and the two add up to 100 unless both values are zero: 1 of 8 is
// 12.5 %, giving 12 and 88. The last case has values beyond 32 bits.
TEST(BarShares, Percentages) {
    struct {
        uint64_t First, Second;
        int32_t P1, P2;
    } cases[] = {
        {0, 0, 0, 0}, {1, 2, 33, 67}, {1, 1, 50, 50}, {5, 0, 100, 0},
        {1, 7, 12, 88},
        {1ull << 40, 3ull << 40, 25, 75},
    };
    for (const auto& c : cases) {
        // No case expects -1, so an output that the function leaves unwritten fails the
        // comparison.
        int32_t p1 = -1, p2 = -1;
        BarPercentages(c.First, c.Second, &p1, &p2);
        EXPECT_EQ(p1, c.P1) << c.First << " " << c.Second;
        EXPECT_EQ(p2, c.P2) << c.First << " " << c.Second;
    }
}

TEST_F(Charts, TheBarSplitsAtItsFirstShare) {
    // 1 of 4 is 25 %, and 25 % of 200 pixels puts the split at x = 50. The probes at 48 and 52 lie
    // just either side of the black line there.
    BAR_GRAPH bar(1, 3, nullptr);
    bar.resize(200, 40);
    ASSERT_EQ(bar.SplitX(), 50);
    QImage image = Grab(&bar);
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(10, 5)), KitColour(KIT_LIGHT_BLUE)));
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(48, 5)), KitColour(KIT_LIGHT_BLUE)));
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(50, 5)), KitColour(KIT_BLACK)));
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(52, 5)), KitColour(KIT_LIGHT_CYAN)));
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(190, 5)), KitColour(KIT_LIGHT_CYAN)));

    // Two zeros have no split: the inside is white on both sides, and the black frame at x = 0
    // stays.
    bar.SetBarValues(0, 0);
    image = Grab(&bar);
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(10, 20)), KitColour(KIT_WHITE)));
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(100, 20)), KitColour(KIT_WHITE)));
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(0, 20)), KitColour(KIT_BLACK)));

    // A part too narrow for its text shows none: the 1 % part is all blue.
    bar.SetBarValues(1, 99);
    // 1 % of 200 pixels is 2, and x = 0 belongs to the frame, so x = 1 is the one column left to
    // the first part. It is checked over the whole height inside the frame, since text could touch
    // it at any row.
    image = Grab(&bar);
    for (int y = 1; y < 39; y++)
        EXPECT_TRUE(SameColour(PixelAt(image, QPoint(1, y)), KitColour(KIT_LIGHT_BLUE))) << y;
}

TEST_F(Charts, ASizeBarIsChosenOnceByAClickAndNotWhenDisabled) {
    int calls = 0;
    // The sizes count 512-byte sectors, so 2048 of them make 1 MB: the third argument gives "2.0
    // MB" and the last two give the range. The callback counts the choices.
    SIZE_BAR_GRAPH bar(4, 2048 * 10, 2048 * 2, 2048 * 30, 2048 * 200, [&](SIZE_BAR_GRAPH*) { calls++; });
    bar.resize(240, 18);
    bar.show();
    EXPECT_EQ(bar.objectName(), "CLST_BAR_4");
    EXPECT_EQ(bar.TextOne(), "2.0 MB");
    EXPECT_EQ(bar.TextTwo(), "30.0 MB - 200.0 MB");
    QTest::mouseClick(&bar, Qt::LeftButton);
    EXPECT_TRUE(bar.Highlighted());
    EXPECT_EQ(calls, 1);
    QTest::mouseClick(&bar, Qt::LeftButton);
    EXPECT_EQ(calls, 1) << "a highlighted bar is not chosen again";

    // This bar shares the counter with the first one, so calls must still be 1 after the click on
    // it.
    SIZE_BAR_GRAPH off(64, 0, 0, 0, 0, [&](SIZE_BAR_GRAPH*) { calls++; });
    off.resize(240, 18);
    off.setEnabled(false);
    off.show();
    QTest::mouseClick(&off, Qt::LeftButton);
    EXPECT_FALSE(off.Highlighted());
    EXPECT_EQ(calls, 1);

    // Highlighted bars are framed sunken (dark grey top), others raised (white top).
    const QImage image = Grab(&bar);
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(100, 0)), KitColour(KIT_DARK_GREY)));
    // The first bar is still highlighted from its click, so its top row is probed dark before this
    // and white after it.
    bar.SetHighlighted(false);
    EXPECT_TRUE(SameColour(PixelAt(Grab(&bar), QPoint(100, 0)), KitColour(KIT_WHITE)));
}

TEST_F(Charts, TheArrowIsFilledInItsTwoColours) {
    GRAPHIC_ARROW arrow(KIT_LIGHT_MAGENTA, KIT_MAGENTA);
    ASSERT_EQ(arrow.size(), QSize(14, 11));
    const QImage image = Grab(&arrow);
    struct {
        QPoint At;
        int Colour;
    } probes[] = {
        {{3, 3}, KIT_BLACK},  {{3, 4}, KIT_LIGHT_MAGENTA}, {{3, 5}, KIT_MAGENTA},        {{3, 6}, KIT_MAGENTA},
        {{3, 7}, KIT_BLACK},  {{9, 3}, KIT_LIGHT_MAGENTA}, {{9, 7}, KIT_MAGENTA},     {{13, 5}, KIT_BLACK},
    };
    // Column 3 is followed downwards through outline, light fill, dark fill and outline again; the
    // light fill ends between rows 4 and 5. Column 9 is already filled at rows 3 and 7, where the
    // arrow is taller, and (13, 5) is its tip.
    for (const auto& probe : probes)
        EXPECT_TRUE(SameColour(PixelAt(image, probe.At), KitColour(probe.Colour)))
            << probe.At.x() << "," << probe.At.y() << " " << PixelAt(image, probe.At).name().toStdString();
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(2, 1)), arrow.palette().color(QPalette::Window)));
}

TEST_F(Charts, ALegendSpotIsFramedAndASeparatorIsALine) {
    PIE_LEGEND_SPOT spot(KIT_LIGHT_BLUE);
    spot.resize(15, 18);
    QImage image = Grab(&spot);
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(0, 0)), KitColour(KIT_BLACK)));
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(7, 9)), KitColour(KIT_LIGHT_BLUE)));
    PIE_LEGEND_SPOT* line = PIE_LEGEND_SPOT::Separator(KIT_WHITE, 100, nullptr);
    EXPECT_EQ(line->height(), 3);
    image = Grab(line);
    EXPECT_TRUE(SameColour(PixelAt(image, QPoint(50, 1)), KitColour(KIT_WHITE)));
    // The separator was made without a parent, so no widget deletes it and the test has to.
    delete line;
}

}  // namespace
