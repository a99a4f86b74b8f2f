// The engine heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "platform/plat.h"
#include "tests/support/tracecapture.h"

namespace {
// The 32-bit word just before the block holds its size, and the one before that the signature, so
// a valid block has at least eight header bytes in front of it.
uint32_t HeaderSize(void* p) { return reinterpret_cast<uint32_t*>(p)[-1]; }
uint32_t HeaderSignature(void* p) { return reinterpret_cast<uint32_t*>(p)[-2]; }
}  // namespace

TEST(Heap, SizeZeroIsRefusedWithATraceLine) {
    TraceCapture trace;
    // Starts non-null, so the null check below proves that the refusal itself cleared the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(kvGetMemory(0, &p), RC_NO_MEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(trace.Text().find("kvGetMemory: size = 0\n"), std::string::npos);
}

TEST(Heap, BlocksCarryHeaderAndAlignment) {
    // Sizes round up to a multiple of 8, so 9 gives 16 and 100 gives 104, while the address must
    // be a multiple of 16.
    struct Case {
        uint32_t size, rounded;
    } cases[] = {{1, 8}, {8, 8}, {9, 16}, {100, 104}, {4096, 4096}};
    for (const auto& c : cases) {
        void* p = nullptr;
        ASSERT_EQ(kvGetMemory(c.size, &p), RC_OK);
        EXPECT_EQ(uintptr_t(p) % 16, 0u) << c.size;
        EXPECT_EQ(HeaderSignature(p), 0x3153564Bu);
        EXPECT_EQ(HeaderSize(p), c.rounded);
        EXPECT_EQ(kvFreeMemory(&p), RC_OK);
        EXPECT_EQ(p, nullptr);
    }
}

TEST(Heap, RequestsThatWouldWrapAreRefused) {
    void* p = nullptr;
    // Rounding 0xFFFFFFFF up to a multiple of 8 passes 32 bits and would give 0. 0xFFFFFFF0 is
    // already a multiple, but 16 bytes more would wrap it.
    EXPECT_EQ(kvGetMemory(0xFFFFFFFFu, &p), RC_NO_MEMORY);
    EXPECT_EQ(kvGetMemory(0xFFFFFFF0u, &p), RC_NO_MEMORY);
    EXPECT_EQ(p, nullptr);
}

// The window kit allocates from threads of its own. Blocks got and freed by
// several threads at once, through kvGetMemory and through the global new,
// are never handed out twice: each keeps the bytes its thread wrote.
TEST(Heap, ConcurrentGetsAndFreesKeepBlocksApart) {
    constexpr int THREADS = 8, ROUNDS = 20000, HELD = 48;
    std::atomic<int> damaged{0}, refused{0};
    auto work = [&](int id) {
        struct HELD_BLOCK {
            uint8_t* p = nullptr;
            uint32_t size = 0;
            bool viaNew = false;
            uint8_t fill = 0;
        } held[HELD];
        std::mt19937 rng(unsigned(id) * 7919u + 1u);
        auto release = [&](HELD_BLOCK& h) {
            // The bytes are checked before the release, since another thread may get the block
            // right after it. The break counts a damaged block once.
            for (uint32_t i = 0; i < h.size; i++)
                if (h.p[i] != h.fill) {
                    damaged++;
                    break;
                }
            // Each block goes back the way it came, through delete[] or kvFreeMemory.
            if (h.viaNew) {
                delete[] h.p;
            } else {
                void* v = h.p;
                (void)kvFreeMemory(&v);   // what the heap keeps is tested
            }
            // Marks the slot empty, so neither a later round nor the final sweep releases the
            // block again.
            h = HELD_BLOCK{};
        };
        for (int r = 0; r < ROUNDS; r++) {
            HELD_BLOCK& h = held[rng() % HELD];
            if (h.p) release(h);
            // The 1 keeps the size off zero, which kvGetMemory refuses. Most rounds ask for up to
            // 700 bytes, every 101st for up to 70000.
            h.size = 1 + rng() % (r % 101 == 0 ? 70000 : 700);
            h.viaNew = rng() & 1;
            // In the same round no two threads share a fill: ids 0 to 7 lie at most 7 * 31 = 217
            // apart, below 256.
            h.fill = uint8_t(id * 31 + r);
            if (h.viaNew) {
                // With nothrow a refusal comes back as null and is counted; an exception leaving
                // the thread would end the whole test program.
                h.p = new (std::nothrow) uint8_t[h.size];
            } else {
                void* v = nullptr;
                (void)kvGetMemory(h.size, &v);   // the block that follows is tested
                h.p = static_cast<uint8_t*>(v);
            }
            if (!h.p) {
                refused++;
                h = HELD_BLOCK{};
                continue;
            }
            memset(h.p, h.fill, h.size);
        }
        for (HELD_BLOCK& h : held)
            if (h.p) release(h);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) threads.emplace_back(work, t);
    // The threads use the counters by reference, so all must finish before these are read or go
    // out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    void* big = nullptr;
    EXPECT_EQ(kvGetMemory(64u << 20, &big), RC_OK) << "the heap still hands out large blocks";
    (void)kvFreeMemory(&big);   // what the heap keeps is tested
}

