// RESIZE_WINDOW: building the dialog and its field and arrow callbacks. The
// OK button's road is in resizeok.cpp.
#include "pm/resizewindow.h"

#include <QLabel>
#include <algorithm>

#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/artwork.h"
#include "pm/bitmapbutton.h"
#include "pm/cells.h"
#include "pm/clustersizecombo.h"
#include "pm/dialoggrid.h"
#include "pm/dialogparts.h"
#include "pm/guicallback.h"
#include "pm/helptopics.h"
#include "pm/mbfield.h"
#include "pm/moveresizegraph.h"
#include "pm/programevents.h"
#include "pm/sizestep.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds the resize dialog and keeps its graph, two size fields and FAT controls in step with one
// limits object. OpenResizeWindow gets that object from the engine, lets the window hold it and
// then calls Build. A typed size, a typed free space and an arrow step all take the same path: the
// wish goes to SetNewSize, the size is read back with GetNewSize, and ShowNewSize displays it.
// TakeLimitsSize covers the other direction, when the limits already carry a size the graph does
// not show yet.
constexpr uint32_t MSG_TITLE = 923;
constexpr uint32_t MSG_TITLE_LEFT = 917;
constexpr uint32_t MSG_MIN_SIZE = 768;
constexpr uint32_t MSG_MAX_SIZE = 766;
constexpr uint32_t MSG_NEW_SIZE = 822;
constexpr uint32_t MSG_SPACE_AFTER = 596;
constexpr uint32_t MSG_SPACE_BEFORE = 598;
constexpr uint32_t MSG_CLUSTER_SIZE = 916;
constexpr double SECTORS_PER_MB = 2048.0;
constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint32_t REFRESH_FROM_RESIZE = 1;

// Sectors of 512 bytes, 2048 to the megabyte: 204800 sectors are 100.0 MB.
double Megabytes(uint64_t sectors) { return double(sectors) / SECTORS_PER_MB; }

QString SizeText(uint32_t sectors) { return MegabytesText(sectors) + QStringLiteral(" ") + MessageString(MSG_MB); }

// Null when the limits belong to another kind of volume; the callers test for it.
FAT_LIMITS* FatLimitsOf(LIMITS* limits) { return dynamic_cast<FAT_LIMITS*>(limits); }

}  // namespace

RESIZE_WINDOW::RESIZE_WINDOW(PARTITION_INFO* pi, bool leftBoundary) : pi_(pi), left_(leftBoundary) {}

void RESIZE_WINDOW::ShowNewSize(uint32_t sectors) {
    // The graph comes first, since the size field below is filled from its NewSizeMB.
    graph_->SetNewSize(sectors);
    const uint32_t maximum = graph_->MaximumSize;
    SetSizeField(this, "RESIZE_NEW_SIZE", graph_->NewSizeMB, true);
    // The subtraction is unsigned, so a size above the maximum is cut to it and shows 0 free
    // instead of wrapping round. With a maximum of 409600 and a size of 307200 sectors, 102400
    // remain: 50.0 MB.
    SetSizeField(this, "RESIZE_SPACE_AFTER", Megabytes(maximum - std::min(sectors, maximum)), true);
}

// The record is not used: everything is read from the limits, so StepSize can pass an empty one.
void RESIZE_WINDOW::RefreshFatControls(const std::vector<uint32_t>&) {
    FAT_LIMITS* limits = FatLimitsOf(Limits());
    if (!limits || !graph_) return;
    // The combo is refreshed on each call, as the size may have changed while the FAT kind stayed
    // the same.
    if (combo_) combo_->SetShown(limits->GetClusterSize(), limits->GetNewSize());
    const uint8_t kind = limits->GetFatKind();
    // The prompt and the graph type depend on the FAT kind alone, so they are touched only when it
    // differs from the one last shown.
    if (kind == fatKindShown_) return;
    fatKindShown_ = kind;
    if (fsPrompt_)
        SetControlText(fsPrompt_, kind == LIMITS_FAT32 ? QStringLiteral("FAT32") : QStringLiteral("       "));
    // Each kind other than FAT32 is drawn with the one FAT16 type.
    graph_->SetGraphType(kind == LIMITS_FAT32 ? TYPE_FAT32 : TYPE_FAT16_SMALL);
}

