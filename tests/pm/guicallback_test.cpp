// The GUI callback driven by a fake engine operation: the progress window
// through an operation, cancelling in and out of cancellable phases, what
// the user can do to the dialog while the engine runs, the completion text
// after the engine rebuilt its list, and the engine's questions.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <array>

#include "engine/core/progress.h"
#include "engine/messages/messages.h"
#include "engine/ops/enops.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/limits.h"
#include "pm/enginerequest.h"
#include "pm/modaldialog.h"
#include "pm/percentbar.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"
#include "tests/pm/guifixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"

namespace {

// Drives the GUI callback with scripted progress reports and checks the windows and the return
// codes. A test fills a script, the operation dialog plays it inside an engine request, and each
// report goes through ShowProgress; the first nonzero answer ends the run, as a cancel would end
// an engine operation. A report's hook runs before that report is delivered, so it sees the
// windows as the previous report left them. Later tests skip the dialog and make the request
// themselves, to run real progress nodes, the questions and a real delete.
constexpr uint32_t STEP_CHECK = 873;    // "Checking current integrity"
constexpr uint32_t STEP_CHANGE = 871;   // "Changing structures"
constexpr uint32_t CANCEL_OK = PROGRESS_CANCEL_ALLOWED;
constexpr uint32_t NO_CANCEL = PROGRESS_NO_CANCEL;

// One report of the fake operation; `Before` runs in the engine just before it.
struct REPORT {
    // Percentage of the whole operation; 100 is the value that completes it and leaves the
    // progress window up with its OK button enabled.
    uint8_t Overall;
    // Message numbers of up to four steps, paired by index with Percent. A zero means no step in
    // that place, and its bar is hidden whatever its percentage.
    std::array<uint32_t, 4> Message;
    std::array<uint8_t, 4> Percent;
    uint32_t Mode;
    std::function<void()> Before;

    // Not explicit and with defaults after the first argument, so {20} in a script is a
    // cancellable report at 20 % with no steps and no hook.
    REPORT(uint8_t overall, std::array<uint32_t, 4> message = {}, std::array<uint8_t, 4> percent = {},
           uint32_t mode = CANCEL_OK, std::function<void()> before = {})
        : Overall(overall), Message(message), Percent(percent), Mode(mode), Before(std::move(before)) {}
};

// An operation dialog whose OK runs the fake operation as the dialogs do:
// a request, the progress window attached, state 1, the engine call.
class OPERATION_DIALOG : public MODAL_DIALOG {
public:
    std::vector<REPORT> Script;
    // One entry for each report delivered, including the nonzero answer that stops the run, so
    // after a cancel it is shorter than Script.
    std::vector<RC> Answers;
    // Partition handed to the progress window when OK is pressed; it stays null unless a test sets
    // it.
    PARTITION_INFO* Record = nullptr;
    // Counted inside the engine call, so an OK whose request is refused does not raise it.
    int EngineCalls = 0;
    RC Result = RC_OK;
    QPushButton* Ok;
    QPushButton* Cancel;

    OPERATION_DIALOG() {
        setObjectName("RESIZE_WIN");
        Ok = new QPushButton("&OK", this);
        Cancel = new QPushButton("&Cancel", this);
        auto* column = new QVBoxLayout(this);
        column->addWidget(Ok);
        column->addWidget(Cancel);
        SetCancelButton(Cancel);
        connect(Ok, &QPushButton::clicked, this, [this] { OkPressed(); });
        // During an engine call the dialog must stay, so the button only notes the cancel in the
        // shared state; the next report that may stop answers it. With no call running it simply
        // closes.
        connect(Cancel, &QPushButton::clicked, this, [this] {
            if (EngineCallRunning()) GuiCallback()->State = GUI_CANCEL;
            else close();
        });
    }

