// The DIRBLK cache: the used blocks of the directory band, read in large
// transfers so that the walk does not read them one at a time.
#include <cstring>
#include <new>

#include "engine/core/heap.h"
#include "engine/core/slots.h"
#include "hpfs/hpfsstate.h"

namespace {

// In the one block of memory the three parts are kept as separate arrays, so this is a sum for
// sizing, not a record layout.
constexpr uint32_t ENTRY_BYTES = 1 + 4 + DIRBLK_BYTES;   // flag, LSN, image
constexpr int64_t RESERVE_BYTES = 128000;

// The LSN, flag and image arrays all point into cacheBlock, so only that pointer is deleted.
// Images handed out from the cache die with it.
void ReleaseCache() {
    delete[] g_Hpfs.cacheBlock;
    g_Hpfs.cacheBlock = nullptr;
    g_Hpfs.cacheFlags = nullptr;
    g_Hpfs.cacheLsns = nullptr;
    g_Hpfs.cacheImages = nullptr;
    g_Hpfs.cacheCount = 0;
    g_Hpfs.cacheFirst = 0;
    g_Hpfs.cacheLast = 0;
}

// Tells an image inside the cache from one DirCacheGet allocated itself; only the latter may be
// deleted.
bool InCache(const uint8_t* p) {
    return g_Hpfs.cacheImages != nullptr && p >= g_Hpfs.cacheImages &&
           p < g_Hpfs.cacheImages + uint64_t(g_Hpfs.cacheCount) * DIRBLK_BYTES;
}

// A set bit marks a free slot, so used is the inverse.
bool SlotUsed(uint32_t index) { return !((g_Hpfs.dirBandBitmap[index >> 3] >> (index & 7)) & 1); }

}  // namespace

// Replaces any earlier cache. Too little memory or an invalid band still gives RC_OK with an empty
// cache, and DirCacheGet then reads from disk; only a failed read is an error.
RC DirCacheLoad(int slot, uint32_t fill) {
    ReleaseCache();
    if (!fill) return RC_OK;
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    if (g_Hpfs.dirBandBitmap == nullptr || !DirBandValid(sb)) return RC_OK;
    const int64_t budget = int64_t(kvQueryCoreOpt()) - RESERVE_BYTES;
    if (budget < 0) return RC_OK;
    const uint32_t slots = sb.DirBandSects / DIRBLK_SECTORS;
    const uint64_t wanted = uint64_t(slots - DirBandFreeSlots()) * ENTRY_BYTES;
    const uint64_t n = (wanted < uint64_t(budget) ? wanted : uint64_t(budget)) / ENTRY_BYTES;
    if (n <= 1) return RC_OK;

    uint8_t* block = new (std::nothrow) uint8_t[n * ENTRY_BYTES];
    if (block == nullptr) return RC_OK;   // works without a cache
    g_Hpfs.cacheBlock = block;
    // For n blocks the LSNs take bytes 0 to 4n, the flags 4n to 5n, and the images the rest.
    g_Hpfs.cacheLsns = reinterpret_cast<uint32_t*>(block);   // first: aligned
    g_Hpfs.cacheFlags = block + n * 4;
    g_Hpfs.cacheImages = block + n * 5;
    std::memset(g_Hpfs.cacheFlags, 0, n);

    uint32_t filled = 0;
    for (uint32_t i = 0; i < slots && filled < n;) {
        if (!SlotUsed(i)) {
            i++;
            continue;
        }
        // Adjacent used slots are joined into one read, cut off at the n images there is room for.
        // With slots 3, 4 and 5 used, one read fills three images.
        uint32_t run = 1;
        while (i + run < slots && SlotUsed(i + run) && filled + run < n) run++;
        const uint32_t lsn = sb.DirBandFirst + i * DIRBLK_SECTORS;
        if (kvLogRead(slot, lsn, g_Hpfs.cacheImages + uint64_t(filled) * DIRBLK_BYTES, run * DIRBLK_SECTORS) !=
            RC_OK) {
            ReleaseCache();
            return RC_HPFS_DIRBLK_CACHE;
        }
        for (uint32_t k = 0; k < run; k++) g_Hpfs.cacheLsns[filled + k] = lsn + k * DIRBLK_SECTORS;
        filled += run;
        g_Hpfs.cacheLast = lsn + (run - 1) * DIRBLK_SECTORS;
        i += run;
    }
    g_Hpfs.cacheCount = filled;
    if (filled == 0) {
        ReleaseCache();
        return RC_OK;
    }
    // Slots are visited in rising order, so cacheLsns is sorted; the range check and binary search
    // in DirCacheGet depend on that.
    g_Hpfs.cacheFirst = g_Hpfs.cacheLsns[0];
    return RC_OK;
}

// Gives either a pointer into the cache or a fresh heap copy, and null on failure. The caller
// passes it to DirCacheRelease in both cases, before the cache is loaded again.
RC DirCacheGet(int slot, uint32_t lsn, uint8_t** dirblk) {
    *dirblk = nullptr;
    if (g_Hpfs.cacheCount > 0 && lsn >= g_Hpfs.cacheFirst && lsn <= g_Hpfs.cacheLast) {
        // Finds the first cached LSN not below the wanted one.
        uint32_t lo = 0, hi = g_Hpfs.cacheCount;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (g_Hpfs.cacheLsns[mid] < lsn) lo = mid + 1;
            else hi = mid;
        }
        // Only the block of exactly this LSN; any other is read from disk.
        if (lo < g_Hpfs.cacheCount && g_Hpfs.cacheLsns[lo] == lsn) {
            *dirblk = g_Hpfs.cacheImages + uint64_t(lo) * DIRBLK_BYTES;
            return RC_OK;
        }
    }
    uint8_t* p = new (std::nothrow) uint8_t[DIRBLK_BYTES];
    if (p == nullptr) return RC_NO_MEMORY;
    RC rc = kvLogRead(slot, lsn, p, DIRBLK_SECTORS);
    if (rc != RC_OK) {
        delete[] p;
        return rc;
    }
    *dirblk = p;
    return RC_OK;
}

// Clearing the caller's pointer makes a second release do nothing.
void DirCacheRelease(uint8_t** dirblk) {
    if (*dirblk != nullptr && !InCache(*dirblk)) delete[] *dirblk;
    *dirblk = nullptr;
}
