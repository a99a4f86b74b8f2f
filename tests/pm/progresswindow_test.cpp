// The progress window as each operation type builds it, the keyboard on it,
// and the percentage bar judged by the pixels it draws.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "pm/enginerequest.h"
#include "pm/palettes.h"
#include "pm/percentbar.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"
#include "tests/pm/guifixture.h"

namespace {

using ProgressWindow = GuiTest;

// One table row for each operation type that opens a window. A null prompt means that none of the
// three prompt labels may exist.
TEST_F(ProgressWindow, EachOperationHasItsIdentifierTitleAndPrompt) {
    struct CASE {
        uint8_t type;
        const char* id;
        const char* title;
        const char* prompt;
    } cases[] = {
        {OPTYPE_RESIZE, "W_RESIZING", "Resizing Progress", "P_RESIZING_FROM"},
        {OPTYPE_TO_FAT, "W_CONVERTING", "Converting Progress", "P_CONVERTING_HPFS_FAT"},
        {OPTYPE_TO_HPFS, "W_CONVERTING", "Converting Progress", "P_CONVERTING_FAT_HPFS"},
        {OPTYPE_RETEST, "W_BSTESTING", "Bad Sector Testing Progress", nullptr},
        {OPTYPE_ROOT, "W_RESIZING_ROOT", "Resizing Root Progress", nullptr},
        {OPTYPE_CLUSTERS, "W_RESIZING_CLUSTERS", "Resizing Clusters Progress", nullptr},
        {OPTYPE_CREATE, "W_CREATING", "Creating Progress", nullptr},
        {OPTYPE_FORMAT, "W_FORMATTING", "Formatting Progress", nullptr},
        {OPTYPE_MOVE, "W_MOVING", "Moving Progress", nullptr},
        {OPTYPE_COPY, "W_COPYING", "Copying Progress", nullptr},
    };
    for (const CASE& c : cases) {
        // The caller owns the window and deletes it at the end of the round.
        PROGRESS_WINDOW* w = OpenProgressWindow(c.type, nullptr, nullptr);
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_EQ(OperationType(), c.type);
        EXPECT_EQ(w->objectName(), c.id);
        EXPECT_EQ(w->windowTitle(), c.title);
        EXPECT_FALSE(w->isVisible()) << "shown by the first report";
        // Counting all three labels and then looking up the expected one shows that the right
        // prompt is there and no other. For OPTYPE_TO_FAT the count must be 1 and
        // P_CONVERTING_HPFS_FAT must be the one found.
        int prompts = 0;
        for (const char* id : {"P_RESIZING_FROM", "P_CONVERTING_HPFS_FAT", "P_CONVERTING_FAT_HPFS"})
            prompts += FindControl<QLabel>(w, id) != nullptr;
        EXPECT_EQ(prompts, c.prompt ? 1 : 0) << c.id;
        if (c.prompt) {
            EXPECT_NE(FindControl<QLabel>(w, c.prompt), nullptr) << c.id;
        }
        EXPECT_EQ(FindControl<QLabel>(w, "P_ENTIRE_PROCESS")->text(), "ENTIRE PROCESS");
        for (const char* id : {"B_PROGRESS_OK", "B_PROGRESS_CANCEL"})
            EXPECT_FALSE(FindControl<QPushButton>(w, id)->isEnabled()) << id;
        delete w;
    }
    // Creating at the end of a free space and deleting open no window.
    EXPECT_EQ(OpenProgressWindow(OPTYPE_CREATE_AT_END, nullptr, nullptr), nullptr);
    // The type is recorded even though no window was opened.
    EXPECT_EQ(OperationType(), OPTYPE_CREATE_AT_END);
    EXPECT_EQ(OpenProgressWindow(OPTYPE_DELETE, nullptr, nullptr), nullptr);
}

// Sizes are checked against the window's own font, in average character widths and line heights,
// so the test holds for other fonts and scales.
TEST_F(ProgressWindow, ItIsLaidOutInCellsAndCannotBeResized) {
    PROGRESS_WINDOW* w = OpenProgressWindow(OPTYPE_RESIZE, nullptr, nullptr);
    w->show();
    const QFontMetrics m = w->fontMetrics();
    EXPECT_GE(w->width(), 61 * m.averageCharWidth());
    EXPECT_GE(w->height(), 11 * m.height());
    // Equal minimum and maximum sizes are what keeps the user from resizing it.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    auto* all = FindControl<PERCENT_BAR>(w, "PROGRESS_ALL");
    auto* step = FindControl<PERCENT_BAR>(w, "PROGRESS_1");
    EXPECT_GE(all->width(), 35 * m.averageCharWidth());
    EXPECT_GE(step->width(), 24 * m.averageCharWidth());
    // Four pixels less than a text line: a line of 20 pixels gives a bar of 16.
    EXPECT_EQ(all->height(), m.height() - 4);
    EXPECT_EQ(all->geometry().right(), step->geometry().right()) << "the bars end in one column";
    EXPECT_LT(all->x(), step->x());
    delete w;
}

TEST_F(ProgressWindow, TheKeyboardCancelsWhileItMayAndClosesWhenDone) {
    PROGRESS_WINDOW* w = OpenProgressWindow(OPTYPE_MOVE, nullptr, nullptr);
    // Becomes null when the window is destroyed, so the closing can be tested without touching a
    // dead object.
    QPointer<PROGRESS_WINDOW> alive = w;
    cb->AttachWindow(w);
    cb->State = GUI_RUNNING;
    w->show();
    QApplication::setActiveWindow(w);
    auto* cancel = FindControl<QPushButton>(w, "B_PROGRESS_CANCEL");
    // Cancel has not been enabled yet, so the key must leave the state as it is.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(cb->State, GUI_RUNNING) << "Esc does nothing while Cancel is greyed";
    cancel->setEnabled(true);
    EXPECT_EQ(cancel->text(), "&Cancel");
    // The & in the button's text makes C its mnemonic.
    QTest::keyClick(w, Qt::Key_C, Qt::AltModifier);
    // A mnemonic presses its button with a short animation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cb->State == GUI_CANCEL; }, 2000)) << "Alt+C is Cancel";
    // The state changes first and the window goes afterwards, so pending events are handled before
    // the pointer is looked at.
    Drain();
    EXPECT_TRUE(alive.isNull()) << "without an engine call the window closes at once";

    // Done: Enter and Esc both close it through OK.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        // Closing destroys the window, so each key needs a new one.
        w = OpenProgressWindow(OPTYPE_MOVE, nullptr, nullptr);
        alive = w;
        cb->AttachWindow(w);
        // The finished state is set by hand, as no engine call runs here. It must still be there
        // after the closing, since a press of OK that counted as Cancel would change it.
        cb->State = GUI_FINISHED;
        w->show();
        QApplication::setActiveWindow(w);
        auto* ok = FindControl<QPushButton>(w, "B_PROGRESS_OK");
        ok->setEnabled(true);
        ok->setDefault(true);
        ok->setFocus();
        // The key goes to the widget with the focus, as a real one would; OK stands in when
        // nothing has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : ok, key);
        Drain();
        EXPECT_TRUE(alive.isNull()) << key;
        EXPECT_EQ(cb->State, GUI_FINISHED) << "OK is no cancel";
    }
}

