// The resize dialog "RESIZE_WIN": a new size for a partition, typed as the
// size or as the free space left beside it, stepped with the arrows or set
// by dragging the edge in the graph; for an extended partition the same
// dialog moves its left boundary; for FAT it also offers the cluster size.
// It holds the engine's limits object in the callback object while it is
// open and gives it back with the request.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "pm/clusterdialog.h"

class BITMAP_BUTTON;
class CLUSTER_SIZE_COMBO;
class DIALOG_GRID;
class LIMITS;
class MB_FIELD;
class MOVE_RESIZE_GRAPH;
class QLabel;
struct PARTITION_INFO;

class RESIZE_WINDOW : public CLUSTER_DIALOG {
    Q_OBJECT
public:
    RESIZE_WINDOW(PARTITION_INFO* pi, bool leftBoundary);

    PARTITION_INFO* Partition() const { return pi_; }
    bool LeftBoundary() const { return left_; }
    MOVE_RESIZE_GRAPH* Graph() const { return graph_; }
    // The limits object while the dialog holds it in the callback object.
    LIMITS* Limits() const { return HeldLimits(); }

    // Shows a new size (sectors) in the graph and both fields.
    void ShowNewSize(uint32_t sectors);

    void RefreshFatControls(const std::vector<uint32_t>& record) override;
    bool TakeLimitsSize() override;

protected:
    // The graph (`columns` cells wide), the two size fields and the arrows,
    // wired to the size callbacks below; the caller places them.
    struct SIZE_ARROWS {
        BITMAP_BUTTON* Decrease;
        BITMAP_BUTTON* Increase;
    };
    SIZE_ARROWS MakeSizeControls(LIMITS* limits, int columns);
    // "Min. Size:" and "Max. Size:" at their columns of a row, each value
    // after its text but not past the column given with it.
    void AddRangePrompts(DIALOG_GRID& grid, int row, int minColumn, int minLast, int maxColumn, int maxLast);

    PARTITION_INFO* pi_;
    bool left_;
    MOVE_RESIZE_GRAPH* graph_ = nullptr;
    MB_FIELD* newSize_ = nullptr;
    MB_FIELD* space_ = nullptr;
    CLUSTER_SIZE_COMBO* combo_ = nullptr;

private:
    friend RESIZE_WINDOW* OpenResizeWindow(PARTITION_INFO* pi, bool leftBoundary);
    void Build(LIMITS* limits);

    QLabel* fsPrompt_ = nullptr;
    uint8_t fatKindShown_ = 0;
};

// Builds the dialog for a partition, its limits object taken from the
// engine and held in the callback object; null when the engine's code (or
// 511 when the size cannot change) was shown instead.
RESIZE_WINDOW* OpenResizeWindow(PARTITION_INFO* pi, bool leftBoundary);

// The dialog's control callbacks.
void ResizeNewSizeChanged(RESIZE_WINDOW* w, double typed);
void ResizeSpaceChanged(RESIZE_WINDOW* w, double typed);
void ResizeDecreaseCallback(RESIZE_WINDOW* w);
void ResizeIncreaseCallback(RESIZE_WINDOW* w);
void ResizeOkCallback(RESIZE_WINDOW* w);
void ResizeCancelCallback(RESIZE_WINDOW* w);
