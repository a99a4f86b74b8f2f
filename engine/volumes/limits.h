// LIMITS: what a resize may do to a partition, handed to the interface by
// enGetLimits and given back with the request. Every setter keeps the
// choice inside the range and on the partition's cylinder grid; a file
// system's own limits (FAT_LIMITS in fat/fatlimits.h) keep their choices
// too.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

// LIMITS::Mode values.
enum : uint8_t {
    LIMITS_MODE_END = 0,        // the start stays, the end moves
    LIMITS_MODE_START = 1,      // the end stays, the start moves
    LIMITS_MODE_2 = 2,          // behaves as LIMITS_MODE_END
};


class LIMITS {
public:
    uint8_t Mode;
    PARTITION_INFO* Partition;
    uint32_t LowestStart;       // start - free sectors usable before the partition
    uint32_t HighestStart;      // start + sectors usable after the start
    uint32_t Start;
    uint32_t End;               // start + current size
    uint32_t MinSize;
    uint32_t MaxSize;
    uint32_t CurrentSize;
    uint32_t NewStart;
    uint32_t NewSize;

    LIMITS();
    LIMITS(const LIMITS&) = delete;
    LIMITS& operator=(const LIMITS&) = delete;

    void Init(PARTITION_INFO* pi, uint32_t minimum, uint32_t maximum, uint32_t currentSize);
    void SetAdjacentSpace(uint32_t before, uint32_t after);

    // The virtual operations, in slot order.
    virtual ~LIMITS();                      // 0
    virtual void SetResizeMode();           // 1
    virtual void SetLeftBoundaryMode();     // 2
    virtual void SetMode2();                // 3
    virtual uint32_t GetMaximum();          // 4
    virtual uint32_t GetMinimum();          // 5
    // Clamps to [minimum, maximum] and moves to the nearest size that ends
    // the partition on a cylinder boundary inside that range (the clamped
    // size when the range holds none); in mode 1 the new start follows.
    virtual uint32_t SetNewSize(uint32_t size);  // 6
    virtual uint32_t GetNewSize();          // 7
    virtual int IsChanged();                // 8
    // As SetNewSize, the file system's layout (a FAT's cluster size) kept
    // where the new size allows it.
    virtual uint32_t SetNewSizeKeepingLayout(uint32_t size);

protected:
    // The cylinder-ending size nearest to size within [low, high].
    uint32_t RoundInside(uint32_t size, uint32_t low, uint32_t high) const;
};

// Builds the limits object of a partition (the volume's for a file system); the caller
// owns and deletes it, also when a later step failed.
RC enGetLimits(PARTITION_INFO* pi, LIMITS** out, void* unused);
