// The resize dialog on FAT16 and FAT32 partitions and an extended
// partition's left boundary, opened from the menu, the pop-up menu and the
// option button and filled from the keyboard; each change judged on the
// image by sfdisk, fsck.fat and the files' checksums. Also the cluster size
// with and without a size change and its questions, the in-use retry, a
// cancel from the progress window, typed values beyond every bound, and the
// dialog's keyboard.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "pm/clustersizecombo.h"
#include "pm/diskgraph.h"
#include "pm/mainwindow.h"
#include "pm/mbfield.h"
#include "pm/moveresizegraph.h"
#include "pm/percentbar.h"
#include "pm/sizestep.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"
#include "tests/pm/dialogdisks.h"

using namespace dialogdisks;

namespace {

// Cylinders: FAT16 1-40 (active, 8 KB clusters), free 41-55, FAT32 56-70,
// free 71-90, an extended partition 91-130 holding a FAT16 logical
// partition 91-105.
const std::vector<PART> LAYOUT = {
    {'p', 1, 40, 16, "SIXTEEN", nullptr, "-s 16", true, true},
    {'p', 56, 70, 32, "THIRTYTWO", nullptr, "-s 1"},
    {'e', 91, 130},
    {'l', 91, 105, 16, "LOGICAL"},
};
// Indexes into LAYOUT, and through it into the disk's Starts and Before. The order has to follow
// LAYOUT's: a partition put in front of another there shifts the numbers here.
enum { FAT16 = 0, FAT32 = 1, EXTENDED = 2, LOGICAL = 3 };

// Fixture for the tests on one disk of 130 cylinders. SetUp builds the disk and starts the program
// on it, Open brings the dialog up, and ExpectJudged compares the image afterwards with what the
// disk recorded in Before.
class ResizeDialog : public DialogTest {
protected:
    // StartOn is handed a bare pointer to this object, so it has to live as long as the test works
    // with the disk.
    std::unique_ptr<DISK> disk;

    void SetUp() override {
        DialogTest::SetUp();
        disk = std::make_unique<DISK>(dir, "d.img", 130, LAYOUT);
        StartOn({disk.get()});
    }

    // First sector of a partition as LAYOUT placed it. It does not follow a partition whose start
    // has moved, which is why the left boundary test searches the table instead.
    uint64_t Start(int index) const { return disk->Starts[size_t(index)]; }

    // Opens the dialog on the current partition; the left boundary comes
    // through the move items of an extended partition.
    QWidget* Open(ROAD road, bool left = false) {
        // Both pairs of ids lead to the same RESIZE_WIN. The left boundary form differs in its
        // title and in the graph's mode, which the test of that form checks.
        return OpenBy(road, left ? "MOVE_ITEM" : "RESIZE_ITEM", left ? "MOVE_BUTN" : "RESIZE_BUTN", "RESIZE_WIN");
    }

    // Looks the partition up by its first sector, so it suits changes that leave the start alone.
    // The size comes from the partition table, fsck.fat has to end with 0, and the files have to
    // match those recorded before the change. Before is taken by the index and not by the sector.
    void ExpectJudged(int index, uint64_t start, uint64_t size) {
        const ptfix::Part p = disk->At(start);
        EXPECT_EQ(p.size, size) << disk->Dump();
        std::string out;
        EXPECT_EQ(disk->Fsck(start, &out), 0) << out;
        EXPECT_EQ(disk->Files(start), disk->Before[size_t(index)]);
    }

    // Byte 13 of a FAT boot sector holds the sectors per cluster: with sectors of 512 bytes, 16
    // means 8 KB, 32 means 16 KB and 64 means 32 KB. The value is read from the image file, so it
    // shows what was written and not what the dialog displays.
    uint32_t ClusterSectors(uint64_t start) const { return fixtures::ReadImage(disk->Path, start, 1)[13]; }

