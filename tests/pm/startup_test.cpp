// The start and end of CORVALEO: the switches, the start-up sequence and its
// window, a failed engine start, the question at exit, the reboot window,
// the signals that end the run, and the steps around an operation's engine
// call (the in-use retry and the end of the operation).
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "engine/core/kvlib.h"
#include "engine/ops/engine.h"
#include "engine/volumes/limits.h"
#include "platform/os2.h"
#include "platform/faults.h"
#include "platform/plat.h"
#include "pm/enginerequest.h"
#include "pm/helpwindow.h"
#include "pm/listrefresh.h"
#include "pm/mainmenu.h"
#include "pm/mainwindow.h"
#include "pm/menuenabling.h"
#include "pm/modaldialog.h"
#include "pm/operationsteps.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/program.h"
#include "pm/progresswindow.h"
#include "pm/queryexit.h"
#include "pm/rebootwindow.h"
#include "pm/splashwindow.h"
#include "pm/startup.h"
#include "pm/windowmanager.h"
#include "tests/pm/pmdisks.h"

using namespace pmdisks;

namespace {

// Answers every box that comes up, after it has been up a while, and counts
// them with their texts.
class BOX_ANSWERER {
public:
    // The timer polls every 10 ms because a box runs a loop of its own and the test's code stands
    // still meanwhile. An answerer must therefore exist before the call that raises the box, and
    // it stops with its timer when it goes out of scope.
    explicit BOX_ANSWERER(Qt::Key key = Qt::Key_Return, int afterMs = 0) : key_(key), after_(afterMs) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }
    // One entry for each answer, in order. A box that stays up after the key is answered and
    // counted again, so a size of 1 also says that the key closed it.
    std::vector<QString> Texts;
    std::vector<QString> Names;

private:
    // A box is noted on one tick and answered on a later one, at the earliest the next, once it
    // has been up for after_ milliseconds.
    void Poll() {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            seen_ = nullptr;
            return;
        }
        // An operation's own dialog is the test's, not a box to answer.
        if (qobject_cast<MODAL_DIALOG*>(box) && !FindControl<QLabel>(box, "ERR_DLG_TEXT")) return;
        // A box not seen on the last tick starts the clock again, so the waiting time counts for
        // each box by itself.
        if (box != seen_) {
            seen_ = box;
            up_.start();
            return;
        }
        if (up_.elapsed() < after_) return;
        // Two kinds of box carry a text: Qt's message box and the program's own with ERR_DLG_TEXT.
        // Another modal widget is answered too and leaves an empty string, so Texts and Names keep
        // the same length.
        if (auto* m = qobject_cast<QMessageBox*>(box)) Texts.push_back(m->text());
        else if (auto* text = FindControl<QLabel>(box, "ERR_DLG_TEXT")) Texts.push_back(text->text());
        else Texts.push_back(QString());
        Names.push_back(box->objectName());
        // Forgotten before the key is sent, because the key may bring up the next box in a loop of
        // its own, where Poll is entered again.
        seen_ = nullptr;
        QTest::keyClick(box, key_);
    }

    Qt::Key key_;
    int after_;
    QTimer timer_;
    // A QPointer, so that it turns null when the box is deleted and a later box at the same
    // address does not pass for the old one.
    QPointer<QWidget> seen_;
    QElapsedTimer up_;
};

// One command line without the program's name, and whether it contains the switch.
struct SWITCH_CASE {
    std::vector<const char*> Args;
    bool Found;
};

