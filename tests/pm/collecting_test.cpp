// The collecting callbacks of the check window and the information
// notebook: errors listed with their severity labels, "<None Found>", the
// More button, the progress on the page being viewed at most every half
// second, and a window closed by the user while the engine writes into it.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "engine/core/callback.h"
#include "engine/core/progress.h"
#include "pm/enginerequest.h"
#include "pm/errorlist.h"
#include "pm/helpbuttons.h"
#include "pm/helpwindow.h"
#include "pm/infowindow.h"
#include "pm/percentbar.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"
#include "tests/pm/guifixture.h"
#include "pm/guiinfocallback.h"

namespace {

// The controls of a check window or an error page.
void AddErrorControls(QWidget* holder, QVBoxLayout* column, const char* progressId) {
    // The list and the More button are not named here, though the tests find them as ERR_LIST and
    // ERR_MORE_HELP: they bring their own names. The others get the names the callbacks look up,
    // with progressId for the status label. The holder owns all of them, and column only lays them
    // out.
    auto* list = new ERROR_LIST(holder);
    auto* text = new QPlainTextEdit(holder);
    text->setObjectName("ERR_TEXT");
    text->setReadOnly(true);
    auto* prompt = new QLabel(" ", holder);
    prompt->setObjectName(progressId);
    auto* bar = new PERCENT_BAR("PROGRESS_ALL", holder);
    bar->setFixedSize(120, 14);
    for (QWidget* w : std::initializer_list<QWidget*>{list, text, new ERROR_HELP_BUTTON(holder), prompt, bar})
        column->addWidget(w);
}

INFO_WINDOW* CheckWindow() {
    // Has no parent, so it lives until it is closed and deleted; the tests follow it through a
    // QPointer.
    auto* w = new INFO_WINDOW;
    w->setObjectName("CHECK_WIN");
    auto* column = new QVBoxLayout(w);
    AddErrorControls(w, column, "ERR_PROG");
    for (const char* id : {"CHK_OK_BUTN", "CHK_CANCEL_BUTN"}) {
        auto* b = new QPushButton(id, w);
        b->setObjectName(id);
        // OK starts disabled and Cancel enabled, the state of a running check. The end of the
        // check has to swap them, which the tests look for.
        b->setEnabled(std::string(id) == "CHK_CANCEL_BUTN");
        column->addWidget(b);
    }
    return w;
}

// The braces zero the other fields, so only the overall percentage carries a value.
PROGRESS_BLOCK Overall(uint8_t percent) {
    PROGRESS_BLOCK b{};
    b.Overall = percent;
    return b;
}

QStringList Lines(ERROR_LIST* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); i++) lines << list->item(i)->text();
    return lines;
}

// Runs the check callback against a window built by hand, with the test playing the engine: it
// reports progress and errors through g_Callback, as engine code would.
class Collecting : public GuiTest {
protected:
    std::unique_ptr<GUI_CHECK_CALLBACK> check;
    // Turns null by itself when the window is deleted, which is how the tests see that it has
    // gone.
    QPointer<INFO_WINDOW> window;

    void SetUp() override {
        GuiTest::SetUp();
        // The window must exist before it is attached, and the callback must be in g_Callback
        // before the first report. GUI_STARTING marks a check that has yet to report; a finished
        // one leaves GUI_FINISHED.
        window = CheckWindow();
        window->show();
        check = std::make_unique<GUI_CHECK_CALLBACK>(&prefs);
        g_Callback = check.get();
        check->AttachWindow(window);
        check->State = GUI_STARTING;
    }
    void TearDown() override {
        check.reset();
        GuiTest::TearDown();
    }
    // Returns the callback's answer, RC_OK to go on or RC_CANCELLED once the user has closed the
    // window. The block is local and lives only for the call.
    RC Report(uint8_t percent) {
        PROGRESS_BLOCK b = Overall(percent);
        return g_Callback->ShowProgress(&b, PROGRESS_CANCEL_ALLOWED);
    }
    ERROR_LIST* List() { return FindControl<ERROR_LIST>(window, "ERR_LIST"); }
    QString Text() { return FindControl<QPlainTextEdit>(window, "ERR_TEXT")->toPlainText(); }
    ERROR_HELP_BUTTON* More() { return FindControl<ERROR_HELP_BUTTON>(window, "ERR_MORE_HELP"); }
};

