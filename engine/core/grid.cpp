// Grid rounding for cylinder alignment.
#include "engine/core/grid.h"

#include "engine/core/kvlib.h"

namespace {

// Rounds a value onto a grid in 64 bits; both public functions refuse step 0 before they come
// here, as it would divide by zero. With base 63 and step 63, value 100 leaves 37: down gives 63,
// nearest and up give 126.
uint64_t RoundFrom(uint64_t base, uint64_t step, uint64_t value, int mode) {
    if (value < base) return base;
    uint64_t r = (value - base) % step;
    if (r == 0) return value;
    switch (mode) {
    case GRID_DOWN: return value - r;
    case GRID_NEAREST: return 2 * r < step ? value - r : value + step - r;
    default: return value + step - r;
    }
}

}  // namespace

uint64_t RoundToGrid(uint32_t first, uint32_t step, uint32_t value, int mode) {
    if (step == 0) {
        kvTrace("RoundToGrid: step 0 refused\n");
        return value;
    }
    return RoundFrom(first, step, value, mode);
}

uint64_t RoundToGridEnd(uint32_t first, uint32_t step, uint32_t value, int mode) {
    if (step == 0) {
        kvTrace("RoundToGridEnd: step 0 refused\n");
        return value;
    }
    // step - first; a first beyond one step is brought back onto the grid.
    int64_t base = int64_t(step) - int64_t(first);
    // The remainder may be negative, hence the added step: first 100 with step 63 gives -37, then
    // 26.
    if (base < 0) base = (base % int64_t(step) + step) % step;
    return RoundFrom(uint64_t(base), step, value, mode);
}
