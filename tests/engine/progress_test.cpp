// Progress nesting, the four step bars, cancel modes and the error counter.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "engine/core/errorcounter.h"
#include "engine/core/progress.h"
#include "tests/support/recording_callback.h"

namespace {

using Node = std::unique_ptr<PROGRESS_NODE>;

// Constructing a node makes it g_Progress.Top, so the order of MakeNode calls in a test is the
// nesting order, and locals go innermost first because C++ destroys them in reverse. The check is
// EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value.
Node MakeNode(uint32_t mode = PROGRESS_CANCEL_ALLOWED) {
    PROGRESS_NODE* n = new (std::nothrow) PROGRESS_NODE(mode);
    EXPECT_NE(n, nullptr);
    return Node(n);
}

// A finished top step: labelled, half done, finished and deleted.
void RunTopStep(uint32_t message) {
    // Needs a live outer node: without one this step would itself be the outermost and get no bar.
    // The node is deleted on return, but its bar stays listed at 100.
    Node step = MakeNode();
    step->SetMessage(message);
    EXPECT_EQ(step->Report(50, 100), RC_OK);
    EXPECT_EQ(step->Finish(), RC_OK);
}

// Copied into a vector so that one EXPECT_EQ compares the four bars and prints them together when
// they differ.
std::vector<uint32_t> Messages(const PROGRESS_BLOCK& b) {
    return {b.StepMessage[0], b.StepMessage[1], b.StepMessage[2], b.StepMessage[3]};
}
std::vector<int> Percents(const PROGRESS_BLOCK& b) {
    return {b.StepPercent[0], b.StepPercent[1], b.StepPercent[2], b.StepPercent[3]};
}

TEST(Progress, OutermostNodeShowsZeroAtOnceFromAClearedBlock) {
    RECORDING_CALLBACK cb;
    // Leftovers of an earlier run: if the outermost node did not clear the block, 77 and 999 would
    // show up in the first call.
    g_Progress.Block.Overall = 77;
    g_Progress.Block.StepMessage[2] = 999;
    Node outer = MakeNode();
    ASSERT_EQ(cb.Progress.size(), 1u);
    EXPECT_EQ(cb.Progress[0].Block.Overall, 0);
    EXPECT_EQ(Messages(cb.Progress[0].Block), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(cb.Progress[0].Mode, PROGRESS_CANCEL_ALLOWED);
    EXPECT_EQ(g_Progress.Top, outer.get());
    outer.reset();
    EXPECT_EQ(g_Progress.Top, nullptr);
}

TEST(Progress, ReportsMapThroughRangesIntoTheParent) {
    // Outer has the range 0-100 and passes values on as they are, so the result shows the mapping
    // of mid alone. Division drops the fraction: 79 x 50 / 100 is 39, giving 50. In the last row
    // 300 percent of the range 0-50 is 150, held at 100 after the mapping; holding the percent at
    // 100 first would give 50.
    struct Case {
        uint32_t low, high, done, total, overall;
    } cases[] = {
        {11, 90, 50, 100, 50},     // 11 + 79 x 50 / 100
        {11, 90, 0, 100, 11},
        {11, 90, 100, 100, 90},
        {0, 10, 1, 2, 5},
        {91, 99, 50, 0, 95},       // total 0: done is the percent
        {0, 100, 50000000, 100000000, 50},   // done x 100 above 2^32
        {0, 100, 4000000000u, 4000000000u, 100},
        {0, 50, 300, 100, 100},    // overshoot is held at 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << "-" << c.high << " " << c.done << "/" << c.total);
        // Each row gets new nodes, as a node ignores a report that is not above its last one: the
        // 11 of the second row would be lost behind the 50 of the first.
        RECORDING_CALLBACK cb;
        Node outer = MakeNode();
        outer->SetRange(0, 100);
        Node mid = MakeNode();
        mid->SetRange(c.low, c.high);
        EXPECT_EQ(mid->Report(c.done, c.total), RC_OK);
        EXPECT_EQ(g_Progress.Block.Overall, c.overall);
        EXPECT_EQ(cb.Progress.back().Block.Overall, c.overall);
    }
}

TEST(Progress, FinishReportsFullRangeToTheParent) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    outer->SetRange(0, 50);
    Node mid = MakeNode();
    mid->SetRange(11, 90);
    (void)mid->Report(50, 100);   // what is shown is tested
    EXPECT_EQ(g_Progress.Block.Overall, 25);    // 50 in the child, 0-50 in the outer node
    // Finish sends the parent 100 in spite of the child's range. Through the outer range 0-50 that
    // becomes 50; the child's upper end 90 would have become 45.
    EXPECT_EQ(mid->Finish(), RC_OK);
    EXPECT_EQ(g_Progress.Block.Overall, 50);    // the child's 100, not 90
}

TEST(Progress, SmallerReportChangesNothingAndCallsNobody) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    Node step = MakeNode();
    step->SetMessage(872);
    EXPECT_EQ(step->Report(40, 100), RC_OK);
    size_t calls = cb.Progress.size();
    EXPECT_EQ(step->Report(30, 100), RC_OK);
    EXPECT_EQ(step->Report(40, 100), RC_OK);
    EXPECT_EQ(cb.Progress.size(), calls);
    EXPECT_EQ(g_Progress.Block.Overall, 40);
    EXPECT_EQ(g_Progress.Block.StepPercent[0], 40);
    // The outer node already holds the 40 passed up by the step, so its own 20 counts as smaller
    // too.
    EXPECT_EQ(outer->Report(20, 100), RC_OK);
    EXPECT_EQ(cb.Progress.size(), calls);
}