// The first character is skipped whatever it is, and the rest must be a beginning of the name in
// either case. "/" leaves an empty rest, which begins any name; "NSS" leaves "SS", which does not
// begin "NSS"; "/NSSX" is longer than the name.
TEST(Switches, NssIsTheStartOfAnArgumentPastItsFirstCharacter) {
    const SWITCH_CASE cases[] = {
        {{"/NSS"}, true},  {{"-nss"}, true},   {{"xNsS"}, true}, {{"/N"}, true},    {{"/NS"}, true},
        {{"/"}, true},     {{"-"}, true},      {{"/NSSX"}, false}, {{"/X"}, false}, {{"NSS"}, false},
        {{"/DBG", "/nss"}, true}, {{}, false},
    };
    for (const SWITCH_CASE& c : cases) {
        std::vector<char*> argv{const_cast<char*>("corvaleo")};
        for (const char* a : c.Args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        std::string what;
        for (const char* a : c.Args) what += std::string(a) + " ";
        // The vector ends with the null pointer that argv has by custom, which the count leaves
        // out.
        EXPECT_EQ(HasSwitch("NSS", int(argv.size() - 1), argv.data()), c.Found) << what;
    }
}

using Startup = MainWindowTest;

TEST_F(Startup, TheMainWindowIsBuiltOnTheFirstTickAndShownWhenTheStartUpWindowCloses) {
    // The fixture has already built a main window. It has to go first, as the sequence is to build
    // its own.
    delete MainWindow();
    Drain();
    for (bool picture : {true, false}) {
        SCOPED_TRACE(picture);
        STARTUP_SEQUENCE sequence(picture);
        bool shown = false;
        QObject::connect(&sequence, &STARTUP_SEQUENCE::MainWindowShown, [&] { shown = true; });
        sequence.Start();
        // Without the picture there is nothing to look at, so the ticks come 50 ms apart and not
        // 1200.
        EXPECT_EQ(sequence.Timer().interval(), picture ? 1200 : 50);
        // The start-up window exists in both cases; without the picture it stays hidden and has no
        // bitmap.
        ASSERT_TRUE(sequence.Splash());
        EXPECT_EQ(sequence.Splash()->isVisible(), picture);
        EXPECT_EQ(sequence.Splash()->findChild<SPLASH_BITMAP*>() != nullptr, picture);
        EXPECT_FALSE(MainWindow());
        // The ticks are called by hand, so the steps can be checked one at a time without waiting
        // for the timer.
        sequence.Tick();
        EXPECT_EQ(sequence.Step(), 2);
        QWidget* main = MainWindow();
        ASSERT_TRUE(main);
        // The main window is built at step 2 but stays hidden through the remaining steps; it
        // appears after the last one, when the start-up window has closed.
        EXPECT_FALSE(main->isVisible());
        for (int step = 3; step <= STARTUP_SEQUENCE::LAST_STEP; step++) {
            sequence.Tick();
            EXPECT_EQ(sequence.Step(), step);
        }
        // One tick past the end must neither raise the step nor build again.
        sequence.Tick();
        EXPECT_EQ(sequence.Step(), STARTUP_SEQUENCE::LAST_STEP);
        EXPECT_EQ(MainWindow(), main) << "built once";
        Drain();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(main->isVisible());
        EXPECT_FALSE(sequence.Splash());
        EXPECT_FALSE(sequence.Timer().isActive());
        EXPECT_TRUE(main->findChild<QAction*>(QStringLiteral("DRIVE_PUI_1"))->isChecked());
        EXPECT_TRUE(main->findChild<QAction*>(QStringLiteral("PART_PUI_1"))->isChecked());
        // The next pass begins with the check that no main window exists.
        delete main;
        Drain();
    }
}

// A box shown while the main window is built runs a loop of its own: no
// tick builds a second main window in it, and the sequence goes on after.
// Without an engine there is no disk, and the build says so.
using NoEngine = GuiTest;

TEST_F(NoEngine, ABoxWhileTheMainWindowIsBuiltBuildsNoSecondOne) {
    STARTUP_SEQUENCE sequence(false);
    bool ended = false;
    QObject::connect(&sequence, &STARTUP_SEQUENCE::NothingToShow, [&] { ended = true; });
    // The box is left up for 300 ms while the ticks are 50 ms apart, so several would come due in
    // its loop. One that built again would raise a second box and a second text.
    BOX_ANSWERER answerer(Qt::Key_Return, 300);
    sequence.Start();
    QElapsedTimer waited;
    waited.start();
    while (!ended && waited.elapsed() < 5000) QTest::qWait(20);
    // The wait ends after 5 seconds at the latest, so a sequence that hangs fails here and does
    // not block the run.
    EXPECT_TRUE(ended);
    ASSERT_EQ(answerer.Texts.size(), 1u) << "one build";
    EXPECT_TRUE(answerer.Texts[0].contains(QStringLiteral("Error #950"))) << answerer.Texts[0].toStdString();
    EXPECT_EQ(sequence.Step(), STARTUP_SEQUENCE::LAST_STEP);
    EXPECT_FALSE(MainWindow());
}

TEST_F(Startup, ExitWithoutAnActivePartitionAsksAndNoKeepsEverythingOpen) {
    (void)EndEngineRun();   // tear-down
    // With "-" for the partition number sfdisk clears the active flag on all partitions of the
    // disk. The engine was ended before this and is started again after it, so it reads the
    // changed table.
    fixtures::RunOk("sfdisk -q -A " + fixtures::Quote(disks.First) + " - 2>&1");
    Restart({});
    // Changes a preference in memory. Whether it has reached the stored copy tells later if the
    // exit saved.
    AdvDlgItemCallback();
    // No comes first, because Yes ends the engine and nothing could be asked after it.
    for (Qt::Key answer : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(answer == Qt::Key_Escape ? "No" : "Yes");
        QPointer<QWidget> window = main;
        BOX_ANSWERER answerer(answer);
        ExitItemCallback();
        Drain();
        // Gives an end that comes late the time to show, so that the No pass does not succeed
        // merely because it looked too early.
        QTest::qWait(50);
        Drain();
        ASSERT_EQ(answerer.Texts.size(), 1u);
        EXPECT_EQ(answerer.Texts[0], QStringLiteral("There is no active partition. Are you sure you want to exit?"));
        const bool ended = answer == Qt::Key_Return;
        // The window may already be deleted on Yes, so the pointer is tested before it is used.
        EXPECT_EQ(window && window->isVisible(), !ended);
        EXPECT_EQ(EngineClosed(), ended);
        EXPECT_EQ(bool(g_LibFlags & LF_OPEN), !ended);
        EXPECT_EQ((StoredPreferences().Flags & PREF_ADVANCED_MENUS) != 0, ended) << "saved only at the end";
        if (!ended) {
            // After No the engine must not only be flagged open: the rows of the first disk can
            // still be read through it.
            EXPECT_EQ(RowCount(1), FIRST_DISK_ROWS) << "the engine still serves";
        }
    }
}

TEST_F(Startup, ExitWithAnActivePartitionAsksNothing) {
    QPointer<QWidget> window = main;
    BOX_ANSWERER answerer;
    ExitItemCallback();
    Drain();
    EXPECT_TRUE(answerer.Texts.empty());
    EXPECT_FALSE(window && window->isVisible());
    EXPECT_TRUE(EngineClosed());
    // The engine is already closed at this point. A further call has to return the same result
    // without another question or a second stop.
    EXPECT_EQ(QueryExit(), EXIT_END) << "asked again at the end";
}

// The engine stop asks for a restart when a volume could not be remounted:
// the reboot window takes the main window's place and cannot be closed but
// by its Reboot button; Shift or Alt held on it ends without a restart.
class Reboot : public MainWindowTest, public ::testing::WithParamInterface<Qt::KeyboardModifiers> {};

TEST_P(Reboot, TheRebootWindowReplacesTheMainWindow) {
    PARTITION_INFO* system = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_SYSTEM, &system, nullptr));
    // Makes the remount fail after the lock is released. The check itself still reports RC_OK; the
    // failure is kept in LF_REBOOT_NEEDED and takes effect when the engine stops.
    plat::FailRedetermineMedia(ERROR_NOT_READY);
    EXPECT_EQ(RetryWhileInUse(system), RC_OK);
    ASSERT_TRUE(g_LibFlags & LF_REBOOT_NEEDED);
    // Tracks the window's deletion: here it must be gone, not just hidden.
    QPointer<QWidget> window = main;
    BOX_ANSWERER answerer;
    ExitItemCallback();
    Drain();
    EXPECT_TRUE(answerer.Texts.empty());
    EXPECT_FALSE(window) << "the main window is gone";
    EXPECT_FALSE(MainWindow());
    EXPECT_TRUE(RebootFlag());
    QPointer<QWidget> reboot = FindWindow("W_REBOOT");
    ASSERT_TRUE(reboot);
    EXPECT_EQ(reboot->windowTitle(), QStringLiteral("Reboot Machine"));
    QStringList lines;
    for (QLabel* l : reboot->findChildren<QLabel*>()) lines << l->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("and choose the \"Reboot\" button.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Important:")));
    // Esc and the desktop's close do nothing.
    QTest::keyClick(reboot, Qt::Key_Escape);
    // close() returns false when the window refuses the close event.
    EXPECT_FALSE(reboot->close());
    Drain();
    ASSERT_TRUE(reboot && reboot->isVisible());
    // Asked to end again, the program does not stop the engine twice.
    EXPECT_EQ(QueryExit(), EXIT_END);
    EXPECT_TRUE(answerer.Texts.empty()) << "no stop error";
    // Help shows its topic beside it.
    reboot->findChild<QPushButton*>(QStringLiteral("REBOOT_HELP_BUTN"))->click();
    ASSERT_TRUE(OpenHelpWindow());
    EXPECT_EQ(OpenHelpWindow()->CurrentTopic(), 34u);
    OpenHelpWindow()->close();
    auto* button = reboot->findChild<QPushButton*>(QStringLiteral("REBOOT_BUTTON"));
    // The click carries the modifier under test. RebootFlag was set when the window came up, and a
    // click with Shift or Alt has to clear it again.
    QTest::mouseClick(button, Qt::LeftButton, GetParam());
    Drain();
    EXPECT_FALSE(reboot);
    EXPECT_EQ(RebootFlag(), GetParam() == Qt::NoModifier);
}

