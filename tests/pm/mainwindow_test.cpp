// The main window: its size, title and icon, the drive chosen from the drive
// list and from the Drives menu, the preferences items and what reaches the
// stored preferences, the keyboard (Tab order, arrow keys among the option
// buttons, the menus' mnemonics), the layout at other sizes, and pictures of
// the window checked at key pixels.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "engine/prefs/preferences.h"
#include "pm/cells.h"
#include "pm/diskgraph.h"
#include "pm/drivecombo.h"
#include "pm/groups.h"
#include "pm/helpwindow.h"
#include "pm/legend.h"
#include "pm/mainlayout.h"
#include "pm/mainmenu.h"
#include "pm/mainwindow.h"
#include "pm/menuenabling.h"
#include "pm/palettes.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/queryexit.h"
#include "tests/pm/pmdisks.h"

using namespace pmdisks;

namespace {

using MainWindow_ = MainWindowTest;

// The search goes through all descendants by object name and gives null when none matches. Most
// callers use the result at once, so a renamed id crashes the test instead of failing a check.
QAction* Action(QWidget* main, const char* id) { return main->findChild<QAction*>(QString::fromLatin1(id)); }

// Null also comes back when the id belongs to something other than a push button. The help test
// relies on that to tell its button from its menu items.
QPushButton* Button(QWidget* main, const char* id) { return main->findChild<QPushButton*>(QString::fromLatin1(id)); }

TEST_F(MainWindow_, HasTheProgramsTitleIconAndSizeAndCannotBeMadeSmaller) {
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Corvale"));
    EXPECT_FALSE(main->windowIcon().isNull());
    const MAIN_METRICS& m = main->Metrics();
    // The opening size depends on the screen: below 600 pixels of height the window takes 90 x 19
    // cells, otherwise 100 x 22. The expected size is worked out from the real cell metrics, so it
    // holds for any font.
    const bool small = QGuiApplication::primaryScreen()->geometry().height() < 600;
    EXPECT_EQ(main->size(), QSize((small ? 90 : 100) * m.CellWidth, (small ? 19 : 22) * m.CellHeight));
    EXPECT_EQ(main->minimumSize(), QSize(67 * m.CellWidth, 18 * m.CellHeight));
    // Qt bounds a resize by the minimum size, so a request for 10 x 10 must end at exactly 67 x 18
    // cells.
    main->resize(10, 10);
    EXPECT_EQ(main->size(), main->minimumSize());
}

TEST_F(MainWindow_, ADriveIsChosenFromTheListOrTheMenuAndTheCurrentOneAgainDoesNothing) {
    DRIVE_COMBO* combo = main->DriveCombo();
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Disk 1 - 2353 MB"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Disk 2 - 0 MB"));
    auto checks = [&] {
        return std::make_pair(Action(main, "DRIVE_PUI_1")->isChecked(), Action(main, "DRIVE_PUI_2")->isChecked());
    };
    EXPECT_EQ(checks(), std::make_pair(true, false));
    // Choosing a row here gives the first disk a current partition of its own, so that the change
    // of disk below has something to replace with partition 1.
    main->List()->ChooseRow(ROW_NTFS);

    // The list: the second disk, its one partition current.
    combo->setCurrentIndex(1);
    EXPECT_EQ(g_CurrentDisk, 2);
    EXPECT_EQ(g_CurrentPartition, 1);
    // The list, the Partitions menu and the graph each hold one entry for each row of the disk.
    // All three are compared with the same RowCount(2), so a view that was not refilled shows up.
    EXPECT_EQ(main->List()->count(), RowCount(2));
    EXPECT_EQ(main->List()->RowItem(1)->Texts().Label, QStringLiteral("TINY"));
    EXPECT_EQ(main->PartitionMenu()->actions().size(), RowCount(2));
    EXPECT_EQ(int(main->Graph()->Blocks().size()), RowCount(2));
    EXPECT_EQ(checks(), std::make_pair(false, true));

    // The menu, by the keyboard: the check mark moves, the list follows and
    // takes the focus.
    QTest::keyClick(main, Qt::Key_D, Qt::AltModifier);
    QMenu* drives = main->findChild<QMenu*>(QStringLiteral("DRIVE_MID"));
    // The next key is sent to this menu, so the test stops here if another popup, or none, has
    // opened.
    ASSERT_EQ(QApplication::activePopupWidget(), drives);
    QTest::keyClick(drives, Qt::Key_1);
    EXPECT_EQ(g_CurrentDisk, 1);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_TRUE(combo->hasFocus());
    EXPECT_EQ(main->List()->count(), FIRST_DISK_ROWS);
    EXPECT_EQ(checks(), std::make_pair(true, false));

    // The current disk again, from the menu and from the list.
    main->List()->ChooseRow(ROW_HPFS);
    // The item's address serves as the mark of identity: filling the list again would make new row
    // objects, while doing nothing leaves this one in place.
    PARTITION_ROW* before = main->List()->RowItem(1);
    // Triggering a checkable action can flip its mark, so choosing the drive that is already
    // current could clear it. The last check of this test covers that.
    Action(main, "DRIVE_PUI_1")->trigger();
    combo->setCurrentIndex(0);
    EXPECT_EQ(g_CurrentPartition, ROW_HPFS);
    EXPECT_EQ(main->List()->RowItem(1), before) << "the list was not built again";
    EXPECT_EQ(checks(), std::make_pair(true, false));
}

