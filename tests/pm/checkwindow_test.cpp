// The check window from the keyboard: a clean volume finds "<None Found>",
// a damaged one lists its errors with their severity labels and More opens
// the chosen code's topic, and Esc during the run stops the check and
// closes the window.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "pm/checkwindow.h"
#include "pm/dialogshared.h"
#include "pm/errorlist.h"
#include "pm/helptopics.h"
#include "pm/helpwindow.h"
#include "pm/infowindow.h"
#include "pm/percentbar.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"

using namespace volumedisks;

namespace {

using CheckWindow = VolumeDialogTest;

QStringList Lines(const INFO_WINDOW* w) {
    QStringList lines;
    auto* list = FindControl<ERROR_LIST>(w, "ERR_LIST");
    for (int i = 0; list && i < list->count(); i++) lines << list->item(i)->text();
    return lines;
}

TEST_F(CheckWindow, ACleanVolumeFindsNothingAndOkCloses) {
    Choose(1, ROW_SMALL);
    CheckItemCallback();
    QPointer<INFO_WINDOW> w = qobject_cast<INFO_WINDOW*>(FindWindow("CHECK_WIN"));
    ASSERT_TRUE(w);
    Activate(w);
    EXPECT_EQ(Lines(w), QStringList{"<None Found>"});
    auto* ok = FindControl<QPushButton>(w, "CHK_OK_BUTN");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(FindControl<QPushButton>(w, "CHK_CANCEL_BUTN")->isEnabled());
    EXPECT_EQ(FindControl<PERCENT_BAR>(w, "PROGRESS_ALL")->Percent(), 100);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(QApplication::focusWidget(), ok);
    QTest::keyClick(ok, Qt::Key_Return);
    Drain();
    EXPECT_FALSE(w);
}

TEST_F(CheckWindow, ErrorsAreListedWithTheirSeverityAndMoreOpensTheirTopic) {
    Choose(1, ROW_BROKEN);
    std::string fsck;
    ASSERT_NE(FsckFat(images.First, Extent(1, ROW_BROKEN), &fsck), 0) << "fsck.fat finds the faults too";
    CheckItemCallback();
    QPointer<INFO_WINDOW> w = qobject_cast<INFO_WINDOW*>(FindWindow("CHECK_WIN"));
    ASSERT_TRUE(w);
    Activate(w);
    const QStringList lines = Lines(w);
    EXPECT_TRUE(lines.contains("Error #2005")) << lines.join(", ").toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Warning #%1").arg(RC_FAT_COPIES_DIFFER))) << lines.join(", ").toStdString();
    auto* list = FindControl<ERROR_LIST>(w, "ERR_LIST");
    EXPECT_EQ(list->currentRow(), 0);
    auto* text = FindControl<QPlainTextEdit>(w, "ERR_TEXT");
    EXPECT_FALSE(text->toPlainText().isEmpty());

    // Down to the lost chain, then More from the keyboard.
    list->setFocus();
    const int lost = int(lines.indexOf("Error #2005"));
    while (list->currentRow() < lost) QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(text->toPlainText().contains("lost", Qt::CaseInsensitive)) << text->toPlainText().toStdString();
    auto* more = FindControl<QPushButton>(w, "ERR_MORE_HELP");
    ASSERT_TRUE(more->isEnabled());
    QTest::keyClick(list, Qt::Key_M, Qt::AltModifier);
    // A mnemonic presses its button a moment later.
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenHelpWindow() != nullptr; }, 2000));
    EXPECT_EQ(OpenHelpWindow()->CurrentTopic(), HelpTopicForCode(2005));
    EXPECT_TRUE(boxes.empty()) << "errors are listed, not shown as boxes";
}

TEST_F(CheckWindow, EscDuringTheRunStopsTheCheckAndClosesTheWindow) {
    Choose(1, ROW_DATA);
    // Runs inside the check's first progress report.
    Later([] {
        QWidget* w = FindWindow("CHECK_WIN");
        ASSERT_TRUE(w);
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    QPointer<INFO_WINDOW> w = RunPartitionCheck(CurrentRecord());
    EXPECT_TRUE(!w || !w->isVisible());
    Drain();
    EXPECT_FALSE(w);
    EXPECT_TRUE(boxes.empty()) << "a cancel is no error";
    // The list works on afterwards.
    CheckItemCallback();
    w = qobject_cast<INFO_WINDOW*>(FindWindow("CHECK_WIN"));
    ASSERT_TRUE(w);
    EXPECT_EQ(Lines(w), QStringList{"<None Found>"});
}

}  // namespace
