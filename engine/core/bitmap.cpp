// The bit array: searches skip whole words of zeros or ones, counts add whole
// words at once.
#include "engine/core/bitmap.h"

#include <cstring>

#include "engine/core/heap.h"

namespace {

constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;

inline uint32_t Popcount(uint32_t w) { return uint32_t(__builtin_popcount(w)); }

// Bits lo..hi (inclusive, both below 32) of a word.
inline uint32_t Mask(uint32_t lo, uint32_t hi) {
    // A hi of 31 gets its own case because shifting a 32-bit value by 32 is undefined. For lo 4
    // and hi 7, upper is 0xFF, and dropping the bits below 4 leaves 0xF0.
    uint32_t upper = hi == 31 ? ALL_ONES : (1u << (hi + 1)) - 1;
    return upper & (ALL_ONES << lo);
}

}  // namespace

RC BITMAP::Create(uint64_t bits) {
    Free();
    // Positions are 32-bit, so no map holds more bits than they can name.
    if (bits > 0xFFFFFFFFull) return RC_NO_MEMORY;
    // Rounding down and adding one gives 64 bits 3 words and 0 bits one word. The largest size
    // accepted needs 0x8000000 words, so words * 4 still fits in 32 bits.
    uint32_t words = uint32_t(bits / 32 + 1);
    void* p = nullptr;
    RC rc = kvGetMemory(words * 4, &p);
    if (rc != RC_OK || p == nullptr) return RC_NO_MEMORY;
    std::memset(p, 0, size_t(words) * 4);
    Words = static_cast<uint32_t*>(p);
    WordCount = words;
    return RC_OK;
}

void BITMAP::Free() {
    if (Words != nullptr) {
        void* p = Words;
        kvFreeMemoryT(&p);
    }
    // With no words Capacity() is 0, so later writes and searches do nothing, and a second Free,
    // such as the destructor's, finds nothing to release.
    Words = nullptr;
    WordCount = 0;
}

void BITMAP::Set(uint32_t bit) {
    if (bit < Capacity()) Words[bit >> 5] |= 1u << (bit & 31);
}

void BITMAP::Clear(uint32_t bit) {
    if (bit < Capacity()) Words[bit >> 5] &= ~(1u << (bit & 31));
}

namespace {

// Sets (value 1) or clears bits [first, first + count), cut at the array end.
void FillRange(uint32_t* words, uint64_t capacity, uint32_t first, uint32_t count, int value) {
    // The sum is taken in 64 bits, since a first near the top of the 32-bit range plus count would
    // wrap and look like a small end.
    uint64_t end = uint64_t(first) + count;
    if (end > capacity) end = capacity;
    // Catches a zero count, a start past the array and an empty map, and so keeps end - 1 from
    // going below zero.
    if (first >= end) return;
    uint32_t last = uint32_t(end - 1);
    uint32_t w0 = first >> 5, w1 = last >> 5;
    // Only the first and last words are masked in part. For first 30 and count 5, last is 34, so
    // word 0 gets bits 30 to 31 and word 1 gets bits 0 to 2.
    for (uint32_t w = w0; w <= w1; w++) {
        uint32_t lo = w == w0 ? (first & 31) : 0;
        uint32_t hi = w == w1 ? (last & 31) : 31;
        uint32_t m = Mask(lo, hi);
        if (value) words[w] |= m;
        else words[w] &= ~m;
    }
}

}  // namespace

void BITMAP::SetRange(uint32_t first, uint32_t count) { FillRange(Words, Capacity(), first, count, 1); }

void BITMAP::ClearRange(uint32_t first, uint32_t count) { FillRange(Words, Capacity(), first, count, 0); }

uint32_t BITMAP::IsSet(uint32_t bit) const {
    if (bit >= Capacity()) return 0;
    // The result is the bit in its place, not 1: bit 5 gives 32 when set. Callers that need a
    // count must reduce it, as CountSet does.
    return Words[bit >> 5] & (1u << (bit & 31));
}

uint32_t BITMAP::IsClear(uint32_t bit) const {
    if (bit >= Capacity()) return 0;
    return (Words[bit >> 5] & (1u << (bit & 31))) == 0 ? 1 : 0;
}

