// The advanced FAT properties dialog from the keyboard: its rows and order,
// FAT16 to FAT32 with a grow and back with a shrink, a cluster size and a
// root capacity change, the label alone (its question, no in-use check, the
// partition kept current, a failed change shown) and with a resize, the 64K
// cluster size, and a FAT kind the limits object refuses; each change
// judged by minfo, fsck.fat and the files' checksums, the graph's colour
// at key pixels.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "fat/fatlimits.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "pm/clustersizecombo.h"
#include "pm/diskgraph.h"
#include "pm/fatwindow.h"
#include "pm/guicallback.h"
#include "pm/mainwindow.h"
#include "pm/mbfield.h"
#include "pm/moveresizegraph.h"
#include "pm/palettes.h"
#include "pm/partitionrows.h"
#include "pm/progresswindow.h"
#include "pm/rootentriesfield.h"
#include "pm/texts.h"
#include "pm/textfield.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"
#include "tests/support/ptfixtures.h"

using namespace volumedisks;

namespace {

constexpr double SECTORS_PER_MB = 2048.0;

class FatWindow : public VolumeDialogTest {
protected:
    // Opens the dialog on a row of disk 1 from the main menu, or from the
    // graph's pop-up menu.
    FAT_WINDOW* Open(int row, bool popup = false) {
        Choose(1, row);
        if (popup) {
            main->Graph()->OpenPopupAtCurrentBlock();
            QMenu* menu = main->Graph()->PopupMenu();
            QAction* a = menu->findChild<QAction*>(QStringLiteral("FAT_PROPS_ITEM"));
            EXPECT_TRUE(a && a->isEnabled());
            if (a) menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QAction* a = main->findChild<QAction*>(QStringLiteral("MM_FAT_PROPS_ITEM"));
            EXPECT_TRUE(a && a->isEnabled());
            if (a) a->trigger();
        }
        Drain();
        auto* w = qobject_cast<FAT_WINDOW*>(FindWindow("FAT_WIN"));
        if (w) QApplication::setActiveWindow(w);
        return w;
    }
    static void EnableFat32(bool on) {
        (void)GuiCallback()->Prefs->SetFAT32Mode(on ? FAT32_MODE_ENABLED : FAT32_MODE_DISABLED);
    }
    static FAT_LIMITS* Limits() { return dynamic_cast<FAT_LIMITS*>(GuiCallback()->Limits); }
    static void Type(QWidget* field, const QString& text) {
        field->setFocus(Qt::OtherFocusReason);
        if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
        QTest::keyClicks(field, text);
    }
    // A new size typed and taken by Tab.
    static void TypeSize(FAT_WINDOW* w, const char* megabytes) {
        QWidget* field = FindControl(w, "RESIZE_NEW_SIZE");
        Type(field, QString::fromLatin1(megabytes));
        QTest::keyClick(field, Qt::Key_Tab);
        Drain();
    }
    // An item of a combo box chosen with the arrow keys.
    static void ChooseItem(QComboBox* combo, int index) {
        ASSERT_GE(index, 0);
        combo->setFocus(Qt::TabFocusReason);
        // A choice the window takes back is tried once.
        const int steps = index - combo->currentIndex();
        for (int i = 0; i < std::abs(steps); i++) QTest::keyClick(combo, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    }
    static void ChooseKind(FAT_WINDOW* w, const char* text) {
        ASSERT_TRUE(w->TypeCombo());
        ChooseItem(w->TypeCombo(), w->TypeCombo()->findText(QString::fromLatin1(text)));
    }
    // Enter in the label field: its check, then OK.
    static void PressOk(FAT_WINDOW* w) {
        w->LabelField()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w->LabelField(), Qt::Key_Return);
        Drain();
    }
    // Presses the progress window's OK once the operation is complete.
    static bool FinishProgress() {
        QWidget* progress = FindWindow("W_RESIZING");
        auto* ok = progress ? FindControl<QPushButton>(progress, "B_PROGRESS_OK") : nullptr;
        if (!ok || !ok->isEnabled()) return false;
        QTest::mouseClick(ok, Qt::LeftButton);
        Drain();
        return !FindWindow("W_RESIZING");
    }
    static QColor BlockColour(FAT_WINDOW* w) {
        // Inside the fill, short of the groove and the grip.
        MOVE_RESIZE_GRAPH* graph = w->Graph();
        const QRect block = graph->BlockRect();
        return PixelAt(Grab(w), graph->mapTo(w, QPoint(block.left() + 3, block.center().y())));
    }
    // A figure of minfo's ("cluster size: 4 sectors").
    static uint32_t Figure(const std::string& minfo, const std::string& key) {
        const size_t at = minfo.find(key + ": ");
        return at == std::string::npos ? 0 : uint32_t(std::stoul(minfo.substr(at + key.size() + 2)));
    }
    static std::string DiskType(const std::string& minfo) {
        const std::string key = "disk type=\"";
        const size_t at = minfo.find(key);
        return at == std::string::npos ? "" : minfo.substr(at + key.size(), 5);
    }
    // fsck.fat -n finds the volume clean and every file as it was.
    void ExpectSound(int row, const std::string& sums) {
        const EXTENT e = Extent(1, row);
        std::string fsck;
        EXPECT_EQ(FsckFat(images.First, e, &fsck), 0) << fsck;
        EXPECT_EQ(FileSums(images.First, e), sums);
    }
    void ExpectNoErrorBox() {
        for (const BOX& b : boxes) EXPECT_EQ(b.Code, 0u) << b.Text.toStdString();
    }
};

TEST_F(FatWindow, RowsKeyboardOrderAndNoChange) {
    EnableFat32(true);
    FAT_WINDOW* w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Advanced FAT Properties");
    EXPECT_EQ(GuiCallback()->DialogKind, DIALOG_KIND_FAT);
    ASSERT_TRUE(w->TypeCombo()) << "FAT32 is offered";
    EXPECT_EQ(w->TypeCombo()->currentText(), "FAT");
    EXPECT_EQ(w->LabelField()->text(), "SMALL");
    EXPECT_TRUE(w->RootField()->isEnabled());
    EXPECT_EQ(uint32_t(w->RootField()->value()), Limits()->GetRootEntries());
    EXPECT_TRUE(SameColour(BlockColour(w), KitColour(KIT_LIGHT_GREEN)));

    // Tab from the new size goes to the increase arrow, then down the rows
    // and round; Shift-Tab from the arrow goes back to the new size.
    QWidget* size = FindControl(w, "RESIZE_NEW_SIZE");
    EXPECT_EQ(QApplication::focusWidget(), size);
    const char* const order[] = {"RESIZE_INCREASE_BUTN", "RESIZE_SPACE_AFTER", "RCLST_CLUST_COMBO", "PART_TYPE_COMBO",
                                 "LABEL",                "RR_ROOT_INT",        "FAT_OK_BUTN",       "FAT_CANCEL_BUTN",
                                 "FAT_HELP_BUTN",        "RESIZE_DECREASE_BUTN", "RESIZE_NEW_SIZE"};
    for (const char* id : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && (focus->objectName() == QLatin1String(id) ||
                              (focus->parentWidget() && focus->parentWidget()->objectName() == QLatin1String(id))))
            << id << " expected, " << (focus ? focus->objectName().toStdString() : "none");
    }
    QTest::keyClick(size, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), size);

    // Nothing changed, nor the label but for its letter case: 952, the dialog stays.
    Type(w->LabelField(), "small");
    PressOk(w);
    EXPECT_EQ(Codes(), std::vector<RC>{RC_SAME_VALUE});
    EXPECT_TRUE(w->isVisible());
    // Esc closes it and gives the limits object back.
    QTest::keyClick(w->LabelField(), Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(FindWindow("FAT_WIN"));
    EXPECT_FALSE(GuiCallback()->Limits);
}