TEST_F(MainWindow_, AdvancedContextMenusAddAndRemoveTheirEightItems) {
    QMenu* popup = main->Graph()->PopupMenu();
    const int plain = int(popup->actions().size());
    EXPECT_EQ(plain, 10);
    const QStringList advanced{"ADV_SEP_ITEM",  "FAT_PROPS_ITEM", "BAD_SECT_ITEM", "HIDE_ITEM",
                               "ROOT_ITEM",     "BOOTABLE_ITEM",  "HPFS_SEP_ITEM", "CONVERT_ITEM"};
    QAction* item = Action(main, "MM_ADV_DLG_ITEM");
    EXPECT_FALSE(item->isChecked());
    // Three passes are needed: on, off and on again. The last one shows that the items can come
    // back after removal, and that they come back once each.
    for (bool on : {true, false, true}) {
        item->trigger();
        EXPECT_EQ(item->isChecked(), on);
        EXPECT_EQ(prefs.GetAdvancedMenus(), on ? 1 : 0);
        QStringList names;
        for (QAction* a : popup->actions()) names << a->objectName();
        // The added items must follow the ten plain ones in this very order. With the setting off
        // the menu has ten names, and mid(10) of those is an empty list.
        EXPECT_EQ(names.mid(plain), on ? advanced : QStringList()) << on;
        // Beyond being absent from the menu's actions, a removed item must no longer be a child of
        // the popup, or a later search by name would still find it.
        for (const QString& name : advanced) EXPECT_EQ(popup->findChild<QAction*>(name) != nullptr, on) << name.toStdString();
    }
}

