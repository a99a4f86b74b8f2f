// BITMAP: the bit array behind every allocation and used-block map.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

// Returned by the searches when no bit qualifies.
constexpr uint32_t BIT_NONE = 0xFFFFFFFFu;

// Bit n is bit (n mod 32) of word n/32, least significant first. A map of n
// bits has n/32 + 1 words; the bits past n are clear after Create. Searches
// run over all words and may return positions at or past n. Bits beyond the
// word array are neither set nor clear: writes to them are ignored and no
// search or count reports them.
class BITMAP {
public:
    uint32_t* Words;
    uint32_t WordCount;

    BITMAP() : Words(nullptr), WordCount(0) {}
    ~BITMAP() { Free(); }
    BITMAP(const BITMAP&) = delete;
    BITMAP& operator=(const BITMAP&) = delete;

    // Frees the old words and allocates n/32 + 1 zeroed ones; 3 when out of
    // memory or too large, and the map is then empty.
    RC Create(uint64_t bits);
    void Free();

    void Set(uint32_t bit);
    void Clear(uint32_t bit);
    void SetRange(uint32_t first, uint32_t count);
    void ClearRange(uint32_t first, uint32_t count);

    uint32_t IsSet(uint32_t bit) const;     // non-zero when set
    uint32_t IsClear(uint32_t bit) const;   // 1 when clear, else 0

    uint32_t NextSet(uint32_t position) const;      // at or after position
    uint32_t NextClear(uint32_t position) const;
    uint32_t PrevSet(uint32_t position) const;      // strictly below position
    uint32_t PrevClear(uint32_t position) const;

    // Bits in [first, last], at most limit; when first equals last, that bit.
    uint32_t CountSet(uint32_t first, uint32_t last, uint32_t limit) const;
    uint32_t CountClear(uint32_t first, uint32_t last, uint32_t limit) const;

    // n consecutive clear bits within [low, high): the start with *length = n,
    // or, when no run is long enough, the longest run found (0 and 0 if none).
    uint32_t FindClearRun(uint32_t low, uint32_t high, uint32_t n, int fromTop,
                          uint32_t* length) const;

    // Number of bits the word array holds.
    uint64_t Capacity() const { return uint64_t(WordCount) * 32; }
};
