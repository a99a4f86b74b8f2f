// MOVE_RESIZE_GRAPH: the graph of the move, resize and FAT dialogs. It
// draws the region a partition may occupy (the track) and the partition as
// a block coloured by its kind; in the move dialog the block is dragged
// along the track, in the resize dialogs its movable edge. Pixels and
// sectors convert through the track's scale; starts and sizes snap to the
// partition's cylinder grid.
#pragma once
#include <QRect>
#include <QWidget>
#include <cstdint>

struct PARTITION_INFO;

enum : uint8_t {
    GRAPH_MOVE = 1,          // the block moves
    GRAPH_RESIZE_RIGHT = 2,  // its right end moves
    GRAPH_RESIZE_LEFT = 3,   // its left end moves
};

class MOVE_RESIZE_GRAPH : public QWidget {
    Q_OBJECT
public:
    // Move: the free space before and after in megabytes, the lowest and
    // highest start, the start and the size (sectors).
    MOVE_RESIZE_GRAPH(PARTITION_INFO* pi, uint8_t kind, uint8_t type, uint32_t flags, double beforeMB, double afterMB,
                      uint32_t lowestStart, uint32_t highestStart, uint32_t start, uint32_t size,
                      QWidget* parent = nullptr);
    // Resize (mode 2 or 3): minimum, size and maximum in sectors and in
    // megabytes.
    MOVE_RESIZE_GRAPH(PARTITION_INFO* pi, uint8_t mode, uint8_t kind, uint8_t type, uint32_t flags, uint32_t minimum,
                      uint32_t size, uint32_t maximum, double minimumMB, double sizeMB, double maximumMB,
                      QWidget* parent = nullptr);

    // Resize modes.
    double MinimumMB = 0;
    double MaximumMB = 0;
    double NewSizeMB = 0;
    uint32_t MinimumSize = 0;
    uint32_t MaximumSize = 0;
    // Move: the partition's size; resize modes: the new size.
    uint32_t Size = 0;
    // Move.
    double SpaceBeforeMB = 0;
    double SpaceAfterMB = 0;
    uint32_t LowestStart = 0;
    uint32_t HighestStart = 0;
    uint32_t Start = 0;

    uint8_t Mode() const { return mode_; }
    uint8_t GetGraphKind() const { return kind_; }
    uint8_t Type() const { return type_; }
    // A new type byte (FAT16 and FAT32 differ in colour); redraws.
    void SetGraphType(uint8_t type);

    // The new size in sectors and megabytes (resize modes).
    void SetNewSize(uint32_t sectors);
    // The new start and the free space beside it (move).
    void SetStart(uint32_t start);

    // The start on the cylinder grid nearest to `sector`, inside the range.
    uint32_t SnapStart(uint32_t sector) const;
    // The size nearest to `size` that ends (mode 2) or starts (mode 3) on
    // the grid, inside [minimum, maximum].
    uint32_t SnapSize(uint32_t size) const;

    // Pixels of a sector count on the track and back, to the nearest.
    int Pixels(uint64_t sectors) const;
    uint64_t Sectors(int pixels) const;

    // Redraws; with `recompute` the block's place is first taken from the
    // sizes.
    void RedrawGraph(bool recompute);
    // A drag of the block (move) or of its movable edge (resize) by dx pixels.
    void DragMove(int dx);
    void DragResize(int dx);

    // What the tests and the dialogs look at: the block and the track as
    // last laid out, the edge lines, the grip strip.
    QRect BlockRect() const { return block_; }
    QRect TrackRect() const { return track_; }
    int TrackWidth() const { return trackWidth_; }
    int BlockWidth() const { return blockWidth_; }
    int BlockOffset() const { return blockOffset_; }
    int FirstEdgeLine() const { return firstEdge_; }
    int SecondEdgeLine() const { return secondEdge_; }
    int DragAnchor() const { return anchor_; }
    bool Dragging() const { return dragging_; }
    // The colour of the block.
    QColor BlockColour() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Init(PARTITION_INFO* pi, uint8_t mode, uint8_t kind, uint8_t type, uint32_t flags);
    void ComputeScale();
    void ComputeRects();
    void SetPointer(Qt::CursorShape shape);
    // The dialog's fields after a drag.
    void ShowMoveFields();
    void ShowResizeFields();

    void MovePress(QPoint p);
    void MoveDrag(QPoint p);
    void ResizePress(QPoint p);
    void ResizeDrag(QPoint p);
    bool InGripStrip(QPoint p) const;
    bool InWideStrip(QPoint p) const;

    PARTITION_INFO* pi_ = nullptr;
    uint8_t mode_ = GRAPH_MOVE;
    uint8_t kind_ = 0;
    uint8_t type_ = 0;
    uint32_t flags_ = 0;
    QRect block_;
    QRect track_;
    QRect client_;
    int firstEdge_ = 0;
    int secondEdge_ = 0;
    int trackWidth_ = 0;
    uint64_t total_ = 0;
    int blockWidth_ = 0;
    int blockOffset_ = 0;
    int anchor_ = -1;
    bool dragging_ = false;
};

// Puts megabytes ("%.1f" in the user's format) into the named field of the
// window; with `redisplay` it is redrawn at once.
void SetSizeField(QWidget* window, const char* fieldId, double megabytes, bool redisplay);
