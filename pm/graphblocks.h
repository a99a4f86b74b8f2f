// The blocks of the disk graph: one per row, widths to scale with the
// disk's size, logical partitions nested inside their extended container,
// small lettered blocks widened to hold their letter. Computed in pixels of
// the graph (its left and top edges at 0), edges included in each block.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// What the graph needs to know of one row.
struct GRAPH_ROW {
    int Row = 0;
    uint8_t Kind = 0;
    uint8_t Type = 0;
    char Letter = '*';
    uint8_t Flags = 0;
    uint8_t State = 0;
    uint8_t Ops = 0;
    uint8_t MoreOps = 0;
    uint32_t NumSects = 0;
};

// A row's block: what the row is, and where it is drawn.
struct GRAPH_BLOCK : GRAPH_ROW {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    bool Contains(int x, int y) const { return x >= Left && x <= Right && y >= Top && y <= Bottom; }
};

struct GRAPH_SCALE {
    double Scale = 0;           // pixels per megabyte
    int FirstLeft = 0;          // left edge of the first block
    int Largest = -1;           // index of the largest row that is no container
    int Extra = 0;              // width the widened blocks took
    int LogicalExtra = 0;       // of it, what logical blocks took
    int LogicalCount = 0;
    int Widened = 0;
    bool Compact = false;       // more than three widened: exact proportions
};

// The width of a block's letter text ("C:").
using LETTER_WIDTH = std::function<int(char letter)>;

GRAPH_SCALE ComputeScale(const std::vector<GRAPH_ROW>& rows, uint32_t diskSectors, int innerWidth,
                         const LETTER_WIDTH& letterWidth);
// The blocks of a graph whose inner height is `innerHeight`; none for a disk
// without sectors.
std::vector<GRAPH_BLOCK> BuildBlocks(const std::vector<GRAPH_ROW>& rows, uint32_t diskSectors, int innerWidth,
                                     int innerHeight, const LETTER_WIDTH& letterWidth);
// The row of the block at a point: a logical partition inside the container
// wins over the container. 0 when no block is there.
int HitTest(const std::vector<GRAPH_BLOCK>& blocks, int x, int y);