// The five reports take a different route each where they can: with no argument, one, two or a
// text. The 100 % at the end finishes the check, and it is this that chooses the first row and
// swaps the buttons.
TEST_F(Collecting, ErrorsAreListedWithTheirSeverityAndTheirHelp) {
    ENGINE_REQUEST request(nullptr);
    RC rc = request.Run([this] {
        (void)Report(0);   // what is shown is tested
        (void)g_Callback->ReportError(2005, SEV_ERROR);   // what is listed is tested
        (void)g_Callback->ReportErrorArgs(1609, SEV_WARNING, 10, 20);   // what is listed is tested
        (void)g_Callback->ReportError(39, SEV_INFO);   // what is listed is tested
        (void)g_Callback->ReportErrorArg(1606, SEV_CRITICAL, 5);   // what is listed is tested
        (void)g_Callback->ReportErrorText(900, 5, "abc");   // what is listed is tested
        // Checked inside the call, after all five reports: the text is still the first error's, so
        // later ones do not replace it.
        EXPECT_EQ(Text(), "One or more lost clusters are present") << "the first error's text at once";
        return Report(100);
    });
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(check->Count, 5);
    // The word before the number comes from the severity and not from the code. The last report
    // has severity 5 and is listed as a plain "Error".
    EXPECT_EQ(Lines(List()), (QStringList{"Error #2005", "Warning #1609", "Info #39", "Critical Error #1606",
                                          "Error #900"}));
    EXPECT_EQ(List()->currentRow(), 0) << "the first error is chosen at the end";
    EXPECT_TRUE(More()->isEnabled());
    EXPECT_EQ(More()->Code(), 2005u);
    EXPECT_TRUE(FindControl<QPushButton>(window, "CHK_OK_BUTN")->isEnabled());
    EXPECT_FALSE(FindControl<QPushButton>(window, "CHK_CANCEL_BUTN")->isEnabled());
    EXPECT_EQ(FindControl<QLabel>(window, "ERR_PROG")->text(), "Getting Data ");
    EXPECT_EQ(FindControl<PERCENT_BAR>(window, "PROGRESS_ALL")->Percent(), 100);
    EXPECT_EQ(check->State, GUI_FINISHED);

    // Row 0 was checked above, so the cases start at 1. The texts show the arguments filled in,
    // such as 10 and 20 for the clusters, and more tells whether the code has a help topic to
    // open.
    struct CASE {
        int row;
        const char* text;
        bool more;
    } cases[] = {
        {1, "Lost cluster(s), Clusters 10 - 20", true},
        {2, "Error notifying the operating system of new parameters", false},
        {3, "System file records not all marked used, File 5", true},
        {4, "Test error String = abc", false},
    };
    for (const CASE& c : cases) {
        // Choosing a row is enough to change both the text and the More button.
        List()->setCurrentRow(c.row);
        EXPECT_EQ(Text(), c.text) << c.row;
        EXPECT_EQ(More()->isEnabled(), c.more) << c.row;
    }
    // The keyboard moves through the list as the mouse does.
    List()->setCurrentRow(0);
    // The list needs the focus before it gets the key. Down goes from row 0 to row 1, so More now
    // stands for code 1609.
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Down);
    EXPECT_EQ(Text(), "Lost cluster(s), Clusters 10 - 20");
    QTest::mouseClick(More(), Qt::LeftButton);
    ASSERT_NE(OpenHelpWindow(), nullptr);
    // The topic is the code less 1452, here 157.
    EXPECT_EQ(OpenHelpWindow()->CurrentTopic(), 1609u - 1452u);
}

TEST_F(Collecting, ACleanCheckListsNoneFound) {
    // No error is reported before the 100 %, so the end of the check itself puts in "<None
    // Found>". That entry has no text and leaves More disabled.
    ENGINE_REQUEST request(nullptr);
    (void)request.Run([this] { return Report(100); });   // what the call leaves behind is tested
    EXPECT_EQ(Lines(List()), QStringList{"<None Found>"});
    EXPECT_EQ(Text(), "");
    EXPECT_FALSE(More()->isEnabled());
    // A null text resets the label to a single space and hides the bar; a real text, as below, is
    // shown as it is.
    check->SetStatusText(nullptr);
    EXPECT_EQ(FindControl<QLabel>(window, "ERR_PROG")->text(), " ");
    EXPECT_EQ(FindControl<PERCENT_BAR>(window, "PROGRESS_ALL")->Percent(), PERCENT_BAR::HIDDEN);
    check->SetStatusText("Halted");
    EXPECT_EQ(FindControl<QLabel>(window, "ERR_PROG")->text(), "Halted");
}

TEST_F(Collecting, AWindowClosedDuringTheCallIsHiddenAndGoesAfterIt) {
    // The same end is expected from a close by the desktop, by the Esc key and by the program.
    enum HOW { DESKTOP_CLOSE, ESC, PROGRAM_CLOSE };
    for (HOW how : {DESKTOP_CLOSE, ESC, PROGRAM_CLOSE}) {
        // The first round uses the window from SetUp. Each round ends with its window deleted, so
        // the next needs a new one, attached again.
        if (!window) {
            window = CheckWindow();
            window->show();
            check->AttachWindow(window);
        }
        check->State = GUI_STARTING;
        QApplication::setActiveWindow(window);
        std::vector<RC> answers;
        ENGINE_REQUEST request(nullptr);
        (void)request.Run([&] {   // what the call leaves behind is tested
            answers.push_back(Report(10));
            // Queued here and run inside the next Report, while the callback handles events, so
            // the window closes in the middle of an engine call.
            Later([&] {
                if (how == DESKTOP_CLOSE) window->windowHandle()->close();
                if (how == ESC) QTest::keyClick(window, Qt::Key_Escape);
                if (how == PROGRAM_CLOSE) window->close();
            });
            answers.push_back(Report(20));
            // The window is hidden but must still exist, because the engine has not returned yet
            // and goes on writing into it.
            EXPECT_FALSE(window.isNull()) << how;
            EXPECT_FALSE(window->isVisible()) << how;
            // The engine still writes into it.
            (void)g_Callback->ReportError(2005, SEV_ERROR);   // what is listed is tested
            // The cancel holds: a later report gets RC_CANCELLED as well, not just the one during
            // which the window was closed.
            answers.push_back(Report(30));
            return RC_CANCELLED;
        });
        EXPECT_EQ(answers, (std::vector<RC>{RC_OK, RC_CANCELLED, RC_CANCELLED})) << how;
        EXPECT_EQ(Lines(List()), QStringList{"Error #2005"}) << how;
        // Deletion waits until the request has ended and events are processed, so the list can
        // still be read above but the window is gone below. The callback's own pointer must be
        // cleared too.
        Drain();
        EXPECT_TRUE(window.isNull()) << "deleted once the call returned: " << how;
        EXPECT_EQ(check->Window, nullptr);
    }
}

