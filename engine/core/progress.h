// Nested progress: PROGRESS_NODE objects on one process-wide stack fill the
// PROGRESS_BLOCK that the callback's ShowProgress displays.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

constexpr uint32_t PROGRESS_BARS = 4;

struct PROGRESS_BLOCK {
    uint8_t Overall;                        // 0-100
    uint8_t StepPercent[PROGRESS_BARS];     // bars 1 to 4
    uint32_t StepMessage[PROGRESS_BARS];    // 0: the bar has no step
};

// Bar values of a node.
enum : uint32_t {
    PROGRESS_BAR_NONE = 0,
    PROGRESS_BAR_HIDDEN = 5,    // labelled while all four bars were taken
};

// Made with new by the routine that reports and deleted by it on every path
// (after Finish on success); the destructor pops it.
class PROGRESS_NODE {
public:
    PROGRESS_NODE* Parent;      // null for the outermost node
    uint32_t LastPercent;       // 101 until the first report
    uint32_t RangeLow;
    uint32_t RangeHigh;
    uint32_t Message;           // step text, 0 none
    uint32_t Bar;               // 0 none, 1-4 a bar of the block, 5 hidden
    uint32_t Level;             // 0 without a bar, else the level counter when labelled
    uint32_t CancelMode;        // PROGRESS_CANCEL_ALLOWED or PROGRESS_NO_CANCEL

    explicit PROGRESS_NODE(uint32_t cancelMode);
    ~PROGRESS_NODE();
    PROGRESS_NODE(const PROGRESS_NODE&) = delete;
    PROGRESS_NODE& operator=(const PROGRESS_NODE&) = delete;

    void SetRange(uint32_t low, uint32_t high);
    void SetMessage(uint32_t message);
    // done of total, or done as the percent when total is 0. Returns 0 or the
    // callback's non-zero answer.
    RC Report(uint32_t done, uint32_t total);
    RC AllowCancel();
    RC DisallowCancel();
    RC Finish();

private:
    void ReleaseBar();
};

// The process-wide progress state.
struct PROGRESS_STATE {
    PROGRESS_NODE* Top;
    PROGRESS_BLOCK Block;
    uint32_t BarsInUse;
    uint32_t LevelCounter;
    uint32_t Changed;           // the block changed since the last ShowProgress
    uint32_t EffectiveMode;     // passed to ShowProgress
};
extern PROGRESS_STATE g_Progress;