    // Moves the cluster-size combo box to an item with the arrow keys.
    static void ChooseCluster(QWidget* w, const char* id) {
        // The item is found by its id and not by a fixed position, so the test does not depend on
        // which sizes the list offers before it.
        auto* combo = FindControl<CLUSTER_SIZE_COMBO>(w, "RCLST_CLUST_COMBO");
        // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
        ASSERT_TRUE(combo);
        const int target = combo->IndexOfId(QString::fromLatin1(id));
        ASSERT_GE(target, 0) << id;
        combo->setFocus(Qt::TabFocusReason);
        // The direction is chosen again after each key, from the index the combo box reports. The
        // loop has no other end than the target, so the target must be an item the arrow keys can
        // reach.
        while (combo->currentIndex() != target)
            QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }

    // The field's own number, not its text. The id must name an MB_FIELD of this dialog, as the
    // result of the search is used without a check.
    static double FieldValue(QWidget* w, const char* id) { return FindControl<MB_FIELD>(w, id)->Value(); }
};

// One typed change: where the dialog is opened, which field gets which text, and where the
// partition must end. The start stays, so the end alone gives the expected size.
struct TYPED {
    const char* Name;
    int Partition;
    ROAD Road;
    const char* Field;
    const char* Value;
    // Cylinders count from 1, so EndCylinder * CYL is the first sector behind the partition.
    // Taking the start from it gives the size, also for a partition that does not begin on a
    // cylinder boundary.
    int EndCylinder;   // the partition's last cylinder afterwards
};
// GoogleTest finds this by the argument's type and prints the name in place of the structure's raw
// bytes when a case fails.
void PrintTo(const TYPED& c, std::ostream* os) { *os << c.Name; }


const TYPED TYPED_CASES[] = {
    {"Fat16SmallerBySizeFromTheMenu", FAT16, ROAD::MENU, "RESIZE_NEW_SIZE", "150", 19},
    {"Fat16LargerBySizeFromThePopup", FAT16, ROAD::POPUP, "RESIZE_NEW_SIZE", "400", 51},
    {"Fat16ByFreeSpaceAfterFromTheButton", FAT16, ROAD::BUTTON, "RESIZE_SPACE_AFTER", "100", 42},
    {"Fat32SmallerBySizeFromTheButton", FAT32, ROAD::BUTTON, "RESIZE_NEW_SIZE", "60", 63},
    {"Fat32LargerBySizeFromTheMenu", FAT32, ROAD::MENU, "RESIZE_NEW_SIZE", "150", 74},
    {"Fat32ByFreeSpaceAfterFromThePopup", FAT32, ROAD::POPUP, "RESIZE_SPACE_AFTER", "78.4", 80},
};

// Joins the dialog's fixture with the parameter, so that each case gets a newly built disk.
class TypedResize : public ResizeDialog, public ::testing::WithParamInterface<TYPED> {};

TEST_P(TypedResize, TheTypedValueBecomesThePartitionsSize) {
    const TYPED& c = GetParam();
    ChooseStart(Start(c.Partition));
    QWidget* w = Open(c.Road);
    ASSERT_TRUE(w);
    // The text goes in as a string, since the field has to read it as a user's typing, including a
    // fraction such as 78.4.
    Type(FindControl(w, c.Field), QString::fromLatin1(c.Value));
    // Enter takes the value and presses OK.
    QTest::keyClick(FindControl(w, c.Field), Qt::Key_Return);
    // The result is judged after the progress window has been confirmed, when the operation is
    // over and the image can be read from outside.
    ASSERT_TRUE(PressProgressOk("W_RESIZING"));
    EXPECT_FALSE(FindWindow("RESIZE_WIN"));
    EXPECT_EQ(cb->Limits, nullptr) << "the limits object went with the operation";
    ExpectJudged(c.Partition, Start(c.Partition), uint64_t(c.EndCylinder) * CYL - Start(c.Partition));
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedResize, ::testing::ValuesIn(TYPED_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// The dialog is the same, but here the end is fixed and the start moves. In this mode
// RESIZE_SPACE_AFTER stands for the free space in front of the partition, cylinders 71 to 90.
TEST_F(ResizeDialog, TheLeftBoundaryOfTheExtendedPartitionMovesIntoTheFreeSpaceBefore) {
    ChooseStart(Start(EXTENDED));
    QWidget* w = Open(ROAD::POPUP, true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Resize Partition Left Boundary"));
    EXPECT_EQ(GraphOf(w)->Mode(), GRAPH_RESIZE_LEFT);
    // Half the free space before stays free: the start moves to cylinder 81.
    Type(FindControl(w, "RESIZE_SPACE_AFTER"), QStringLiteral("78.4"));
    // 78.4 MB is 160563 sectors, 9.99 cylinders, so 10 of the 20 free cylinders remain. Cylinders
    // 71 to 80 stay free, and the first sector of cylinder 81 is 80 * CYL.
    QTest::keyClick(FindControl(w, "RESIZE_SPACE_AFTER"), Qt::Key_Return);
    Drain();
    // The progress window is optional here: the test accepts a change of the boundary that ends
    // without showing one.
    if (FindWindow("W_RESIZING")) PressProgressOk("W_RESIZING");
    const std::vector<ptfix::Part> parts = disk->Parts();
    bool found = false;
    // The start has changed, so the extended partition is found by its type, 5. The flag makes the
    // test fail if the entry has disappeared, as the checks inside the loop would then not run at
    // all.
    for (const ptfix::Part& p : parts)
        if (p.type == 5) {
            found = true;
            EXPECT_EQ(p.start, 80u * CYL) << disk->Dump();
            EXPECT_EQ(p.start + p.size, 130u * CYL) << "the end stays";
        }
    EXPECT_TRUE(found) << disk->Dump();
    std::string out;
    // The logical partition inside must keep its place and its contents, so it is looked up at its
    // old start.
    EXPECT_EQ(disk->Fsck(Start(LOGICAL), &out), 0) << out;
    EXPECT_EQ(disk->Files(Start(LOGICAL)), disk->Before[LOGICAL]);
    EXPECT_TRUE(ptfix::SfdiskVerifies(disk->Path, &out)) << out;
}

TEST_F(ResizeDialog, ASizeChangeTogetherWithAClusterSizeChange) {
    ChooseStart(Start(FAT16));
    QWidget* w = Open(ROAD::MENU);
    ASSERT_TRUE(w);
    ASSERT_EQ(ClusterSectors(Start(FAT16)), 16u);
    Type(FindControl(w, "RESIZE_NEW_SIZE"), QStringLiteral("400"));
    // Tab makes the field hand over its value before the cluster size is chosen, so the choice is
    // made for the new size.
    QTest::keyClick(FindControl(w, "RESIZE_NEW_SIZE"), Qt::Key_Tab);
    ChooseCluster(w, "CBS_16");
    // An empty prompt means that the dialog has no objection to 16 KB clusters at this size.
    EXPECT_EQ(FindControl<QLabel>(w, "FS_PROMPT")->text().trimmed(), QString());
    Mnemonic(w, Qt::Key_O);
    ASSERT_TRUE(PressProgressOk("W_RESIZING"));
    // The two results are checked apart: 16 KB clusters are 32 sectors in the boot sector, and 400
    // MB puts the end on cylinder 51 as it does without a cluster change.
    EXPECT_EQ(ClusterSectors(Start(FAT16)), 32u);
    ExpectJudged(FAT16, Start(FAT16), 51u * CYL - Start(FAT16));
}

TEST_F(ResizeDialog, AClusterSizeChangeAloneAsksAndRunsWithTheSameSize) {
    ChooseStart(Start(FAT16));
    // Taken from the table before anything runs, as the change must leave exactly this size
    // behind.
    const uint64_t size = disk->At(Start(FAT16)).size;
    {
        // No: nothing happens, the dialog stays.
        QWidget* w = Open(ROAD::MENU);
        ASSERT_TRUE(w);
        ChooseCluster(w, "CBS_32");
        // The answerer has to exist before the click: the question waits inside the click for its
        // answer. Esc stands for No.
        BOXES boxes({Qt::Key_Escape});
        QTest::mouseClick(FindControl<QPushButton>(w, "RESIZE_OK_BUTN"), Qt::LeftButton);
        EXPECT_TRUE(boxes.Saw(QStringLiteral("     Only the cluster size has changed")));
        EXPECT_TRUE(FindWindow("RESIZE_WIN"));
        EXPECT_FALSE(FindWindow("W_RESIZING"));
        EXPECT_EQ(ClusterSectors(Start(FAT16)), 16u);
        // After No the dialog is still open. It is closed here so that the second half starts with
        // a new one and not with the choice left over from the first.
        QTest::keyClick(w, Qt::Key_Escape);
        Drain();
    }
    QWidget* w = Open(ROAD::MENU);
    ASSERT_TRUE(w);
    ChooseCluster(w, "CBS_32");
    BOXES boxes({Qt::Key_Return});
    QTest::mouseClick(FindControl<QPushButton>(w, "RESIZE_OK_BUTN"), Qt::LeftButton);
    ASSERT_TRUE(PressProgressOk("W_RESIZING"));
    // One text in all: the question was put once, and no error box followed it.
    EXPECT_EQ(boxes.Texts.size(), 1u);
    EXPECT_EQ(ClusterSectors(Start(FAT16)), 64u);
    ExpectJudged(FAT16, Start(FAT16), size);
}

TEST_F(ResizeDialog, No64KClustersWhenTheQuestionIsAnsweredNo) {
    // Set before the dialog opens, so that the dialog is built with the preference on and CBS_64
    // is there to be chosen.
    prefs.SetAllowNT64K(1);
    ChooseStart(Start(FAT16));
    // The range from sector 0 takes in the partition table and the whole of FAT16, which ends with
    // cylinder 40. A write to either would change the digest.
    const uint64_t digest = ptfix::Digest(disk->Path, 0, 41ull * CYL);
    QWidget* w = Open(ROAD::BUTTON);
    ASSERT_TRUE(w);
    Type(FindControl(w, "RESIZE_NEW_SIZE"), QStringLiteral("400"));
    QTest::keyClick(FindControl(w, "RESIZE_NEW_SIZE"), Qt::Key_Tab);
    ChooseCluster(w, "CBS_64");
    BOXES boxes({Qt::Key_Escape});
    Mnemonic(w, Qt::Key_O);
    // Fatal, because the next line reads the first text.
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("With the 64K cluster size specified")));
    EXPECT_TRUE(FindWindow("RESIZE_WIN"));
    EXPECT_FALSE(FindWindow("W_RESIZING"));
    EXPECT_EQ(ptfix::Digest(disk->Path, 0, 41ull * CYL), digest) << "nothing written";
}

TEST_F(ResizeDialog, FilesInUseAskToCloseApplicationsAndCancelMakesNoEngineCall) {
    // The system's drive C: is locked by another program.
    ChooseStart(Start(FAT16));
    QWidget* w = Open(ROAD::MENU);
    ASSERT_TRUE(w);
    const uint64_t digest = ptfix::Digest(disk->Path, 0, 41ull * CYL);
    Type(FindControl(w, "RESIZE_NEW_SIZE"), QStringLiteral("150"));
    // The simulated lock failure stays in force until it is set to 0, so each retry in between
    // would meet it again.
    plat::FailDriveLock(ERROR_DRIVE_LOCKED);
    {
        BOXES boxes({Qt::Key_Escape});
        // Return takes the 150 MB and presses OK, so the lock is tried with a real change pending.
        // Esc in the box gives the attempt up.
        QTest::keyClick(FindControl(w, "RESIZE_NEW_SIZE"), Qt::Key_Return);
        ASSERT_EQ(boxes.Texts.size(), 1u);
        EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("The selected partition contains files")));
    }
    // Lifted before the remaining checks, so that the failure does not reach the rest of the test
    // or its tear-down.
    plat::FailDriveLock(0);
    EXPECT_TRUE(FindWindow("RESIZE_WIN")) << "the dialog stays for another try";
    EXPECT_FALSE(FindWindow("W_RESIZING"));
    EXPECT_EQ(ptfix::Digest(disk->Path, 0, 41ull * CYL), digest);
    EXPECT_NE(cb->Limits, nullptr) << "the dialog keeps its limits object";
}