TEST(Progress, OutermostHundredClearsBarsAndRepeatsTheCall) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    // With the range 0-90 a finished step brings the overall value to 90 and no further, so the
    // bars are still there to look at before the outer node reaches 100.
    outer->SetRange(0, 90);
    RunTopStep(801);
    RunTopStep(802);
    EXPECT_EQ(Messages(g_Progress.Block), (std::vector<uint32_t>{801, 802, 0, 0}));
    EXPECT_EQ(Percents(g_Progress.Block), (std::vector<int>{100, 100, 0, 0}));
    EXPECT_EQ(outer->Finish(), RC_OK);
    const PROGRESS_CALL& last = cb.Progress.back();
    EXPECT_EQ(last.Block.Overall, 100);
    EXPECT_EQ(Messages(last.Block), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(Percents(last.Block), (std::vector<int>{0, 0, 0, 0}));
    size_t calls = cb.Progress.size();
    // At the outermost node a repeated 100 does call back, unlike the repeated 40 in the test
    // above.
    EXPECT_EQ(outer->Report(100, 100), RC_OK);
    EXPECT_EQ(cb.Progress.size(), calls + 1);
    EXPECT_EQ(cb.Progress.back().Block.Overall, 100);
}

TEST(Progress, FifthTopStepScrollsTheListUp) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    outer->SetRange(0, 90);
    for (uint32_t m = 801; m <= 804; m++) RunTopStep(m);
    EXPECT_EQ(Messages(g_Progress.Block), (std::vector<uint32_t>{801, 802, 803, 804}));
    EXPECT_EQ(g_Progress.BarsInUse, 4u);

    Node fifth = MakeNode();
    fifth->SetMessage(805);
    // Bar counts from 1, so 4 means StepMessage[3]. The fifth step gets the last bar and the other
    // labels move up one place, dropping 801.
    EXPECT_EQ(fifth->Bar, 4u);
    EXPECT_EQ(g_Progress.BarsInUse, 4u);
    EXPECT_EQ(fifth->Report(30, 100), RC_OK);
    const PROGRESS_BLOCK& shown = cb.LastBlock();
    EXPECT_EQ(Messages(shown), (std::vector<uint32_t>{802, 803, 804, 805}));
    EXPECT_EQ(Percents(shown), (std::vector<int>{100, 100, 100, 30}));
    EXPECT_EQ(fifth->Finish(), RC_OK);
    // Must go before the next step starts, or 806 would be nested inside 805 instead of following
    // it.
    fifth.reset();

    RunTopStep(806);
    EXPECT_EQ(Messages(g_Progress.Block), (std::vector<uint32_t>{803, 804, 805, 806}));
}