TEST(Heap, AvailabilityFollowsAllocations) {
    uint32_t before = kvQueryCoreAvail();
    EXPECT_GT(before, 1000000u);
    // Integer division rounds the quarter down: 1000003 available gives 1000003 - 250000 = 750003.
    EXPECT_EQ(kvQueryCoreOpt(), before - before / 4);
    void* big = nullptr;
    ASSERT_EQ(kvGetMemory(64u << 20, &big), RC_OK);
    uint32_t during = kvQueryCoreAvail();
    EXPECT_LE(during, before - (64u << 20) + 64);
    (void)kvFreeMemory(&big);   // what the heap keeps is tested
    // Asks only that the figure does not drop on release, not that it returns to its first value.
    EXPECT_GE(kvQueryCoreAvail(), during);
}

#ifndef CORVALE_SYSTEM_MALLOC
TEST(Heap, BadReleasesOnlyTrace) {
    void* p = nullptr;
    ASSERT_EQ(kvGetMemory(32, &p), RC_OK);
    // The first release nulls p, so the copy keeps the stale address for the second.
    void* copy = p;
    ASSERT_EQ(kvFreeMemory(&p), RC_OK);
    TraceCapture trace;
    EXPECT_EQ(kvFreeMemory(&copy), RC_OK) << "second release";
    EXPECT_NE(copy, nullptr) << "a rejected pointer is left as it was";
    EXPECT_NE(trace.Text().find("(Mem Block signature bad)"), std::string::npos);

    void* null = nullptr;
    trace.Clear();
    EXPECT_EQ(kvFreeMemory(&null), RC_OK);
    EXPECT_EQ(trace.Text(), "");

    // Starting 16 bytes in keeps the words before the pointer inside the array, should the heap
    // read a header there.
    static uint8_t outside[64];
    void* out = outside + 16;
    EXPECT_EQ(kvFreeMemory(&out), RC_OK);
    EXPECT_NE(trace.Text().find("kvFreeMemory error: Bad pointer: 0x"), std::string::npos);
}

TEST(Heap, MemoryFiguresDecideTheSize) {
    // Less than 128 KB available: the heap cannot open.
    HeapForgetForTests();
    // 100000 is below 128 * 1024 = 131072.
    plat::SetMemoryFigures(1 << 20, 100000);
    void* p = nullptr;
    EXPECT_EQ(kvGetMemory(16, &p), RC_NO_MEMORY);
    EXPECT_EQ(p, nullptr);
    // Physical above available: the object is available minus 64 KB.
    HeapForgetForTests();
    plat::SetMemoryFigures(64u << 20, 16u << 20);
    ASSERT_EQ(LibOpenMem(), RC_OK);
    uint32_t avail = kvQueryCoreAvail();
    // The upper bound is 16777216 - 65536 = 16711680; the next check allows up to 2 MB less.
    EXPECT_LE(avail, (16u << 20) - 65536);
    EXPECT_GT(avail, (16u << 20) - 65536 - (2u << 20));
    plat::SetMemoryFigures(0, 0);
}
#endif
