// MOVE_WINDOW: the move dialog, its fields, arrows and OK.
#include "pm/movewindow.h"

#include <QPointer>
#include <algorithm>

#include "engine/move/move.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/artwork.h"
#include "pm/bitmapbutton.h"
#include "pm/cells.h"
#include "pm/dialoggrid.h"
#include "pm/dialogparts.h"
#include "pm/enginerequest.h"
#include "pm/helptopics.h"
#include "pm/mbfield.h"
#include "pm/moveresizegraph.h"
#include "pm/operationsteps.h"
#include "pm/progresswindow.h"
#include "pm/sizestep.h"
#include "pm/texts.h"

namespace {

// Runs the move dialog from the free space around a partition to the engine's move. OpenMoveWindow
// works out the permitted range of starts, and the window keeps the chosen start in its graph. The
// fields and arrows each compute a new start and hand it to ShowStart, which updates graph and
// fields together. OK reads the start back from the graph, checks it and runs the move under an
// engine request.
constexpr uint32_t MSG_TITLE = 773;
constexpr uint32_t MSG_SPACE_BEFORE = 598;
constexpr uint32_t MSG_SPACE_AFTER = 596;
constexpr uint32_t ALIGN_UP = 0;
constexpr uint32_t ALIGN_DOWN = 1;
constexpr double SECTORS_PER_MB = 2048.0;

double Megabytes(uint64_t sectors) { return double(sectors) / SECTORS_PER_MB; }

// Stops at the 32-bit maximum instead of wrapping: 4294967000 plus 1000 gives 4294967295, not 704.
uint32_t Plus(uint32_t a, uint32_t b) { return uint32_t(std::min<uint64_t>(uint64_t(a) + b, UINT32_MAX)); }

}  // namespace

MOVE_WINDOW::MOVE_WINDOW(PARTITION_INFO* pi, uint32_t lowestStart, uint32_t highestStart) : pi_(pi) {
    const uint32_t start = pi->StartSect;
    SetUpDialog(this, "MOVE_WIN", MSG_TITLE);
    DIALOG_GRID grid(this, 61, 11);
    // The differences are unsigned, so the start must lie between lowestStart and highestStart, as
    // OpenMoveWindow ensures.
    graph_ =
        new MOVE_RESIZE_GRAPH(pi, pi->Kind, pi->Type, pi->Flags, Megabytes(start - lowestStart),
                              Megabytes(highestStart - start), lowestStart, highestStart, start, pi->NumSects, this);
    graph_->setFixedSize(CellsAcross(this, 45), CellsDown(this, 2) - 4);
    grid.Add(graph_, 7, 1, 45, 2, Qt::AlignVCenter);

    // The fields take their first values from the graph, which therefore has to exist before them.
    auto* before = new MB_FIELD("MOVE_SPACE_BEFORE", graph_->SpaceBeforeMB, this);
    auto* after = new MB_FIELD("MOVE_SPACE_AFTER", graph_->SpaceAfterMB, this);
    grid.Add(before, 33, 5, 10);
    grid.Add(after, 33, 6, 10);
    connect(before, &MB_FIELD::Committed, this, [this](double mb) { MoveBeforeChanged(this, mb); });
    connect(after, &MB_FIELD::Committed, this, [this](double mb) { MoveAfterChanged(this, mb); });
    grid.Prompt(MessageString(MSG_SPACE_BEFORE), 9, 5);
    grid.Prompt(MessageString(MSG_SPACE_AFTER), 9, 6);
    grid.Prompt(MessageString(MSG_MB), 44, 5);
    grid.Prompt(MessageString(MSG_MB), 44, 6);

    BUTTON_ROW buttons("MOVE_OK_BUTN", "MOVE_CANCEL_BUTN", "MOVE_HELP_BUTN", 8, 5, 22, 39, HELP_MOVE);
    buttons.Ok = [this] { MoveOkCallback(this); };
    buttons.Cancel = [this] { MoveCancelCallback(this); };
    AddDialogButtons(grid, this, buttons);
    BITMAP_BUTTON* left = ArrowButton(this, "MOVE_LEFT_BUTN", BITMAP_LEFT_ARROW);
    BITMAP_BUTTON* right = ArrowButton(this, "MOVE_RIGHT_BUTN", BITMAP_RIGHT_ARROW);
    grid.Add(left, 2, 1, 4, 2, Qt::AlignCenter);
    grid.Add(right, 53, 1, 4, 2, Qt::AlignCenter);
    connect(left, &QPushButton::clicked, this, [this] { MoveLeftCallback(this); });
    connect(right, &QPushButton::clicked, this, [this] { MoveRightCallback(this); });
    grid.Finish();
    before->setFocus(Qt::OtherFocusReason);
}

void MOVE_WINDOW::ShowStart(uint32_t start) {
    // Comes first because it limits the start and computes the two spaces shown below; the redraw
    // then places the block from the same start.
    graph_->SetStart(start);
    SetSizeField(this, "MOVE_SPACE_BEFORE", graph_->SpaceBeforeMB, true);
    SetSizeField(this, "MOVE_SPACE_AFTER", graph_->SpaceAfterMB, true);
    graph_->RedrawGraph(true);
}