INSTANTIATE_TEST_SUITE_P(Modifiers, Reboot, ::testing::Values(Qt::NoModifier, Qt::ShiftModifier, Qt::AltModifier),
                         [](const auto& info) {
                             // GoogleTest accepts letters and digits in these names, so the
                             // modifiers are spelt out and not printed as numbers.
                             return info.param == Qt::NoModifier ? std::string("Plain")
                                    : info.param == Qt::ShiftModifier ? std::string("Shift")
                                                                       : std::string("Alt");
                         });

TEST_F(Startup, RetryWhileInUseAsksUntilTheFilesAreClosedOrTheUserGivesUp) {
    PARTITION_INFO* data = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_DATA, &data, nullptr));
    // The plain case first, so that the results below are known to come from the simulated
    // failures.
    EXPECT_EQ(RetryWhileInUse(data), RC_OK) << "nothing in use";

    plat::FailDriveLock(ERROR_DRIVE_LOCKED);
    {
        BOX_ANSWERER answerer(Qt::Key_Escape);
        // Esc gives up at once: one box, and the result tells the caller to stop and not to report
        // an error.
        EXPECT_EQ(RetryWhileInUse(data), RC_CANCELLED);
        ASSERT_EQ(answerer.Texts.size(), 1u);
        EXPECT_TRUE(answerer.Texts[0].startsWith(QStringLiteral("The selected partition contains files")));
    }
    {
        // The user closes the files, then presses OK.
        int asked = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            // The lock still holds when the first box is answered, so the check fails again and
            // asks once more. It is lifted just before the second Return, and the check after that
            // succeeds: two boxes in all.
            if (++asked == 2) plat::FailDriveLock(0);
            QTest::keyClick(box, Qt::Key_Return);
        });
        closer.start(20);
        EXPECT_EQ(RetryWhileInUse(data), RC_OK);
        EXPECT_EQ(asked, 2);
    }
    plat::FailDriveLock(0);
    // A check that fails otherwise (the write test of the lock) is shown
    // and given back.
    plat::AddFault(plat::FaultOp::Write, 0, data->StartSect, 1, ERROR_WRITE_FAULT);
    // The check is called directly to learn its code, and the retry has to give back the same one.
    // The two lines after it rule out success and the in-use code, for which the comparison would
    // prove nothing.
    const RC direct = enCheckInUse(data);
    ASSERT_NE(direct, RC_OK);
    ASSERT_NE(direct, RC_IN_USE);
    BOX_ANSWERER answerer;
    EXPECT_EQ(RetryWhileInUse(data), direct);
    ASSERT_EQ(answerer.Texts.size(), 1u);
    EXPECT_TRUE(answerer.Texts[0].startsWith(QStringLiteral("Error #%1").arg(direct)));
}

