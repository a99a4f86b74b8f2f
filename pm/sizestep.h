// The arrows of the size fields: a size steps by whole cylinders of its
// partition until the megabytes shown with one decimal change.
#pragma once
#include <cstdint>
#include <functional>

struct PARTITION_INFO;

// One step up (direction > 0) or down from the shown megabytes: the size is
// aligned to the nearest cylinder, then moved by whole cylinders until the
// value shown with one decimal has passed the starting one. `accepts` says
// whether the field takes a size; false when it refuses the size reached.
// A cylinder size of 0 steps by the display's precision (0.1 MB), and the
// number of steps is bounded.
bool StepByCylinders(PARTITION_INFO* pi, double shownMegabytes, int direction,
                     const std::function<bool(uint32_t sectors)>& accepts, uint32_t* out);

// One press of a size or move arrow: `value` (sectors) moves by whole steps
// towards `bound` until the megabytes it shows with one decimal change; the
// bound when it is reached or passed. A step of 0 steps by the display's
// precision, and the number of steps is bounded.
uint32_t StepUntilShownChanges(uint32_t value, uint32_t step, uint32_t bound);