namespace {

// First position at or after pos whose bit equals `value`. `flip` is 0 for set
// bits and all ones for clear bits.
uint32_t NextWith(const uint32_t* words, uint32_t wordCount, uint32_t pos, uint32_t flip) {
    if (uint64_t(pos) >= uint64_t(wordCount) * 32) return BIT_NONE;
    uint32_t w = pos >> 5;
    // The XOR turns the bits sought into ones, so one loop serves both kinds of search. The shift
    // drops the positions below pos, which matters in this first word only.
    uint32_t word = (words[w] ^ flip) & (ALL_ONES << (pos & 31));
    while (word == 0) {
        if (++w >= wordCount) return BIT_NONE;
        word = words[w] ^ flip;
    }
    // The loop ends only on a non-zero word, which __builtin_ctz requires.
    return w * 32 + uint32_t(__builtin_ctz(word));
}

// Last position strictly below pos whose bit qualifies.
uint32_t PrevWith(const uint32_t* words, uint32_t wordCount, uint32_t pos, uint32_t flip) {
    uint64_t limit = uint64_t(wordCount) * 32;
    // A position past the array is cut to its end, so the search then starts at the last bit held.
    uint64_t p = pos < limit ? pos : limit;
    if (p == 0) return BIT_NONE;
    uint32_t q = uint32_t(p - 1);
    uint32_t w = q >> 5;
    uint32_t word = (words[w] ^ flip) & Mask(0, q & 31);
    while (word == 0) {
        // Tested before the decrement, because w is unsigned and would wrap below word 0.
        if (w == 0) return BIT_NONE;
        word = words[--w] ^ flip;
    }
    return w * 32 + 31 - uint32_t(__builtin_clz(word));
}

// Qualifying bits in [first, last] (last already inside the array), at most limit.
uint32_t CountWith(const uint32_t* words, uint32_t first, uint32_t last, uint32_t limit,
                   uint32_t flip) {
    uint32_t w0 = first >> 5, w1 = last >> 5;
    uint32_t count = 0;
    for (uint32_t w = w0; w <= w1; w++) {
        uint32_t lo = w == w0 ? (first & 31) : 0;
        uint32_t hi = w == w1 ? (last & 31) : 31;
        count += Popcount((words[w] ^ flip) & Mask(lo, hi));
        // Stops as soon as the limit is reached, so asking whether a large range holds at least a
        // few bits need not read all of it.
        if (count >= limit) return limit;
    }
    return count;
}

}  // namespace

uint32_t BITMAP::NextSet(uint32_t position) const { return NextWith(Words, WordCount, position, 0); }

uint32_t BITMAP::NextClear(uint32_t position) const {
    return NextWith(Words, WordCount, position, ALL_ONES);
}

uint32_t BITMAP::PrevSet(uint32_t position) const { return PrevWith(Words, WordCount, position, 0); }

uint32_t BITMAP::PrevClear(uint32_t position) const {
    return PrevWith(Words, WordCount, position, ALL_ONES);
}

uint32_t BITMAP::CountSet(uint32_t first, uint32_t last, uint32_t limit) const {
    if (last < first) return 0;
    // IsSet returns the bit in its place, so it is reduced to 1 here. The limit plays no part for
    // a single position.
    if (first == last) return IsSet(first) ? 1 : 0;
    if (first >= Capacity()) return 0;
    if (last >= Capacity()) last = uint32_t(Capacity() - 1);
    return CountWith(Words, first, last, limit, 0);
}

uint32_t BITMAP::CountClear(uint32_t first, uint32_t last, uint32_t limit) const {
    if (last < first) return 0;
    if (first == last) return IsClear(first);
    if (first >= Capacity()) return 0;
    if (last >= Capacity()) last = uint32_t(Capacity() - 1);
    return CountWith(Words, first, last, limit, ALL_ONES);
}

uint32_t BITMAP::FindClearRun(uint32_t low, uint32_t high, uint32_t n, int fromTop,
                              uint32_t* length) const {
    uint32_t best = 0, bestLength = 0;
    if (!fromTop) {
        uint32_t pos = low;
        for (;;) {
            uint32_t c = NextClear(pos);
            // Once fewer than n positions remain below high no run can fit. A run accepted below
            // therefore has its first n bits under high, even if the next set bit lies beyond it.
            if (c == BIT_NONE || uint64_t(c) + n > high) break;
            uint32_t s = NextSet(c);
            uint32_t end = s == BIT_NONE ? high : s;
            uint32_t run = end - c;
            if (run >= n) {
                *length = n;
                return c;
            }
            if (run > bestLength) {
                best = c;
                bestLength = run;
            }
            pos = end;
        }
    } else {
        uint32_t pos = high;
        for (;;) {
            // PrevClear looks strictly below pos, so high itself is excluded. With 0 to 10
            // searched and bits 3 and 6 set, e is 9, s is 6 and the run starts at 7 with length 3.
            // That satisfies n = 3; for n = 4 the search goes on and finally reports 7 with length
            // 3.
            uint32_t e = PrevClear(pos);
            if (e == BIT_NONE || e < low) break;
            uint32_t s = PrevSet(e);
            uint32_t start = (s == BIT_NONE || s < low) ? low : s + 1;
            uint32_t run = e + 1 - start;
            if (run >= n) {
                *length = n;
                return start;
            }
            // The strict comparison keeps the run met first when two are equally long.
            if (run > bestLength) {
                best = start;
                bestLength = run;
            }
            pos = start;
        }
    }
    *length = bestLength;
    return best;
}