TEST_F(Startup, TheEndOfAnOperationClosesADialogWhoseProgressWasNeverShown) {
    main->List()->ChooseRow(ROW_DATA);
    PARTITION_INFO* data = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_DATA, &data, nullptr));
    // Box says whether an error is to be shown, ProgressStays whether the progress window remains
    // for the user to confirm. The state says how far the operation came: in GUI_STARTING the
    // progress window exists but was not shown yet.
    struct {
        RC Result;
        uint8_t State;
        bool Box;
        bool ProgressStays;
    } cases[] = {
        {RC_OK, GUI_STARTING, false, false},
        {RC_CANCELLED, GUI_STARTING, false, false},
        {RC_FAT_TOO_BIG, GUI_RUNNING, true, false},
        {RC_OK, GUI_FINISHED, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Result);
        // Stands in for an operation's dialog. The QPointers turn null when the windows are
        // deleted, which is how the test sees them go.
        QPointer<MODAL_DIALOG> dialog = new MODAL_DIALOG;
        dialog->setObjectName(QStringLiteral("FORMAT_WIN"));
        dialog->show();
        QPointer<PROGRESS_WINDOW> progress = OpenProgressWindow(OPTYPE_FORMAT, dialog, nullptr);
        cb->AttachWindow(progress);
        cb->State = c.State;
        // Once an operation is under way the dialog is hidden and the progress window stands in
        // its place; the test sets up that state by hand.
        if (c.State != GUI_STARTING) {
            dialog->hide();
            progress->show();
        }
        // Set to another row on purpose, so that the check below shows the selection being put
        // back on the partition operated on.
        g_CurrentPartition = 1;
        BOX_ANSWERER answerer;
        FinishOperation(c.Result, data, 0);
        Drain();
        EXPECT_EQ(g_CurrentPartition, ROW_DATA) << "the partition operated on";
        // The list counts its rows from 0, the partitions from 1.
        EXPECT_EQ(main->List()->currentRow(), ROW_DATA - 1);
        EXPECT_EQ(answerer.Texts.size(), c.Box ? 1u : 0u);
        if (c.Box) {
            EXPECT_TRUE(answerer.Texts[0].startsWith(QStringLiteral("Error #2012")));
        }
        if (c.State == GUI_STARTING) {
            EXPECT_FALSE(dialog) << "closed by the end of the operation";
            EXPECT_FALSE(progress) << "the unshown window goes";
            EXPECT_FALSE(cb->Window);
        }
        EXPECT_EQ(progress && progress->isVisible(), c.ProgressStays);
        // Cleans up whichever window the case left alive. A QPointer to a deleted window gives
        // null, and deleting null does nothing. The window is then detached so that the next case
        // does not find the old one.
        delete progress.data();
        delete dialog.data();
        cb->DetachWindow();
        Drain();
    }
}

