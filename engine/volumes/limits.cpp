// LIMITS: clamping and cylinder rounding; enGetLimits.
#include "engine/volumes/limits.h"

#include <algorithm>
#include <new>

#include "engine/core/grid.h"
#include "engine/ops/enops.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

// Keeps the range a partition's size may take and turns a requested size into one that fits it.
// enGetLimits gets the object from the volume class or fills one through Init, then adds the free
// space on both sides. The order matters: SetAdjacentSpace works from the start set by Init, and
// SetLeftBoundaryMode from the start range set by SetAdjacentSpace. SetNewSize clamps first and
// rounds to the cylinder grid second.
uint32_t Clamp(uint32_t v, uint32_t low, uint32_t high) { return v < low ? low : v > high ? high : v; }

}  // namespace

// ------------------------------------------------------------------ LIMITS

LIMITS::LIMITS()
    : Mode(LIMITS_MODE_END), Partition(nullptr), LowestStart(0), HighestStart(0), Start(0), End(0), MinSize(0),
      MaxSize(0), CurrentSize(0), NewStart(0), NewSize(0) {}

LIMITS::~LIMITS() = default;

void LIMITS::Init(PARTITION_INFO* pi, uint32_t minimum, uint32_t maximum, uint32_t currentSize) {
    Partition = pi;
    MinSize = minimum;
    MaxSize = maximum;
    CurrentSize = currentSize;
    Start = pi != nullptr ? pi->StartSect : 0;
    // The sum is formed in 64 bits and held at 0xFFFFFFFF, so an end past 32 bits does not wrap to
    // a small sector.
    End = uint32_t(std::min<uint64_t>(uint64_t(Start) + currentSize, 0xFFFFFFFFu));
    NewStart = Start;
    NewSize = currentSize;
}

void LIMITS::SetAdjacentSpace(uint32_t before, uint32_t after) {
    End = uint32_t(std::min<uint64_t>(uint64_t(Start) + CurrentSize, 0xFFFFFFFFu));
    // A start of 1000 with 200 free before and 500 after may move between 800 and 1500.
    LowestStart = before <= NewStart ? NewStart - before : 0;
    HighestStart = uint32_t(std::min<uint64_t>(uint64_t(NewStart) + after, 0xFFFFFFFFu));
}

void LIMITS::SetResizeMode() { Mode = LIMITS_MODE_END; }

void LIMITS::SetLeftBoundaryMode() {
    Mode = LIMITS_MODE_START;
    // The end is fixed, so the sizes follow from the range of the start and replace those given to
    // Init. With the end at 5000 and starts from 800 to 1500, the size runs from 3500 to 4200.
    MinSize = End > HighestStart ? End - HighestStart : 0;
    MaxSize = End > LowestStart ? End - LowestStart : 0;
}

void LIMITS::SetMode2() { Mode = LIMITS_MODE_2; }

uint32_t LIMITS::GetMaximum() { return MaxSize; }

uint32_t LIMITS::GetMinimum() { return MinSize; }

uint32_t LIMITS::RoundInside(uint32_t size, uint32_t low, uint32_t high) const {
    const uint32_t cyl = Partition != nullptr ? Partition->SectsPerCyl : 0;
    if (cyl == 0) return size;
    const uint32_t first = Partition->ToNextCyl;
    auto inside = [&](uint64_t v) { return v >= low && v <= high; };
    const uint64_t nearest = RoundToGrid(first, cyl, size, GRID_NEAREST);
    if (inside(nearest)) return uint32_t(nearest);
    // The other way round, still on the grid.
    const uint64_t other = RoundToGrid(first, cyl, size, nearest > high ? GRID_DOWN : GRID_UP);
    if (inside(other)) return uint32_t(other);
    return size;
}

uint32_t LIMITS::SetNewSize(uint32_t size) {
    // When the minimum exceeds the maximum, the maximum wins and Clamp still gets an ordered
    // range.
    const uint32_t low = std::min(MinSize, MaxSize);
    size = RoundInside(Clamp(size, low, MaxSize), low, MaxSize);
    NewSize = size;
    if (Mode == LIMITS_MODE_START) NewStart = End >= size ? End - size : 0;
    return NewSize;
}

uint32_t LIMITS::GetNewSize() { return NewSize; }

int LIMITS::IsChanged() { return NewSize != CurrentSize; }

uint32_t LIMITS::SetNewSizeKeepingLayout(uint32_t size) { return SetNewSize(size); }

// ------------------------------------------------------------ enGetLimits

RC enGetLimits(PARTITION_INFO* pi, LIMITS** out, void*) {
    if (out == nullptr) return RC_BAD_ARGUMENT;
    *out = nullptr;
    if (pi == nullptr) return RC_BAD_ARGUMENT;
    RC rc = RC_OK;
    if (HasVolumeClass(pi->Kind)) {
        VOLUME* v = NewVolume(pi, pi->Kind);
        if (v == nullptr) return RC_NO_MEMORY;
        rc = v->GetLimits(0, out);
        // Only the volume goes; the limits object it made stays with the caller.
        delete v;
    } else {
        uint32_t minimum = 0, maximum = 0;
        rc = GetNonFatLimits(pi, &minimum, &maximum);
        if (rc == RC_OK) {
            LIMITS* limits = new (std::nothrow) LIMITS;
            if (limits == nullptr) return RC_NO_MEMORY;
            *out = limits;
            limits->Init(pi, minimum, maximum, pi->NumSects);
        }
    }
    if (rc != RC_OK) return rc;
    ADJACENT_SPACE space{};
    rc = enGetAdjacentSpace(pi, &space);
    // Relies on GetLimits having set a non-null object whenever it returned RC_OK.
    if (rc == RC_OK) (*out)->SetAdjacentSpace(space.Before, space.After);
    return rc;
}
