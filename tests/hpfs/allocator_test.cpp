// The band-bitmap primitives, the allocator's searches and cursors, the
// write-back sector cache and the DIRBLK cache.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/slots.h"
#include "hpfs/allocator.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/sectorcache.h"
#include "platform/plat.h"
#include "tests/hpfs/hpfsfixture.h"

using namespace hpfstest;

namespace {

// A state of `sectors` sectors in memory, all free but the slack past the end.
struct MemoryVolume {
    explicit MemoryVolume(uint32_t sectors) {
        HpfsClearState();
        g_Hpfs.superblock.ulSectsOnVol = sectors;
        g_Hpfs.bandCount = (sectors + 16383) / 16384;
        g_Hpfs.bandBitmaps = new uint8_t[g_Hpfs.bandCount * 2048];
        std::memset(g_Hpfs.bandBitmaps, 0xFF, g_Hpfs.bandCount * 2048);
        g_Hpfs.bandDirty = new uint8_t[g_Hpfs.bandCount]();
        g_Hpfs.bitmapLsns = new uint32_t[g_Hpfs.bandCount + 1]();
        HpfsInitAllocator(sectors);
    }
    ~MemoryVolume() { HpfsClearState(); }
    void UseAll() { BitmapSetUsed(0, g_Hpfs.superblock.ulSectsOnVol); }
};

}  // namespace

TEST(HpfsBitmaps, RangesFlagTheirBandsAndTestsKeepToTheVolume) {
    MemoryVolume v(40000);
    // The short last band keeps the sectors past the volume used.
    EXPECT_FALSE(SectorIsFree(40000));
    EXPECT_TRUE(SectorIsFree(39999));
    EXPECT_EQ(CountFreeSectors(0, 49152), 40000u);
    std::memset(g_Hpfs.bandDirty, 0, g_Hpfs.bandCount);
    BitmapSetUsed(16380, 8);
    EXPECT_EQ(g_Hpfs.bandDirty[0], 1);
    EXPECT_EQ(g_Hpfs.bandDirty[1], 1);
    EXPECT_EQ(g_Hpfs.bandDirty[2], 0);
    EXPECT_EQ(BitmapTestUsed(16380, 8), 0u);
    EXPECT_EQ(BitmapTestUsed(16380, 9), uint32_t(RC_HPFS_BITMAP_FREE));
    EXPECT_EQ(BitmapTestUsed(100, 0), uint32_t(RC_HPFS_ZERO_ALLOCATION));
    v.UseAll();
    EXPECT_EQ(BitmapTestUsed(39990, 10), 0u);   // ends at ulSectsOnVol
    EXPECT_EQ(BitmapTestUsed(39990, 11), uint32_t(RC_HPFS_BITMAP_FREE));
    BitmapSetFree(-1, 3, 13);
    EXPECT_EQ(CountFreeSectors(0, 40000), 13u);
    EXPECT_EQ(CountBitsInRange(g_Hpfs.bandBitmaps, 2, 5), 4u);
}

