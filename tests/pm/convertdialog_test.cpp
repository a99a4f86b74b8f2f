// The convert window from the keyboard: its warning and question, Esc
// leaves, and OK with an engine that refuses the conversion shows the
// refusal and leaves the volume as it was.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "engine/tables/partinfo.h"
#include "pm/convertdialog.h"
#include "pm/dialogshared.h"
#include "pm/modaldialog.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"

using namespace volumedisks;

namespace {

using ConvertWindow = VolumeDialogTest;

TEST_F(ConvertWindow, EscLeavesAndARefusedConversionIsShown) {
    Choose(1, ROW_SMALL);
    EXPECT_FALSE(CurrentRecord()->MoreOps & MOP_CONVERT) << "greyed while the engine refuses it";
    const EXTENT e = Extent(1, ROW_SMALL);
    const std::string sums = FileSums(images.First, e);
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Esc" : "Enter");
        boxes.clear();
        ConvertItemCallback();
        Drain();
        QWidget* w = FindWindow("CONVERT_HPFS_WIN");
        ASSERT_TRUE(w);
        Activate(w);
        EXPECT_EQ(QApplication::focusWidget(), FindControl(w, "B_CONVERT_OK"));
        EXPECT_EQ(w->windowTitle(), "Convert Partition to HPFS");
        QTest::keyClick(QApplication::focusWidget(), key);
        Drain();
        if (QWidget* progress = FindWindow("W_CONVERTING")) Activate(progress);
        Drain();
        EXPECT_FALSE(FindWindow("CONVERT_HPFS_WIN"));
        if (key == Qt::Key_Escape) EXPECT_TRUE(boxes.empty());
        else EXPECT_EQ(Codes(), std::vector<RC>{RC_FS_NOT_SUPPORTED});
    }
    std::string fsck;
    EXPECT_EQ(FsckFat(images.First, e, &fsck), 0) << fsck;
    EXPECT_EQ(FileSums(images.First, e), sums);
    // Not offered for other kinds.
    Choose(2, ROW_HPFS);
    ConvertItemCallback();
    Drain();
    EXPECT_FALSE(FindWindow("CONVERT_HPFS_WIN"));
}

}  // namespace