// The notebook: progress on the page being viewed, redrawn at most every
// half second, and the status lines of its pages.
TEST_F(GuiTest, TheNotebookShowsProgressOnThePageBeingViewed) {
    auto* w = new INFO_WINDOW;
    auto* notebook = new QTabWidget(w);
    notebook->setObjectName("INFO_NOTEBOOK");
    (new QVBoxLayout(w))->addWidget(notebook);
    for (const char* page : {"FAT_PAGE", "ERROR_PAGE"}) {
        auto* p = new QWidget;
        p->setObjectName(page);
        auto* column = new QVBoxLayout(p);
        // Only the error page gets the list and its text. The other page has just a label under
        // its own name and a bar, so the callback has to find the right label for each page.
        if (std::string(page) == "ERROR_PAGE") AddErrorControls(p, column, "ERR_PROG");
        else {
            auto* prompt = new QLabel(" ", p);
            prompt->setObjectName("IFAT_PROG");
            column->addWidget(prompt);
            column->addWidget(new PERCENT_BAR("PROGRESS_ALL", p));
        }
        notebook->addTab(p, page);
    }
    w->show();
    GUI_INFO_CALLBACK info(&prefs);
    // This callback is a local object, so g_Callback is set back to the fixture's at the end,
    // before it goes out of scope.
    g_Callback = &info;
    info.AttachWindow(w);
    info.State = GUI_STARTING;
    // Both pages hold a bar named PROGRESS_ALL, so the page is found first and the bar looked up
    // inside it.
    auto bar = [&](const char* page) { return FindControl<PERCENT_BAR>(FindControl(w, page), "PROGRESS_ALL")->Percent(); };
    auto prompt = [&](const char* page, const char* id) { return FindControl<QLabel>(FindControl(w, page), id)->text(); };

    ENGINE_REQUEST request(nullptr);
    (void)request.Run([&] {   // what the call leaves behind is tested
        PROGRESS_BLOCK b = Overall(10);
        (void)info.ShowProgress(&b, 3);   // what is shown is tested
        EXPECT_EQ(bar("FAT_PAGE"), PERCENT_BAR::NOTHING_SHOWN) << "the page shows no check data yet";
        // Until this flag is set, progress leaves the page alone: the 10 % before it is not shown,
        // the 20 % after it is.
        w->ProgressFlag = true;
        b = Overall(20);
        (void)info.ShowProgress(&b, 3);   // what is shown is tested
        EXPECT_EQ(bar("FAT_PAGE"), 20);
        EXPECT_EQ(prompt("FAT_PAGE", "IFAT_PROG"), "Getting Data ");
        // Comes right after the 20 %, so the bar keeps its old value until half a second has
        // passed.
        b = Overall(30);
        (void)info.ShowProgress(&b, 3);   // what is shown is tested
        EXPECT_EQ(bar("FAT_PAGE"), 20) << "not again within half a second";
        (void)info.ReportErrorArgs(1609, SEV_ERROR, 1, 2);   // what is listed is tested
        // The viewed page changes between two reports. The 100 % is drawn despite the half second
        // and goes to the error page, while the first page keeps its 20.
        notebook->setCurrentIndex(1);
        b = Overall(100);
        return info.ShowProgress(&b, 3);
    });
    EXPECT_EQ(bar("ERROR_PAGE"), 100) << "100 % always, on the page now viewed";
    EXPECT_EQ(bar("FAT_PAGE"), 20);
    EXPECT_EQ(info.State, GUI_FINISHED);
    EXPECT_EQ(Lines(FindControl<ERROR_LIST>(w, "ERR_LIST")), QStringList{"Error #1609"});
    // Unlike progress, a null status reaches both pages, not just the one being viewed.
    info.SetStatusText(nullptr);
    for (auto [page, id] : {std::pair{"FAT_PAGE", "IFAT_PROG"}, std::pair{"ERROR_PAGE", "ERR_PROG"}}) {
        EXPECT_EQ(prompt(page, id), " ") << page;
        EXPECT_EQ(bar(page), PERCENT_BAR::HIDDEN) << page;
    }
    g_Callback = cb.get();
}

}  // namespace
