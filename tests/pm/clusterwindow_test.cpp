// The cluster analysis window: a bar per cluster size with its texts, the
// recommendation with its arrow, "Not Enabled" for 64K with the preference
// off, the question before anything is prepared with it on, a bar chosen
// by a click, and a change of cluster size from the keyboard judged by
// minfo, fsck.fat and the files' checksums; its picture at key pixels.
#include <QApplication>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/bargraph.h"
#include "pm/clustersizecombo.h"
#include "pm/clusterwindow.h"
#include "pm/dialogshared.h"
#include "pm/graphicarrow.h"
#include "pm/guicallback.h"
#include "pm/palettes.h"
#include "pm/progresswindow.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"

using namespace volumedisks;

namespace {

// Gives the tests the window opened on the row chosen before, the limits object behind it and the
// cluster size that minfo reads from the disk. The last one lets a change be judged without
// relying on the window's own figures.
class ClusterWindow : public VolumeDialogTest {
protected:
    // Needs a row picked with Choose first. Returns null when no window of this type came up, so
    // callers assert the result before using it. The window is made active because the tests look
    // at the focus and send keys.
    RECLUSTER_WINDOW* Open() {
        ClusterItemCallback();
        Drain();
        auto* w = qobject_cast<RECLUSTER_WINDOW*>(FindWindow("RECLUSTER_WIN"));
        if (w) QApplication::setActiveWindow(w);
        return w;
    }
    // Set this before Open, as the tests do, so that the bars and the combo box are built with it.
    static void Allow64k(bool on) { GuiCallback()->Prefs->SetAllowNT64K(on); }
    // Null once the window has let the limits go, so it is also the way to see whether a choice is
    // still open.
    static FAT_LIMITS* Limits() { return dynamic_cast<FAT_LIMITS*>(GuiCallback()->Limits); }
    // Reads the number that follows the key, stopping at the first character that is no digit:
    // "cluster size: 8 sectors" gives 8. Without the key the result is 0, which is no valid
    // cluster size.
    static uint32_t SectorsPerCluster(const std::string& minfo) {
        const std::string key = "cluster size: ";
        const size_t at = minfo.find(key);
        return at == std::string::npos ? 0 : uint32_t(std::stoul(minfo.substr(at + key.size())));
    }
};

TEST_F(ClusterWindow, BarsTextsAndTheRecommendation) {
    Allow64k(false);
    Choose(1, ROW_DATA);
    RECLUSTER_WINDOW* w = Open();
    ASSERT_TRUE(w);
    FAT_LIMITS* limits = Limits();
    ASSERT_TRUE(limits);
    // A bit mask: bit i stands for a cluster of 512 << i bytes, from bit 0 for 512 bytes to bit 7
    // for 64K.
    const uint32_t allowed = limits->GetClusterChoices();
    const uint32_t current = limits->GetClusterSize();
    const uint32_t recommended = limits->GetRecommendedClusterSize();
    ASSERT_EQ(w->Bars.size(), 8u);
    for (uint32_t i = 0; i < 8; i++) {
        SIZE_BAR_GRAPH* bar = w->Bars[i];
        const uint32_t bytes = 512u << i;
        SCOPED_TRACE(bytes);
        // A bar's code is its size in KB, except that 512 bytes would come to 0 and has the code 5
        // instead. No other size has that code, as the rest are powers of two.
        EXPECT_EQ(bar->Code(), i == 0 ? 5u : bytes / 1024);
        const bool inSet = allowed & (1u << i);
        // With the preference off the 64K bar is disabled even where the volume's limits would
        // allow that size.
        EXPECT_EQ(bar->isEnabled(), inSet && i != 7);
        EXPECT_EQ(bar->Highlighted(), bytes == current);
        uint32_t allocated = 0, slack = 0, smallest = 0, largest = 0;
        limits->GetClusterSizeInfo(bytes, &allocated, &slack, &smallest, &largest);
        int32_t p1 = 0, p2 = 0;
        // The bar's first part is the space the data really fills, the second the slack, and
        // together they make up what is allocated.
        BarPercentages(allocated - slack, slack, &p1, &p2);
        EXPECT_EQ(bar->FirstPercent(), p1);
        const QString range = ControlText(FindControl(w, QStringLiteral("CLST_RANGE_%1").arg(bar->Code()).toLatin1()));
        // The 64K row is tested first because it reads "Not Enabled" whether or not its bit is in
        // the mask.
        EXPECT_EQ(range, i == 7 ? "Not Enabled" : inSet ? bar->TextTwo() : "Not Allowed");
    }
    EXPECT_EQ(w->Combo->IndexOfId("CBS_64"), -1) << "not offered";
    auto arrows = w->findChildren<GRAPHIC_ARROW*>();
    const QString said = ControlText(FindControl(w, "RCLST_RECOMMENDED"));
    // Which branch runs depends on what the limits recommend for the volume, so both outcomes are
    // checked in full.
    if (recommended == current) {
        EXPECT_EQ(said, "No cluster size change recommended");
        EXPECT_TRUE(arrows.isEmpty());
    } else {
        EXPECT_EQ(said, "Recommended Cluster Size:");
        ASSERT_EQ(arrows.size(), 1);
        // The arrow stands on the recommended size's row.
        SIZE_BAR_GRAPH* bar = nullptr;
        // Turns each code back into bytes, with 5 as 512, to find the row the arrow must stand on.
        for (SIZE_BAR_GRAPH* b : w->Bars)
            if ((b->Code() == 5 ? 512u : b->Code() * 1024) == recommended) bar = b;
        ASSERT_TRUE(bar);
        // Arrow and bar may have different parents, so both middles are mapped to the window
        // before they are compared, with 3 pixels of play.
        const int arrowMiddle = arrows[0]->mapTo(w, arrows[0]->rect().center()).y();
        EXPECT_NEAR(arrowMiddle, bar->mapTo(w, bar->rect().center()).y(), 3);
    }
    // The picture: the arrow's two fills, the bar's split.
    SaveScreenshot(w, "cluster-window");
    const QImage image = Grab(w);
    if (!arrows.isEmpty()) {
        const QPoint a = arrows[0]->mapTo(w, QPoint(0, 0));
        EXPECT_TRUE(SameColour(PixelAt(image, a + QPoint(3, 4)), KitColour(KIT_LIGHT_MAGENTA)));
        EXPECT_TRUE(SameColour(PixelAt(image, a + QPoint(3, 6)), KitColour(KIT_MAGENTA)));
    }
    // The enabled bar whose smaller part is widest, probed either side of
    // its split (a disabled bar is drawn greyed).
    SIZE_BAR_GRAPH* bar = nullptr;
    // Picking the bar whose smaller part is widest leaves the most room on both sides of the
    // split.
    for (SIZE_BAR_GRAPH* b : w->Bars)
        if (b->isEnabled() && (!bar || std::min(b->FirstPercent(), b->SecondPercent()) > std::min(bar->FirstPercent(), bar->SecondPercent()))) bar = b;
    ASSERT_TRUE(bar);
    // The probes lie 3 pixels from the split, so each part must be more than 4 pixels wide. In a
    // bar of 240 pixels a smaller part of 10 % has 24.
    ASSERT_GT(std::min(bar->FirstPercent(), bar->SecondPercent()) * bar->width() / 100, 4);
    const QPoint b = bar->mapTo(w, QPoint(0, 0));
    const int split = bar->FirstPercent() * bar->width() / 100;
    EXPECT_TRUE(SameColour(PixelAt(image, b + QPoint(split - 3, 3)), KitColour(KIT_LIGHT_BLUE)));
    EXPECT_TRUE(SameColour(PixelAt(image, b + QPoint(split + 3, 3)), KitColour(KIT_LIGHT_CYAN)));
    QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(FindWindow("RECLUSTER_WIN"));
    EXPECT_FALSE(GuiCallback()->Limits) << "Esc lets the limits go";
}

TEST_F(ClusterWindow, ABarClickedSetsTheComboBoxAndGivesItTheFocus) {
    Choose(1, ROW_DATA);
    RECLUSTER_WINDOW* w = Open();
    ASSERT_TRUE(w);
    SIZE_BAR_GRAPH* chosen = nullptr;
    // There is no break, so the last bar that fits is taken, the largest enabled size that is not
    // the current one.
    for (SIZE_BAR_GRAPH* b : w->Bars)
        if (b->isEnabled() && !b->Highlighted()) chosen = b;
    ASSERT_TRUE(chosen);
    // The combo box has the focus when the window opens. Moving it away first makes sure that the
    // click is what brings it back.
    w->findChild<QPushButton*>("RCLST_HELP_BUTN")->setFocus();
    QTest::mouseClick(chosen, Qt::LeftButton, {}, QPoint(5, 5));
    Drain();
    EXPECT_EQ(QApplication::focusWidget(), w->Combo);
    EXPECT_EQ(w->Combo->CurrentBytes(), chosen->Code() * 1024);
    EXPECT_EQ(Limits()->GetClusterSize(), chosen->Code() * 1024);
    // The highlight must have left the old bar as well, so each bar is compared and not just the
    // clicked one.
    for (SIZE_BAR_GRAPH* b : w->Bars) EXPECT_EQ(b->Highlighted(), b == chosen);
}

TEST_F(ClusterWindow, The64kQuestionComesFirstAndNoLeavesNothingPrepared) {
    Allow64k(true);
    Choose(1, ROW_DATA);
    const std::string before = Minfo(images.First, Extent(1, ROW_DATA));
    RECLUSTER_WINDOW* w = Open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->Bars[7]->isEnabled());
    const int index = w->Combo->IndexOfId("CBS_64");
    ASSERT_GE(index, 0);
    w->Combo->setCurrentIndex(index);
    // The answer is queued before the key is sent, because the question comes up while Return is
    // being handled.
    answers = {Qt::Key_Escape};
    QTest::keyClick(w->Combo, Qt::Key_Return);
    Activate(w);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, "Using 64K Cluster Size");
    EXPECT_TRUE(w->isVisible());
    // The question has to come before any preparation: after a no there is no progress window, the
    // limits are still held and minfo reads the same as before.
    EXPECT_FALSE(GuiCallback()->Window) << "no progress window was made";
    EXPECT_TRUE(Limits()) << "the choice can be changed";
    EXPECT_EQ(Minfo(images.First, Extent(1, ROW_DATA)), before);
    QTest::keyClick(w->Combo, Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(FindWindow("RECLUSTER_WIN"));
}