MOVE_WINDOW* OpenMoveWindow(PARTITION_INFO* pi) {
    if (!pi) return nullptr;
    ADJACENT_SPACE space = {};
    const RC rc = enGetAdjacentSpace(pi, &space);
    if (rc != RC_OK) {
        ShowError(rc);
        return nullptr;
    }
    const uint32_t start = pi->StartSect;
    // Without free space on a side, its limit stays at the present start; with none on either side
    // the window still opens, but the range is a single sector.
    uint32_t lowest = start, highest = start;
    // The limit is rounded inward: with start 20000 and 8000 free sectors, the raw limit 12000 is
    // aligned upward. If that passes the present start, the present start is used.
    if (space.Before > 0)
        lowest = std::min(enAlignStart(pi, space.Before < start ? start - space.Before : 0, ALIGN_UP), start);
    // Moving right by the free space moves the start by the same amount, so the partition's size
    // plays no part. The limit is aligned downward, but not below the present start.
    if (space.After > 0) highest = std::max(enAlignStart(pi, Plus(start, space.After), ALIGN_DOWN), start);
    return new MOVE_WINDOW(pi, lowest, highest);
}

void MoveBeforeChanged(MOVE_WINDOW* w, double typed) {
    MOVE_RESIZE_GRAPH* g = w->Graph();
    // The values are compared as displayed, so committing an untouched field does not shift a
    // start whose exact space has more digits than are shown.
    if (ShownMegabytes(typed) == ShownMegabytes(g->SpaceBeforeMB)) return;
    const double total = Megabytes(g->HighestStart - g->LowestStart);
    uint32_t start;
    // Values outside the range go to its ends without snapping: with 8192 sectors of play, 4.0 MB,
    // typing 5 selects the highest start.
    if (typed > total)
        start = g->HighestStart;
    else if (typed < 0)
        start = g->LowestStart;
    else
        start = g->SnapStart(Plus(g->LowestStart, TypedSectors(typed)));
    w->ShowStart(start);
}

void MoveAfterChanged(MOVE_WINDOW* w, double typed) {
    MOVE_RESIZE_GRAPH* g = w->Graph();
    if (ShownMegabytes(typed) == ShownMegabytes(g->SpaceAfterMB)) return;
    const double total = Megabytes(g->HighestStart - g->LowestStart);
    uint32_t start;
    // The mirror of the field before: more space after means a lower start, so the two limits
    // change places.
    if (typed > total)
        start = g->LowestStart;
    else if (typed < 0)
        start = g->HighestStart;
    else {
        const uint32_t back = TypedSectors(typed);
        // Guards the unsigned subtraction; SnapStart raises the 0 to the lowest start.
        start = g->SnapStart(back < g->HighestStart ? g->HighestStart - back : 0);
    }
    w->ShowStart(start);
}

void MoveLeftCallback(MOVE_WINDOW* w) {
    MOVE_RESIZE_GRAPH* g = w->Graph();
    if (!(g->LowestStart < g->Start)) return;
    // The step is made on the free space before the partition, and the result is turned back into
    // a start by adding the lowest one. It is not passed through SnapStart; ShowStart only limits
    // it to the range.
    const uint32_t before = StepUntilShownChanges(g->Start - g->LowestStart, enGetCylinderSize(w->Partition()), 0);
    w->ShowStart(g->LowestStart + before);
}

void MoveRightCallback(MOVE_WINDOW* w) {
    MOVE_RESIZE_GRAPH* g = w->Graph();
    if (!(g->Start < g->HighestStart)) return;
    // Works on the space after, so it counts back from the highest start; a smaller space means a
    // move to the right.
    const uint32_t after = StepUntilShownChanges(g->HighestStart - g->Start, enGetCylinderSize(w->Partition()), 0);
    w->ShowStart(g->HighestStart - after);
}

void MoveOkCallback(MOVE_WINDOW* w) {
    PARTITION_INFO* pi = w->Partition();
    MOVE_RESIZE_GRAPH* g = w->Graph();
    if (!pi || !g) return;
    // Taken before the start is read and held until the function returns, so the checks and the
    // move run under one request.
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    const uint32_t start = g->Start;
    if (start < g->LowestStart || start > g->HighestStart) return ShowError(RC_INVALID_VALUE);
    // An unchanged start is reported as an error here and never reaches the engine.
    if (start == pi->StartSect) return ShowError(RC_SAME_VALUE);
    // Any result but RC_OK ends the attempt here, before the operation flags are taken.
    if (RetryWhileInUse(pi) != RC_OK) return;
    const uint32_t flags = OperationFlags(pi, true);
    // The start and flags are captured by value, so the move does not read the graph while it
    // runs. Nothing after this call uses the window or its graph, only the result and the
    // partition.
    const RC result =
        RunWithProgress(request, w, OPTYPE_MOVE, nullptr, [pi, start, flags] { return enMove(pi, start, flags); });
    FinishOperation(result, pi, 0);
}

// Goes through the window's close event, which can still refuse or postpone the closing.
void MoveCancelCallback(MOVE_WINDOW* w) { w->close(); }