TEST_F(FatWindow, AFat32VolumeFromThePopupWithFat32Off) {
    EnableFat32(false);
    main->findChild<QAction*>(QStringLiteral("MM_ADV_DLG_ITEM"))->trigger();
    FAT_WINDOW* w = Open(ROW_LOGIC32, true);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->TypeCombo()) << "no FAT32 to choose";
    EXPECT_FALSE(w->RootField()->isEnabled());
    EXPECT_FALSE(FindControl(w, "FD_ROOT_PROMPT")->isEnabled());
    EXPECT_TRUE(SameColour(BlockColour(w), KitColour(KIT_CYAN)));
    SaveScreenshot(w, "fat-window-fat32");
}

TEST_F(FatWindow, AKindTheLimitsRefuseLeavesTheControlsAsTheLimitsRead) {
    EnableFat32(true);
    // LOGIC32 cannot grow, and is too small for a FAT32 layout of 4 KB
    // clusters: FAT32 is its kind now, but no kind to choose again.
    FAT_WINDOW* w = Open(ROW_LOGIC32);
    ASSERT_TRUE(w);
    FAT_LIMITS* limits = Limits();
    ASSERT_TRUE(w->TypeCombo());
    ASSERT_FALSE(limits->HasFat32Choice());
    EXPECT_EQ(w->TypeCombo()->currentText(), "FAT32");
    EXPECT_FALSE(w->RootField()->isEnabled());
    ChooseKind(w, "FAT");
    ASSERT_EQ(limits->GetFatKind(), LIMITS_FAT16);
    EXPECT_TRUE(w->RootField()->isEnabled());
    EXPECT_TRUE(SameColour(BlockColour(w), KitColour(KIT_LIGHT_GREEN)));
    // FAT32 again is refused: the controls stay as the limits object reads.
    ChooseKind(w, "FAT32");
    EXPECT_EQ(limits->GetFatKind(), LIMITS_FAT16);
    EXPECT_EQ(w->TypeCombo()->currentText(), "FAT");
    EXPECT_TRUE(w->RootField()->isEnabled());
    EXPECT_TRUE(FindControl(w, "FD_ROOT_PROMPT")->isEnabled());
    EXPECT_TRUE(SameColour(BlockColour(w), KitColour(KIT_LIGHT_GREEN)));
    EXPECT_EQ(w->Graph()->Size, limits->GetNewSize());
    EXPECT_EQ(FindControl<CLUSTER_SIZE_COMBO>(w, "RCLST_CLUST_COMBO")->CurrentBytes(), limits->GetClusterSize());
}

