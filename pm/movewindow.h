// The move dialog "MOVE_WIN": a partition moved inside the free space
// around it, by the free space typed before or after it, by the arrows or
// by dragging the block in the graph.
#pragma once
#include <cstdint>

#include "pm/movedialog.h"

class MOVE_RESIZE_GRAPH;
struct PARTITION_INFO;

class MOVE_WINDOW : public MOVE_DIALOG {
    Q_OBJECT
public:
    MOVE_WINDOW(PARTITION_INFO* pi, uint32_t lowestStart, uint32_t highestStart);

    PARTITION_INFO* Partition() const { return pi_; }
    MOVE_RESIZE_GRAPH* Graph() const { return graph_; }
    // A new start: the graph and both fields follow.
    void ShowStart(uint32_t start);

private:
    PARTITION_INFO* pi_;
    MOVE_RESIZE_GRAPH* graph_ = nullptr;
};

// Builds the dialog for a partition; null when the engine's code was shown.
MOVE_WINDOW* OpenMoveWindow(PARTITION_INFO* pi);

// The dialog's control callbacks.
void MoveBeforeChanged(MOVE_WINDOW* w, double typed);
void MoveAfterChanged(MOVE_WINDOW* w, double typed);
void MoveLeftCallback(MOVE_WINDOW* w);
void MoveRightCallback(MOVE_WINDOW* w);
void MoveOkCallback(MOVE_WINDOW* w);
void MoveCancelCallback(MOVE_WINDOW* w);