// The bar's pixels: the frame, the bevel, the fill and its text.
class Bar : public GuiTest {
protected:
    // Has no parent, so the fixture deletes it, in Make before a new one and in TearDown.
    PERCENT_BAR* bar = nullptr;
    QColor background, blue = KitColour(KIT_LIGHT_BLUE);

    // The pixel tests count on the height of 16: the outline is in rows 0 and 15, the bevel in
    // rows 1 and 14, and the fill in rows 2 to 13. Across a width of 200 the fill area runs from
    // column 2 to column 197.
    void Make(int width) {
        delete bar;
        bar = new PERCENT_BAR("PROGRESS_ALL");
        bar->resize(width, 16);
        bar->show();
        background = PaletteFill(PAL_BACKGROUND, bar);
    }
    void TearDown() override {
        // Deleted while the base fixture is still set up.
        delete bar;
        GuiTest::TearDown();
    }
    // The leftmost column of the text where it lies on the blue fill (which
    // has no red).
    int FirstTextColumn(const QImage& image) const {
        // Goes column by column, so the first hit is the leftmost one. -1 means that no text was
        // found on the fill.
        for (int x = 2; x < bar->width() - 2; x++)
            for (int y = 3; y < 13; y++) {
                QColor c = PixelAt(image, {x, y});
                if (c.blue() > 200 && c.red() > 100) return x;
            }
        return -1;
    }
    // Whether the fill area is all background.
    bool EmptyFill(const QImage& image) const {
        // Leaves out two pixels on each side, the outline and the bevel, so only the inside
        // counts.
        for (int x = 2; x < bar->width() - 2; x++)
            for (int y = 2; y < 14; y++)
                if (!SameColour(PixelAt(image, {x, y}), background)) return false;
        return true;
    }
};

// The second pass really draws at twice the scale.
TEST_F(Bar, GrabsAtTheScaleOfThePass) {
    Make(40);
    // The scale must be a whole number here: a value such as 1.5 does not parse as an integer and
    // would read as 0.
    const int asked = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariableIntValue("QT_SCALE_FACTOR") : 1;
    EXPECT_EQ(Grab(bar).devicePixelRatio(), asked);
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
}

