// StepByCylinders.
#include "pm/sizestep.h"

#include <cmath>

#include "engine/ops/engine.h"
#include "pm/texts.h"

namespace {

// Turns an arrow press into a new sector count whose one-decimal megabyte text differs from the
// starting one. Both functions compare through ShownMegabytes and repeat steps too small to alter
// the display. StepByCylinders starts from a displayed value and asks accepts about each size;
// StepUntilShownChanges starts from sectors and ends at a bound.
constexpr double SECTORS_PER_MB = 2048.0;
constexpr uint32_t PRECISION_SECTORS = 205;     // 0.1 MB, rounded up
// With cylinders of one sector the shown value changes after 205 steps.
constexpr int MAX_STEPS = 4096;
constexpr uint32_t ALIGN_NEAREST = 2;

uint32_t SectorsOf(double megabytes) {
    double s = std::floor(megabytes * SECTORS_PER_MB);
    // The negated test also sends NaN to 0.
    if (!(s > 0)) return 0;
    return s >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(s);
}

}  // namespace

bool StepByCylinders(PARTITION_INFO* pi, double shownMegabytes, int direction,
                     const std::function<bool(uint32_t)>& accepts, uint32_t* out) {
    if (!pi || direction == 0) return false;
    const double start = ShownMegabytes(shownMegabytes);
    uint32_t step = enGetCylinderSize(pi);
    if (step == 0) step = PRECISION_SECTORS;
    uint64_t sectors = enAlignSize(pi, SectorsOf(shownMegabytes), ALIGN_NEAREST);
    for (int i = 0; i <= MAX_STEPS; i++) {
        const double shown = ShownMegabytes(double(sectors) / SECTORS_PER_MB);
        // Tested before the first step, since aligning alone may already have passed the starting
        // value.
        if (direction > 0 ? shown > start : shown < start) {
            if (!accepts(uint32_t(sectors))) return false;
            *out = uint32_t(sectors);
            return true;
        }
        if (direction > 0) {
            sectors += step;
            if (sectors > 0xFFFFFFFFull) return false;
        } else {
            if (sectors < step) return false;
            sectors -= step;
        }
        if (!accepts(uint32_t(sectors))) return false;
    }
    return false;
}

// With value 2048, step 63 and a distant upper bound, 2111 sectors still show 1.0, while 2174 show
// 1.1 and are returned.
uint32_t StepUntilShownChanges(uint32_t value, uint32_t step, uint32_t bound) {
    if (step == 0) step = PRECISION_SECTORS;
    const double start = ShownMegabytes(double(value) / SECTORS_PER_MB);
    uint64_t s = value;
    for (int i = 0; i <= MAX_STEPS; i++) {
        if (bound < value) {
            // Added in 64 bits, so the sum cannot wrap and the subtraction below stays above the
            // bound.
            if (s <= uint64_t(bound) + step) return bound;
            s -= step;
        } else {
            s += step;
            if (s >= bound) return bound;
        }
        if (ShownMegabytes(double(s) / SECTORS_PER_MB) != start) break;
    }
    return uint32_t(s);
}
