// The text-mode callback: progress lines on the screen, the completion text
// on the screen and in the log, questions answered from a scripted key
// source, error reports and the collecting variants.
#include <signal.h>

#include <string>

#include "engine/core/kvlib.h"
#include "engine/messages/messages.h"
#include "engine/tables/partinfo.h"
#include "engine/core/progress.h"
#include "tests/tty/console_fixture.h"
#include "tty/ttycallback.h"

namespace {

constexpr uint32_t STEP_A = 660;    // any two texts serve as step labels
constexpr uint32_t STEP_B = 674;
const std::string WAIT = "\nPress Any Key to Continue\n";

std::string Text(uint32_t n) { return GetMessageText(n); }

PROGRESS_BLOCK Block(uint8_t overall, uint32_t m1 = 0, uint8_t p1 = 0, uint32_t m2 = 0, uint8_t p2 = 0) {
    PROGRESS_BLOCK b = {};
    b.Overall = overall;
    b.StepMessage[0] = m1;
    b.StepPercent[0] = p1;
    b.StepMessage[1] = m2;
    b.StepPercent[1] = p2;
    return b;
}

std::string StepLine(uint32_t step, unsigned percent, unsigned overall) {
    return Text(step) + ": " + std::to_string(percent) + "% Entire Process: " + std::to_string(overall) + "%";
}

class TtyCallback : public ConsoleFixture {
protected:
    TTY_CALLBACK cb{nullptr};
    DISK_INFO disk = {};
    PARTITION_INFO pi = {};

