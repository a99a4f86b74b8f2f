// The move dialog and the move/resize graph: a FAT32 partition moved by the
// free space typed before or after it (from the menu, the pop-up menu and
// the option button) and by dragging its block; its edge dragged in the
// resize dialog with buttons 1 and 2, snapped to cylinders and held at the
// minimum and the maximum; each change judged on the image by sfdisk,
// fsck.fat and the files' checksums; pictures of both graphs checked at
// their key pixels.
#include <QPushButton>
#include <QTest>

#include "engine/tables/partinfo.h"
#include "pm/mbfield.h"
#include "pm/moveresizegraph.h"
#include "pm/partitiondialogs.h"
#include "pm/dialogparts.h"
#include "pm/modaldialog.h"
#include "pm/movewindow.h"
#include "pm/sizestep.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"
#include "tests/pm/dialogdisks.h"

using namespace dialogdisks;

namespace {

// Cylinders: FAT16 1-20, free 21-40, FAT32 41-60, free 61-100.
const std::vector<PART> LAYOUT = {
    {'p', 1, 20, 16, "SIXTEEN", nullptr, "", true, true},
    {'p', 41, 60, 32, "THIRTYTWO", nullptr, "-s 1"},
};
constexpr uint64_t FAT32_START = 40ull * CYL;
constexpr uint64_t FAT32_SIZE = 20ull * CYL;

const QColor CYAN(0x00, 0x80, 0x80);
const QColor BLACK(0, 0, 0);
const QColor WHITE(0xFF, 0xFF, 0xFF);
const QColor DARK_GREY(0x80, 0x80, 0x80);

class GraphDialog : public DialogTest {
protected:
    std::unique_ptr<DISK> disk;

    void SetUp() override {
        DialogTest::SetUp();
        disk = std::make_unique<DISK>(dir, "d.img", 100, LAYOUT);
        StartOn({disk.get()});
        ChooseStart(FAT32_START);
    }

    QWidget* Open(const char* id, ROAD road) {
        const bool move = std::string(id) == "MOVE_WIN";
        return OpenBy(road, move ? "MOVE_ITEM" : "RESIZE_ITEM", move ? "MOVE_BUTN" : "RESIZE_BUTN", id);
    }

    // The partition now at `start`: its size as given, the volume clean,
    // its files unchanged.
    void ExpectJudged(uint64_t start, uint64_t size) {
        EXPECT_EQ(disk->At(start).size, size) << disk->Dump();
        std::string out;
        EXPECT_EQ(disk->Fsck(start, &out), 0) << out;
        EXPECT_EQ(disk->Files(start), disk->Before[1]);
    }

