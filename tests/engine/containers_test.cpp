// The name list and the bad-sector list: growth, bounds, merging, and what a
// failed allocation leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/core/dirlist.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"

namespace {

// Takes the heap's memory until no block of 1 KB can be allocated.
class MemoryHog {
public:
    // After a success the same size is tried again, and only a failure halves it, from 1 GB down
    // to 1 KB. Reserving 512 slots first, with the loop capped at 512 blocks, means push_back
    // never has to reallocate while memory is running out.
    MemoryHog() {
        blocks_.reserve(512);
        for (uint32_t size = 1u << 30; size >= 1024 && blocks_.size() < 512;) {
            void* p = nullptr;
            if (kvGetMemory(size, &p) == RC_OK) blocks_.push_back(p);
            else size /= 2;
        }
    }
    // Gives every block back, so a test holds the hog in an inner scope and does its checks and
    // later allocations after that scope ends.
    ~MemoryHog() {
        for (void* p : blocks_) kvFreeMemoryT(&p);
    }

private:
    std::vector<void*> blocks_;
};

// Pads the number to five digits, so 7 gives "FILE00007.TXT". Even a ten-digit number fits the
// 32-byte buffers used here.
std::string Name(uint32_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "FILE%05u.TXT", i);
    return text;
}

TEST(DirList, GrowsInSteps) {
    DIRLIST list;
    for (uint32_t i = 0; i < 5000; i++) ASSERT_EQ(list.Add(Name(i).c_str(), i * 3), RC_OK);
    EXPECT_EQ(list.Count, 5000u);
    // Capacity rises by whole steps: with a step of 2048, 5000 entries need three, or 6144 slots.
    EXPECT_EQ(list.Capacity, 3 * DIRLIST::GROW_BY);
    // Index 5000 is past the last entry but still inside the capacity, so it can be read.
    EXPECT_EQ(list.Items[5000].Name, nullptr);      // new entries are zeroed
    EXPECT_EQ(list.Items[5000].Value, 0u);
    // Both sides of the 2048 and 4096 boundaries are read back, to show that entries survive each
    // growth.
    for (uint32_t i : {0u, 2047u, 2048u, 4095u, 4096u, 4999u}) {
        char name[32];
        uint32_t value = 0;
        ASSERT_EQ(list.Get(i, name, sizeof name, &value), RC_OK);
        EXPECT_EQ(std::string(name), Name(i));
        EXPECT_EQ(value, i * 3);
    }
    char name[32];
    // A marker value: a refused Get must leave it alone, both for the first index past the end and
    // for the largest possible one.
    uint32_t value = 77;
    EXPECT_EQ(list.Get(5000, name, sizeof name, &value), RC_ILLEGAL);
    EXPECT_EQ(list.Get(0xFFFFFFFFu, name, sizeof name, &value), RC_ILLEGAL);
    EXPECT_EQ(value, 77u);
}

TEST(DirList, GetAlwaysTerminatesWithinTheDestination) {
    DIRLIST list;
    ASSERT_EQ(list.Add("ABCDEFGH", 0x10), RC_OK);
    ASSERT_EQ(list.Add("", 5), RC_OK);
    // The length includes the terminator. The eight characters of "ABCDEFGH" fit in 9 bytes, but a
    // length of 8 leaves room for only "ABCDEFG".
    struct Case {
        uint32_t index, length;
        const char* expected;
    } cases[] = {
        {0, 16, "ABCDEFGH"}, {0, 9, "ABCDEFGH"}, {0, 8, "ABCDEFG"},
        {0, 2, "A"},         {0, 1, ""},         {1, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " into " << c.length);
        char buffer[24];
        // The fill byte is neither zero nor in any name, so the loops below can tell written bytes
        // from untouched ones: zeros up to the length, 0x7F after it.
        std::memset(buffer, 0x7F, sizeof buffer);
        uint32_t value = 0;
        ASSERT_EQ(list.Get(c.index, buffer, c.length, &value), RC_OK);
        EXPECT_STREQ(buffer, c.expected);
        for (uint32_t i = uint32_t(std::strlen(c.expected)); i < c.length; i++) EXPECT_EQ(buffer[i], 0) << i;
        for (uint32_t i = c.length; i < sizeof buffer; i++) EXPECT_EQ(buffer[i], 0x7F) << i;
        EXPECT_EQ(value, c.index == 0 ? 0x10u : 5u);
    }
    // With a length of 0 not even a terminator may be written, yet the call succeeds and still
    // returns the value.
    char untouched = 0x7F;
    uint32_t value = 0;
    EXPECT_EQ(list.Get(0, &untouched, 0, &value), RC_OK);
    EXPECT_EQ(untouched, 0x7F);
    EXPECT_EQ(value, 0x10u);
}