TEST_F(FatWindow, FatThirtyTwoChosenTakesTheSizeItNeeds) {
    EnableFat32(true);
    FAT_WINDOW* w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    FAT_LIMITS* limits = Limits();
    const uint32_t before = limits->GetNewSize();
    // FAT32 needs a larger volume: the size, the fields and the graph follow.
    ChooseKind(w, "FAT32");
    EXPECT_EQ(limits->GetFatKind(), LIMITS_FAT32);
    EXPECT_GT(limits->GetNewSize(), before);
    EXPECT_EQ(w->Graph()->Size, limits->GetNewSize());
    EXPECT_EQ(ShownMegabytes(FindControl<MB_FIELD>(w, "RESIZE_NEW_SIZE")->Value()),
              ShownMegabytes(limits->GetNewSize() / SECTORS_PER_MB));
    EXPECT_EQ(FindControl<CLUSTER_SIZE_COMBO>(w, "RCLST_CLUST_COMBO")->CurrentBytes(), limits->GetClusterSize());
    EXPECT_EQ(w->TypeCombo()->currentText(), "FAT32");
    EXPECT_FALSE(w->RootField()->isEnabled());
    EXPECT_FALSE(FindControl(w, "FD_ROOT_PROMPT")->isEnabled());
    SaveScreenshot(w, "fat-window-to-fat32");
    EXPECT_TRUE(SameColour(BlockColour(w), KitColour(KIT_CYAN)));
    // A smaller size: whatever kind the limits object takes for it, the
    // controls show that kind.
    TypeSize(w, "70");
    const bool fat32 = limits->GetFatKind() == LIMITS_FAT32;
    EXPECT_EQ(w->TypeCombo()->currentText(), fat32 ? "FAT32" : "FAT");
    EXPECT_EQ(w->RootField()->isEnabled(), !fat32);
    EXPECT_TRUE(SameColour(BlockColour(w), KitColour(fat32 ? KIT_CYAN : KIT_LIGHT_GREEN)));
}