// The FAT16 partition's files lie past 100 MB: a shrink to 100 MB carries
// them, and a cancel can come in the middle of it.
class ResizeCancel : public ResizeDialog {
protected:
    // Goes straight to the base's SetUp, not through ResizeDialog's, because the files have to be
    // put into the image before the program is started on it.
    void SetUp() override {
        DialogTest::SetUp();
        disk = std::make_unique<DISK>(dir, "d.img", 130, LAYOUT);
        // mtools takes the place of a volume inside an image as a byte offset after "@@", hence
        // the sector times 512.
        const std::string volume = fixtures::Quote(disk->Path + "@@" + std::to_string(Start(FAT16) * 512));
        const std::string tree = dir.file("late");
        // The filler takes up 120,000,000 bytes, about 114 MB, so the files copied after it land
        // behind the 100 MB mark.
        fixtures::RunOk("mkdir -p " + fixtures::Quote(tree) + " && head -c 120000000 /dev/zero > " + fixtures::Quote(dir.file("FILLER.BIN")));
        fixtures::RunOk("mcopy -i " + volume + " " + fixtures::Quote(dir.file("FILLER.BIN")) + " ::/");
        // 150 files of 900 to 135,000 bytes, about 10 MB together, with random contents so that a
        // misplaced cluster shows. Deleting the filler last leaves a hole at the front, which
        // gives the shrink room to carry them into.
        fixtures::RunOk("for i in $(seq 1 150); do head -c $((i * 900)) /dev/urandom > " + fixtures::Quote(tree) +
                        "/F$i.BIN; done && mcopy -s -i " + volume + " " + fixtures::Quote(tree) + " ::/ && mdel -i " +
                        volume + " ::/FILLER.BIN");
        // Read after the tree was added. The disk's own Before dates from the time it was built
        // and lacks these files.
        before = disk->Files(Start(FAT16));
        StartOn({disk.get()});
    }
    // Listing of the files after the tree was added, used in place of the disk's Before.
    std::string before;
};