    void OkPressed() {
        // The request comes before anything else is touched: a refused one returns with no second
        // progress window and with the state of the running operation intact.
        ENGINE_REQUEST request(this);
        if (!request.Granted()) return;
        PROGRESS_WINDOW* w = OpenProgressWindow(OPTYPE_RESIZE, this, Record);
        GuiCallback()->AttachWindow(w);
        GuiCallback()->State = GUI_STARTING;
        Result = request.Run([this]() -> RC {
            EngineCalls++;
            for (REPORT& r : Script) {
                if (r.Before) r.Before();
                // Zeroed for each report, so nothing carries over from the one before.
                PROGRESS_BLOCK b{};
                b.Overall = r.Overall;
                for (int i = 0; i < 4; i++) {
                    b.StepMessage[i] = r.Message[size_t(i)];
                    b.StepPercent[i] = r.Percent[size_t(i)];
                }
                RC answer = g_Callback->ShowProgress(&b, r.Mode);
                // Recorded before the test for a nonzero answer, so the answer that ends the run
                // is kept too.
                Answers.push_back(answer);
                if (answer) return answer;
            }
            return RC_OK;
        });
    }
};

// The first disk's partition that starts at a sector.
PARTITION_INFO* RecordAt(uint32_t start) { return FindPartitionRecord(0, start); }

class Callback : public GuiTest {
protected:
    // Turns null when the dialog is destroyed, which lets a test tell a destroyed dialog from a
    // hidden one.
    QPointer<OPERATION_DIALOG> dialog;
    // Set only from a deferred call, so it proves that events were handled while a cancel was
    // pending.
    bool handledWhileWaiting = false;