TEST_F(MainWindow_, Fat32EnableAnsweredNoLeavesEveryCheckMark) {
    const char* const choices[] = {"MM_FAT32_SEL_AUTO", "MM_FAT32_SEL_EN", "MM_FAT32_SEL_DIS"};
    auto marks = [&] {
        std::vector<bool> m;
        for (const char* id : choices) m.push_back(Action(main, id)->isChecked());
        return m;
    };
    QAction* menu = Action(main, "MM_FAT32_ITEM");
    const std::vector<bool> before = marks();
    ASSERT_EQ(before, (std::vector<bool>{true, false, false})) << "the default is to detect";
    const QString label = menu->text();
    bool asked = false;
    // The answer has to be arranged before the trigger, because the trigger does not return until
    // the modal box is closed. Escape stands for no, Return further down for yes.
    WithNextModal([&](QWidget* box) {
        asked = true;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    Action(main, "MM_FAT32_SEL_EN")->trigger();
    EXPECT_TRUE(asked);
    // Qt sets the mark of a checkable action before it reports the trigger, so after a refusal the
    // program has to put the old marks back. The label and the stored mode must be untouched as
    // well.
    EXPECT_EQ(marks(), before);
    EXPECT_EQ(menu->text(), label);
    EXPECT_EQ(prefs.GetFAT32Mode(), FAT32_MODE_AUTOMATIC);

    WithNextModal([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
    Action(main, "MM_FAT32_SEL_EN")->trigger();
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(menu->text(), QStringLiteral("&FAT32 Options (Enabled)"));
    // No answer is arranged for this choice: disabling is expected to ask nothing, and takes
    // effect at once in the marks and the label.
    Action(main, "MM_FAT32_SEL_DIS")->trigger();
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(menu->text(), QStringLiteral("&FAT32 Options (Disabled)"));
}

// The toggles reach the stored record when the program ends.
TEST_F(MainWindow_, PreferencesChosenInTheMenusAreStoredAtTheEnd) {
    Action(main, "MM_ADV_DLG_ITEM")->trigger();
    Action(main, "MM_IGNORE_OS2EA_ITEM")->trigger();
    EXPECT_TRUE(Action(main, "MM_IGNORE_OS2EA_ITEM")->isChecked());
    Action(main, "MM_NT_64K_ITEM")->trigger();
    EXPECT_TRUE(Action(main, "MM_NT_64K_ITEM")->isChecked());
    EXPECT_EQ(prefs.GetAllowNT64K(), 1);
    Action(main, "MM_FAT32_SEL_DIS")->trigger();
    // This item's mark means that checks are skipped, so it starts clear and the trigger sets it.
    // The stored mask has the opposite sense.
    EXPECT_FALSE(Action(main, "BDSECT_DRIVE_PUI_2")->isChecked());
    Action(main, "BDSECT_DRIVE_PUI_2")->trigger();
    EXPECT_TRUE(Action(main, "BDSECT_DRIVE_PUI_2")->isChecked()) << "checks skipped on the second disk";
    // The run has to end before the record is read, since that is when the choices made above are
    // written.
    EXPECT_EQ(EndEngineRun(), RC_OK);
    const PREFERENCE_RECORD r = StoredPreferences();
    EXPECT_EQ(r.Version, 1u);
    // Four flags are looked at and two must be set. Automatic and enabled both being clear is how
    // the disabled FAT32 mode is stored.
    EXPECT_EQ(r.Flags & (PREF_ADVANCED_MENUS | PREF_IGNORE_EA_ERRORS | PREF_FAT32_AUTOMATIC | PREF_FAT32_ENABLED),
              PREF_ADVANCED_MENUS | PREF_IGNORE_EA_ERRORS);
    // Bit 0 belongs to the first disk and bit 1 to the second, and a set bit means that the disk
    // is checked. With the second disk skipped, the low two bits are 01, which is 1.
    EXPECT_EQ(r.BadSectorMask & 3u, 1u);
}

TEST_F(MainWindow_, TabWalksDrivesPartitionsOptionsHelpAndExit) {
    StandInForEveryOperation();
    main->List()->ChooseRow(ROW_SYSTEM);
    OPTIONS_GROUP* options = main->Options();
    QAbstractButton* firstOption = options->CurrentButton();
    ASSERT_TRUE(firstOption);
    // The whole options group counts as a single stop, represented by its current button; the
    // other buttons are reached with the arrow keys.
    const std::vector<QWidget*> order{main->DriveCombo(), main->List(), firstOption, Button(main, "MAIN_HELP_BUTN"),
                                      Button(main, "MAIN_EXIT_BUTN")};
    order[0]->setFocus();
    // The loop runs one step past the last stop: at i = 5 the index 5 % 5 is 0, so Tab from Exit
    // must return to the drive list. Each key goes to whichever widget has the focus at that
    // moment.
    for (size_t i = 1; i <= order.size(); i++) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i % order.size()]) << i;
    }
    // The focus is on the drive list again, so the first Shift-Tab must wrap to Exit (index 4),
    // and the walk ends at index 0.
    for (size_t i = order.size(); i-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }
    // The group's last button is the one Tab comes back to.
    firstOption->setFocus();
    // The arrow moves the focus and also makes the new button the group's current one, which is
    // why Tab away and Shift-Tab back land on it and not on the first option.
    QTest::keyClick(firstOption, Qt::Key_Right);
    QWidget* second = QApplication::focusWidget();
    EXPECT_NE(second, firstOption);
    QTest::keyClick(second, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), second);
    // Without any option to choose, Tab passes the group by.
    for (const auto& b : options->Buttons()) b->setEnabled(false);
    ASSERT_FALSE(options->CurrentButton());
    main->List()->setFocus();
    QTest::keyClick(main->List(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Button(main, "MAIN_HELP_BUTN"));
}

TEST_F(MainWindow_, ArrowKeysAmongTheOptionButtonsPassOverGreyedOnes) {
    StandInForEveryOperation();
    main->List()->ChooseRow(ROW_SYSTEM);
    std::vector<QAbstractButton*> enabled;
    for (const auto& b : main->Options()->Buttons())
        if (b->isEnabled()) enabled.push_back(b);
    // Two enabled buttons are the least that can show a move, and at least one greyed button is
    // needed for anything to be passed over. Without both, the loop below would prove nothing.
    ASSERT_GE(enabled.size(), 2u);
    ASSERT_LT(enabled.size(), main->Options()->Buttons().size()) << "the partition greys some";
    for (size_t i = 0; i < enabled.size(); i++) {
        // Both directions wrap around. Adding size - 1 instead of subtracting 1 keeps the unsigned
        // index from going below zero: with four buttons and i = 0, previous is 3 % 4 = 3.
        const size_t next = (i + 1) % enabled.size(), previous = (i + enabled.size() - 1) % enabled.size();
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down}) {
            // The focus is set again before each key, because the previous key has moved it to a
            // neighbour.
            enabled[i]->setFocus();
            QTest::keyClick(enabled[i], key);
            EXPECT_EQ(QApplication::focusWidget(), enabled[next]) << i;
        }
        for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up}) {
            enabled[i]->setFocus();
            QTest::keyClick(enabled[i], key);
            EXPECT_EQ(QApplication::focusWidget(), enabled[previous]) << i;
        }
    }
    // A lone button that can be chosen stays current: free space that
    // offers nothing but create.
    PARTITION_INFO* free = nullptr;
    // The pointer leads to the program's own entry for the row, not to a copy, so the edits below
    // decide what the window offers. They are made before ChooseRow, since choosing the row is
    // what updates the buttons.
    ASSERT_TRUE(GetPartitionRow(1, ROW_FREE, &free, nullptr));
    free->Ops = 0;
    free->MoreOps = MOP_CREATE;
    free->BmCaps = 0;
    main->List()->ChooseRow(ROW_FREE);
    QAbstractButton* create = Button(main, "CREATE_BUTN");
    ASSERT_EQ(main->Options()->CurrentButton(), create);
    create->setFocus();
    QTest::keyClick(create, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), create);
}