// Tells whether the display changed: false when there is nothing to show it on or the graph has
// the limits' size already.
bool RESIZE_WINDOW::TakeLimitsSize() {
    LIMITS* limits = Limits();
    if (!limits || !graph_ || !newSize_) return false;
    const uint32_t size = limits->GetNewSize();
    if (size == graph_->Size) return false;
    ShowNewSize(size);
    graph_->RedrawGraph(true);
    return true;
}

RESIZE_WINDOW::SIZE_ARROWS RESIZE_WINDOW::MakeSizeControls(LIMITS* limits, int columns) {
    const uint32_t minimum = limits->GetMinimum(), maximum = limits->GetMaximum();
    const uint32_t current = pi_->NumSects;
    // The graph takes the three sizes both in sectors and in megabytes; the mode decides which
    // edge of the partition can be moved.
    graph_ = new MOVE_RESIZE_GRAPH(pi_, left_ ? GRAPH_RESIZE_LEFT : GRAPH_RESIZE_RIGHT, pi_->Kind, pi_->Type,
                                   pi_->Flags, minimum, current, maximum, Megabytes(minimum), Megabytes(current),
                                   Megabytes(maximum), this);
    graph_->setFixedSize(CellsAcross(this, columns), CellsDown(this, 2) - 4);
    newSize_ = new MB_FIELD("RESIZE_NEW_SIZE", Megabytes(current), this);
    // Guarded because the sizes are unsigned: a current size above the maximum would otherwise
    // give a huge free space.
    space_ = new MB_FIELD("RESIZE_SPACE_AFTER", maximum > current ? Megabytes(maximum - current) : 0.0, this);
    connect(newSize_, &MB_FIELD::Committed, this, [this](double mb) { ResizeNewSizeChanged(this, mb); });
    connect(space_, &MB_FIELD::Committed, this, [this](double mb) { ResizeSpaceChanged(this, mb); });

    // The left arrow always moves the movable end leftwards.
    BITMAP_BUTTON* decrease = ArrowButton(this, "RESIZE_DECREASE_BUTN", BITMAP_LEFT_ARROW);
    BITMAP_BUTTON* increase = ArrowButton(this, "RESIZE_INCREASE_BUTN", BITMAP_RIGHT_ARROW);
    // With a movable left boundary, going left makes the partition larger, so there this arrow
    // calls the increase callback.
    connect(decrease, &QPushButton::clicked, this,
            [this] { left_ ? ResizeIncreaseCallback(this) : ResizeDecreaseCallback(this); });
    connect(increase, &QPushButton::clicked, this,
            [this] { left_ ? ResizeDecreaseCallback(this) : ResizeIncreaseCallback(this); });
    // Named by position, not by effect: Decrease is the left arrow even where it enlarges the
    // partition.
    return {decrease, increase};
}

// Reads the range from the graph, so MakeSizeControls must have run before.
void RESIZE_WINDOW::AddRangePrompts(DIALOG_GRID& grid, int row, int minColumn, int minLast, int maxColumn,
                                    int maxLast) {
    const QString minText = MessageString(MSG_MIN_SIZE), maxText = MessageString(MSG_MAX_SIZE);
    grid.Prompt(minText, minColumn, row);
    // The value follows its text at a distance of 3 columns. With the start at 10 and the limit at
    // 31, a text 12 columns wide puts it at 25; one of 20 columns would give 33 and is held at 31.
    grid.Prompt(SizeText(graph_->MinimumSize), std::min(TextColumns(this, minText) + minColumn + 3, minLast), row,
                "RESIZE_MIN_VAL");
    grid.Prompt(maxText, maxColumn, row);
    grid.Prompt(SizeText(graph_->MaximumSize), std::min(TextColumns(this, maxText) + maxColumn + 3, maxLast), row,
                "RESIZE_MAX_VAL");
}