// One bar goes through all the steps, and each step starts from what the one before it left, so
// their order matters.
TEST_F(Bar, EdgeCases) {
    Make(200);
    QImage image = Grab(bar);
    EXPECT_TRUE(SameColour(PixelAt(image, {0, 0}), background)) << "nothing shown at first";

    EXPECT_TRUE(bar->SetPercent(0));
    image = Grab(bar);
    EXPECT_TRUE(SameColour(PixelAt(image, {0, 8}), KitColour(KIT_DARK_GREY))) << "outline";
    EXPECT_TRUE(SameColour(PixelAt(image, {1, 8}), Qt::black)) << "bevel, left";
    EXPECT_TRUE(SameColour(PixelAt(image, {100, 1}), Qt::black)) << "bevel, top";
    EXPECT_TRUE(SameColour(PixelAt(image, {198, 8}), Qt::white)) << "bevel, right";
    EXPECT_TRUE(SameColour(PixelAt(image, {100, 14}), Qt::white)) << "bevel, bottom";
    EXPECT_TRUE(EmptyFill(image)) << "an empty fill and no text at 0 %";

    EXPECT_TRUE(bar->SetPercent(80));
    // The width is the distance from the first fill column to the last. 195 * 80 / 100 = 156, so
    // columns 2 to 158 are blue and 159 is background. Row 3 is used for the edges, near the top
    // of the fill.
    EXPECT_EQ(bar->FillWidth(), (200 - 5) * 80 / 100);
    image = Grab(bar);
    EXPECT_TRUE(SameColour(PixelAt(image, {10, 8}), blue));
    EXPECT_TRUE(SameColour(PixelAt(image, {2 + 156, 3}), blue)) << "the fill ends at left + width";
    EXPECT_TRUE(SameColour(PixelAt(image, {2 + 157, 3}), background));
    const int centred = FirstTextColumn(image);
    // The middle of the bar is column 100, so a short centred text starts a little to the left of
    // it, well after column 80.
    EXPECT_GT(centred, 80) << "the text is centred";

    // A refused value returns false and changes neither the stored percentage nor a pixel.
    EXPECT_FALSE(bar->SetPercent(150)) << "150 is ignored";
    EXPECT_EQ(bar->Percent(), 80);
    EXPECT_EQ(Grab(bar), image);

    // 195 * 20 / 100 = 39, so the fill now ends at column 41 and column 60, blue at 80 %, must
    // have been cleared.
    EXPECT_TRUE(bar->SetPercent(20));
    image = Grab(bar);
    EXPECT_TRUE(SameColour(PixelAt(image, {10, 8}), blue));
    EXPECT_TRUE(SameColour(PixelAt(image, {60, 3}), background)) << "going back draws the shorter fill";

    EXPECT_TRUE(bar->SetPercent(100));
    image = Grab(bar);
    // 2 + 195 = 197, the last column before the bevel at 198; this is why 5 is taken off the
    // width.
    EXPECT_TRUE(SameColour(PixelAt(image, {197, 3}), blue)) << "100 % fills the whole area";

    // Accepted although it is above 100, unlike the 150 before.
    EXPECT_TRUE(bar->SetPercent(PERCENT_BAR::HIDDEN));
    image = Grab(bar);
    EXPECT_TRUE(SameColour(PixelAt(image, {0, 8}), background)) << "200 hides the bar";
    EXPECT_TRUE(SameColour(PixelAt(image, {10, 8}), background));

    EXPECT_TRUE(bar->SetPercent(30));
    image = Grab(bar);
    EXPECT_TRUE(SameColour(PixelAt(image, {0, 8}), KitColour(KIT_DARK_GREY))) << "shown again";
    EXPECT_TRUE(SameColour(PixelAt(image, {10, 3}), blue));
    // 195 * 30 / 100 is 58 after the fraction is dropped, so column 60 is the last blue one and 61
    // is background.
    EXPECT_TRUE(SameColour(PixelAt(image, {2 + 58 + 1, 3}), background)) << "from empty, to 30 %";
}

// The fill is 19 * 90 / 100 = 17 wide and ends at column 19, so the start of the text lies on
// blue, where FirstTextColumn can see it.
TEST_F(Bar, ANarrowBarsTextStartsTwoPixelsIn) {
    Make(24);
    bar->SetPercent(90);
    const int first = FirstTextColumn(Grab(bar));
    // Two columns of frame and two of margin put the text at column 4. One more is allowed because
    // a glyph may leave its first column empty. A result of -1 fails here too.
    EXPECT_GE(first, 2 + 2);
    EXPECT_LE(first, 2 + 2 + 1);
}

}  // namespace