TEST(Progress, DeeperStepTakesTheNextBarOnlyWhileItRuns) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    outer->SetRange(0, 90);
    Node top = MakeNode();
    top->SetMessage(801);
    top->SetRange(0, 50);
    {
        Node deep = MakeNode();
        deep->SetMessage(850);
        EXPECT_EQ(deep->Bar, 2u);
        // Outer, top and deep make three levels, yet deep has bar 2 because the outermost node
        // takes none.
        EXPECT_EQ(deep->Level, 3u);
        (void)deep->Report(50, 100);   // what is shown is tested
        EXPECT_EQ(Messages(cb.LastBlock()), (std::vector<uint32_t>{801, 850, 0, 0}));
        // Deep's 50 becomes 25 in top, whose range is 0-50.
        EXPECT_EQ(Percents(cb.LastBlock()), (std::vector<int>{25, 50, 0, 0}));
        EXPECT_EQ(deep->Finish(), RC_OK);
    }
    // Deep was finished, yet its label goes when it is deleted, unlike that of a finished top
    // step.
    EXPECT_EQ(Messages(g_Progress.Block), (std::vector<uint32_t>{801, 0, 0, 0}));
    EXPECT_EQ(g_Progress.BarsInUse, 1u);
    EXPECT_EQ(top->Finish(), RC_OK);
    top.reset();
    RunTopStep(802);
    EXPECT_EQ(Messages(g_Progress.Block), (std::vector<uint32_t>{801, 802, 0, 0}));
}

TEST(Progress, DeepStepPastFourBarsIsHiddenAndFreesNothingShown) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    outer->SetRange(0, 90);
    for (uint32_t m = 801; m <= 803; m++) RunTopStep(m);
    Node top = MakeNode();
    top->SetMessage(804);
    (void)top->Report(10, 100);   // what is shown is tested
    const std::vector<uint32_t> listed = {801, 802, 803, 804};
    for (int round = 0; round < 2; round++) {
        Node mid = MakeNode();          // unlabelled: no bar, no level
        mid->SetMessage(0);
        Node deep = MakeNode();
        deep->SetMessage(860);
        EXPECT_EQ(deep->Bar, uint32_t(PROGRESS_BAR_HIDDEN));
        (void)deep->Report(50, 100);   // what is shown is tested
        // Searches the whole record and not only the last call, so that a label shown for a moment
        // on bar 4 would be caught.
        for (const PROGRESS_CALL& c : cb.Progress) EXPECT_NE(c.Block.StepMessage[3], 860u);
        EXPECT_EQ(Messages(cb.LastBlock()), listed);
        EXPECT_EQ(cb.LastBlock().StepPercent[3], 50);   // the top step got the child's 50
        deep.reset();                                    // ended without Finish
        EXPECT_EQ(Messages(g_Progress.Block), listed);
        EXPECT_EQ(g_Progress.BarsInUse, 4u);
    }
}

TEST(Progress, OutermostNodeTakesNoBar) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    outer->SetMessage(801);
    // SetMessage on the outermost node has no effect: even the Message field stays 0.
    EXPECT_EQ(outer->Bar, 0u);
    EXPECT_EQ(outer->Message, 0u);
    EXPECT_EQ(g_Progress.BarsInUse, 0u);
}

