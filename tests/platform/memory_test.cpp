// Memory objects and sub-allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/os2.h"

namespace {
// Allocates an object and sets it up for sub-allocation. EXPECT is used because ASSERT cannot
// stand in a function that returns a value.
void* MakeHeap(ULONG size) {
    void* base = nullptr;
    EXPECT_EQ(DosAllocMem(&base, size, PAG_READ | PAG_WRITE), 0u);
    EXPECT_EQ(DosSubSetMem(base, DOSSUB_INIT | DOSSUB_SPARSE_OBJ, size), 0u);
    return base;
}
}  // namespace

TEST(PlatMemory, BlocksAreAlignedForTheHeapHeader) {
    void* base = MakeHeap(1 << 20);
    for (ULONG size : {1u, 8u, 24u, 32u, 40u, 100u, 5000u, 65536u}) {
        void* p = nullptr;
        ASSERT_EQ(DosSubAllocMem(base, &p, size), 0u);
        // Blocks lie 8 bytes past a multiple of 16, so data behind an eight-byte header falls on a
        // 16-byte boundary.
        EXPECT_EQ(uintptr_t(p) % 16, 8u) << size;
        memset(p, 0xAB, size);
    }
}

TEST(PlatMemory, FreedBlocksAreReusedAndMerged) {
    const ULONG size = 1 << 20;
    void* base = MakeHeap(size);
    // Fill the object with large blocks, free them all, and one block of
    // almost the whole object must fit again.
    std::vector<void*> blocks;
    void* p;
    while (DosSubAllocMem(base, &p, 8192) == 0) blocks.push_back(p);
    // 1 MiB holds 128 blocks of 8192 bytes; up to 8 may be lost to bookkeeping.
    EXPECT_GE(blocks.size(), 120u);
    EXPECT_NE(DosSubAllocMem(base, &p, 8192), 0u) << "exhausted";
    // Freeing every second block leaves holes of 8192 bytes between used ones, too small for the
    // 24576 asked for next. Freeing the others must join them on both sides.
    for (size_t i = 0; i < blocks.size(); i += 2) ASSERT_EQ(DosSubFreeMem(base, blocks[i], 8192), 0u);
    EXPECT_NE(DosSubAllocMem(base, &p, 3 * 8192), 0u) << "holes are not adjacent yet";
    for (size_t i = 1; i < blocks.size(); i += 2) ASSERT_EQ(DosSubFreeMem(base, blocks[i], 8192), 0u);
    ASSERT_EQ(DosSubAllocMem(base, &p, size - 64), 0u) << "everything merged back";
    ASSERT_EQ(DosSubFreeMem(base, p, size - 64), 0u);

    // Small blocks come back from their size class.
    void* a;
    ASSERT_EQ(DosSubAllocMem(base, &a, 48), 0u);
    // This second block stays in use while the first is freed and requested again.
    ASSERT_EQ(DosSubAllocMem(base, &p, 48), 0u);
    ASSERT_EQ(DosSubFreeMem(base, a, 48), 0u);
    void* again;
    ASSERT_EQ(DosSubAllocMem(base, &again, 48), 0u);
    EXPECT_EQ(again, a);
}

TEST(PlatMemory, QueryKnowsTheObject) {
    void* base = MakeHeap(1 << 16);
    ULONG cb = 1, flags = 0;
    // An address inside the object must do, not just its base.
    ASSERT_EQ(DosQueryMem(static_cast<char*>(base) + 100, &cb, &flags), 0u);
    EXPECT_TRUE(flags & PAG_COMMIT);
    int local = 0;
    // A stack variable belongs to no object, so it is reported as free rather than as an error.
    ASSERT_EQ(DosQueryMem(&local, &cb, &flags), 0u);
    EXPECT_TRUE(flags & PAG_FREE);
}

TEST(PlatMemory, FreeingOutsideTheObjectIsRefused) {
    void* base = MakeHeap(1 << 16);
    int local = 0;
    EXPECT_NE(DosSubFreeMem(base, &local, 16), 0u);
    EXPECT_NE(DosSubFreeMem(static_cast<char*>(base) + 4096, static_cast<char*>(base) + 4096 + 8, 16), 0u)
        << "beyond what was ever handed out";
}
