// Cylinder alignment: moving a sector number onto a grid of equal steps.
#pragma once
#include <cstdint>

enum : int { GRID_UP = 0, GRID_DOWN = 1, GRID_NEAREST = 2 };

// The value moved onto the grid first + k x step (k >= 0); a value below
// first gives first, a value on the grid stays. Nearest rounds a remainder of
// exactly half a step up. A step of 0 is refused: the value comes back
// unchanged and callers must treat a zero step as an error themselves.
// Results are 64-bit so that rounding up near the top never wraps.
uint64_t RoundToGrid(uint32_t first, uint32_t step, uint32_t value, int mode);
// The same on the grid (step - first) + k x step.
uint64_t RoundToGridEnd(uint32_t first, uint32_t step, uint32_t value, int mode);