// The cancel may be honoured before or after the new size is in force, so either size passes. What
// must hold in both cases is a volume that fsck.fat accepts and unchanged files.
TEST_F(ResizeCancel, ACancelFromTheProgressWindowLeavesAVolumeTheCheckAccepts) {
    const uint64_t oldSize = disk->At(Start(FAT16)).size;
    ChooseStart(Start(FAT16));
    QWidget* w = Open(ROAD::MENU);
    ASSERT_TRUE(w);
    Type(FindControl(w, "RESIZE_NEW_SIZE"), QStringLiteral("100"));
    // Cancel past the first check, while the clusters are carried.
    QTimer canceller;
    bool pressed = false;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        QWidget* progress = FindWindow("W_RESIZING");
        auto* cancel = progress ? FindControl<QPushButton>(progress, "B_PROGRESS_CANCEL") : nullptr;
        auto* bar = progress ? FindControl<PERCENT_BAR>(progress, "PROGRESS_ALL") : nullptr;
        // Each tick looks the controls up again, since the window may not exist yet or may be
        // gone. The percentage has to be above 10, and pressed keeps the click to one.
        if (pressed || !cancel || !cancel->isEnabled() || !bar || bar->Percent() <= 10) return;
        pressed = true;
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    // Started before Return is sent: the operation runs its event loop inside that key press, and
    // the ticks that cancel it are delivered there.
    canceller.start(1);
    QTest::keyClick(FindControl(w, "RESIZE_NEW_SIZE"), Qt::Key_Return);
    canceller.stop();
    Drain();
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(FindWindow("W_RESIZING")) << "the cancelled display is gone";
    const uint64_t size = disk->At(Start(FAT16)).size;
    // 100 MB is 204800 sectors, 12.75 cylinders, so the new end is cylinder 13. A size between the
    // old and the new one would mean a half-made change.
    EXPECT_TRUE(size == oldSize || size == 13u * CYL - Start(FAT16)) << disk->Dump();
    std::string out;
    EXPECT_EQ(disk->Fsck(Start(FAT16), &out), 0) << out;
    EXPECT_EQ(disk->Files(Start(FAT16)), before);
}