TEST(DirList, FailedGrowKeepsTheEntries) {
    DIRLIST list;
    // Fills the first step exactly, so the next Add has to grow the list.
    for (uint32_t i = 0; i < DIRLIST::GROW_BY; i++) ASSERT_EQ(list.Add(Name(i).c_str(), i), RC_OK);
    DIRLIST_ITEM* before = list.Items;
    RC rc;
    {
        MemoryHog hog;
        rc = list.Add("ONE.MORE", 1);
    }
    EXPECT_EQ(rc, RC_NO_MEMORY);
    EXPECT_EQ(list.Count, DIRLIST::GROW_BY);
    EXPECT_EQ(list.Capacity, DIRLIST::GROW_BY);
    EXPECT_EQ(list.Items, before);
    char name[32];
    uint32_t value = 0;
    ASSERT_EQ(list.Get(2047, name, sizeof name, &value), RC_OK);
    EXPECT_EQ(std::string(name), Name(2047));
    EXPECT_EQ(list.Add("ONE.MORE", 1), RC_OK);
    EXPECT_EQ(list.Count, DIRLIST::GROW_BY + 1);
}

// Copies the first Count numbers only, leaving out the spare capacity.
std::vector<uint32_t> Items(const BAD_SECTOR_LIST& list) {
    return std::vector<uint32_t>(list.Items, list.Items + list.Count);
}