void RESIZE_WINDOW::Build(LIMITS* limits) {
    const bool fat = pi_->Kind == FS_FAT;
    // Null for other file systems, and then the cluster row is left out: the grid has 11 rows
    // instead of 12 and the buttons move up from row 9 to row 8.
    FAT_LIMITS* fatLimits = fat ? FatLimitsOf(limits) : nullptr;
    SetUpDialog(this, "RESIZE_WIN", left_ ? MSG_TITLE_LEFT : MSG_TITLE);
    DIALOG_GRID grid(this, 60, fatLimits ? 12 : 11);

    // Creates the graph, both fields and the arrows; the lines below only give them their places,
    // so this has to come first.
    const SIZE_ARROWS arrows = MakeSizeControls(limits, 45);
    grid.Add(graph_, 7, 1, 45, 2, Qt::AlignVCenter);
    AddRangePrompts(grid, 3, 10, 31, 32, 50);
    grid.Prompt(MessageString(MSG_NEW_SIZE), 11, 5);
    grid.Prompt(MessageString(left_ ? MSG_SPACE_BEFORE : MSG_SPACE_AFTER), 11, 6);
    grid.Prompt(MessageString(MSG_MB), 43, 5);
    grid.Prompt(MessageString(MSG_MB), 43, 6);
    grid.Add(newSize_, 32, 5, 10);
    grid.Add(space_, 32, 6, 10);

    if (fatLimits) {
        grid.Prompt(MessageString(MSG_CLUSTER_SIZE), 11, 7);
        if (GUI_CALLBACK* cb = GuiCallback()) cb->DialogKind = DIALOG_KIND_FAT;
        // Noted as already shown, so RefreshFatControls changes the prompt and the graph only once
        // the kind really differs.
        fatKindShown_ = fatLimits->GetFatKind();
        combo_ = new CLUSTER_SIZE_COMBO(fatLimits->GetClusterChoices(), fatLimits->GetClusterSize(),
                                        fatLimits->GetNewSize(), fatKindShown_, this);
        grid.Add(combo_, 32, 7, 13);
        fsPrompt_ = grid.Prompt(fatKindShown_ == LIMITS_FAT32 ? QStringLiteral("FAT32") : QStringLiteral("       "), 46,
                                7, "FS_PROMPT");
    }

    BUTTON_ROW buttons("RESIZE_OK_BUTN", "RESIZE_CANCEL_BUTN", "RESIZE_HELP_BUTN", fatLimits ? 9 : 8, 5, 22, 39,
                       left_ ? HELP_RESIZE_LEFT : HELP_RESIZE);
    buttons.Ok = [this] { ResizeOkCallback(this); };
    buttons.Cancel = [this] { ResizeCancelCallback(this); };
    const DIALOG_BUTTONS made = AddDialogButtons(grid, this, buttons);
    grid.Add(arrows.Decrease, 2, 1, 4, 2, Qt::AlignCenter);
    grid.Add(arrows.Increase, 53, 1, 4, 2, Qt::AlignCenter);
    grid.Finish();
    // Tab from the new size goes to the increase arrow (the dialog's rule),
    // then down the rows and round through the decrease arrow.
    SetTabChain({newSize_, arrows.Increase, space_, combo_, made.Ok, made.Cancel, made.Help, arrows.Decrease});
    newSize_->setFocus(Qt::OtherFocusReason);
}

RESIZE_WINDOW* OpenResizeWindow(PARTITION_INFO* pi, bool leftBoundary) {
    if (!pi) return nullptr;
    LIMITS* limits = nullptr;
    const RC rc = enGetLimits(pi, &limits, nullptr);
    if (rc != RC_OK || !limits) {
        // The engine may fail and still have set the pointer; deleting null does nothing.
        delete limits;
        // An OK without a limits object is reported as the wrong kind of partition.
        ShowError(rc != RC_OK ? rc : RC_WRONG_KIND);
        return nullptr;
    }
    // Set before the range is read below, so that the test and the dialog both work with the range
    // of this mode.
    if (leftBoundary) limits->SetLeftBoundaryMode();
    if (limits->GetMinimum() == limits->GetMaximum()) {
        // Until HoldLimits is called the object belongs to this function, so each early return has
        // to delete it.
        delete limits;
        ShowError(RC_NO_SPACE_TO_RESIZE);
        return nullptr;
    }
    auto* w = new RESIZE_WINDOW(pi, leftBoundary);
    // From here on the window holds the limits and the callbacks reach them through Limits(); this
    // function must not delete them any more.
    w->HoldLimits(limits);
    // The cluster size at opening, in sectors (32768 bytes give 64). OK compares the combo's
    // choice with it.
    if (pi->Kind == FS_FAT)
        if (auto* fat = FatLimitsOf(limits)) w->ClusterSectors = fat->GetClusterSize() / SECTOR_BYTES;
    w->Build(limits);
    return w;
}