TEST_F(ClusterWindow, AClusterSizeChangedFromTheKeyboard) {
    Choose(1, ROW_SMALL);
    const EXTENT e = Extent(1, ROW_SMALL);
    // The checksums are taken before the change, since a new cluster size moves the data but must
    // leave the files' contents alone.
    const std::string sums = FileSums(images.First, e);
    const uint32_t before = SectorsPerCluster(Minfo(images.First, e));
    RECLUSTER_WINDOW* w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(QApplication::focusWidget(), w->Combo);
    // The unchanged size is refused.
    QTest::keyClick(w->Combo, Qt::Key_Return);
    Activate(w);
    EXPECT_EQ(Codes(), std::vector<RC>{RC_SAME_VALUE});
    // Emptied so that the loop near the end sees only the boxes of the real change, not this
    // refusal.
    boxes.clear();
    const int from = w->Combo->currentIndex();
    // Moves one entry down, or up when the current size is the last in the list, so there is a
    // different size to choose wherever it starts.
    QTest::keyClick(w->Combo, from + 1 < w->Combo->count() ? Qt::Key_Down : Qt::Key_Up);
    const uint32_t bytes = w->Combo->CurrentBytes();
    ASSERT_NE(bytes, before * 512u);
    // Moving through the combo box moves the highlight too, the reverse of the way a clicked bar
    // sets the combo box.
    for (SIZE_BAR_GRAPH* b : w->Bars) EXPECT_EQ(b->Highlighted(), (b->Code() == 5 ? 512u : b->Code() * 1024) == bytes);
    QTest::keyClick(w->Combo, Qt::Key_Return);
    Drain();
    Activate(FindWindow("W_RESIZING_CLUSTERS"));
    Drain();
    EXPECT_FALSE(FindWindow("RECLUSTER_WIN"));
    // Boxes may appear, but only with code 0; any other code is an error.
    for (const BOX& b : boxes) EXPECT_EQ(b.Code, 0u) << b.Text.toStdString();
    // minfo counts sectors and the combo box bytes: 4096 bytes must read as 8. The extent is asked
    // for again after the change instead of reusing the earlier one.
    EXPECT_EQ(SectorsPerCluster(Minfo(images.First, Extent(1, ROW_SMALL))), bytes / 512);
    std::string fsck;
    EXPECT_EQ(FsckFat(images.First, Extent(1, ROW_SMALL), &fsck), 0) << fsck;
    EXPECT_EQ(FileSums(images.First, Extent(1, ROW_SMALL)), sums);
}

}  // namespace
