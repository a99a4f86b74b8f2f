// Grid rounding: cylinder alignment up, down and to the nearest point.
#include <gtest/gtest.h>

#include "engine/core/grid.h"
#include "engine/core/kvlib.h"
#include "tests/support/tracecapture.h"

TEST(Grid, RoundToGrid) {
    struct Case {
        uint32_t first, step, value;
        int mode;
        uint64_t want;
    } cases[] = {
        {100, 50, 130, GRID_NEAREST, 150},  // remainder 30 of 50 is not below half
        {100, 50, 120, GRID_NEAREST, 100},
        {100, 50, 125, GRID_NEAREST, 150},  // exactly half rounds up
        {100, 51, 125, GRID_NEAREST, 100},  // 25 of 51 is below half
        {100, 50, 90, GRID_NEAREST, 100},   // below first
        {100, 50, 90, GRID_DOWN, 100},
        {100, 50, 150, GRID_UP, 150},       // on the grid stays
        {100, 50, 151, GRID_UP, 200},
        {100, 50, 199, GRID_DOWN, 150},
        {16065, 16065, 1, GRID_UP, 16065},
        {16065, 16065, 32131, GRID_DOWN, 32130},
        {0, 16065, 0xFFFFFFFFu, GRID_UP, 267350ull * 16065},  // past 32 bits, not wrapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundToGrid(c.first, c.step, c.value, c.mode), c.want)
            << c.first << "," << c.step << "," << c.value << "," << c.mode;
}

TEST(Grid, RoundToGridEnd) {
    struct Case {
        uint32_t first, step, value;
        int mode;
        uint64_t want;
    } cases[] = {
        {63, 16065, 100, GRID_UP, 16002},           // below the first point (step - first)
        {63, 16065, 16002, GRID_UP, 16002},         // on the grid stays
        {63, 16065, 16003, GRID_UP, 32067},
        {63, 16065, 32066, GRID_DOWN, 16002},
        {63, 16065, 16002 + 8032, GRID_NEAREST, 16002},
        {63, 16065, 16002 + 8033, GRID_NEAREST, 32067},
        {0, 100, 50, GRID_UP, 100},                 // first 0: the grid starts one step in
        {150, 100, 60, GRID_UP, 150},               // first beyond a step: points at 50 + k x 100
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundToGridEnd(c.first, c.step, c.value, c.mode), c.want)
            << c.first << "," << c.step << "," << c.value << "," << c.mode;
}

TEST(Grid, AStepOfZeroIsRefused) {
    TraceCapture trace;
    for (int mode : {GRID_UP, GRID_DOWN, GRID_NEAREST}) {
        EXPECT_EQ(RoundToGrid(100, 0, 1234, mode), 1234u);
        EXPECT_EQ(RoundToGridEnd(100, 0, 1234, mode), 1234u);
    }
    EXPECT_TRUE(trace.Contains("RoundToGrid: step 0 refused\n"));
    EXPECT_TRUE(trace.Contains("RoundToGridEnd: step 0 refused\n"));
}