TEST_F(Startup, CancelOfADialogHoldingLimitsClosesItAndLetsTheLimitsGo) {
    PARTITION_INFO* data = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_DATA, &data, nullptr));
    LIMITS* limits = nullptr;
    ASSERT_EQ(enGetLimits(data, &limits, nullptr), RC_OK);
    cb->SetLimits(limits);
    QPointer<MODAL_DIALOG> dialog = new MODAL_DIALOG;
    dialog->show();
    // The limits are gone when the callback returns, but the dialog is deleted later, by way of
    // the event loop, hence the Drain before its check.
    DialogCancelCallback(dialog);
    EXPECT_FALSE(cb->Limits);
    Drain();
    EXPECT_FALSE(dialog);
}

// The whole program in this process, on the test's disks.
class Program : public ::testing::Test {
protected:
    pmdisks::IN_MEMORY inMemory;
    fixtures::TempDir dir;
    pmdisks::DISKS disks;
    // The strings live in the fixture because argv points into them for the whole of Run.
    std::vector<std::string> args{"corvaleo", "/NSS"};

    void SetUp() override {
        // Sends the configuration to the temporary directory, so that a run neither reads nor
        // changes the settings of the user who runs the tests.
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        disks = pmdisks::MakeDisks(dir);
        fixtures::UseDisks({disks.First, disks.Tiny + pmdisks::TINY_GEOMETRY});
        // These are globals of the process and outlive a run. Without putting them back, a test
        // would start with the exit state and the selection of the one before.
        ResetExitState();
        g_PrefLocation = 0;
        g_CurrentDisk = g_CurrentPartition = 1;
    }
    // Runs the program to its end and returns its status. The call blocks, so whatever a test does
    // to the running program has to be queued or put on a timer beforehand.
    int Run() {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return RunProgram(int(args.size()), argv.data());
    }
    // Whether the record was stored: the preferences were saved.
    bool Saved() const {
        // Searches sectors 1 to 62 of the image for the record's mark at byte 400. The first
        // sector that has it decides; without one, nothing was saved.
        for (uint64_t sector = 1; sector < 63; sector++) {
            const std::vector<uint8_t> s = fixtures::ReadImage(disks.First, sector, 1);
            if (memcmp(&s[400], "CVR2", 4) == 0) return s[408] == 1;
        }
        return false;
    }
};