    void SetUp() override {
        GuiTest::SetUp();
        dialog = new OPERATION_DIALOG;
        dialog->show();
    }
    // Looked up afresh on each call and null when there is no such window, so tests can also use
    // it to check that the window has gone.
    PROGRESS_WINDOW* Window() const { return qobject_cast<PROGRESS_WINDOW*>(FindWindow("W_RESIZING")); }
    static QPushButton* Button(QWidget* w, const char* id) { return FindControl<QPushButton>(w, id); }
    static PERCENT_BAR* Bar(QWidget* w, const char* id) { return FindControl<PERCENT_BAR>(w, id); }
    static QString Prompt(QWidget* w, const char* id) { return FindControl<QLabel>(w, id)->text(); }
};

TEST_F(Callback, TheWindowFollowsAnOperationToItsEnd) {
    fixtures::TempDir dir;
    const std::string img = dir.file("d.img");
    ptfix::MakeImage(img, 64);
    // The partition starts at sector 63 and the 63 is taken off its size, so it ends exactly at 40
    // * CYL.
    ptfix::Sfdisk(img, "start=63, size=" + std::to_string(40 * ptfix::CYL - 63) + ", type=6\n");
    ASSERT_EQ(ptfix::Open({img}), 0u);
    PARTITION_INFO* pi = RecordAt(63);
    ASSERT_NE(pi, nullptr);
    // The used size before the operation; the completion text is worked out from this and the size
    // found at the end.
    pi->UsedSects = 100000;
    dialog->Record = pi;

    dialog->Script = {
        {0, {}, {}, CANCEL_OK, [] {}},
        {10, {STEP_CHECK}, {50}, CANCEL_OK,
         [this] {
             PROGRESS_WINDOW* w = Window();
             ASSERT_NE(w, nullptr) << "the first report shows the window";
             EXPECT_TRUE(w->Locked());
             EXPECT_FALSE(dialog->isVisible()) << "the operation dialog goes when the window comes";
             EXPECT_EQ(Bar(w, "PROGRESS_ALL")->Percent(), 0);
         }},
        {40, {STEP_CHECK, STEP_CHANGE}, {100, 30}, NO_CANCEL,
         [this] {
             PROGRESS_WINDOW* w = Window();
             EXPECT_EQ(Prompt(w, "P_PROG1"), MessageString(STEP_CHECK));
             // The 50 comes from the report at 10 %; the 100 and 30 of this entry are delivered
             // only after the hook returns.
             EXPECT_EQ(Bar(w, "PROGRESS_1")->Percent(), 50);
             EXPECT_EQ(Bar(w, "PROGRESS_2")->Percent(), PERCENT_BAR::HIDDEN) << "a step without a message";
             EXPECT_EQ(Bar(w, "PROGRESS_ALL")->Percent(), 10);
             EXPECT_TRUE(Button(w, "B_PROGRESS_CANCEL")->isEnabled());
             // The engine rebuilds its list: the record noted at the start is gone.
             PARTITION_INFO* old = RecordAt(63);
             PARTITION_INFO* fresh = nullptr;
             ASSERT_EQ(CopyPi(old, &fresh), RC_OK);
             fresh->Flags = uint8_t(old->Flags);
             fresh->UsedSects = 60000;
             // Read before DropPi, because the old record must not be used after it.
             // dialog->Record still holds the old address from here on, so the completion text
             // needs the record now in the list.
             DISK_INFO* disk = old->Disk;
             DropPi(&old);
             InsertPi(disk, fresh);
         }},
        {100, {}, {}, CANCEL_OK,
         [this] {
             PROGRESS_WINDOW* w = Window();
             EXPECT_EQ(Prompt(w, "P_PROG2"), MessageString(STEP_CHANGE));
             EXPECT_EQ(Bar(w, "PROGRESS_2")->Percent(), 30);
             // Still the mode of the report at 40 %; the last report, which allows cancelling, has
             // not been delivered yet.
             EXPECT_FALSE(Button(w, "B_PROGRESS_CANCEL")->isEnabled()) << "a phase that cannot be cancelled";
         }},
    };
    QTest::mouseClick(dialog->Ok, Qt::LeftButton);
    EXPECT_EQ(dialog->Result, RC_OK);
    EXPECT_EQ(dialog->Answers, (std::vector<RC>{0, 0, 0, 0}));

    PROGRESS_WINDOW* w = Window();
    ASSERT_NE(w, nullptr) << "100 % leaves the window up";
    EXPECT_FALSE(w->Locked());
    QPushButton* ok = Button(w, "B_PROGRESS_OK");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(ok->hasFocus() || QApplication::focusWidget() == ok);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(Button(w, "B_PROGRESS_CANCEL")->isEnabled());
    EXPECT_EQ(Bar(w, "PROGRESS_ALL")->Percent(), 100);
    for (const char* id : {"PROGRESS_1", "PROGRESS_2", "PROGRESS_3", "PROGRESS_4"}) EXPECT_FALSE(Bar(w, id)->isVisible()) << id;
    // 100000 used sectors before less 60000 after is 40000, and 40000 * 512 bytes is 20,480,000.
    // The 60000 exists only in the record that was put in during the run.
    EXPECT_EQ(Prompt(w, "P_PROG2"), "      20,480,000 bytes of disk space recovered.");
    EXPECT_EQ(cb->State, GUI_FINISHED);

    // A later report changes nothing.
    PROGRESS_BLOCK again{};
    again.Overall = 100;
    EXPECT_EQ(cb->ShowProgress(&again, CANCEL_OK), RC_OK);
    EXPECT_EQ(Window(), w);

    // Watches the window itself, since the check is that OK destroys it and does not just hide it.
    QPointer<QWidget> gone = w;
    QTest::keyClick(ok, Qt::Key_Return);
    Drain();
    EXPECT_TRUE(gone.isNull()) << "OK closes the window";
    EXPECT_TRUE(dialog.isNull()) << "and the operation dialog it held";
    ptfix::Close();
}

TEST_F(Callback, CancelInACancellablePhaseStopsAtTheNextReport) {
    dialog->Script = {
        {0},
        {20},
        {30, {}, {}, CANCEL_OK,
         [this] {
             QTest::mouseClick(Button(Window(), "B_PROGRESS_CANCEL"), Qt::LeftButton);
             EXPECT_EQ(cb->State, GUI_CANCEL);
             EXPECT_TRUE(Window()->isVisible()) << "the window stays until the engine has seen the cancel";
         }},
        {40},
    };
    dialog->OkPressed();
    EXPECT_EQ(dialog->Result, RC_CANCELLED);
    // The click comes just before the report at 30 % is delivered, so that same report returns the
    // cancel and the one at 40 % is never sent.
    EXPECT_EQ(dialog->Answers, (std::vector<RC>{0, 0, RC_CANCELLED}));
    EXPECT_EQ(Window(), nullptr);
    EXPECT_EQ(cb->Window, nullptr);
    EXPECT_EQ(cb->State, GUI_FINISHED);
}

TEST_F(Callback, CancelWhereTheEngineCannotStopWaitsForAPhaseThatCan) {
    dialog->Script = {
        {0},
        {20},
        {30, {}, {}, NO_CANCEL, [this] { QTest::mouseClick(Button(Window(), "B_PROGRESS_CANCEL"), Qt::LeftButton); }},
        {40, {}, {}, NO_CANCEL,
         [this] {
             PROGRESS_WINDOW* w = Window();
             ASSERT_NE(w, nullptr) << "the window stays up while the operation goes on";
             EXPECT_TRUE(FindControl<QLabel>(w, "P_PROG_NOTE")->isVisible());
             EXPECT_EQ(FindControl<QLabel>(w, "P_PROG_NOTE")->text(), MessageString(885).trimmed());
             EXPECT_FALSE(Button(w, "B_PROGRESS_CANCEL")->isEnabled());
             EXPECT_EQ(Bar(w, "PROGRESS_ALL")->Percent(), 30) << "the bars go on";
             // Deferred and not set directly: it runs only if a later report processes events
             // while the cancel is waiting.
             Later([this] { handledWhileWaiting = true; });
         }},
        {50, {}, {}, CANCEL_OK},
        {60},
    };
    dialog->OkPressed();
    // The cancel is noted before the report at 30 %, but 30 and 40 forbid stopping and answer 0.
    // The report at 50 % is the first that allows it, so it returns the cancel and 60 is never
    // sent.
    EXPECT_EQ(dialog->Answers, (std::vector<RC>{0, 0, 0, 0, RC_CANCELLED}));
    EXPECT_EQ(Window(), nullptr);
    EXPECT_TRUE(handledWhileWaiting) << "the windows live while the cancel waits";
}

TEST_F(Callback, ACancelPendingAtTheEndIsDropped) {
    dialog->Script = {
        {0},
        {50, {}, {}, NO_CANCEL, [this] { QTest::mouseClick(Button(Window(), "B_PROGRESS_CANCEL"), Qt::LeftButton); }},
        {100, {}, {}, CANCEL_OK},
    };
    dialog->OkPressed();
    // The last report allows cancelling, yet 100 % wins over the waiting cancel: a finished
    // operation must not be reported as cancelled.
    EXPECT_EQ(dialog->Result, RC_OK) << "the work was done";
    ASSERT_NE(Window(), nullptr);
    EXPECT_TRUE(Button(Window(), "B_PROGRESS_OK")->isEnabled());
    EXPECT_FALSE(FindControl<QLabel>(Window(), "P_PROG_NOTE")->isVisible());
}

TEST_F(Callback, WhatTheUserDoesToTheDialogDuringTheRunChangesNothing) {
    auto* limits = new LIMITS;
    cb->SetLimits(limits);
    dialog->Script = {
        {0, {}, {}, CANCEL_OK,
         [this] {
             // Runs in the first report's first pump, with the dialog still shown.
             Later([this] {
                 EXPECT_TRUE(dialog->isVisible());
                 EXPECT_FALSE(dialog->Ok->isEnabled());
                 // The disabled button stops this click; the direct call on the next line gets
                 // past the button, so there only the request's refusal prevents a second run.
                 QTest::mouseClick(dialog->Ok, Qt::LeftButton);   // a second OK
                 dialog->OkPressed();                             // the handler itself: refused
                 QTest::keyClick(dialog, Qt::Key_Escape);
                 // Closing through the window handle takes the path of a close from the window
                 // system, which does not start at the dialog's own close().
                 dialog->windowHandle()->close();                 // the desktop's close button
                 GuiCallback()->ClearLimits();                    // what a Cancel handler does
             });
         }},
        {50, {}, {}, CANCEL_OK,
         [this, limits] {
             EXPECT_FALSE(dialog.isNull());
             EXPECT_EQ(cb->Limits, limits) << "the engine still uses the limits object";
             EXPECT_NE(cb->State, GUI_CANCEL);
         }},
        {100},
    };
    dialog->OkPressed();
    // One call shows that both further attempts at OK were turned away.
    EXPECT_EQ(dialog->EngineCalls, 1);
    EXPECT_EQ(dialog->Result, RC_OK);
    EXPECT_EQ(cb->Limits, nullptr) << "released once the engine call returned";
    EXPECT_TRUE(dialog->Ok->isEnabled());
}

TEST_F(Callback, AnErrorBoxDuringTheRunCanBeAnswered) {
    auto* main = new QWidget;
    auto* menuButton = new QPushButton("&Resize", main);
    main->show();
    SetMainWindow(main);
    // The checks on the box sit in a handler that would be skipped silently if no box came up;
    // this flag makes that a failure.
    bool answered = false;
    dialog->Script = {
        {0},
        {50, {}, {}, CANCEL_OK,
         [&] {
             EXPECT_FALSE(menuButton->isEnabled()) << "the main window's operations are disabled";
             // Set up before ReportError, which does not return until the box has been answered.
             WithNextModal([&](QWidget* box) {
                 EXPECT_EQ(box->objectName(), "ERROR_DIALOG") << "owned by the main window";
                 QPushButton* ok = FindControl<QPushButton>(box, "ERR_DLG_OK");
                 EXPECT_TRUE(ok->isEnabled());
                 QTest::keyClick(box, Qt::Key_Return);
                 answered = true;
             });
             (void)g_Callback->ReportError(971, SEV_ERROR);   // what is listed is tested
         }},
        {100},
    };
    dialog->OkPressed();
    EXPECT_TRUE(answered);
    EXPECT_EQ(dialog->Result, RC_OK);
    EXPECT_TRUE(menuButton->isEnabled()) << "enabled again after the call";
}

TEST_F(Callback, OkHandledInTheLastReportsPumpIsNoCancel) {
    dialog->Script = {
        {0},
        {100, {}, {}, CANCEL_OK, [this] { Later([this] { Button(Window(), "B_PROGRESS_OK")->click(); }); }},
        {100, {}, {}, CANCEL_OK},    // the engine's completion reported once more
    };
    dialog->OkPressed();
    // The OK click is handled while the first 100 % report is being processed. The repeated report
    // must still answer 0, not take the closed window for a cancel.
    EXPECT_EQ(dialog->Answers, (std::vector<RC>{0, 0, 0}));
    EXPECT_EQ(dialog->Result, RC_OK);
    Drain();
    EXPECT_EQ(Window(), nullptr);
}

TEST_F(Callback, TheEnginesProgressModelDrivesTheWindow) {
    ENGINE_REQUEST request(dialog);
    PROGRESS_WINDOW* w = OpenProgressWindow(OPTYPE_MOVE, dialog, nullptr);
    cb->AttachWindow(w);
    cb->State = GUI_STARTING;
    RC rc = request.Run([&] {
        auto* outer = new PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
        EXPECT_TRUE(w->isVisible()) << "the outermost node reports 0 % at once";
        // Nested in the outer node, and its mode decides while it is active: Cancel is disabled
        // although the outer node allows it.
        auto* step = new PROGRESS_NODE(PROGRESS_NO_CANCEL);
        step->SetMessage(880);
        // One of two units done, hence the 50 % on the first step's bar.
        RC r = step->Report(1, 2);
        EXPECT_EQ(Prompt(w, "P_PROG1"), MessageString(880));
        EXPECT_EQ(Bar(w, "PROGRESS_1")->Percent(), 50);
        EXPECT_FALSE(Button(w, "B_PROGRESS_CANCEL")->isEnabled());
        // A cancel skips the remaining Finish calls but not the deletes, and the inner node is
        // deleted before the outer one.
        if (r == RC_OK) r = step->Finish();
        delete step;
        if (r == RC_OK) r = outer->Finish();
        delete outer;
        return r;
    });
    EXPECT_EQ(rc, RC_OK);
    EXPECT_TRUE(Button(w, "B_PROGRESS_OK")->isEnabled());
    EXPECT_EQ(Prompt(w, "P_PROG2"), MessageString(884)) << "a move names no partition";
}

// Text 778 is shown with 779, 780 and 781; the carriage returns go.
const char IN_USE_TEXT[] =
    "The selected partition contains files or programs that are in use. \n"
    "Please close any other applications that might be using files on\n"
    "the partition before continuing.";

TEST_F(Callback, QuestionsFromInsideTheEngine) {
    // Both kinds of question with both keys: Enter must give RC_OK and Esc RC_CANCELLED.
    struct CASE {
        bool yesNo;
        Qt::Key key;
        RC answer;
    } cases[] = {
        {true, Qt::Key_Return, RC_OK}, {true, Qt::Key_Escape, RC_CANCELLED},
        {false, Qt::Key_Return, RC_OK}, {false, Qt::Key_Escape, RC_CANCELLED},
    };
    for (const CASE& c : cases) {
        QString shown;
        WithNextModal([&](QWidget* box) {
            // The object name Qt itself gives to the text label of a QMessageBox.
            shown = FindControl<QLabel>(box, "qt_msgbox_label")->text();
            QTest::keyClick(box, c.key);
        });
        // Made anew in each pass and destroyed at its end, so no request is left open when the
        // next case asks for one.
        ENGINE_REQUEST request(dialog);
        RC rc = request.Run([&] { return c.yesNo ? g_Callback->AskYesNo(818, 817, 0) : g_Callback->AskOkCancel(782, 778); });
        EXPECT_EQ(rc, c.answer) << c.yesNo << " " << c.key;
        EXPECT_EQ(shown, c.yesNo ? MessageString(817) : QString(IN_USE_TEXT));
    }
}

TEST_F(Callback, TheEnginesDeleteAsksBeforeTheActivePartition) {
    fixtures::TempDir dir;
    const std::string img = dir.file("d.img");
    ptfix::MakeImage(img, 20);
    ptfix::Sfdisk(img, "start=63, size=" + std::to_string(10 * ptfix::CYL - 63) + ", type=6, bootable\n");
    // Esc has to come first: it leaves the partition in the image for the second pass, while Enter
    // deletes it.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        ASSERT_EQ(ptfix::Open({img}), 0u);
        PARTITION_INFO* pi = RecordAt(63);
        ASSERT_NE(pi, nullptr);
        // Each pass starts from the idle state, so nothing left by the previous request affects
        // the answer.
        cb->State = GUI_IDLE;
        WithNextModal([key](QWidget* box) { QTest::keyClick(box, key); });
        ENGINE_REQUEST request(dialog);
        RC rc = request.Run([pi] { return enDelete(pi); });
        EXPECT_EQ(rc, key == Qt::Key_Escape ? RC_CANCELLED : RC_OK);
        // Read from the image and not from the engine's list, so it shows what was really written:
        // one partition after the refusal, none after the delete.
        EXPECT_EQ(ptfix::SfdiskParts(img).size(), key == Qt::Key_Escape ? 1u : 0u);
    }
    ptfix::Close();
}

}  // namespace
