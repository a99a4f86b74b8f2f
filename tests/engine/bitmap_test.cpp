// The bit array: searches and counts at word edges, runs up and down, and the
// array's bounds.
#include <gtest/gtest.h>

#include <initializer_list>

#include "engine/core/bitmap.h"

namespace {

constexpr uint32_t NONE = BIT_NONE;

void Make(BITMAP& map, uint64_t bits, std::initializer_list<uint32_t> set) {
    ASSERT_EQ(map.Create(bits), RC_OK);
    for (uint32_t b : set) map.Set(b);
}

TEST(Bitmap, CreateSizesWithOneSpareWordAndClearsEverything) {
    struct Case {
        uint64_t bits;
        uint32_t words;
    } cases[] = {{0, 1}, {31, 1}, {32, 2}, {64, 3}, {65, 3}, {1000, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BITMAP map;
        map.SetRange(0, 100);       // no words yet: nothing happens
        ASSERT_EQ(map.Create(c.bits), RC_OK);
        EXPECT_EQ(map.WordCount, c.words);
        map.SetRange(0, c.words * 32);
        ASSERT_EQ(map.Create(c.bits), RC_OK);   // again: the old words are gone
        for (uint32_t w = 0; w < c.words; w++) EXPECT_EQ(map.Words[w], 0u);
    }
}

TEST(Bitmap, CreateRefusesMoreBitsThanPositionsCanName) {
    for (uint64_t bits : {uint64_t(1) << 32, uint64_t(1) << 37, ~uint64_t(0)}) {
        BITMAP map;
        ASSERT_EQ(map.Create(64), RC_OK);
        EXPECT_EQ(map.Create(bits), RC_NO_MEMORY);
        EXPECT_EQ(map.Words, nullptr);
        EXPECT_EQ(map.WordCount, 0u);
        // An empty map answers every question without touching memory.
        EXPECT_EQ(map.NextClear(0), NONE);
        EXPECT_EQ(map.PrevClear(100), NONE);
        EXPECT_EQ(map.CountClear(0, 100, 100), 0u);
        EXPECT_EQ(map.IsClear(0), 0u);
        map.Set(3);
    }
}

TEST(Bitmap, SearchesAtWordEdges) {
    BITMAP sparse, dense;
    Make(sparse, 128, {31, 32, 63, 64});
    ASSERT_EQ(dense.Create(128), RC_OK);
    dense.SetRange(0, dense.WordCount * 32);
    for (uint32_t b : {31u, 32u, 63u, 64u}) dense.Clear(b);

    struct Case {
        uint32_t pos, next, prev;
    } cases[] = {
        {0, 31, NONE},  {31, 31, NONE}, {32, 32, 31}, {33, 63, 32}, {63, 63, 32},
        {64, 64, 63},   {65, NONE, 64}, {159, NONE, 64}, {160, NONE, 64}, {0xFFFFFFFFu, NONE, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(sparse.NextSet(c.pos), c.next);
        EXPECT_EQ(sparse.PrevSet(c.pos), c.prev);
        EXPECT_EQ(dense.NextClear(c.pos), c.next);
        EXPECT_EQ(dense.PrevClear(c.pos), c.prev);
    }
}

TEST(Bitmap, SearchesSkipFullAndEmptyWords) {
    BITMAP map;
    ASSERT_EQ(map.Create(320), RC_OK);  // 11 words
    map.SetRange(32, 96);               // words 1-3 full
    map.Set(300);
    EXPECT_EQ(map.NextSet(0), 32u);
    EXPECT_EQ(map.NextClear(32), 128u);
    EXPECT_EQ(map.NextSet(128), 300u);
    EXPECT_EQ(map.NextSet(301), NONE);
    EXPECT_EQ(map.PrevSet(300), 127u);
    EXPECT_EQ(map.PrevSet(301), 300u);
    EXPECT_EQ(map.PrevClear(128), 31u);
    EXPECT_EQ(map.PrevClear(32), 31u);
    EXPECT_EQ(map.PrevSet(32), NONE);
    EXPECT_EQ(map.NextClear(map.WordCount * 32), NONE);
}

TEST(Bitmap, FirstBitAndFullMap) {
    BITMAP map;
    Make(map, 64, {0});
    EXPECT_EQ(map.PrevSet(0), NONE);
    EXPECT_EQ(map.PrevSet(1), 0u);
    EXPECT_NE(map.IsSet(0), 0u);
    EXPECT_EQ(map.IsClear(0), 0u);
    EXPECT_EQ(map.IsClear(1), 1u);
    map.SetRange(0, 64);
    EXPECT_EQ(map.NextClear(0), 64u);   // the spare word: past the bit count
}

TEST(Bitmap, RangesAcrossWordEdges) {
    BITMAP map;
    ASSERT_EQ(map.Create(200), RC_OK);
    map.SetRange(30, 40);               // 30..69
    EXPECT_EQ(map.IsSet(29), 0u);
    EXPECT_NE(map.IsSet(30), 0u);
    EXPECT_NE(map.IsSet(69), 0u);
    EXPECT_EQ(map.IsSet(70), 0u);
    EXPECT_EQ(map.CountSet(0, 199, 1000), 40u);
    map.ClearRange(31, 34);             // 31..64
    EXPECT_EQ(map.CountSet(0, 199, 1000), 6u);
    EXPECT_EQ(map.NextSet(31), 65u);
    map.SetRange(220, 100);             // cut at the end of the 224-bit array
    EXPECT_EQ(map.CountSet(0, 0xFFFFFFFFu, 1000), 10u);
    map.Set(224);
    map.Set(0xFFFFFFFFu);
    EXPECT_EQ(map.IsSet(224), 0u);
    EXPECT_EQ(map.IsClear(224), 0u);
}

TEST(Bitmap, CountsStopAtTheLimit) {
    BITMAP map;
    ASSERT_EQ(map.Create(200), RC_OK);  // 7 words, 224 bits
    map.SetRange(10, 100);              // 10..109
    struct Case {
        bool set;
        uint32_t first, last, limit, expected;
    } cases[] = {
        {true, 10, 109, 40, 40},
        {true, 10, 109, 100, 100},
        {true, 10, 109, 1000, 100},
        {true, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 100},
        {true, 32, 63, 100, 32},        // one whole word
        {true, 32, 63, 32, 32},
        {true, 32, 95, 33, 33},         // a whole word would pass the limit
        {true, 0, 31, 5, 5},
        {true, 5, 5, 0, 0},
        {true, 10, 10, 0, 1},           // a single bit ignores the limit
        {true, 109, 10, 50, 0},         // last below first
        {true, 300, 400, 50, 0},        // wholly past the array
        {false, 0, 9, 100, 10},
        {false, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 124},   // only the array's bits
        {false, 110, 110, 0, 1},
        {false, 128, 191, 40, 40},      // whole zero words
        {false, 10, 109, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.set ? "set " : "clear ") << c.first << ".." << c.last
                                        << " limit " << c.limit);
        uint32_t n = c.set ? map.CountSet(c.first, c.last, c.limit) : map.CountClear(c.first, c.last, c.limit);
        EXPECT_EQ(n, c.expected);
    }
}

TEST(Bitmap, FindClearRunUpAndDown) {
    // Clear runs below 200: [10,15) 5, [20,28) 8, [40,45) 5, [100,104) 4,
    // [150,155) 5; the spare bits 200..223 are clear too.
    BITMAP map;
    ASSERT_EQ(map.Create(200), RC_OK);
    map.SetRange(0, 200);
    map.ClearRange(10, 5);
    map.ClearRange(20, 8);
    map.ClearRange(40, 5);
    map.ClearRange(100, 4);
    map.ClearRange(150, 5);
    struct Case {
        uint32_t low, high, n;
        int fromTop;
        uint32_t start, length;
    } cases[] = {
        {0, 200, 5, 0, 10, 5},
        {0, 200, 6, 0, 20, 6},
        {0, 200, 8, 0, 20, 8},
        {0, 200, 9, 0, 20, 8},          // none long enough: the longest
        {12, 200, 5, 0, 20, 5},         // [12,15) too short
        {0, 25, 6, 0, 10, 5},           // [20,28) would pass high
        {40, 200, 6, 0, 40, 5},         // ties: the first found
        {200, 224, 24, 0, 200, 24},     // no set bit after the run: ends at high
        {0, 200, 5, 1, 150, 5},
        {0, 200, 3, 1, 150, 3},         // the run's start
        {0, 200, 8, 1, 20, 8},
        {0, 200, 9, 1, 20, 8},
        {40, 200, 6, 1, 150, 5},        // ties: the first found from the top
        {22, 200, 8, 1, 22, 6},         // the run is cut at low
        {0, 152, 2, 1, 150, 2},
        {45, 100, 1, 0, 0, 0},          // no clear bit at all
        {45, 100, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.fromTop ? "down " : "up ") << c.low << "-" << c.high << " n " << c.n);
        uint32_t length = 12345;
        EXPECT_EQ(map.FindClearRun(c.low, c.high, c.n, c.fromTop, &length), c.start);
        EXPECT_EQ(length, c.length);
    }
}

}  // namespace