TEST_F(Program, TheStartUpWindowClosedBeforeTheMainWindowEndsTheRunInOrder) {
    // Queued before the run and delivered by its first event loop, when the start-up window is up
    // and the main window is not built yet.
    QTimer::singleShot(0, [] {
        if (QWidget* splash = QApplication::topLevelWidgets().isEmpty() ? nullptr : [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("SPLASH_WIN")) return w;
                return static_cast<QWidget*>(nullptr);
            }())
            splash->close();
    });
    EXPECT_EQ(Run(), STATUS_OK);
    EXPECT_FALSE(g_LibFlags & LF_OPEN) << "the engine stopped";
    EXPECT_TRUE(Saved());
    // Hidden widgets may remain after the run; no visible one may.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
}

TEST_F(Program, AnEngineThatDoesNotStartIsShownAndEndsWithAFailure) {
    struct {
        const char* Disks;
        RC Code;
    } cases[] = {{"", RC_NO_DISKS}, {"/nonexistent/disk.img", 0}};
    // A code of 0 means that the case does not check the number: an error has to be shown,
    // whichever it is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Disks);
        setenv("CORVALE_DISKS", c.Disks, 1);
        // Follows the change of the variable, so that the platform layer does not go on with the
        // disks set up before.
        plat::Reset();
        BOX_ANSWERER answerer;
        EXPECT_EQ(Run(), STATUS_FAILED);
        ASSERT_EQ(answerer.Texts.size(), 1u);
        EXPECT_EQ(answerer.Names[0], QStringLiteral("ERROR_BOX")) << "the kit's box: no main window";
        if (c.Code) {
            EXPECT_TRUE(answerer.Texts[0].startsWith(QStringLiteral("Error #%1").arg(c.Code)));
        }
        // The engine did not start, so the stored record must be left as it was.
        EXPECT_FALSE(Saved());
    }
}