// Each value is compared with the graph's own limits, so the test does not depend on what the
// smallest FAT32 volume happens to be.
TEST_F(ResizeDialog, TypedValuesBeyondEveryBoundAreClampedNotWrapped) {
    ChooseStart(Start(FAT32));
    QWidget* w = Open(ROAD::MENU);
    ASSERT_TRUE(w);
    MOVE_RESIZE_GRAPH* graph = GraphOf(w);
    // ToMaximum names the bound the value must stop at. For the space after, the sense is
    // reversed: less than nothing left over means the largest partition, and a huge amount the
    // smallest. 2097152 MB times 2048 is exactly 2^32, which cut to 32 bits would be 0 and would
    // land at the minimum.
    const struct {
        const char* Field;
        const char* Typed;
        bool ToMaximum;
    } cases[] = {
        {"RESIZE_NEW_SIZE", "99999999999", true},   // x 2048 passes 32 bits many times over
        {"RESIZE_NEW_SIZE", "-5", false},
        {"RESIZE_NEW_SIZE", "2097152", true},       // exactly 2^32 sectors
        {"RESIZE_SPACE_AFTER", "-100", true},       // no space left after it
        {"RESIZE_SPACE_AFTER", "99999999999", false},
    };
    for (const auto& c : cases) {
        Type(FindControl(w, c.Field), QString::fromLatin1(c.Typed));
        QTest::keyClick(FindControl(w, c.Field), Qt::Key_Tab);
        const uint32_t expected = c.ToMaximum ? graph->MaximumSize : graph->MinimumSize;
        // Graph, limits object and field each hold the size, and after each entry they have to
        // agree. One cylinder of tolerance covers the rounding at the bound.
        EXPECT_EQ(graph->Size, cb->Limits->GetNewSize()) << c.Field << " " << c.Typed;
        EXPECT_NEAR(double(graph->Size), double(expected), double(CYL)) << c.Field << " " << c.Typed;
        EXPECT_EQ(ShownMegabytes(FieldValue(w, "RESIZE_NEW_SIZE")), ShownMegabytes(graph->NewSizeMB));
        // Back to the middle, so that the next case changes something.
        Type(FindControl(w, "RESIZE_NEW_SIZE"), QStringLiteral("80"));
        QTest::keyClick(FindControl(w, "RESIZE_NEW_SIZE"), Qt::Key_Tab);
    }
}