TEST_F(FatWindow, Fat16ToFat32WithAGrowAndBackWithAShrink) {
    EnableFat32(true);
    const std::string sums = FileSums(images.First, Extent(1, ROW_SMALL));
    FAT_WINDOW* w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    TypeSize(w, "400");
    ChooseKind(w, "FAT32");
    PressOk(w);
    ASSERT_TRUE(FinishProgress());
    ExpectNoErrorBox();
    EXPECT_FALSE(FindWindow("FAT_WIN"));
    EXPECT_FALSE(GuiCallback()->Limits);
    EXPECT_EQ(g_CurrentPartition, ROW_SMALL);
    EXPECT_EQ(DiskType(Minfo(images.First, Extent(1, ROW_SMALL))), "FAT32");
    EXPECT_NEAR(double(Extent(1, ROW_SMALL).Size) / SECTORS_PER_MB, 400.0, 8.0);
    ExpectSound(ROW_SMALL, sums);

    w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->TypeCombo()->currentText(), "FAT32");
    ChooseKind(w, "FAT");
    TypeSize(w, "100");
    EXPECT_EQ(Limits()->GetFatKind(), LIMITS_FAT16);
    PressOk(w);
    ASSERT_TRUE(FinishProgress());
    ExpectNoErrorBox();
    const std::string minfo = Minfo(images.First, Extent(1, ROW_SMALL));
    EXPECT_EQ(DiskType(minfo), "FAT16") << minfo;
    EXPECT_NEAR(double(Extent(1, ROW_SMALL).Size) / SECTORS_PER_MB, 100.0, 8.0);
    ExpectSound(ROW_SMALL, sums);
}

TEST_F(FatWindow, AClusterSizeChangeAndARootCapacityChange) {
    // The next larger cluster size of DATA: the size stays.
    const std::string dataSums = FileSums(images.First, Extent(1, ROW_DATA));
    const uint64_t dataSize = Extent(1, ROW_DATA).Size;
    const uint32_t before = Figure(Minfo(images.First, Extent(1, ROW_DATA)), "cluster size");
    FAT_WINDOW* w = Open(ROW_DATA);
    ASSERT_TRUE(w);
    auto* combo = FindControl<CLUSTER_SIZE_COMBO>(w, "RCLST_CLUST_COMBO");
    ASSERT_LT(combo->currentIndex() + 1, combo->count());
    ChooseItem(combo, combo->currentIndex() + 1);
    const uint32_t chosen = combo->CurrentBytes();
    ASSERT_EQ(chosen, before * 1024);
    EXPECT_EQ(Limits()->GetNewSize(), dataSize);
    PressOk(w);
    ASSERT_TRUE(FinishProgress());
    ExpectNoErrorBox();
    EXPECT_EQ(Figure(Minfo(images.First, Extent(1, ROW_DATA)), "cluster size"), chosen / 512);
    EXPECT_EQ(Extent(1, ROW_DATA).Size, dataSize);
    ExpectSound(ROW_DATA, dataSums);

    // The root capacity of SMALL, typed and taken when OK follows at once.
    const std::string smallSums = FileSums(images.First, Extent(1, ROW_SMALL));
    ASSERT_EQ(Figure(Minfo(images.First, Extent(1, ROW_SMALL)), "max available root directory slots"), 512u);
    w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    Type(w->RootField(), "1024");
    QTest::keyClick(w->RootField(), Qt::Key_Return);
    Drain();
    ASSERT_TRUE(FinishProgress());
    ExpectNoErrorBox();
    // A little more than asked keeps the data area on its clusters.
    const uint32_t entries = Figure(Minfo(images.First, Extent(1, ROW_SMALL)), "max available root directory slots");
    EXPECT_GE(entries, 1024u);
    EXPECT_LT(entries, 1024u + 128);
    ExpectSound(ROW_SMALL, smallSums);
}

TEST_F(FatWindow, ALabelAloneAsksAndKeepsThePartitionCurrent) {
    const std::string sums = FileSums(images.First, Extent(1, ROW_SMALL));
    // An earlier create left its operation type behind.
    SetOperationType(OPTYPE_CREATE);
    FAT_WINDOW* w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    Type(w->LabelField(), "FRESH");
    // No: nothing changes, the dialog stays with its limits object.
    answers = {Qt::Key_Escape};
    PressOk(w);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, "Change Label");
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(Limits());
    EXPECT_EQ(MtoolsLabel(images.First, Extent(1, ROW_SMALL)), "SMALL");
    // Yes: no check for files in use (the drive could not be locked now).
    boxes.clear();
    plat::FailDriveLock(ERROR_DRIVE_LOCKED);
    PressOk(w);
    plat::FailDriveLock(0);
    ASSERT_EQ(boxes.size(), 1u) << "the question alone";
    EXPECT_EQ(boxes[0].Title, "Change Label");
    EXPECT_FALSE(FindWindow("FAT_WIN"));
    EXPECT_FALSE(FindWindow("W_RESIZING"));
    EXPECT_FALSE(GuiCallback()->Limits);
    EXPECT_EQ(MtoolsLabel(images.First, Extent(1, ROW_SMALL)), "FRESH");
    EXPECT_EQ(g_CurrentPartition, ROW_SMALL);
    ExpectSound(ROW_SMALL, sums);
}