namespace {

// After a typed size: a FAT partition's controls follow by the program's
// event (the handlers are shared with the FAT dialog), the graph at once.
void AfterTypedSize(RESIZE_WINDOW* w) {
    if (w->Partition()->Kind == FS_FAT) {
        auto* e = new PROGRAM_EVENT(EV_FAT_REFRESH);
        e->Words = {REFRESH_FROM_RESIZE};
        PostProgramEvent(w, e);
    }
    w->Graph()->RedrawGraph(true);
}

}  // namespace

void ResizeNewSizeChanged(RESIZE_WINDOW* w, double typed) {
    MOVE_RESIZE_GRAPH* graph = w->Graph();
    LIMITS* limits = w->Limits();
    if (!graph || !limits) return;
    // Compared as displayed, so that committing an untouched field does not round the size: 204900
    // sectors are 100.049 MB and show as 100.0, and a commit of 100.0 leaves them as they are.
    if (ShownMegabytes(typed) == ShownMegabytes(graph->NewSizeMB)) return;
    limits->SetNewSize(TypedSectors(typed));
    // The limits have the last word: what is shown is the size they report, not the typed one.
    w->ShowNewSize(limits->GetNewSize());
    AfterTypedSize(w);
}

void ResizeSpaceChanged(RESIZE_WINDOW* w, double typed) {
    MOVE_RESIZE_GRAPH* graph = w->Graph();
    LIMITS* limits = w->Limits();
    if (!graph || !limits) return;
    const uint32_t maximum = graph->MaximumSize;
    // The same sum as in ShowNewSize, so an unchanged free space is recognized and nothing is set.
    const double shown = Megabytes(maximum - std::min(graph->Size, maximum));
    if (ShownMegabytes(typed) == ShownMegabytes(shown)) return;
    // The free space is turned into a size. With a maximum of 409600, a typed space of 102400
    // sectors asks for 307200; a space above the maximum asks for 0 instead of wrapping round.
    limits->SetNewSize(maximum - std::min(maximum, TypedSectors(typed)));
    w->ShowNewSize(limits->GetNewSize());
    AfterTypedSize(w);
}

namespace {

void StepSize(RESIZE_WINDOW* w, bool up) {
    MOVE_RESIZE_GRAPH* graph = w->Graph();
    LIMITS* limits = w->Limits();
    if (!graph || !limits) return;
    const uint32_t s = graph->Size;
    const uint32_t bound = up ? graph->MaximumSize : graph->MinimumSize;
    // Nothing happens when the size has reached the bound in the arrow's direction or lies beyond
    // it.
    if (up ? !(s < bound) : !(bound < s)) return;
    // The step is worked out from the size the graph shows, the partition's cylinder size and the
    // bound, and then passes through the limits like a typed size.
    limits->SetNewSize(StepUntilShownChanges(s, enGetCylinderSize(w->Partition()), bound));
    w->ShowNewSize(limits->GetNewSize());
    // Called directly, where a typed size posts an event for the same work.
    if (w->Partition()->Kind == FS_FAT) w->RefreshFatControls({});
    graph->RedrawGraph(true);
}

}  // namespace

void ResizeDecreaseCallback(RESIZE_WINDOW* w) { StepSize(w, false); }
void ResizeIncreaseCallback(RESIZE_WINDOW* w) { StepSize(w, true); }

void ResizeCancelCallback(RESIZE_WINDOW* w) { w->close(); }
