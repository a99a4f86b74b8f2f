// The convert window from the keyboard: its warning and question, Esc
// leaves the volume as it was, Enter converts it: the table as sfdisk reads
// it holds an HPFS partition that the engine's check finds clean.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <regex>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/convertdialog.h"
#include "pm/dialogshared.h"
#include "pm/modaldialog.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"
#include "tests/support/recording_callback.h"

using namespace volumedisks;

namespace {

using ConvertWindow = VolumeDialogTest;

// Runs the window twice on one FAT partition, first with Esc and then with Enter, so the second
// pass starts from the volume the first one left. The extent and the file checksums are taken
// before the loop, because they are what each later reading of the image is held against. The
// window is looked up afresh in each pass, and the table and engine checks come after the loop,
// when the Enter pass has changed the volume.
TEST_F(ConvertWindow, EscLeavesAndEnterConverts) {
    Choose(1, ROW_SMALL);
    ASSERT_TRUE(CurrentRecord()->MoreOps & MOP_CONVERT);
    const EXTENT e = Extent(1, ROW_SMALL);
    const std::string sums = FileSums(images.First, e);
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Esc" : "Enter");
        ConvertItemCallback();
        Drain();
        QWidget* w = FindWindow("CONVERT_HPFS_WIN");
        ASSERT_TRUE(w);
        Activate(w);
        EXPECT_EQ(QApplication::focusWidget(), FindControl(w, "B_CONVERT_OK"));
        EXPECT_EQ(w->windowTitle(), "Convert Partition to HPFS");
        QTest::keyClick(QApplication::focusWidget(), key);
        Drain();
        // After Esc no conversion runs, so the progress window is activated just when it is found.
        if (QWidget* progress = FindWindow("W_CONVERTING")) Activate(progress);
        Drain();
        EXPECT_FALSE(FindWindow("CONVERT_HPFS_WIN"));
        if (key == Qt::Key_Escape) {
            EXPECT_EQ(FileSums(images.First, e), sums);
            std::string fsck;
            EXPECT_EQ(FsckFat(images.First, e, &fsck), 0) << fsck;
        }
    }
    for (const BOX& b : boxes) EXPECT_EQ(b.Code, 0u) << b.Text.toStdString();
    const std::string table = fixtures::RunOk("sfdisk -d " + fixtures::Quote(images.First));
    // sfdisk pads its numbers, hence the " *" in the pattern. Start and size must equal those from
    // before the conversion.
    EXPECT_TRUE(std::regex_search(table, std::regex("start= *" + std::to_string(e.Start) + ", size= *" +
                                                    std::to_string(e.Size) + ", type=7")))
        << table;
    Choose(1, ROW_SMALL);
    ASSERT_EQ(CurrentRecord()->Kind, FS_HPFS);
    // Declared before the check, since its Errors are read right after it.
    RECORDING_CALLBACK quiet;
    EXPECT_EQ(enCheckPartition(CurrentRecord(), 0), RC_OK);
    EXPECT_TRUE(quiet.Errors.empty());
    // Not offered for other kinds.
    Choose(2, ROW_HPFS);
    // The callback is called directly, so it must itself turn this partition down.
    ConvertItemCallback();
    Drain();
    EXPECT_FALSE(FindWindow("CONVERT_HPFS_WIN"));
}

}  // namespace