TEST_F(MainWindow_, EveryMenuOpensByItsMnemonicAndTheButtonsTooByTheirs) {
    const struct {
        Qt::Key Key;
        const char* Menu;
    } menus[] = {{Qt::Key_D, "DRIVE_MID"},   {Qt::Key_P, "PART_MID"},    {Qt::Key_O, "OPTIONS_MID"},
                 {Qt::Key_A, "ADVANCED_MID"}, {Qt::Key_B, "BOOTMAN_MID"}, {Qt::Key_F, "PREF_MID"},
                 {Qt::Key_H, "HELP_MID"}};
    for (const auto& m : menus) {
        // Each round starts from the list, so that no menu depends on where the one before left
        // the focus.
        main->List()->setFocus();
        QTest::keyClick(main, m.Key, Qt::AltModifier);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_TRUE(popup) << m.Menu;
        EXPECT_EQ(popup->objectName(), QString::fromLatin1(m.Menu));
        QTest::keyClick(popup, Qt::Key_Escape);
        // The first Escape closes the menu, but the menu bar may still hold the keyboard. The
        // second goes to a popup that is still open or else to the window, so that the next Alt
        // key starts afresh.
        QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : main, Qt::Key_Escape);
    }
    StandInForEveryOperation();
    main->List()->setFocus();
    QTest::keyClick(main, Qt::Key_I, Qt::AltModifier);
    // A mnemonic presses the button as a click would, seen for a moment.
    QTest::qWait(300);
    // Comparing the whole vector demands that INFO was called exactly once and that no other
    // operation was.
    EXPECT_EQ(OperationsCalled(), std::vector<int>{int(OPERATION::INFO)});
}

