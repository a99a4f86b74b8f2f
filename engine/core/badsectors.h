// BAD_SECTOR_LIST: sector numbers that cannot be read, as found by the surface
// test or read from a file system. Absolute or partition-relative by the
// convention of the operation that takes the list.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class BAD_SECTOR_LIST {
public:
    uint32_t* Items;
    uint32_t Count;
    uint32_t Capacity;

    static constexpr uint32_t GROW_BY = 2048;

    BAD_SECTOR_LIST() : Items(nullptr), Count(0), Capacity(0) {}
    ~BAD_SECTOR_LIST();
    BAD_SECTOR_LIST(const BAD_SECTOR_LIST&) = delete;
    BAD_SECTOR_LIST& operator=(const BAD_SECTOR_LIST&) = delete;

    RC Add(uint32_t sector);                        // traced; 3 out of memory
    // 1 with the index of the first equal number, or 0 with the count.
    uint32_t Find(uint32_t sector, uint32_t* index) const;
    RC Merge(const BAD_SECTOR_LIST* other);         // adds the missing ones, sorts
    void Sort();                                    // ascending

private:
    RC Grow(uint32_t extra);
};