TEST_F(FatWindow, ALabelWithAResize) {
    const std::string sums = FileSums(images.First, Extent(1, ROW_SMALL));
    FAT_WINDOW* w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    TypeSize(w, "100");
    Type(w->LabelField(), "GROWN");
    PressOk(w);
    ASSERT_TRUE(FinishProgress());
    ExpectNoErrorBox();
    EXPECT_TRUE(boxes.empty()) << "no question";
    EXPECT_EQ(MtoolsLabel(images.First, Extent(1, ROW_SMALL)), "GROWN");
    EXPECT_NEAR(double(Extent(1, ROW_SMALL).Size) / SECTORS_PER_MB, 100.0, 8.0);
    ROW_TEXTS t;
    GetPartitionRow(1, ROW_SMALL, nullptr, &t);
    EXPECT_EQ(t.Label, "GROWN");
    ExpectSound(ROW_SMALL, sums);
}

TEST_F(FatWindow, AFailedLabelChangeIsShown) {
    FAT_WINDOW* w = Open(ROW_SMALL);
    ASSERT_TRUE(w);
    Type(w->LabelField(), "GONE");
    // The boot sector becomes unreadable as FAT before OK.
    const EXTENT e = Extent(1, ROW_SMALL);
    std::vector<uint8_t> boot = fixtures::ReadImage(images.First, e.Start, 1);
    boot[11] = 0x00;
    boot[12] = 0x03;
    fixtures::WriteImage(images.First, e.Start, boot);
    PressOk(w);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Title, "Change Label");
    EXPECT_NE(boxes[1].Code, 0u) << "the engine's refusal is shown";
    EXPECT_FALSE(FindWindow("FAT_WIN"));
    ROW_TEXTS t;
    GetPartitionRow(1, ROW_SMALL, nullptr, &t);
    EXPECT_NE(t.Label, "GONE");
}

TEST_F(FatWindow, The64kClusterSizeIsOfferedWithThePreferenceAndAsked) {
    GuiCallback()->Prefs->SetAllowNT64K(false);
    FAT_WINDOW* w = Open(ROW_DATA);
    ASSERT_TRUE(w);
    EXPECT_EQ(FindControl<CLUSTER_SIZE_COMBO>(w, "RCLST_CLUST_COMBO")->IndexOfId("CBS_64"), -1);
    QTest::keyClick(w, Qt::Key_Escape);
    Drain();

    GuiCallback()->Prefs->SetAllowNT64K(true);
    const uint64_t digest = ptfix::Digest(images.First, 0, Extent(1, ROW_DATA).Start + Extent(1, ROW_DATA).Size);
    w = Open(ROW_DATA);
    ASSERT_TRUE(w);
    auto* combo = FindControl<CLUSTER_SIZE_COMBO>(w, "RCLST_CLUST_COMBO");
    ChooseItem(combo, combo->IndexOfId("CBS_64"));
    EXPECT_EQ(Limits()->GetClusterSize(), 65536u);
    answers = {Qt::Key_Escape};
    PressOk(w);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, "Using 64K Cluster Size");
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(FindWindow("W_RESIZING"));
    EXPECT_FALSE(GuiCallback()->Window) << "no progress window was made";
    EXPECT_TRUE(Limits()) << "the choice can be changed";
    EXPECT_EQ(ptfix::Digest(images.First, 0, Extent(1, ROW_DATA).Start + Extent(1, ROW_DATA).Size), digest);
}

TEST_F(FatWindow, AVolumeTheEngineCannotReadShowsItsCodeAndNoDialog) {
    Choose(1, ROW_SMALL);
    const EXTENT e = Extent(1, ROW_SMALL);
    std::vector<uint8_t> boot = fixtures::ReadImage(images.First, e.Start, 1);
    boot[13] = 3;   // sectors per cluster
    fixtures::WriteImage(images.First, e.Start, boot);
    EXPECT_FALSE(Open(ROW_SMALL));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Code, 0u);
    EXPECT_FALSE(GuiCallback()->Limits);
}

}  // namespace