TEST_F(MainWindow_, HelpShowsTheGeneralTopicOrTheTopicList) {
    struct {
        const char* Id;
        uint32_t Topic;
    } cases[] = {{"MAIN_HELP_BUTN", 27}, {"MM_TOPIC_HELP_ITEM", 0}, {"MM_GENERAL_HELP_ITEM", 27}};
    // The help window is not closed between cases. The topics run 27, 0, 27, so each later case
    // must also change the topic of a window that is already open.
    for (const auto& c : cases) {
        if (QPushButton* b = Button(main, c.Id)) b->click();
        else Action(main, c.Id)->trigger();
        ASSERT_TRUE(OpenHelpWindow()) << c.Id;
        EXPECT_EQ(OpenHelpWindow()->CurrentTopic(), c.Topic) << c.Id;
        EXPECT_TRUE(OpenHelpWindow()->isVisible());
    }
}

// Whether anything unlike the background is drawn in an area of a picture.
bool Inked(const QImage& image, const QRect& area, const QColor& background) {
    // The bounds are inclusive because QRect's bottom() and right() name the last pixel inside. An
    // empty area has its bottom above its top, so nothing is looked at and the answer is false.
    for (int y = area.top(); y <= area.bottom(); y++)
        for (int x = area.left(); x <= area.right(); x++)
            if (!SameColour(PixelAt(image, QPoint(x, y)), background)) return true;
    return false;
}

// The "Pri/Log" column, its title and the rows' "Primary" and "Logical",
// is drawn on screens of 600 pixels and more only (the run on a 640 x 480
// screen shows the other side).
TEST_F(MainWindow_, ThePrimaryOrLogicalColumnIsDrawnOnScreensOf600PixelsAndMore) {
    const bool wide = QGuiApplication::primaryScreen()->geometry().height() >= 600;
    // As wide as on a large screen, so that the column would have its room.
    main->resize(std::max(main->width(), 100 * main->Metrics().CellWidth), main->height());
    Drain();
    PARTITION_LIST* list = main->List();
    auto* title = main->findChild<PARTITION_LIST_TITLE*>(QStringLiteral("PART_LIST_TITLE"));
    ASSERT_TRUE(title);
    const int column = 77 * CellsOf(list).Width;
    // This guards the checks below: an area with no width would count as not drawn on, and the
    // test would pass on a small screen without having looked at anything.
    ASSERT_LT(column + 2, title->width() - 4) << "the column starts inside the list";
    const QImage titleImage = Grab(title);
    // Two pixels are left out at either end of the column, so that a border of the title is not
    // taken for text.
    EXPECT_EQ(Inked(titleImage, QRect(column + 2, 0, title->width() - column - 4, title->height()),
                    title->palette().color(QPalette::Window)),
              wide);
    // A row that is not current: from column 77 on, only its background.
    const QRect row = list->visualItemRect(list->RowItem(ROW_HIDDEN));
    const QImage rows = Grab(list->viewport());
    // The row's first and last pixel lines are left out, so that only what is drawn inside the row
    // counts.
    EXPECT_EQ(Inked(rows, QRect(column, row.top() + 1, row.width() - column, row.height() - 2),
                    list->palette().color(QPalette::Base)),
              wide);
    // Before it the status column is drawn on every screen.
    EXPECT_TRUE(Inked(rows, QRect(65 * CellsOf(list).Width, row.top() + 1, 6 * CellsOf(list).Width, row.height() - 2),
                      list->palette().color(QPalette::Base)));
}