TEST_F(ResizeDialog, TheKeyboardReachesEveryControlAndEscLeavesNoLimitsObject) {
    ChooseStart(Start(FAT16));
    QWidget* w = Open(ROAD::MENU);
    ASSERT_TRUE(w);
    QWidget* size = FindControl(w, "RESIZE_NEW_SIZE");
    EXPECT_EQ(QApplication::focusWidget(), size) << "the new size is current";
    // Nothing changed: OK says so, and the dialog stays.
    {
        BOXES boxes;
        // Return with nothing typed: the size field holds the partition's present size, so OK has
        // nothing to do.
        QTest::keyClick(size, Qt::Key_Return);
        ASSERT_EQ(boxes.Texts.size(), 1u);
        EXPECT_TRUE(boxes.Texts[0].contains(QStringLiteral("Value entered is the same as the current value")))
            << boxes.Texts[0].toStdString();
    }
    EXPECT_TRUE(FindWindow("RESIZE_WIN"));
    // Tab takes the value and goes to the increase arrow; Shift-Tab back.
    Type(size, QStringLiteral("196"));
    QTest::keyClick(size, Qt::Key_Tab);
    EXPECT_EQ(w->focusWidget(), FindControl(w, "RESIZE_INCREASE_BUTN"));
    // 196 MB is 401408 sectors, 24.99 cylinders, so the end goes to cylinder 25.
    const uint32_t typed = GraphOf(w)->Size;
    EXPECT_EQ(typed, 25u * CYL - Start(FAT16)) << "196 MB on the nearest cylinder";
    // One press of the increase arrow: one cylinder here, the shown value changes.
    QTest::keyClick(w->focusWidget(), Qt::Key_Space);
    EXPECT_EQ(GraphOf(w)->Size, typed + CYL);
    QTest::keyClick(w->focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(w->focusWidget(), size);
    // Esc closes it and gives the limits object back, once: a dialog opened
    // at once keeps its own.
    LIMITS* first = cb->Limits;
    ASSERT_NE(first, nullptr);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(cb->Limits, nullptr);
    QWidget* again = Open(ROAD::MENU);
    ASSERT_TRUE(again);
    LIMITS* second = cb->Limits;
    // Runs what the first dialog left in the queue. Were the limits released again at that point,
    // the second dialog would lose its object.
    Drain();
    EXPECT_EQ(cb->Limits, second);
    // The window's own close does the same; Alt+C is Cancel.
    again->close();
    EXPECT_EQ(cb->Limits, nullptr);
    QWidget* third = Open(ROAD::MENU);
    ASSERT_TRUE(third);
    Mnemonic(third, Qt::Key_C);
    EXPECT_FALSE(FindWindow("RESIZE_WIN"));
    EXPECT_EQ(cb->Limits, nullptr);
}

TEST_F(ResizeDialog, TabReachesEveryControlInTheRowsOrderAndShiftTabGoesBack) {
    // Tab from the new size goes to the increase arrow, then down the rows
    // and round to the decrease arrow and the new size.
    const struct {
        // The left boundary form has no cluster size in its order, so its round is one control
        // shorter.
        int Index;
        bool Left;
        std::vector<const char*> Order;
    } cases[] = {
        {FAT16, false, {"RESIZE_INCREASE_BUTN", "RESIZE_SPACE_AFTER", "RCLST_CLUST_COMBO", "RESIZE_OK_BUTN",
                        "RESIZE_CANCEL_BUTN", "RESIZE_HELP_BUTN", "RESIZE_DECREASE_BUTN", "RESIZE_NEW_SIZE"}},
        {EXTENDED, true, {"RESIZE_INCREASE_BUTN", "RESIZE_SPACE_AFTER", "RESIZE_OK_BUTN", "RESIZE_CANCEL_BUTN",
                          "RESIZE_HELP_BUTN", "RESIZE_DECREASE_BUTN", "RESIZE_NEW_SIZE"}},
    };
    // The focus widget's own name, or its named parent's (a field's editor).
    auto current = [] {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->objectName().isEmpty() && focus->parentWidget()) focus = focus->parentWidget();
        return focus ? focus->objectName().toStdString() : std::string("none");
    };
    for (const auto& c : cases) {
        ChooseStart(Start(c.Index));
        QWidget* w = Open(ROAD::MENU, c.Left);
        ASSERT_TRUE(w) << c.Index;
        ASSERT_EQ(current(), "RESIZE_NEW_SIZE");
        // Tab also takes the field's value. The size is compared at the end, because taking an
        // unchanged, rounded value must not shift the boundary.
        const uint32_t opened = GraphOf(w)->Size;
        for (const char* id : c.Order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(current(), id) << "Tab, partition " << c.Index;
        }
        // The Tab round ended on the last entry, so the way back begins one before it: with 8
        // entries i runs from 6 down to 0. The step from the first entry back to the new size
        // follows the loop.
        for (size_t i = c.Order.size() - 1; i-- > 0;) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            EXPECT_EQ(current(), c.Order[i]) << "Shift-Tab, partition " << c.Index;
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(current(), "RESIZE_NEW_SIZE") << "Shift-Tab, partition " << c.Index;
        EXPECT_EQ(GraphOf(w)->Size, opened) << "moving about changes nothing";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        Drain();
        EXPECT_FALSE(FindWindow("RESIZE_WIN"));
    }
}