    void SetUp() override {
        ConsoleFixture::SetUp();
        pi.Disk = &disk;
        pi.StartSect = 63;
        pi.Kind = FS_FAT;
        disk.FirstPi = &pi;
        SetCurrentPartition(nullptr);
        SetRunningOperation(TTYOP_RESIZE);
    }
    RC Show(PROGRESS_BLOCK b) { return cb.ShowProgress(&b, PROGRESS_CANCEL_ALLOWED); }
};

TEST_F(TtyCallback, StepLinesRewriteOnScreenOnly) {
    Keys("k");
    WithLog();
    EXPECT_EQ(Show(Block(0)), RC_OK);
    EXPECT_EQ(screen.Text(), "") << "overall 0 without a step shows nothing";
    (void)Show(Block(10, STEP_A, 20));   // what is shown is tested
    (void)Show(Block(30, STEP_A, 50));   // what is shown is tested
    (void)Show(Block(40, STEP_A, 100, STEP_B, 0));     // A ended
    (void)Show(Block(60, STEP_A, 100, STEP_B, 40));   // what is shown is tested
    (void)Show(Block(100));                           // the engine's completion: bars cleared
    const std::string lines = "\n" + StepLine(STEP_A, 20, 10) + "\r" + StepLine(STEP_A, 50, 30) + "\r" +
                              StepLine(STEP_A, 100, 40) + "\n" + StepLine(STEP_B, 40, 60) + "\r" +
                              StepLine(STEP_B, 100, 100);
    const std::string end = "\n\n\n" + WAIT;  // no partition: no completion text
    EXPECT_EQ(screen.Text(), lines + end);
    EXPECT_EQ(log.Text(), end) << "progress lines go to the screen only";
    EXPECT_EQ(ReadKey(), KEY_END) << "the completion waited for the one key";

    size_t before = screen.Text().size();
    (void)Show(Block(100));   // what is shown is tested
    EXPECT_EQ(screen.Text().size(), before) << "a second completion report prints nothing";
}

// The last step ends while the whole is at 99 % (a final check's bars
// finish first): the completion report still ends the display with the
// whole at 100 %, the completion text and the key wait.
TEST_F(TtyCallback, StepEndedBeforeTheWholeStillCompletes) {
    Keys("k");
    WithLog();
    pi.UsedSects = 100;
    SetCurrentPartition(&pi);
    (void)Show(Block(95, STEP_A, 40));   // what is shown is tested
    (void)Show(Block(99, STEP_A, 100));   // what is shown is tested
    (void)Show(Block(100));   // what is shown is tested
    const std::string done = "\n      The operation completed successfully.\n\n" + WAIT;
    EXPECT_EQ(screen.Text(), "\n" + StepLine(STEP_A, 40, 95) + "\r" + StepLine(STEP_A, 100, 99) +
                                 "\nEntire Process: 100%" + done);
    EXPECT_EQ(log.Text(), done);
    EXPECT_EQ(ReadKey(), KEY_END) << "the completion waited for the one key";
}

TEST_F(TtyCallback, OverallOnlyLine) {
    (void)Show(Block(20));   // what is shown is tested
    (void)Show(Block(50));   // what is shown is tested
    (void)Show(Block(70, STEP_A, 10));   // what is shown is tested
    EXPECT_EQ(screen.Text(),
              "\nEntire Process: 20%\rEntire Process: 50%\n" + StepLine(STEP_A, 10, 70));
}

TEST_F(TtyCallback, NothingOutsideAnOperation) {
    SetRunningOperation(TTYOP_NONE);
    (void)Show(Block(10, STEP_A, 20));   // what is shown is tested
    (void)Show(Block(100));   // what is shown is tested
    EXPECT_EQ(screen.Text(), "");
}

TEST_F(TtyCallback, CompletionTellsTheSpaceRecovered) {
    Keys("kk");
    pi.UsedSects = 4096;
    SetCurrentPartition(&pi);
    (void)Show(Block(10, STEP_A, 20));   // what is shown is tested
    pi.UsedSects = 2048;
    (void)Show(Block(100));   // what is shown is tested
    EXPECT_NE(screen.Text().find("%\n\n      1,048,576 bytes of disk space recovered.\n\n" + WAIT),
              std::string::npos);

    // The engine rebuilt the list: the record is found again by start and kind.
    PARTITION_INFO rebuilt = pi;
    rebuilt.UsedSects = 5000;
    disk.FirstPi = &rebuilt;
    pi = PARTITION_INFO();      // the old record is gone
    SetRunningOperation(TTYOP_RESIZE);
    (void)Show(Block(10, STEP_A, 20));   // what is shown is tested
    rebuilt.UsedSects = 6000;
    (void)Show(Block(100));   // what is shown is tested
    EXPECT_NE(screen.Text().find("%\n      The operation completed successfully.\n\n" + WAIT), std::string::npos);
}

TEST_F(TtyCallback, RecoveredBytesBeyondFourGigabytesDoNotWrap) {
    SetRunningOperation(TTYOP_CHECK);   // check runs do not wait for a key
    pi.UsedSects = 0xFFFFFFFFu;
    SetCurrentPartition(&pi);
    (void)Show(Block(10, STEP_A, 20));   // what is shown is tested
    pi.UsedSects = 0;
    (void)Show(Block(100));   // what is shown is tested
    EXPECT_NE(screen.Text().find("2,199,023,255,040 bytes"), std::string::npos);
    EXPECT_EQ(screen.Text().find("Press Any Key"), std::string::npos);
}

TEST_F(TtyCallback, ChangedKindIsNotThePartition) {
    SetRunningOperation(TTYOP_CHECK);
    pi.UsedSects = 100;
    SetCurrentPartition(&pi);
    pi.Kind = FS_FREE;          // deleted: free space now starts there
    pi.UsedSects = 0;
    (void)Show(Block(10, STEP_A, 20));   // what is shown is tested
    (void)Show(Block(100));   // what is shown is tested
    EXPECT_EQ(GetCurrentPartition(), nullptr);
    EXPECT_EQ(screen.Text().find("recovered"), std::string::npos);
    EXPECT_EQ(screen.Text().find("completed"), std::string::npos);
}

TEST_F(TtyCallback, BreakCancelsAtTheNextReport) {
    (void)Show(Block(10, STEP_A, 20));   // what is shown is tested
    kvBreakHandler(SIGQUIT);
    EXPECT_EQ(Show(Block(20, STEP_A, 30)), RC_CANCELLED);
    EXPECT_EQ(Show(Block(30, STEP_A, 40)), RC_OK) << "once";
}

TEST_F(TtyCallback, BreakFromTheMenusDoesNotCancelTheNextOperation) {
    kvBreakHandler(SIGINT);     // pressed while a menu was shown
    SetRunningOperation(TTYOP_MOVE);
    EXPECT_EQ(Show(Block(10, STEP_A, 20)), RC_OK);
}

TEST_F(TtyCallback, StaleDisplayOfAFailedOperationIsDropped) {
    (void)Show(Block(10, STEP_A, 20));    // fails here: no completion
    SetRunningOperation(TTYOP_FORMAT);
    size_t before = screen.Text().size();
    (void)Show(Block(10, 0, 0, STEP_B, 5));   // what is shown is tested
    EXPECT_EQ(screen.Text().substr(before), "\n" + StepLine(STEP_B, 5, 10));
}

struct QUESTION_CASE {
    const char* Name;
    bool YesNo;
    std::string Keys;
    RC Result;
    int InvalidTexts;       // times the invalid-answer text was shown
};

void PrintTo(const QUESTION_CASE& c, std::ostream* os) { *os << c.Name; }

const QUESTION_CASE QUESTION_CASES[] = {
    {"YesLowerCase", true, "y\r", RC_OK, 0},
    {"NoWord", true, "nope\r", RC_CANCELLED, 0},
    {"EmptyLineAsksAgain", true, "\ryes\r", RC_OK, 1},
    {"EscDoesNotEnd", true, "\x1bn\r", RC_CANCELLED, 1},
    {"FunctionKeyLeavesNothing", true, "\x1b[11~y\r", RC_OK, 0},
    {"FunctionKeyAlone", true, "\x1bOP\ry\r", RC_OK, 1},
    {"CtrlC", true, "\x03y\r", RC_OK, 1},
    {"EndOfInputIsNo", true, "x\r", RC_CANCELLED, 1},
    {"NothingAtAllIsNo", true, "", RC_CANCELLED, 0},
    {"Ok", false, "o\r", RC_OK, 0},
    {"Cancel", false, "C\r", RC_CANCELLED, 0},
    {"WrongKeyThenOk", false, "y\rok\r", RC_OK, 1},
    {"EndOfInputIsCancel", false, "\x1b", RC_CANCELLED, 1},
};

class Questions : public TtyCallback, public ::testing::WithParamInterface<QUESTION_CASE> {};

TEST_P(Questions, Answer) {
    const QUESTION_CASE& c = GetParam();
    Keys(c.Keys);
    WithLog();
    RC rc = c.YesNo ? cb.AskYesNo(820, 783, 0) : cb.AskOkCancel(820, 819);
    EXPECT_EQ(rc, c.Result);
    std::string out = screen.Text();
    std::string frame = "\n\n\n\n\n\n\n" + Text(1156) + "\n\n  --- " + Text(820) + " ---\n" + Text(1156) + "\n\n";
    EXPECT_EQ(out.substr(0, frame.size()), frame);
    std::string invalid = c.YesNo ? "Invalid answer - Enter 'Y' for Yes or 'N' for No: "
                                  : "Invalid answer - Enter 'O' for Ok or 'C' for Cancel: ";
    int count = 0;
    for (size_t at = out.find(invalid); at != std::string::npos; at = out.find(invalid, at + 1)) count++;
    EXPECT_EQ(count, c.InvalidTexts);
    EXPECT_NE(out.find(c.YesNo ? " (Y/N): " : "(O/C): "), std::string::npos);
    EXPECT_EQ(log.Text().substr(0, frame.size()), frame) << "questions reach the log";
}

INSTANTIATE_TEST_SUITE_P(TtyCallback, Questions, ::testing::ValuesIn(QUESTION_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TtyCallback, PagesOfFourMessages) {
    Keys("y\ro\r");
    (void)cb.AskYesNo(1111, 794, 0);   // what is shown is tested
    (void)cb.AskOkCancel(782, 778);   // what is shown is tested
    std::string out = screen.Text();
    EXPECT_NE(out.find(Text(794) + Text(795) + Text(796) + Text(797) + " (Y/N): "), std::string::npos);
    EXPECT_NE(out.find(Text(778) + Text(779) + Text(780) + Text(781) + Text(1262)), std::string::npos);
}

TEST_F(TtyCallback, ShowMessageDoesNotWait) {
    Keys("x");
    WithLog();
    EXPECT_EQ(cb.ShowMessage(812, 787), RC_OK);
    std::string expected = "\n" + Text(1156) + "\n\n  --- " + Text(812) + " ---\n" + Text(1156) + "\n\n" +
                           Text(787) + "\n\n";
    EXPECT_EQ(screen.Text(), expected);
    EXPECT_EQ(log.Text(), expected);
    EXPECT_EQ(ReadKey(), 'x');
}

TEST_F(TtyCallback, ErrorReportsReachTheLog) {
    Keys("abcd");
    WithLog();
    EXPECT_EQ(cb.ReportError(RC_CANCELLED, SEV_WARNING), RC_OK);
    EXPECT_EQ(cb.ReportErrorText(900, SEV_ERROR, "abc"), RC_OK);
    EXPECT_EQ(cb.ReportErrorArg(1607, SEV_INFO, 12), RC_OK);
    EXPECT_EQ(cb.ReportErrorArgs(1609, SEV_CRITICAL, 5, 9), RC_OK);
    std::string out = log.Text();
    for (const char* line : {"  ERROR #7: Operation cancelled by user\n", "  ERROR #900: Test error String = abc\n",
                             "  ERROR #1607: File record marked free, File 12\n",
                             "  ERROR #1609: Lost cluster(s), Clusters 5 - 9\n"}) {
        size_t first = out.find(line);
        ASSERT_NE(first, std::string::npos) << line;
        EXPECT_NE(out.find(line, first + 1), std::string::npos) << "twice in the log: " << line;
        EXPECT_NE(screen.Text().find(line), std::string::npos) << line;
    }
    EXPECT_EQ(ReadKey(), KEY_END) << "each report waited for a key";
}

TEST_F(TtyCallback, CollectingCallbackListsErrorsAtTheEnd) {
    Keys("k");
    WithLog();
    TTY_CHECK_CALLBACK check(nullptr);
    ENGINE_CALLBACK* e = &check;
    (void)e->ReportErrorArgs(1609, SEV_WARNING, 5, 9);   // what is listed is tested
    (void)e->ReportErrorText(900, SEV_INFO, "name");   // what is listed is tested
    (void)e->ReportError(1609, SEV_CRITICAL);         // same code: changes nothing
    (void)e->ReportErrorArg(1607, 9, 3);              // unknown severity: "Error"
    (void)e->ReportError(2001, SEV_CRITICAL);   // what is listed is tested
    EXPECT_EQ(check.ErrorCount(), 4);
    EXPECT_EQ(screen.Text(), "") << "nothing is shown while collecting";
    (void)check.PrintErrors();   // what is printed is tested
    EXPECT_EQ(screen.Text(),
              "\n  Warning #1609: Lost cluster(s), Clusters 5 - 9\n"
              "\n  Info #900: Test error String = name\n"
              "\n  Error #1607: File record marked free, File 3\n"
              "\n  Critical Error #2001: FAT copies are not identical\n\n\n\n" +
                  WAIT);
    EXPECT_EQ(log.Text(), screen.Text());

    TTY_INFO_CALLBACK info(nullptr);
    for (uint32_t code = 1; code <= 31; code++) (void)info.AddError(code, SEV_ERROR, ERROR_KIND_PLAIN, nullptr, 0, 0);
    EXPECT_EQ(info.ErrorCount(), TTY_MAX_ERRORS) << "the 31st distinct code is dropped";
    EXPECT_EQ(info.Errors[29].Code, 30u);
    std::string longText(600, 'x');
    TTY_INFO_CALLBACK other(nullptr);
    (void)other.AddError(900, SEV_ERROR, ERROR_KIND_TEXT, longText.c_str(), 0, 0);   // what is listed is tested
    EXPECT_EQ(strlen(other.Errors[0].Text), sizeof other.Errors[0].Text - 1);
}

TEST_F(TtyCallback, ErrorNotice) {
    Keys("k");
    ShowErrorNotice();
    EXPECT_EQ(screen.Text(), "\n" + Text(1156) + "\n\n  --- Errors ---\n" + Text(1156) + "\n\n\n" + Text(1184) +
                                 "\n\n" + Text(1185) + "\n\n\n" + WAIT);
}

}  // namespace
