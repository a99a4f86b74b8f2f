// The copy dialog from the keyboard: only copy targets can be chosen in its
// list, a partition copied into free space on the other disk and a source
// chosen for free space on the same disk; the copy's files equal the
// source's, both volumes check clean, and the tables read as sfdisk sees them.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <regex>

#include "engine/tables/partinfo.h"
#include "pm/copydialog.h"
#include "pm/dialogshared.h"
#include "pm/diskgraph.h"
#include "pm/drivecombo.h"
#include "pm/modaldialog.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"

using namespace volumedisks;

namespace {

class CopyDialog : public VolumeDialogTest {
protected:
    MODAL_DIALOG* Open() {
        CopyItemCallback();
        Drain();
        auto* w = qobject_cast<MODAL_DIALOG*>(FindWindow("COPY_WIN"));
        if (w) QApplication::setActiveWindow(w);
        return w;
    }
    // Every row of the dialog's list can be chosen exactly when the engine
    // marked its record.
    static void ExpectOnlyTargets(MODAL_DIALOG* w) {
        auto* list = FindControl<PARTITION_LIST>(w, "PARTITION_LIST");
        if (!list) list = w->findChild<PARTITION_LIST*>();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), RowCount(g_CopyDisk));
        for (int row = 1; row <= list->count(); row++) {
            PARTITION_INFO* pi = nullptr;
            ASSERT_TRUE(GetPartitionRow(g_CopyDisk, row, &pi, nullptr));
            EXPECT_EQ(bool(list->RowItem(row)->flags() & Qt::ItemIsEnabled), bool(pi->State & PS_COPY_TARGET)) << row;
        }
    }
    // The extent of the record that starts at `start` on a disk.
    static EXTENT At(int disk, uint64_t start) {
        for (int row = 1; row <= RowCount(disk); row++) {
            const EXTENT e = Extent(disk, row);
            if (e.Start == start) return e;
        }
        return {};
    }
    // The table as sfdisk reads it has a partition of that extent and type.
    static void ExpectInTable(const std::string& image, const EXTENT& e, const char* type) {
        const std::string table = fixtures::RunOk("sfdisk -d " + fixtures::Quote(image));
        EXPECT_TRUE(std::regex_search(table, std::regex("start= *" + std::to_string(e.Start) + ", size= *" +
                                                        std::to_string(e.Size) + ", type=" + type)))
            << table;
    }
    void Finish() {
        Drain();
        if (QWidget* progress = FindWindow("W_COPYING")) Activate(progress);
        Drain();
        EXPECT_FALSE(FindWindow("COPY_WIN"));
        for (const BOX& b : boxes) EXPECT_EQ(b.Code, 0u) << b.Text.toStdString();
    }
};

TEST_F(CopyDialog, APartitionCopiedToTheOtherDisk) {
    Choose(1, ROW_SMALL);
    const EXTENT source = Extent(1, ROW_SMALL);
    const std::string sums = FileSums(images.First, source);
    MODAL_DIALOG* w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(ControlText(FindControl(w, "COPY_PROMPT")), "Select Destination Free Space");
    ExpectOnlyTargets(w);
    // The other disk from the keyboard: its free space is chosen.
    auto* combo = w->findChild<DRIVE_COMBO*>();
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    Drain();
    ASSERT_EQ(g_CopyDisk, 2);
    ExpectOnlyTargets(w);
    EXPECT_EQ(g_CopyPartition, ROW_SECOND_FREE);
    EXPECT_TRUE(FindControl(w, "COPY_OK_BUTN")->isEnabled());
    const EXTENT free = Extent(2, ROW_SECOND_FREE);
    QTest::keyClick(combo, Qt::Key_Return);
    Finish();
    const EXTENT copy = At(2, free.Start);
    ASSERT_GT(copy.Size, 0u);
    ExpectInTable(images.Second, copy, "6");
    EXPECT_EQ(FileSums(images.Second, copy), sums);
    std::string fsck;
    EXPECT_EQ(FsckFat(images.Second, copy, &fsck), 0) << fsck;
    EXPECT_EQ(FsckFat(images.First, source, &fsck), 0) << fsck;
}

TEST_F(CopyDialog, ASourceChosenForFreeSpaceOnTheSameDisk) {
    Choose(1, ROW_FREE);
    const EXTENT free = Extent(1, ROW_FREE);
    const EXTENT source = Extent(1, ROW_SMALL);
    const std::string sums = FileSums(images.First, source);
    const std::string before = fixtures::RunOk("sfdisk -d " + fixtures::Quote(images.First));
    // Esc leaves the dialog and the disk as they were.
    MODAL_DIALOG* w = Open();
    ASSERT_TRUE(w);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(FindWindow("COPY_WIN"));
    EXPECT_EQ(fixtures::RunOk("sfdisk -d " + fixtures::Quote(images.First)), before);
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(ControlText(FindControl(w, "COPY_PROMPT")), "Select Source Partition");
    ASSERT_EQ(g_CopyDisk, 1);
    ExpectOnlyTargets(w);
    auto* list = w->findChild<PARTITION_LIST*>();
    EXPECT_EQ(QApplication::focusWidget(), list);
    // Down the list to SMALL: rows that are not sources are passed over.
    for (int i = 0; i < 8 && g_CopyPartition != ROW_SMALL; i++) QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(g_CopyPartition, ROW_SMALL);
    EXPECT_EQ(w->findChild<DISK_GRAPH*>()->PartitionNumber(), ROW_SMALL);
    QTest::keyClick(list, Qt::Key_Return);
    Finish();
    const EXTENT copy = At(1, free.Start);
    ASSERT_GT(copy.Size, 0u);
    EXPECT_EQ(FileSums(images.First, copy), sums);
    ExpectInTable(images.First, copy, "6");
    std::string fsck;
    EXPECT_EQ(FsckFat(images.First, copy, &fsck), 0) << fsck;
}

TEST_F(CopyDialog, ADiskWithoutATargetLeavesOkDisabled) {
    // A third disk that one partition fills.
    const std::string full = dir.file("full.img");
    fixtures::MakeSparseFile(full, 3 * 16 * 32 * 512);
    fixtures::RunOk("echo 'start=32, type=1' | sfdisk -q " + fixtures::Quote(full));
    Restart({images.First, images.Second, full + "@16/32"});
    Choose(1, ROW_SMALL);
    MODAL_DIALOG* w = Open();
    ASSERT_TRUE(w);
    auto* combo = w->findChild<DRIVE_COMBO*>();
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_End);
    Drain();
    ASSERT_EQ(g_CopyDisk, 3);
    EXPECT_EQ(g_CopyPartition, 0);
    ExpectOnlyTargets(w);
    EXPECT_FALSE(FindControl(w, "COPY_OK_BUTN")->isEnabled());
    QTest::keyClick(combo, Qt::Key_Return);
    Drain();
    EXPECT_TRUE(FindWindow("COPY_WIN")) << "nothing to copy to";
    EXPECT_FALSE(FindWindow("W_COPYING"));
    // Back on the first disk a target is chosen again.
    QTest::keyClick(combo, Qt::Key_Home);
    Drain();
    EXPECT_EQ(g_CopyDisk, 1);
    EXPECT_NE(g_CopyPartition, 0);
    EXPECT_TRUE(FindControl(w, "COPY_OK_BUTN")->isEnabled());
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