    static double Field(QWidget* w, const char* id) { return FindControl<MB_FIELD>(w, id)->Value(); }
    static int MidY(MOVE_RESIZE_GRAPH* g) { return g->BlockRect().center().y(); }
};

struct TYPED_MOVE {
    const char* Name;
    ROAD Road;
    const char* Field;
    const char* Value;
    int StartCylinder;  // the new start, in whole cylinders from the disk's start
};
void PrintTo(const TYPED_MOVE& c, std::ostream* os) { *os << c.Name; }


// The free space before runs from cylinder 20 (counted from 0) to 40, the
// highest start is cylinder 80.
const TYPED_MOVE TYPED_MOVES[] = {
    {"FiftyBeforeFromTheMenu", ROAD::MENU, "MOVE_SPACE_BEFORE", "50", 26},         // 6.37 cylinders
    {"HundredAfterFromThePopup", ROAD::POPUP, "MOVE_SPACE_AFTER", "100", 67},      // 12.75 cylinders
    {"MoreBeforeThanThereIsFromTheButton", ROAD::BUTTON, "MOVE_SPACE_BEFORE", "99999", 80},
    {"NegativeBeforeFromTheMenu", ROAD::MENU, "MOVE_SPACE_BEFORE", "-3", 20},
    {"MoreAfterThanThereIsFromThePopup", ROAD::POPUP, "MOVE_SPACE_AFTER", "99999", 20},
    {"NegativeAfterFromTheButton", ROAD::BUTTON, "MOVE_SPACE_AFTER", "-3", 80},
};

class TypedMove : public GraphDialog, public ::testing::WithParamInterface<TYPED_MOVE> {};

TEST_P(TypedMove, TheTypedSpaceBecomesThePartitionsPlace) {
    const TYPED_MOVE& c = GetParam();
    QWidget* w = Open("MOVE_WIN", c.Road);
    ASSERT_TRUE(w);
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_BEFORE")), ShownMegabytes(20.0 * CYL / 2048));
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_AFTER")), ShownMegabytes(40.0 * CYL / 2048));
    Type(FindControl(w, c.Field), QString::fromLatin1(c.Value));
    QTest::keyClick(FindControl(w, c.Field), Qt::Key_Tab);
    const uint64_t start = uint64_t(c.StartCylinder) * CYL;
    EXPECT_EQ(GraphOf(w)->Start, start);
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_BEFORE")), ShownMegabytes(double(start - 20 * CYL) / 2048));
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_AFTER")), ShownMegabytes(double(80 * CYL - start) / 2048));
    // Enter presses OK.
    QTest::keyClick(FindControl(w, "MOVE_SPACE_BEFORE"), Qt::Key_Return);
    if (start == FAT32_START) return;
    ASSERT_TRUE(PressProgressOk("W_MOVING"));
    EXPECT_FALSE(FindWindow("MOVE_WIN"));
    ExpectJudged(start, FAT32_SIZE);
    EXPECT_EQ(disk->At(FAT32_START).size, 0u) << "nothing is left where it was";
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedMove, ::testing::ValuesIn(TYPED_MOVES),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(GraphDialog, TheDraggedBlockMovesByCylindersAndStopsAtTheEnds) {
    QWidget* w = Open("MOVE_WIN", ROAD::MENU);
    ASSERT_TRUE(w);
    MOVE_RESIZE_GRAPH* g = GraphOf(w);
    const QImage before = Grab(g);
    SaveScreenshot(w, "move-dialog");
    const QRect opened = g->BlockRect();
    const int y = MidY(g);
    EXPECT_TRUE(SameColour(PixelAt(before, opened.center()), CYAN)) << "FAT32 is cyan";

    // Forty pixels to the right: the block follows, the start on a cylinder.
    QPoint p(opened.center().x(), y);
    QTest::mousePress(g, Qt::LeftButton, {}, p);
    p.rx() += 40;
    QTest::mouseMove(g, p);
    EXPECT_EQ(g->BlockRect().left(), opened.left() + 40);
    EXPECT_GT(g->Start, FAT32_START);
    EXPECT_EQ(g->Start % CYL, 0u);
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_BEFORE")), ShownMegabytes(double(g->Start - 20 * CYL) / 2048));
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_AFTER")), ShownMegabytes(double(80 * CYL - g->Start) / 2048));
    QTest::mouseRelease(g, Qt::LeftButton, {}, p);
    EXPECT_EQ(w->focusWidget(), FindControl(w, "MOVE_SPACE_BEFORE"));

    // The two lines where the partition was at opening show in the track.
    const QImage moved = Grab(g);
    SaveScreenshot(w, "move-dialog-dragged");
    EXPECT_TRUE(SameColour(PixelAt(moved, {g->TrackRect().left() + g->FirstEdgeLine(), y}), BLACK));
    EXPECT_TRUE(SameColour(PixelAt(moved, {g->TrackRect().left() + g->FirstEdgeLine() - 2, y}), DARK_GREY));

    // Past the right end (button 2 drags too): pinned at the highest start.
    p = QPoint(g->BlockRect().center().x(), y);
    QTest::mousePress(g, Qt::RightButton, {}, p);
    for (int x = p.x(); x < g->TrackRect().right(); x += 25) QTest::mouseMove(g, QPoint(x, y));
    QTest::mouseMove(g, QPoint(g->TrackRect().right(), y));
    EXPECT_EQ(g->Start, 80u * CYL);
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_AFTER")), 0.0);
    QTest::mouseRelease(g, Qt::RightButton, {}, QPoint(g->TrackRect().right(), y));

    // Back to the left end.
    p = QPoint(g->BlockRect().center().x(), y);
    QTest::mousePress(g, Qt::LeftButton, {}, p);
    for (int x = p.x(); x > g->TrackRect().left(); x -= 25) QTest::mouseMove(g, QPoint(x, y));
    QTest::mouseMove(g, QPoint(g->TrackRect().left(), y));
    EXPECT_EQ(g->Start, 20u * CYL);
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_BEFORE")), 0.0);
    QTest::mouseRelease(g, Qt::LeftButton, {}, QPoint(g->TrackRect().left(), y));

    // A little to the right again, and OK.
    p = QPoint(g->BlockRect().center().x(), y);
    QTest::mousePress(g, Qt::LeftButton, {}, p);
    QTest::mouseMove(g, p + QPoint(30, 0));
    QTest::mouseRelease(g, Qt::LeftButton, {}, p + QPoint(30, 0));
    const uint64_t start = g->Start;
    ASSERT_GT(start, 20u * CYL);
    ASSERT_LT(start, FAT32_START);
    Mnemonic(w, Qt::Key_O);
    ASSERT_TRUE(PressProgressOk("W_MOVING"));
    ExpectJudged(start, FAT32_SIZE);
}

TEST_F(GraphDialog, TheArrowsMoveByWholeCylinders) {
    QWidget* w = Open("MOVE_WIN", ROAD::MENU);
    ASSERT_TRUE(w);
    MOVE_RESIZE_GRAPH* g = GraphOf(w);
    QTest::mouseClick(FindControl(w, "MOVE_LEFT_BUTN"), Qt::LeftButton);
    EXPECT_EQ(g->Start, FAT32_START - CYL);
    QTest::mouseClick(FindControl(w, "MOVE_RIGHT_BUTN"), Qt::LeftButton);
    QTest::mouseClick(FindControl(w, "MOVE_RIGHT_BUTN"), Qt::LeftButton);
    EXPECT_EQ(g->Start, FAT32_START + CYL);
    EXPECT_EQ(ShownMegabytes(Field(w, "MOVE_SPACE_BEFORE")), ShownMegabytes(21.0 * CYL / 2048));
    // Tab from the space before goes to the right arrow, Shift-Tab back.
    QWidget* before = FindControl(w, "MOVE_SPACE_BEFORE");
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(w->focusWidget(), FindControl(w, "MOVE_RIGHT_BUTN"));
    QTest::keyClick(w->focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(w->focusWidget(), before);
    // Esc is Cancel: nothing moved.
    QTest::keyClick(w, Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(FindWindow("MOVE_WIN"));
    EXPECT_EQ(disk->At(FAT32_START).size, FAT32_SIZE);
}

TEST_F(GraphDialog, TheDraggedEdgeFollowsThePointerSnapsAndStopsAtTheBounds) {
    QWidget* w = Open("RESIZE_WIN", ROAD::POPUP);
    ASSERT_TRUE(w);
    MOVE_RESIZE_GRAPH* g = GraphOf(w);
    const QRect opened = g->BlockRect();
    const int y = MidY(g);
    const QImage before = Grab(g);
    SaveScreenshot(w, "resize-dialog");
    EXPECT_TRUE(SameColour(PixelAt(before, opened.center()), CYAN));
    // The grip: white on its left, the block's colour inside, dark grey on its right.
    EXPECT_TRUE(SameColour(PixelAt(before, {opened.right() - 8, y}), WHITE));
    EXPECT_TRUE(SameColour(PixelAt(before, {opened.right() - 7, y}), CYAN));
    EXPECT_TRUE(SameColour(PixelAt(before, {opened.right() - 6, y}), DARK_GREY));
    // The groove of the minimum size inside the block.
    const int groove = g->TrackRect().left();
    ASSERT_LT(groove + 3, opened.right());
    EXPECT_TRUE(SameColour(PixelAt(before, {groove, y}), BLACK));
    EXPECT_TRUE(SameColour(PixelAt(before, {groove + 1, y}), WHITE));

    // Thirty pixels to the left from the grip: the edge follows exactly, the
    // partition ends on a cylinder, the fields follow.
    QPoint p(opened.right() - 4, y);
    QTest::mousePress(g, Qt::LeftButton, {}, p);
    p.rx() -= 30;
    QTest::mouseMove(g, p);
    EXPECT_EQ(g->BlockRect().right(), opened.right() - 30);
    EXPECT_LT(g->Size, FAT32_SIZE);
    EXPECT_EQ((FAT32_START + g->Size) % CYL, 0u);
    EXPECT_EQ(ShownMegabytes(Field(w, "RESIZE_NEW_SIZE")), ShownMegabytes(g->NewSizeMB));
    EXPECT_EQ(ShownMegabytes(Field(w, "RESIZE_SPACE_AFTER")),
              ShownMegabytes(double(g->MaximumSize - g->Size) / 2048));
    const QImage dragged = Grab(g);
    SaveScreenshot(w, "resize-dialog-dragged");
    // Where the end was at opening: a black line in the dark grey track.
    const int was = g->SecondEdgeLine() + 5;
    EXPECT_TRUE(SameColour(PixelAt(dragged, {was, y}), BLACK));
    EXPECT_TRUE(SameColour(PixelAt(dragged, {was + 2, y}), DARK_GREY));
    EXPECT_TRUE(SameColour(PixelAt(dragged, {g->BlockRect().right() - 8, y}), WHITE)) << "the grip went along";

    // Past the minimum line: held at the minimum.
    QTest::mouseMove(g, QPoint(g->TrackRect().left() - 6, y));
    EXPECT_EQ(g->Size, g->MinimumSize);
    EXPECT_EQ(ShownMegabytes(Field(w, "RESIZE_NEW_SIZE")), ShownMegabytes(g->MinimumMB));
    // Out to the right end: held at the maximum.
    for (int x = g->TrackRect().left(); x < g->TrackRect().right(); x += 25) QTest::mouseMove(g, QPoint(x, y));
    QTest::mouseMove(g, QPoint(g->TrackRect().right(), y));
    EXPECT_EQ(g->Size, g->MaximumSize);
    EXPECT_EQ(ShownMegabytes(Field(w, "RESIZE_SPACE_AFTER")), 0.0);
    QTest::mouseRelease(g, Qt::LeftButton, {}, QPoint(g->TrackRect().right(), y));
    EXPECT_EQ(w->focusWidget(), FindControl(w, "RESIZE_NEW_SIZE"));

    // A click in the track away from the grip: the edge jumps there (the
    // grip's width around the pointer).
    const int target = g->TrackRect().left() + g->TrackRect().width() / 3;
    QTest::mouseClick(g, Qt::LeftButton, {}, QPoint(target, y));
    EXPECT_NEAR(g->BlockRect().right(), target, 8);
    EXPECT_EQ((FAT32_START + g->Size) % CYL, 0u);

    // Button 2 drags as well: twenty pixels to the right, then OK.
    const int right = g->BlockRect().right();
    const uint32_t size = g->Size;
    QTest::mousePress(g, Qt::RightButton, {}, QPoint(right - 4, y));
    QTest::mouseMove(g, QPoint(right + 16, y));
    QTest::mouseRelease(g, Qt::RightButton, {}, QPoint(right + 16, y));
    EXPECT_EQ(g->BlockRect().right(), right + 20);
    EXPECT_GT(g->Size, size);
    const uint64_t chosen = g->Size;
    Mnemonic(w, Qt::Key_O);
    ASSERT_TRUE(PressProgressOk("W_RESIZING"));
    ExpectJudged(FAT32_START, chosen);
}

TEST_F(GraphDialog, NoSpaceOnEitherSideShowsNothingToMove) {
    // The FAT32 partition between two others.
    const std::vector<PART> tight = {
        {'p', 1, 20, 16, "FIRST", nullptr, "", false},
        {'p', 21, 40, 32, "MIDDLE", nullptr, "-s 1", false},
        {'p', 41, 60, 16, "LAST", nullptr, "", false},
    };
    DISK full(dir, "tight.img", 60, tight);
    Restart({full.Path});
    ChooseStart(20ull * CYL);
    ShowDialog(OpenMoveWindow(Current()));
    Drain();
    QWidget* w = FindWindow("MOVE_WIN");
    ASSERT_TRUE(w);
    EXPECT_EQ(Field(w, "MOVE_SPACE_BEFORE"), 0.0);
    EXPECT_EQ(Field(w, "MOVE_SPACE_AFTER"), 0.0);
    BOXES boxes;
    QTest::mouseClick(FindControl(w, "MOVE_OK_BUTN"), Qt::LeftButton);
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_TRUE(boxes.Texts[0].contains(QStringLiteral("Value entered is the same as the current value")));
    EXPECT_TRUE(FindWindow("MOVE_WIN")) << "the dialog stays";
    EXPECT_FALSE(FindWindow("W_MOVING"));
}

}  // namespace
