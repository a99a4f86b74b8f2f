// The label dialog from the keyboard: a new label as mlabel reads it
// afterwards, the refusals with their codes and the focus back on the
// field, a change of letter case alone, and a failed label change shown.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "engine/core/resultcodes.h"
#include "pm/labeldialog.h"
#include "pm/modaldialog.h"
#include "pm/partitionrows.h"
#include "pm/textfield.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"

using namespace volumedisks;

namespace {

class LabelDialog : public VolumeDialogTest {
protected:
    MODAL_DIALOG* Open() {
        LabelItemCallback();
        Drain();
        auto* w = qobject_cast<MODAL_DIALOG*>(FindWindow("LABEL_WIN"));
        if (w) QApplication::setActiveWindow(w);
        return w;
    }
    static void TypeInto(QWidget* w, const QString& text) {
        auto* field = FindControl<TEXT_FIELD>(w, "LABEL");
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    QString RowLabel(int row) {
        ROW_TEXTS t;
        GetPartitionRow(1, row, nullptr, &t);
        return t.Label;
    }
};

TEST_F(LabelDialog, ANewLabelIsWhatMlabelReadsAfterwards) {
    Choose(1, ROW_SMALL);
    MODAL_DIALOG* w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(ControlText(FindControl(w, "LBL_CURRENT")), "SMALL");
    auto* field = FindControl<TEXT_FIELD>(w, "LABEL");
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->text(), "SMALL");
    TypeInto(w, "NEW NAME  ");
    QTest::keyClick(field, Qt::Key_Return);
    Drain();
    EXPECT_FALSE(FindWindow("LABEL_WIN"));
    EXPECT_EQ(MtoolsLabel(images.First, Extent(1, ROW_SMALL)), "NEW NAME") << "trailing blanks go";
    EXPECT_EQ(RowLabel(ROW_SMALL), "NEW NAME");
    EXPECT_EQ(g_CurrentPartition, ROW_SMALL);
    std::string fsck;
    EXPECT_EQ(FsckFat(images.First, Extent(1, ROW_SMALL), &fsck), 0) << fsck;
}

TEST_F(LabelDialog, RefusedLabelsAreShownAndTheFieldIsCurrentAgain) {
    Choose(1, ROW_DATA);
    MODAL_DIALOG* w = Open();
    ASSERT_TRUE(w);
    auto* field = FindControl<TEXT_FIELD>(w, "LABEL");
    const struct {
        const char* Text;
        RC Code;
    } cases[] = {
        {"ABCDEFGHIJKL", RC_LABEL_TOO_LONG},
        {" LEADING", RC_LABEL_LEADING_SPACES},
        {"A*B", RC_LABEL_INVALID_CHARS},
        {"DATA", RC_SAME_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        boxes.clear();
        TypeInto(w, c.Text);
        QTest::keyClick(field, Qt::Key_Return);
        Activate(w);
        EXPECT_EQ(Codes(), std::vector<RC>{c.Code}) << "one box";
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->focusWidget(), field);
    }
    // Tab out with an invalid label: the box, then the field again; the OK
    // that follows from the keyboard is taken.
    boxes.clear();
    TypeInto(w, "A?");
    QTest::keyClick(field, Qt::Key_Tab);
    Activate(w);
    EXPECT_EQ(Codes(), std::vector<RC>{RC_LABEL_INVALID_CHARS});
    EXPECT_EQ(w->focusWidget(), field);
    // A click on OK leaves the field first: one box, and the click does nothing more.
    boxes.clear();
    QTest::mouseClick(FindControl(w, "LBL_OK_BUTN"), Qt::LeftButton);
    Activate(w);
    EXPECT_EQ(Codes(), std::vector<RC>{RC_LABEL_INVALID_CHARS});
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(MtoolsLabel(images.First, Extent(1, ROW_DATA)), "DATA");
    // Esc leaves without a change.
    QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(FindWindow("LABEL_WIN"));
    EXPECT_EQ(MtoolsLabel(images.First, Extent(1, ROW_DATA)), "DATA");
}

TEST_F(LabelDialog, LetterCaseAloneIsAChange) {
    // FAT keeps labels in capitals, HPFS as typed.
    Choose(2, ROW_HPFS);
    MODAL_DIALOG* w = Open();
    ASSERT_TRUE(w);
    TypeInto(w, "os2");
    QTest::keyClick(FindControl(w, "LABEL"), Qt::Key_Return);
    Drain();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(FindWindow("LABEL_WIN"));
    ROW_TEXTS t;
    GetPartitionRow(2, ROW_HPFS, nullptr, &t);
    EXPECT_EQ(t.Label, "os2");
}

TEST_F(LabelDialog, AFailedChangeIsShown) {
    Choose(1, ROW_SMALL);
    MODAL_DIALOG* w = Open();
    ASSERT_TRUE(w);
    TypeInto(w, "GONE");
    // The partition's boot sector becomes unreadable as FAT before OK.
    const EXTENT e = Extent(1, ROW_SMALL);
    std::vector<uint8_t> boot = fixtures::ReadImage(images.First, e.Start, 1);
    boot[11] = 0x00;
    boot[12] = 0x03;
    fixtures::WriteImage(images.First, e.Start, boot);
    QTest::keyClick(FindControl(w, "LABEL"), Qt::Key_Return);
    Drain();
    ASSERT_EQ(boxes.size(), 1u) << "the engine's refusal is shown";
    EXPECT_NE(boxes[0].Code, 0u);
    EXPECT_NE(RowLabel(ROW_SMALL), "GONE");
}

}  // namespace
