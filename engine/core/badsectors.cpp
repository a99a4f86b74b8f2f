// The list of bad sector numbers.
#include "engine/core/badsectors.h"

#include <algorithm>
#include <cstring>

#include "engine/core/heap.h"
#include "engine/core/kvlib.h"

// Keeps bad sector numbers in a growing heap array that the list owns and frees. Add appends in
// the order found without looking for duplicates, and gets more room from Grow when the array is
// full. Merge takes over only numbers Find does not know, then sorts the whole list.
BAD_SECTOR_LIST::~BAD_SECTOR_LIST() {
    if (Items != nullptr) {
        void* p = Items;
        kvFreeMemoryT(&p);
    }
}

// Capacity + extra numbers; the old array stays in place on failure.
RC BAD_SECTOR_LIST::Grow(uint32_t extra) {
    // Computed in 64 bits so that neither step wraps: 0x40000000 entries would need 0x100000000
    // bytes and are refused.
    uint64_t capacity = uint64_t(Capacity) + extra;
    uint64_t bytes = capacity * sizeof(uint32_t);
    if (bytes > 0xFFFFFFFFull) return RC_NO_MEMORY;
    void* p = nullptr;
    if (kvGetMemory(uint32_t(bytes), &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    if (Items != nullptr) {
        std::memcpy(p, Items, size_t(Count) * sizeof(uint32_t));
        void* old = Items;
        kvFreeMemoryT(&old);
    }
    Items = static_cast<uint32_t*>(p);
    Capacity = uint32_t(capacity);
    return RC_OK;
}

RC BAD_SECTOR_LIST::Add(uint32_t sector) {
    kvTrace("Found bad sector number %d\r\n", int(sector));
    if (Count >= Capacity) {
        RC rc = Grow(GROW_BY);
        if (rc != RC_OK) return rc;
    }
    Items[Count++] = sector;
    return RC_OK;
}

uint32_t BAD_SECTOR_LIST::Find(uint32_t sector, uint32_t* index) const {
    for (uint32_t i = 0; i < Count; i++) {
        if (Items[i] == sector) {
            if (index != nullptr) *index = i;
            return 1;
        }
    }
    // A miss gives Count, one past the last valid index.
    if (index != nullptr) *index = Count;
    return 0;
}

// Room for all of other is made first, so the Adds below need not grow the array. Merging {9, 2,
// 2} into {5, 9} skips 9, adds 2 once and ends as {2, 5, 9}. An empty other leaves the list
// unsorted.
RC BAD_SECTOR_LIST::Merge(const BAD_SECTOR_LIST* other) {
    if (other == nullptr || other->Count == 0) return RC_OK;
    uint64_t extra = uint64_t(other->Count) + GROW_BY;
    if (extra > 0xFFFFFFFFull) return RC_NO_MEMORY;
    RC rc = Grow(uint32_t(extra));
    if (rc != RC_OK) return rc;
    // other may be this list: its count and array are read afresh each step.
    uint32_t n = other->Count;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t sector = other->Items[i];
        if (Find(sector, nullptr)) continue;
        rc = Add(sector);
        if (rc != RC_OK) return rc;
    }
    Sort();
    return RC_OK;
}

void BAD_SECTOR_LIST::Sort() {
    // Moves the items, so an index obtained from Find before this may no longer fit.
    if (Count >= 2) std::sort(Items, Items + Count);
}