TEST(MainLayout, TallerWindowsGiveTheListWholeRowsAndNarrowOnesFewerLegendColumns) {
    // These cells make a list row 16 pixels high, the cell height less the spacing (20 - 4). At 19
    // cells of height the list shows three rows plus 2 pixels.
    MAIN_METRICS m;
    m.CellWidth = 8;
    m.CellHeight = 20;
    m.CellSpacing = 4;
    const int c = 100;          // a legend column
    const MAIN_LAYOUT base = LayoutMainWindow(800, 19 * 20, m, c);
    EXPECT_EQ(base.ListHeight, 3 * 16 + 2);
    EXPECT_EQ(base.Width, 800 - 48);
    EXPECT_EQ(base.List, base.Width - 48);
    EXPECT_EQ(base.HelpLeft, 24 + base.Width - 96);
    // Extra height counts only in whole rows: 15 pixels give none, 16 give one, and 47 give two
    // with 15 left over. The group grows by the same amount, and the options and Help move down by
    // it.
    struct {
        int ExtraHeight;
        int Rows;
    } heights[] = {{0, 0}, {15, 0}, {16, 1}, {47, 2}, {160, 10}};
    for (const auto& h : heights) {
        const MAIN_LAYOUT l = LayoutMainWindow(800, 19 * 20 + h.ExtraHeight, m, c);
        EXPECT_EQ(l.ListHeight - base.ListHeight, 16 * h.Rows) << h.ExtraHeight;
        EXPECT_EQ(l.PartitionGroupHeight - base.PartitionGroupHeight, 16 * h.Rows);
        EXPECT_EQ(l.OptionsTop - base.OptionsTop, 16 * h.Rows);
        EXPECT_EQ(l.HelpTop - base.HelpTop, 16 * h.Rows);
    }
    // f = 244, g = 45, e = 12 pixels of these cells; W = client width - 48.
    struct {
        int Width;
        int Columns;
    } widths[] = {{48 + 244 + 300 + 13, 3}, {48 + 244 + 300 + 12, 2}, {48 + 244 + 200 + 13, 2},
                  {48 + 244 + 100 + 13, 1}, {48 + 244 + 100 + 12, 0}, {48 + 244 + 45, 0}, {48 + 244 + 44, 0}, {0, 0}};
    for (const auto& w : widths) {
        const MAIN_LAYOUT l = LayoutMainWindow(w.Width, 19 * 20, m, c);
        EXPECT_EQ(l.LegendColumns, w.Columns) << w.Width;
        if (w.Columns) {
            // The legend is aligned to the right: with W = 557 and three columns it starts 257
            // pixels after the margin. Without columns its position means nothing and is not
            // checked.
            EXPECT_EQ(l.LegendLeft, l.Margin + l.Width - w.Columns * c);
        }
        // At a client width of 0 the plain formula, W - 48, would give -96, so the list's width
        // has to be held at zero or more.
        EXPECT_GE(l.List, 0);
    }
}

TEST_F(MainWindow_, TheLayoutFollowsTheWindowsSize) {
    const MAIN_METRICS& m = main->Metrics();
    PARTITION_LIST* list = main->List();
    // Whole rows past 19 cells of client height; the screen may not take
    // all that is asked.
    auto rows = [&] { return std::max(0, main->centralWidget()->height() - 19 * m.CellHeight) / m.RowStep(); };
    const int listHeight = list->height(), optionsTop = main->Options()->y(), before = rows();
    // Three rows and one pixel are asked for, but the gain is measured afterwards with rows()
    // instead of being taken as three, so the test also holds on a screen that allows less.
    main->resize(main->width(), main->height() + 3 * m.RowStep() + 1);
    Drain();
    const int grown = rows() - before;
    EXPECT_GE(grown, 1);
    EXPECT_EQ(list->height() - listHeight, grown * m.RowStep());
    EXPECT_EQ(main->Options()->y() - optionsTop, grown * m.RowStep());
    EXPECT_EQ(list->width(), main->Graph()->width());
    const int columns = main->Layout().LegendColumns;
    EXPECT_EQ(columns, 3);
    main->resize(main->minimumWidth(), main->height());
    Drain();
    EXPECT_LT(main->Layout().LegendColumns, columns);
    // The legend is cut to whole columns, and the list and the graph keep one common width at
    // every size of the window.
    EXPECT_EQ(main->Legend()->width(), main->Layout().LegendColumns * main->Legend()->ColumnWidth());
    EXPECT_EQ(list->width(), main->Layout().List);
    EXPECT_EQ(main->Graph()->width(), main->Layout().List);
}