TEST_F(ResizeDialog, AHeldArrowRepeats) {
    ChooseStart(Start(FAT16));
    QWidget* w = Open(ROAD::MENU);
    ASSERT_TRUE(w);
    const uint32_t before = GraphOf(w)->Size;
    QWidget* decrease = FindControl(w, "RESIZE_DECREASE_BUTN");
    QTest::mouseClick(decrease, Qt::LeftButton);
    EXPECT_EQ(GraphOf(w)->Size, before - CYL) << "a click: one cylinder";
    QTest::mousePress(decrease, Qt::LeftButton);
    // The click took one cylinder, so the limit of four below asks for at least three more steps
    // within 600 ms. The exact number depends on the machine.
    QTest::qWait(600);
    QTest::mouseRelease(decrease, Qt::LeftButton);
    EXPECT_LE(GraphOf(w)->Size, before - 4 * CYL) << "held: it repeats";
    EXPECT_EQ(ShownMegabytes(FieldValue(w, "RESIZE_NEW_SIZE")), ShownMegabytes(GraphOf(w)->NewSizeMB));
}

// The side on which the bound lies gives the direction. The result stops at the bound even if that
// makes the last step a short one, and nothing may wrap: 20 less 16065 gives 0, and 0xFFFFFF00 has
// just 255 left before its bound.
TEST(SizeArrows, StepWholeStepsUntilTheShownValueChangesAndStopAtTheBound) {
    const struct {
        // With a step of 16, 100000 sectors show as 48.8 MB. Ten steps give 99840, 48.75, still
        // shown as 48.8, and the eleventh gives 48.7. Without a step, 205 sectors are used, a
        // tenth of 2048 rounded up. From 1000, 922 is 0.4502 MB and shows 0.5, while 921 is 0.4497
        // and shows 0.4.
        uint32_t Value, Step, Bound, Expected;
    } cases[] = {
        {16065 * 10, 16065, 0, 16065 * 9},          // one cylinder down
        {16065 * 10, 16065, 16065 * 20, 16065 * 11},
        {100000, 16, 0, 100000 - 16 * 11},          // small steps: until 0.1 MB shows
        {100000, 0, 0, 100000 - 205},               // no cylinder: the display's precision
        {100000, 0, 200000, 100205},
        {16065 * 2, 16065, 16065 * 2 - 10, 16065 * 2 - 10},   // at the bound
        {20, 16065, 0, 0},
        {0xFFFFFF00u, 16065, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {1000, 1, 0, 921},                          // 0.5 MB to 0.4 MB
    };
    for (const auto& c : cases)
        EXPECT_EQ(StepUntilShownChanges(c.Value, c.Step, c.Bound), c.Expected)
            << c.Value << " by " << c.Step << " to " << c.Bound;
}

}  // namespace
