// Disk graph blocks.
#include "pm/graphblocks.h"

#include <algorithm>
#include <cmath>

#include "engine/tables/partinfo.h"

namespace {

constexpr double SECTORS_PER_MB = 2048.0;
constexpr int GAP = 9;              // per block: its bevel and the space to the next
constexpr int MARGIN = 6;           // from the graph's edge to the first block
constexpr int CONTAINER_MARGIN = 10;
constexpr int LOGICAL_INSET = 5;    // logical blocks sit lower and are shorter
constexpr int MAX_WIDENED = 3;

bool IsContainer(const GRAPH_ROW& r) { return r.Kind == FS_EXTENDED; }
bool IsLogical(const GRAPH_ROW& r) { return r.Flags & PI_LOGICAL; }
bool Lettered(const GRAPH_ROW& r) { return r.Letter != '*'; }

// Whole pixels of a size at the scale; never below 0.
int Width(uint32_t sectors, double scale) {
    // Fractions of a pixel are dropped: 1024000 sectors are 500 MB, which at 0.55 pixels per
    // megabyte gives 275. The cap on the next line keeps the conversion to int in range.
    double w = std::trunc(double(sectors) / SECTORS_PER_MB * scale);
    return w > 0 ? int(std::min(w, 1e6)) : 0;
}

}  // namespace

// The first pass finds the largest row and whether there is a container, which the scale needs.
// The second uses the scale to add up widths and to count what lettered blocks lack.
GRAPH_SCALE ComputeScale(const std::vector<GRAPH_ROW>& rows, uint32_t diskSectors, int innerWidth,
                         const LETTER_WIDTH& letterWidth) {
    GRAPH_SCALE s;
    bool container = false;
    for (size_t i = 0; i < rows.size(); i++) {
        if (IsContainer(rows[i])) {
            container = true;
            continue;
        }
        // The comparison is strict, so the first of several equal rows is taken.
        if (s.Largest < 0 || rows[i].NumSects > rows[size_t(s.Largest)].NumSects) s.Largest = int(i);
    }
    // Each row, the container included, costs one gap. An inner width of 600 with three rows and
    // no container leaves 600 - 27 - 5 = 568 pixels.
    const int available = std::max(0, innerWidth - GAP * int(rows.size()) - 5 - (container ? CONTAINER_MARGIN : 0));
    s.Scale = diskSectors ? available / (diskSectors / SECTORS_PER_MB) : 0;
    int sum = 0;
    for (const GRAPH_ROW& r : rows) {
        int w = Width(r.NumSects, s.Scale);
        if (IsLogical(r)) s.LogicalCount++;
        if (Lettered(r) && !IsContainer(r)) {
            const int text = letterWidth(r.Letter);
            // A block 5 pixels wide whose letter needs 18 adds 13 to Extra.
            if (w < text) {
                s.Extra += text - w;
                s.Widened++;
                if (IsLogical(r)) s.LogicalExtra += text - w;
                else w = text;
            }
        }
        // Logical rows lie inside the container's width and would be counted twice.
        if (!IsLogical(r)) sum += w;
    }
    // Spare width is split evenly: with 568 available and 500 used, the first block starts at 6 +
    // 34 = 40.
    s.FirstLeft = MARGIN + (sum < available ? (available - sum) / 2 : 0);
    // The largest row gives up all of Extra. If it is logical, its container shrinks with it, so
    // this value can go negative: 13 - 20 = -7.
    if (s.Largest >= 0 && IsLogical(rows[size_t(s.Largest)])) s.LogicalExtra -= s.Extra;
    s.Compact = s.Widened > MAX_WIDENED;
    return s;
}

// Rows must come with a container directly before its logical partitions, because the position
// runs on from row to row. Blocks keep that order, and HitTest depends on it.
std::vector<GRAPH_BLOCK> BuildBlocks(const std::vector<GRAPH_ROW>& rows, uint32_t diskSectors, int innerWidth,
                                     int innerHeight, const LETTER_WIDTH& letterWidth) {
    std::vector<GRAPH_BLOCK> blocks;
    if (diskSectors == 0) return blocks;
    const GRAPH_SCALE s = ComputeScale(rows, diskSectors, innerWidth, letterWidth);
    const int y0 = MARGIN;
    const int h = std::max(0, innerHeight);
    int x = s.FirstLeft;
    int containerRight = 0;
    bool inContainer = false;
    for (size_t i = 0; i < rows.size(); i++) {
        const GRAPH_ROW& r = rows[i];
        GRAPH_BLOCK b;
        static_cast<GRAPH_ROW&>(b) = r;
        int w = Width(r.NumSects, s.Scale);
        if (IsContainer(r)) {
            b.Left = x;
            b.Top = y0;
            // With w = 200, two logical rows and a LogicalExtra of 13, the right edge is x + 200 +
            // 18 + 9 + 13 = x + 240.
            b.Right = x + w + GAP * s.LogicalCount + GAP + (s.Compact ? 0 : s.LogicalExtra);
            b.Bottom = y0 + h;
            containerRight = b.Right;
            inContainer = true;
            // Only a small step, so the first logical block starts inside the container.
            x += 7;
            blocks.push_back(b);
            continue;
        }
        if (!s.Compact) {
            if (Lettered(r)) w = std::max(w, letterWidth(r.Letter));
            // Pays for the widened blocks, so the total width stays within the graph.
            if (int(i) == s.Largest) w = std::max(0, w - s.Extra);
        }
        int top = y0;
        int height = h;
        if (IsLogical(r)) {
            top += LOGICAL_INSET;
            height = std::max(0, h - 2 * LOGICAL_INSET);
        } else if (inContainer) {
            // The first row after the logical ones starts clear of the container's right edge,
            // wherever the last logical block ended.
            x = containerRight + 5;
            inContainer = false;
        }
        b.Left = x;
        b.Top = top;
        b.Right = x + w + 4;
        b.Bottom = top + height;
        x += w + GAP;
        blocks.push_back(b);
    }
    return blocks;
}

int HitTest(const std::vector<GRAPH_BLOCK>& blocks, int x, int y) {
    for (size_t i = 0; i < blocks.size(); i++) {
        if (!blocks[i].Contains(x, y)) continue;
        // Logical blocks come later in the list, so the search goes on past the container before
        // settling for it.
        if (blocks[i].Kind == FS_EXTENDED)
            for (size_t j = i + 1; j < blocks.size(); j++)
                if (blocks[j].Contains(x, y)) return blocks[j].Row;
        return blocks[i].Row;
    }
    return 0;
}