// Pictures of the window, and the pixels that must be there.
class Pictures : public MainWindowTest {
protected:
    // The last picture taken of the whole window. The checks below read pixels from it and not
    // from the screen, so after any change Take must be called again before they mean anything.
    QImage image;

    void Take(const std::string& name) {
        // Pending events are handled first, so that layout and painting caused by the step before
        // are in the picture.
        Drain();
        image = Grab(main);
        SaveScreenshot(main, name);
    }
    // The point is given in the widget's own coordinates and is moved into the window's, because
    // the picture covers the whole window.
    QColor At(QWidget* w, QPoint p) const { return PixelAt(image, w->mapTo(main, p)); }
    void ExpectBlock(int row, int palette) {
        DISK_GRAPH* graph = main->Graph();
        const GRAPH_BLOCK* b = graph->BlockOfRow(row);
        // A failed ASSERT leaves only this helper, and the calling test goes on with its other
        // checks.
        ASSERT_TRUE(b) << row;
        // Three pixels in from the corner lies past the two-pixel edge, where the block shows its
        // plain fill.
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Left + 3, b->Top + 3)), PaletteFill(palette, graph)))
            << "row " << row << " palette " << palette;
    }
    void ExpectSunken(int row) {
        DISK_GRAPH* graph = main->Graph();
        const GRAPH_BLOCK* b = graph->BlockOfRow(row);
        ASSERT_TRUE(b);
        // A sunken block, the current one, is dark on both pixels of its upper left corner and
        // light at the lower right. Right and Bottom are the last pixels of the block, so one less
        // is the inner line of the edge.
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Left, b->Top)), KitColour(KIT_DARK_GREY))) << row;
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Left + 1, b->Top + 1)), KitColour(KIT_DARK_GREY))) << row;
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Right, b->Bottom)), KitColour(KIT_LIGHT_GREY))) << row;
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Right - 1, b->Bottom - 1)), KitColour(KIT_WHITE))) << row;
    }
    void ExpectRaised(int row) {
        DISK_GRAPH* graph = main->Graph();
        const GRAPH_BLOCK* b = graph->BlockOfRow(row);
        ASSERT_TRUE(b);
        // The raised edge reverses the inner lines: white at the upper left and dark grey at the
        // lower right, with black outside the upper left.
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Left, b->Top)), KitColour(KIT_BLACK))) << row;
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Left + 1, b->Top + 1)), KitColour(KIT_WHITE))) << row;
        EXPECT_TRUE(SameColour(At(graph, QPoint(b->Right - 1, b->Bottom - 1)), KitColour(KIT_DARK_GREY))) << row;
    }
    void ExpectSelectedRow(int row) {
        PARTITION_LIST* list = main->List();
        const QRect r = list->visualItemRect(list->RowItem(row));
        const QColor highlight = list->palette().color(QPalette::Highlight);
        EXPECT_TRUE(SameColour(At(list->viewport(), QPoint(r.right() - 3, r.center().y())), highlight)) << row;
        // Another row must not be highlighted. Row 1 serves unless it is the selected one, and
        // then row 2; it is skipped when scrolled out of sight, as the picture holds no pixels of
        // it.
        const int other = row == 1 ? 2 : 1;
        const QRect o = list->visualItemRect(list->RowItem(other));
        if (o.intersects(list->viewport()->rect())) {
            EXPECT_FALSE(SameColour(At(list->viewport(), QPoint(o.right() - 3, o.center().y())), highlight));
        }
    }
    void ExpectLegend(int columns) {
        LEGEND_WINDOW* legend = main->Legend();
        // With zero columns the legend must be hidden, and the loops then check nothing more.
        EXPECT_EQ(legend->isVisible(), columns > 0);
        for (int column = 0; column < columns; column++)
            for (int row = 0; row < 3; row++) {
                const QPoint spot = legend->Bitmap()->SpotAt(column, row);
                EXPECT_TRUE(SameColour(At(legend->Bitmap(), spot + QPoint(5, 7)),
                                       PaletteFill(LEGEND_WINDOW::SpotPalette(column, row), legend)))
                    << column << " " << row;
                EXPECT_TRUE(SameColour(At(legend->Bitmap(), spot), KitColour(KIT_BLACK)));
            }
    }
};