TEST(Progress, InnerNodeWithoutCancelRulesUntilItIsGone) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode(PROGRESS_CANCEL_ALLOWED);
    outer->SetRange(0, 90);
    EXPECT_EQ(cb.Progress.back().Mode, PROGRESS_CANCEL_ALLOWED);
    // Deeper allows cancelling, but inner, still alive around it, does not, and the calls carry
    // inner's mode.
    Node inner = MakeNode(PROGRESS_NO_CANCEL);
    Node deeper = MakeNode(PROGRESS_CANCEL_ALLOWED);
    (void)deeper->Report(10, 100);   // what is shown is tested
    // The reports in this test rise in the outer node, 9, then 18, then 45 through its range 0-90.
    // One that did not rise would make no call, and back() would show the mode of an older one.
    EXPECT_EQ(cb.Progress.back().Mode, PROGRESS_NO_CANCEL);
    deeper.reset();
    (void)inner->Report(20, 100);   // what is shown is tested
    EXPECT_EQ(cb.Progress.back().Mode, PROGRESS_NO_CANCEL);
    inner.reset();
    (void)outer->Report(50, 100);   // what is shown is tested
    EXPECT_EQ(cb.Progress.back().Mode, PROGRESS_CANCEL_ALLOWED);

    size_t calls = cb.Progress.size();
    // Changing the mode makes a call of its own at once, without waiting for the next report.
    EXPECT_EQ(outer->DisallowCancel(), RC_OK);
    ASSERT_EQ(cb.Progress.size(), calls + 1);
    EXPECT_EQ(cb.Progress.back().Mode, PROGRESS_NO_CANCEL);
    EXPECT_EQ(outer->AllowCancel(), RC_OK);
    ASSERT_EQ(cb.Progress.size(), calls + 2);
    EXPECT_EQ(cb.Progress.back().Mode, PROGRESS_CANCEL_ALLOWED);
}

TEST(Progress, CancelAnswerTravelsBackThroughEveryLevel) {
    RECORDING_CALLBACK cb;
    Node outer = MakeNode();
    Node mid = MakeNode();
    Node step = MakeNode();
    step->SetMessage(872);
    // Call 1 was made by the construction of the outermost node; mid and step make none when
    // created, so the first report is call 2.
    cb.CancelAtProgress(3, RC_CANCELLED);
    EXPECT_EQ(step->Report(10, 100), RC_OK);        // call 2
    EXPECT_EQ(step->Report(20, 100), RC_CANCELLED); // call 3
    // size() + 1 names the next call. A code other than RC_CANCELLED shows that the callback's own
    // value comes back unchanged through the three nodes.
    cb.CancelAtProgress(cb.Progress.size() + 1, 1234);
    EXPECT_EQ(step->AllowCancel(), 1234u);
    cb.CancelAtProgress(cb.Progress.size() + 1, RC_CANCELLED);
    EXPECT_EQ(step->Finish(), RC_CANCELLED);
}