// A stop that fails (the second disk's handle freed behind the engine's
// back) is shown and ends the run with a failure; the preferences were
// saved before it.
TEST_F(Program, AStopThatFailsIsShownAndEndsWithAFailure) {
    bool freed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (freed || !MainWindow() || !MainWindow()->isVisible()) return;
        // Set before the exit is called: the error box runs a loop in which this timer goes on
        // ticking, and the handle must be freed and the exit called just once.
        freed = true;
        DISK_INFO* second = DiskRecord(2);
        ASSERT_TRUE(second);
        USHORT handle = USHORT(second->Handle);
        EXPECT_EQ(DosPhysicalDisk(INFO_FREEIOCTLHANDLE, nullptr, 0, &handle, sizeof handle), APIRET(NO_ERROR));
        ExitItemCallback();
    });
    poll.start(10);
    BOX_ANSWERER answerer;
    EXPECT_EQ(Run(), STATUS_FAILED);
    EXPECT_TRUE(freed);
    ASSERT_EQ(answerer.Texts.size(), 1u) << "the stop's error";
    EXPECT_TRUE(answerer.Texts[0].startsWith(QStringLiteral("Error #"))) << answerer.Texts[0].toStdString();
    EXPECT_TRUE(Saved());
    EXPECT_FALSE(g_LibFlags & LF_OPEN);
}

// SIGTERM and SIGINT end the run as Exit does, without a question, also
// while a box waits for the user.
TEST_F(Program, EndSignalsSaveThePreferencesAndStopTheEngine) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // GoogleTest has called SetUp once already; calling it again gives the second signal new
        // disks and a clean exit state, as the first run has ended the engine and saved.
        SetUp();
        // Without an active partition the ordinary exit would ask its question. With none here,
        // the clean end shows that a signal skips it.
        fixtures::RunOk("sfdisk -q -A " + fixtures::Quote(disks.First) + " - 2>&1");
        bool boxUp = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!MainWindow() || !MainWindow()->isVisible()) return;
            // Stopped at the first sight of the window, so the box is opened and the signal sent
            // once per run.
            poll.stop();
            // The FAT32 question up, the signal comes.
            QTimer::singleShot(0, [] { FAT32SelItemCallback(1); });
            // Waits for the box, however slow the machine, then signals.
            auto* wait = new QTimer(&poll);
            // On the heap because it has to outlive this callback; the waiting timer deletes it
            // when it is done.
            auto* waited = new QElapsedTimer;
            waited->start();
            QObject::connect(wait, &QTimer::timeout, [&, sig, wait, waited] {
                boxUp = QApplication::activeModalWidget() != nullptr;
                // After 10 seconds the signal is sent even without a box. The run then ends and
                // the check of boxUp fails, where waiting on would hang the test.
                if (!boxUp && waited->elapsed() < 10000) return;
                // Stopped before the clock is deleted, so that no further tick can use it.
                wait->stop();
                delete waited;
                raise(sig);
            });
            wait->start(20);
        });
        poll.start(10);
        // The status is that of an ordinary end, although a box was still waiting when the signal
        // came.
        EXPECT_EQ(Run(), STATUS_OK);
        EXPECT_TRUE(boxUp);
        EXPECT_FALSE(g_LibFlags & LF_OPEN);
        EXPECT_TRUE(Saved());
    }
}

}  // namespace