TEST_F(Pictures, TheFirstDiskWithEveryKindOfBlock) {
    Take("first-disk");
    // No row has been chosen by the test: ROW_SYSTEM is the current one when the window opens.
    ExpectSunken(ROW_SYSTEM);
    for (int row : {ROW_HIDDEN, ROW_DATA, ROW_FAT32, ROW_NTFS, ROW_HPFS, ROW_FREE}) ExpectRaised(row);
    ExpectBlock(ROW_SYSTEM, PAL_FAT);
    ExpectBlock(ROW_FAT32, PAL_FAT32);
    ExpectBlock(ROW_NTFS, PAL_NTFS);
    ExpectBlock(ROW_HPFS, PAL_HPFS);
    ExpectBlock(ROW_EXTENDED, PAL_EXTENDED);
    ExpectBlock(ROW_LINUX, PAL_OTHER);
    ExpectBlock(ROW_LOGICAL_FREE, PAL_FREE);
    ExpectBlock(ROW_FREE, PAL_FREE);
    ExpectSelectedRow(ROW_SYSTEM);
    ExpectLegend(3);
}

TEST_F(Pictures, TheSecondDiskAndAnExtendedPartitionCurrent) {
    main->DriveCombo()->setCurrentIndex(1);
    Take("second-disk");
    ExpectSunken(1);
    ExpectBlock(1, PAL_FAT);
    ExpectSelectedRow(1);
    main->DriveCombo()->setCurrentIndex(0);
    main->List()->ChooseRow(ROW_EXTENDED);
    Take("extended-current");
    ExpectSunken(ROW_EXTENDED);
    // The block that was current earlier must have gone back to its raised edge, so that only the
    // chosen one looks pressed in.
    ExpectRaised(ROW_SYSTEM);
    ExpectSelectedRow(ROW_EXTENDED);
    EXPECT_EQ(Button(main, "RESIZE_BUTN")->text(), QStringLiteral("&Resize >"));
}

TEST_F(Pictures, TheAdvancedMenusOn) {
    AdvDlgItemCallback();
    main->Graph()->OpenPopupAtCurrentBlock();
    QMenu* popup = main->Graph()->PopupMenu();
    Drain();
    SaveScreenshot(popup, "advanced-popup");
    // The ten plain items and the eight advanced ones make 18.
    EXPECT_EQ(popup->actions().size(), 18);
    // The popup is closed before the next picture, which is meant to show the main window alone.
    popup->close();
    Take("advanced-menus");
    ExpectSunken(ROW_SYSTEM);
}

TEST_F(Pictures, ATallerAndANarrowerWindow) {
    // The viewport's height divided by the row step gives the whole rows in sight, which must be
    // more after the window has grown.
    const int rowsBefore = main->List()->viewport()->height() / main->List()->RowStep();
    main->resize(main->width(), main->height() + 4 * main->Metrics().RowStep());
    main->List()->ChooseRow(ROW_FREE);
    Take("taller");
    EXPECT_GT(main->List()->viewport()->height() / main->List()->RowStep(), rowsBefore) << "more rows in sight";
    ExpectSunken(ROW_FREE);
    ExpectSelectedRow(ROW_FREE);
    ExpectLegend(3);
    main->resize(main->minimumWidth(), main->height());
    Take("narrower");
    ExpectLegend(main->Layout().LegendColumns);
    ExpectSunken(ROW_FREE);
    // Narrower than the window may be made: no legend at all.
    main->setMinimumSize(0, 0);
    main->resize(main->Metrics().X(60 + 305), main->height());
    Take("narrowest");
    EXPECT_EQ(main->Layout().LegendColumns, 0);
    ExpectLegend(0);
}

}  // namespace