// Counts of reports at which a check is stopped.
TEST(ErrorCounter, StopsAtLimits) {
    // Errors are held to the error limit, while warnings and information run on to the report
    // limit of 100.
    struct Case {
        const char* name;
        uint32_t reportLimit, errorLimit;
        int8_t severity;
        int stopsAt;            // 1-based report that returns 983
    } cases[] = {
        {"resize: first error", RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT, SEV_ERROR, 1},
        {"resize: warnings", RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT, SEV_WARNING, 100},
        {"resize: information", RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT, SEV_INFO, 100},
        {"check: errors", CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT, SEV_ERROR, 30},
        {"check: warnings", CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT, SEV_WARNING, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also sets the counts back to zero; without that the second row would begin with the
        // report left by the first.
        g_ErrorCounter->SetLimits(c.reportLimit, c.errorLimit);
        int stopped = 0;
        // Ends after 200 reports, so a limit that is not applied leaves stopped at 0 and fails the
        // comparison instead of looping on.
        for (int i = 1; i <= 200 && !stopped; i++) {
            RC rc = g_ErrorCounter->Count(500, c.severity);
            if (rc == RC_TOO_MANY_ERRORS) stopped = i;
            else EXPECT_EQ(rc, RC_OK);
        }
        EXPECT_EQ(stopped, c.stopsAt);
    }
}

TEST(ErrorCounter, MixedReportsAndCriticalError) {
    EXPECT_EQ(g_ErrorCounter, &g_ErrorCounterInstance);
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    // 29 errors stay one below the limit of 30, and with 50 warnings the 79 reports stay below
    // 100, so neither limit is reached yet.
    for (int i = 0; i < 29; i++) EXPECT_EQ(g_ErrorCounter->Count(1, SEV_ERROR), RC_OK);
    for (int i = 0; i < 50; i++) EXPECT_EQ(g_ErrorCounter->Count(1, SEV_WARNING), RC_OK);
    EXPECT_EQ(g_ErrorCounter->Errors, 29u);
    EXPECT_EQ(g_ErrorCounter->Reports, 79u);
    // This is the 30th error and reaches the limit too, but the critical severity decides the
    // answer: RC_CANCELLED, not RC_TOO_MANY_ERRORS.
    EXPECT_EQ(g_ErrorCounter->Count(1, SEV_CRITICAL), RC_CANCELLED);
    EXPECT_EQ(g_ErrorCounter->Errors, 30u);
    // A critical error stops the check even far below the limits.
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    EXPECT_EQ(g_ErrorCounter->Count(1, SEV_CRITICAL), RC_CANCELLED);
}

TEST(ErrorCounter, ReportsGoToTheMatchingSlotThenCount) {
    RECORDING_CALLBACK cb;
    // With an error limit of 3, the errors 602, 603 and 604 are one to three; the warning 601 does
    // not count toward it.
    g_ErrorCounter->SetLimits(100, 3);
    EXPECT_EQ(g_ErrorCounter->ReportError(601, SEV_WARNING), RC_OK);
    EXPECT_EQ(g_ErrorCounter->ReportErrorText(602, SEV_ERROR, "FILE.TXT"), RC_OK);
    EXPECT_EQ(g_ErrorCounter->ReportErrorArg(603, SEV_ERROR, 42), RC_OK);
    EXPECT_EQ(g_ErrorCounter->ReportErrorArgs(604, SEV_ERROR, 7, 9), RC_TOO_MANY_ERRORS);
    EXPECT_EQ(g_ErrorCounter->ReportErrorArgs(605, SEV_CRITICAL, 1, 2), RC_CANCELLED);
    // The report that reaches the limit is still passed to the callback, and so is the critical
    // one after it, hence five.
    ASSERT_EQ(cb.Errors.size(), 5u);
    // Slot tells which form of report arrived: 1 for a plain code, 2 with text, 3 with one number,
    // 4 with two.
    EXPECT_EQ(cb.Errors[0].Slot, 1);
    EXPECT_EQ(cb.Errors[0].Code, 601u);
    EXPECT_EQ(cb.Errors[0].Severity, SEV_WARNING);
    EXPECT_EQ(cb.Errors[1].Slot, 2);
    EXPECT_EQ(cb.Errors[1].Text, "FILE.TXT");
    EXPECT_EQ(cb.Errors[2].Slot, 3);
    EXPECT_EQ(cb.Errors[2].First, 42u);
    EXPECT_EQ(cb.Errors[3].Slot, 4);
    EXPECT_EQ(cb.Errors[3].First, 7u);
    EXPECT_EQ(cb.Errors[3].Second, 9u);
    EXPECT_EQ(cb.Errors[4].Severity, SEV_CRITICAL);
}

TEST(RecordingCallback, AnswersScriptedQuestionsAndRestoresThePrevious) {
    ENGINE_CALLBACK* before = g_Callback;
    {
        RECORDING_CALLBACK cb;
        EXPECT_EQ(g_Callback, &cb);
        // Counts questions from 1. ShowMessage is recorded apart, under Messages, so AskOkCancel
        // is question 2 here.
        cb.AnswerQuestion(2, RC_CANCELLED);
        EXPECT_EQ(g_Callback->AskYesNo(820, 783, 0), RC_OK);
        EXPECT_EQ(g_Callback->ShowMessage(812, 787), RC_OK);
        EXPECT_EQ(g_Callback->AskOkCancel(820, 819), RC_CANCELLED);
        ASSERT_EQ(cb.Questions.size(), 2u);
        EXPECT_EQ(cb.Questions[1].Slot, 7);
        EXPECT_EQ(cb.Messages.size(), 1u);
    }
    EXPECT_EQ(g_Callback, before);
}

}  // namespace
