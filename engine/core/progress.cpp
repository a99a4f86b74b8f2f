// Nested progress ranges and the four step bars.
#include "engine/core/progress.h"

#include <cstring>

#include "engine/core/callback.h"

// Turns the progress of nested routines into one overall percentage and up to four step bars. Each
// PROGRESS_NODE pushes itself on the stack in g_Progress. A report that raises its percentage is
// scaled into the node's range, stored in the shared block and passed to the parent as a percent,
// up to the outermost node, which sets Overall. Changed records whether the block still has to be
// shown. Nodes must be destroyed in the reverse order of their creation, since the destructor
// makes the parent the top.
PROGRESS_STATE g_Progress = {nullptr, {}, 0, 0, 0, PROGRESS_NO_CANCEL};

namespace {

// Above any real percentage, so the first report counts as a change even at 0.
constexpr uint32_t NOTHING_REPORTED = 101;

RC Show() {
    ENGINE_CALLBACK* cb = g_Callback;
    if (cb == nullptr) return RC_OK;
    return cb->ShowProgress(&g_Progress.Block, g_Progress.EffectiveMode);
}

// The first node from the top whose mode forbids cancel forbids it for all.
void RecomputeMode() {
    uint32_t mode = PROGRESS_CANCEL_ALLOWED;
    for (PROGRESS_NODE* n = g_Progress.Top; n != nullptr; n = n->Parent) {
        if (n->CancelMode == PROGRESS_NO_CANCEL) {
            mode = PROGRESS_NO_CANCEL;
            break;
        }
    }
    g_Progress.EffectiveMode = mode;
}

}  // namespace

PROGRESS_NODE::PROGRESS_NODE(uint32_t cancelMode)
    : Parent(g_Progress.Top), LastPercent(NOTHING_REPORTED), RangeLow(0), RangeHigh(100),
      Message(0), Bar(PROGRESS_BAR_NONE), Level(0), CancelMode(cancelMode) {
    g_Progress.Top = this;
    RecomputeMode();
    if (Parent == nullptr) {
        std::memset(&g_Progress.Block, 0, sizeof g_Progress.Block);
        g_Progress.BarsInUse = 0;
        g_Progress.LevelCounter = 1;
        // Shows the display at once; a break is seen at the next report.
        (void)Report(0, 0);
    }
}

PROGRESS_NODE::~PROGRESS_NODE() {
    g_Progress.Top = Parent;
    RecomputeMode();
    ReleaseBar();
}

void PROGRESS_NODE::SetRange(uint32_t low, uint32_t high) {
    RangeLow = low;
    RangeHigh = high;
}

void PROGRESS_NODE::SetMessage(uint32_t message) {
    if (Parent == nullptr) return;
    Message = message;
    // A node that already has a level keeps its bar; a new message just replaces the text for
    // later reports.
    if (message == 0 || Level != 0) return;

    g_Progress.BarsInUse++;
    g_Progress.LevelCounter++;
    // The counter starts at 1, so the first labelled step gets level 2 and a labelled step nested
    // in it gets level 3.
    Level = g_Progress.LevelCounter;
    Bar = g_Progress.BarsInUse;
    if (g_Progress.BarsInUse > PROGRESS_BARS && Level < 3) {
        // A top step past four bars: the listed steps scroll up one bar.
        PROGRESS_BLOCK& b = g_Progress.Block;
        Bar = PROGRESS_BARS;
        for (uint32_t i = 0; i + 1 < PROGRESS_BARS; i++) b.StepMessage[i] = b.StepMessage[i + 1];
        g_Progress.BarsInUse = PROGRESS_BARS;
    }
}

RC PROGRESS_NODE::Report(uint32_t done, uint32_t total) {
    uint64_t p = total != 0 ? uint64_t(done) * 100 / total : done;
    if (p > 10000) p = 10000;   // c is 100 from here on; keeps the product in range
    // With range 20 to 60, Report(50, 200) gives p = 25 and c = 20 + 40 * 25 / 100 = 30.
    uint64_t c = RangeLow + (uint64_t(RangeHigh - RangeLow) * p) / 100;
    if (c > 100) c = 100;
    PROGRESS_BLOCK& b = g_Progress.Block;

    if (c > LastPercent || LastPercent > 100) {
        if (Parent == nullptr && c == 100) {
            std::memset(b.StepPercent, 0, sizeof b.StepPercent);
            std::memset(b.StepMessage, 0, sizeof b.StepMessage);
        }
        LastPercent = uint32_t(c);
        if (Bar == PROGRESS_BAR_NONE) {
            if (Parent == nullptr) b.Overall = uint8_t(c);
        } else if (Bar <= PROGRESS_BARS) {
            b.StepPercent[Bar - 1] = uint8_t(c);
            b.StepMessage[Bar - 1] = Message;
        }
        if (Bar != PROGRESS_BAR_HIDDEN) g_Progress.Changed = 1;

        if (Parent != nullptr) {
            // The parent takes c as a percent of its own range. If it shows the changed block it
            // clears Changed, and the test below then skips a second call.
            RC rc = Parent->Report(uint32_t(c), 0);
            if (rc != RC_OK) return rc;
        }
        if (!g_Progress.Changed) return RC_OK;
        g_Progress.Changed = 0;
        return Show();
    }
    if (Parent == nullptr && c == 100) return Show();
    return RC_OK;
}

RC PROGRESS_NODE::AllowCancel() {
    CancelMode = PROGRESS_CANCEL_ALLOWED;
    RecomputeMode();
    g_Progress.Changed = 0;
    return Show();
}

RC PROGRESS_NODE::DisallowCancel() {
    CancelMode = PROGRESS_NO_CANCEL;
    RecomputeMode();
    g_Progress.Changed = 0;
    return Show();
}

RC PROGRESS_NODE::Finish() {
    // With the full range restored, 100 of 100 comes out as 100 whatever range was set before.
    RangeLow = 0;
    RangeHigh = 100;
    RC rc = Report(100, 100);
    ReleaseBar();
    // Keeps the destructor from releasing the same bar a second time.
    Bar = PROGRESS_BAR_NONE;
    Level = 0;
    return rc;
}

// Deeper steps give their bar back; top steps stay listed with their text.
void PROGRESS_NODE::ReleaseBar() {
    if (Bar == PROGRESS_BAR_NONE) return;
    if (Level > 2 && Bar <= PROGRESS_BARS) {
        g_Progress.Block.StepPercent[Bar - 1] = 0;
        g_Progress.Block.StepMessage[Bar - 1] = 0;
    }
    g_Progress.Changed = 1;
    // Level 2 steps keep their place in BarsInUse, so the next step gets the bar after theirs.
    if (Level > 2) g_Progress.BarsInUse--;
    g_Progress.LevelCounter--;
}