TEST(BadSectorList, AddTracesAndFindGivesTheFirstIndex) {
    BAD_SECTOR_LIST list;
    // The echo flag sends trace text to stdout, where it can be captured. It is cleared right
    // after, so later tests do not inherit it.
    g_LibFlags |= LF_TRACE_ECHO;
    testing::internal::CaptureStdout();
    RC a = list.Add(5), b = list.Add(9), c = list.Add(5);
    std::string trace = testing::internal::GetCapturedStdout();
    g_LibFlags &= uint8_t(~LF_TRACE_ECHO);
    EXPECT_EQ(a | b | c, RC_OK);
    // The heap may open on the first Add and trace its figures in between.
    std::string lines;
    for (size_t at = trace.find("Found bad"); at != std::string::npos; at = trace.find("Found bad", at + 1)) {
        lines += trace.substr(at, trace.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(lines, "Found bad sector number 5\r\nFound bad sector number 9\r\nFound bad sector number 5\r\n");
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{5, 9, 5}));   // insertion order

    // Find returns 1 or 0. On a miss it sets the index to Count: 3 here, and 0 for the empty list.
    uint32_t index = 99;
    EXPECT_EQ(list.Find(5, &index), 1u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(list.Find(9, &index), 1u);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(list.Find(7, &index), 0u);
    EXPECT_EQ(index, 3u);
    BAD_SECTOR_LIST empty;
    EXPECT_EQ(empty.Find(0, &index), 0u);
    EXPECT_EQ(index, 0u);
}

TEST(BadSectorList, GrowsPast2048) {
    BAD_SECTOR_LIST list;
    for (uint32_t i = 0; i < 5000; i++) ASSERT_EQ(list.Add(i * 7), RC_OK);
    EXPECT_EQ(list.Count, 5000u);
    EXPECT_EQ(list.Capacity, 3 * BAD_SECTOR_LIST::GROW_BY);
    for (uint32_t i = 0; i < 5000; i++) ASSERT_EQ(list.Items[i], i * 7) << i;
}

TEST(BadSectorList, MergeAddsTheMissingAndSorts) {
    // In the overlap case 10 and 20 are already present, so only 40 and 50 are added before the
    // sort. An empty other list skips the sort too, which is why {3, 1} keeps its order.
    struct Case {
        const char* name;
        std::vector<uint32_t> mine, other, merged;
    } cases[] = {
        {"overlap", {30, 10, 20}, {20, 40, 10, 50}, {10, 20, 30, 40, 50}},
        {"into empty", {}, {3, 1, 2}, {1, 2, 3}},
        {"other empty: untouched", {3, 1}, {}, {3, 1}},
        {"duplicates in other", {1}, {4, 4, 2}, {1, 2, 4}},
        {"unsigned order", {0x80000000u, 1}, {0xFFFFFFFFu, 0}, {0, 1, 0x80000000u, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BAD_SECTOR_LIST mine, other;
        for (uint32_t s : c.mine) ASSERT_EQ(mine.Add(s), RC_OK);
        for (uint32_t s : c.other) ASSERT_EQ(other.Add(s), RC_OK);
        // Read before the merge, because the expected growth is measured from it.
        uint32_t capacity = mine.Capacity;
        ASSERT_EQ(mine.Merge(&other), RC_OK);
        EXPECT_EQ(Items(mine), c.merged);
        if (!c.other.empty()) {
            // Room is made for the whole other list plus one step, not just for the missing
            // numbers: the overlap case adds two but grows by 4 + GROW_BY.
            EXPECT_EQ(mine.Capacity, capacity + other.Count + BAD_SECTOR_LIST::GROW_BY);
        }
        EXPECT_EQ(Items(other), c.other);
    }
}

// Each number is found in the list already, so nothing is added, and the duplicate 3 is kept.
TEST(BadSectorList, MergeWithItselfOnlySorts) {
    BAD_SECTOR_LIST list;
    for (uint32_t s : {9u, 3u, 7u, 3u}) ASSERT_EQ(list.Add(s), RC_OK);
    ASSERT_EQ(list.Merge(&list), RC_OK);
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{3, 3, 7, 9}));
}

// Covers an empty list and a single number first. Compared as signed values, 0x80000001 and
// 0xFFFFFFF0 would sort before 0.
TEST(BadSectorList, SortOrdersUnsigned) {
    BAD_SECTOR_LIST list;
    list.Sort();
    ASSERT_EQ(list.Add(0xFFFFFFF0u), RC_OK);
    list.Sort();
    for (uint32_t s : {5u, 0x80000001u, 0u}) ASSERT_EQ(list.Add(s), RC_OK);
    list.Sort();
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{0, 5, 0x80000001u, 0xFFFFFFF0u}));
}

TEST(BadSectorList, FailedGrowKeepsTheNumbers) {
    BAD_SECTOR_LIST list, other;
    for (uint32_t i = 0; i < BAD_SECTOR_LIST::GROW_BY; i++) ASSERT_EQ(list.Add(i), RC_OK);
    // This number is not among those in the list, so the merge has something to add.
    ASSERT_EQ(other.Add(1u << 30), RC_OK);
    uint32_t* before = list.Items;
    RC add, merge;
    {
        MemoryHog hog;
        add = list.Add(999999);
        merge = list.Merge(&other);
    }
    EXPECT_EQ(add, RC_NO_MEMORY);
    EXPECT_EQ(merge, RC_NO_MEMORY);
    EXPECT_EQ(list.Count, BAD_SECTOR_LIST::GROW_BY);
    EXPECT_EQ(list.Items, before);
    EXPECT_EQ(list.Items[2047], 2047u);
    EXPECT_EQ(list.Add(999999), RC_OK);
}

TEST(Bitmap, FailedCreateLeavesAnEmptyMap) {
    BITMAP map;
    RC rc;
    {
        MemoryHog hog;
        // One bit per unit: 8,388,608 bits take 1,048,576 bytes, far more than the hog leaves
        // free.
        rc = map.Create(8u * 1024 * 1024);  // 1 MB of words
    }
    EXPECT_EQ(rc, RC_NO_MEMORY);
    EXPECT_EQ(map.Words, nullptr);
    EXPECT_EQ(map.WordCount, 0u);
    EXPECT_EQ(map.NextClear(0), BIT_NONE);
}

}  // namespace