TEST(HpfsAllocator, SearchesCursorsAndLimit) {
    struct Case {
        const char* name;
        uint8_t flags;
        uint32_t count;
        uint32_t lowCursor, highCursor;
        uint32_t freeFirst, freeCount;  // the only free sectors
        uint32_t limit;                 // 0: the volume's last sector
        RC rc;
        uint32_t first;
    } cases[] = {
        {"forward, second pass below the cursor", 0x15, 8, 30000, 39999, 1000, 8, 0, 0, 1000},
        {"forward 4-aligned single sector (0x1C)", 0x1C, 1, 20, 39999, 1001, 20, 0, 0, 1004},
        {"forward 4-aligned single sector (0x1D)", 0x1D, 1, 20, 39999, 1003, 20, 0, 0, 1004},
        {"backward 4-aligned single sector (0x1A)", 0x1A, 1, 20, 39999, 2001, 6, 0, 0, 2004},
        {"backward 4-aligned single sector (0x1E)", 0x1E, 1, 20, 39999, 2001, 2, 0, RC_FAT_NO_SPACE, 0},
        {"backward contiguous 4-aligned run", 0x1E, 4, 20, 39999, 3001, 12, 0, 0, 3008},
        {"loose forward counts scattered sectors", 0x11, 3, 20, 39999, 500, 3, 0, 0, 500},
        {"the only run ends above the limit", 0x15, 8, 20, 20000, 19996, 8, 20000, RC_FAT_NO_SPACE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVolume v(40000);
        v.UseAll();
        BitmapSetFree(-1, c.freeFirst, c.freeCount);
        if (c.limit) HpfsSetLimit(c.limit);
        g_Hpfs.lowCursor = c.lowCursor;
        g_Hpfs.highCursor = c.limit ? std::min(c.highCursor, c.limit) : c.highCursor;
        uint32_t first = 0;
        EXPECT_EQ(HpfsAllocate(&first, c.count, c.flags), c.rc);
        if (c.rc != RC_OK) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_FALSE(SectorIsFree(first));
        if (!(c.flags & ALLOC_BACKWARD) && (c.flags & ALLOC_CONTIGUOUS)) EXPECT_EQ(g_Hpfs.lowCursor, first + c.count);
    }
}

TEST(HpfsAllocator, NearSetsTheCursorAndResetsItAfter) {
    MemoryVolume v(40000);
    uint32_t first = 0;
    ASSERT_EQ(HpfsAllocateNear(32764, &first, 4, 0x1E), 0u);
    EXPECT_EQ(first, 32764u);
    EXPECT_EQ(g_Hpfs.lowCursor, 20u);
    EXPECT_EQ(g_Hpfs.highCursor, 39999u);
    v.UseAll();
    EXPECT_EQ(HpfsAllocateNear(100, &first, 4, 0x1D), uint32_t(RC_HPFS_NO_FREE_SECTOR));
}

// Writes wait in the cache until it closes; what was written reads back
// from it without a disk read; a long request is carried out in pieces.
TEST(HpfsSectorCache, WritesBackOnCloseAndServesReads) {
    HpfsDisk d(4000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_NE(pi, nullptr);
    int slot = -1;
    ASSERT_EQ(kvLogOpen(pi, &slot), 0u);
    ASSERT_EQ(SectorCacheOpenDefault(slot), 0u);
    EXPECT_EQ(SectorCacheNodes(), 56u);
    std::vector<uint8_t> data(120 * 512);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + i / 512);
    ASSERT_EQ(SectorCacheWrite(100, data.data(), 120), 0u);
    EXPECT_EQ(d.Read(219), std::vector<uint8_t>(512, 0));   // nothing on disk yet
    const uint64_t transfers = plat::TransferCount();
    std::vector<uint8_t> back(50 * 512);
    ASSERT_EQ(SectorCacheRead(170, back.data(), 50), 0u);
    EXPECT_EQ(plat::TransferCount(), transfers);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 70 * 512));
    ASSERT_EQ(SectorCacheClose(), 0u);
    EXPECT_EQ(SectorCacheNodes(), 0u);
    EXPECT_EQ(d.Read(100, 120), data);
    CloseSlot(slot);
}

// A lookup between cached blocks reads the block asked for, never the one
// below it.
TEST(HpfsDirCache, GivesOnlyTheBlockOfThatLsn) {
    HpfsDisk d(40000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_EQ(d.Format("CACHE"), 0u);
    ASSERT_EQ(HpfsOpen(d.Record()), 0u);
    const uint32_t first = g_Hpfs.superblock.DirBandFirst;
    // Slots 0 and 2 in use, slot 1 free but holding a block of its own.
    g_Hpfs.dirBandBitmap[0] &= uint8_t(~0x05);
    std::vector<uint8_t> a(2048, 0xAA), b(2048, 0xBB), c(2048, 0xCC);
    d.Write(first, a);
    d.Write(first + 4, b);
    d.Write(first + 8, c);
    int slot = -1;
    ASSERT_EQ(kvLogOpen(pi, &slot), 0u);
    ASSERT_EQ(DirCacheLoad(slot, 1), 0u);
    ASSERT_EQ(g_Hpfs.cacheCount, 2u);
    uint8_t* blk = nullptr;
    ASSERT_EQ(DirCacheGet(slot, first + 4, &blk), 0u);
    EXPECT_EQ(blk[0], 0xBB);
    DirCacheRelease(&blk);
    EXPECT_EQ(blk, nullptr);
    ASSERT_EQ(DirCacheGet(slot, first + 8, &blk), 0u);
    EXPECT_EQ(blk[0], 0xCC);
    DirCacheRelease(&blk);
    (void)DirCacheLoad(slot, 0);   // set-up; what follows tests it
    CloseSlot(slot);
    HpfsClearState();
}

// The spare block's checksum is taken with its own field zero.
TEST(HpfsChecksum, SpareChecksumExcludesItself) {
    HpfsDisk d(20000);
    d.Open();
    ASSERT_EQ(d.Format("SUM"), 0u);
    std::vector<uint8_t> sb = d.Read(16), sp = d.Read(17);
    uint32_t sum = 0;
    (void)HpfsChecksum(&sum, sb.data(), 512);   // it cannot fail
    EXPECT_EQ(Get32(sp, 0x28), sum);
    const uint32_t stored = Get32(sp, 0x2C);
    Put32(sp, 0x2C, 0);
    (void)HpfsChecksum(&sum, sp.data(), 512);   // it cannot fail
    EXPECT_EQ(stored, sum);
    const uint8_t bytes[2] = {1, 2};
    (void)HpfsChecksum(&sum, bytes, 2);   // it cannot fail
    EXPECT_EQ(sum, ((((1u << 7) + 2) << 7)));
}
