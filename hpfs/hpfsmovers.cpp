// The structure movers of a shrink: every system structure that lies in the
// part being cut goes below the new end, its new copy written before the
// pointer to it and its old place freed after.
#include <cstring>
#include <functional>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "hpfs/allocator.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/relocate.h"
#include "hpfs/writers.h"

namespace {

// Both masks lack ALLOC_TAKE, so a search just reports a place and the caller must mark it used
// before searching again.
constexpr uint8_t FWD4 = ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | 0x01;              // 0x0D
constexpr uint8_t BACK4 = ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | ALLOC_BACKWARD;   // 0x0E
constexpr uint32_t MAX_CODEPAGE_DIRS = 256;

using SET_POINTER = std::function<RC(uint32_t)>;

uint32_t Top() { return g_Hpfs.superblock.ulSectsOnVol; }

// A place for count sectors: near itself when free and within the limit,
// else a search from near (or sector 20) without taking.
RC FindPlace(uint32_t count, uint32_t near, uint8_t flags, uint32_t limit, uint32_t* place) {
    // The hint is accepted directly only if it is clear of the system area, ends within the limit,
    // is free and meets the alignment. With limit 9999 and four sectors, 9996 fits, while 9997
    // would end at 10000. The 64-bit sum keeps a hint near the top of the range from wrapping.
    if (near >= SYSTEM_SECTORS && uint64_t(near) + count - 1 <= limit && CountFreeSectors(near, count) == count &&
        (!(flags & ALLOC_ALIGN4) || (near & 3) == 0)) {
        *place = near;
        return RC_OK;
    }
    // This narrowed limit stays in the allocator after the return, so callers put it back to Top()
    // - 1 once their search is done.
    HpfsSetLimit(limit);
    // A forward search starts at the hint, or at SYSTEM_SECTORS if the hint is past the limit. For
    // a backward search the high cursor is the limit, not the hint.
    g_Hpfs.lowCursor = (flags & 0x01) && near <= limit ? near : SYSTEM_SECTORS;
    g_Hpfs.highCursor = limit;
    return HpfsAllocate(place, count, uint8_t(flags & ~ALLOC_TAKE));
}

// Moves count sectors from old to a place found from near; setPointer
// writes the structure that names it.
RC MoveOne(int slot, uint32_t old, uint32_t count, uint32_t near, uint8_t flags, uint32_t limit,
           const SET_POINTER& setPointer, uint32_t* placed = nullptr) {
    uint32_t place = 0;
    RC rc = FindPlace(count, near, flags, limit, &place);
    if (rc != RC_OK) return rc;
    if (placed) *placed = place;
    if (place == old) return RC_OK;
    // The new place is reserved on disk, filled and named before the old one is freed. A stop
    // between these steps can leave sectors marked used that nothing names, but no pointer to
    // sectors that count as free.
    BitmapSetUsed(place, count);
    rc = BitmapFlush(slot);
    if (rc == RC_OK) rc = CopySectors(slot, place, old, count);
    if (rc == RC_OK) rc = setPointer(place);
    if (rc != RC_OK) return rc;
    BitmapSetFree(slot, old, count);
    return BitmapFlush(slot);
}

// Settings shared by the movers. In mode 1 a structure reaching past newEnd goes below it; in mode
// 2 one that starts below newEnd goes up towards the top of the present volume, which clears room
// under the new end. A non-zero near replaces each mover's own hint. What finds no place is added
// to stuck, in sectors.
struct PASS {
    int slot;
    uint32_t newEnd;
    uint32_t near;
    uint32_t* stuck;
    uint32_t mode = 1;

    // The mover pattern for one structure of `count` sectors.
    RC Move(uint32_t lsn, uint32_t count, uint32_t near1, uint32_t near2, const SET_POINTER& setPointer,
            uint8_t forward = FWD4, uint8_t backward = BACK4) {
        RC rc = RC_OK;
        if (mode == 1) {
            // A structure that ends exactly at the new end stays: with newEnd 10000, four sectors
            // at 9996 pass and four at 9997 must move.
            if (uint64_t(lsn) + count <= newEnd) return RC_OK;
            rc = MoveOne(slot, lsn, count, near ? near : near1, forward, newEnd - 1, setPointer);
        } else {
            if (lsn >= newEnd) return RC_OK;
            rc = MoveOne(slot, lsn, count, near ? near : near2, backward, Top() - 1, setPointer);
        }
        HpfsSetLimit(Top() - 1);
        // Lack of space is counted and not returned as an error, so the movers after this one
        // still run; other errors end the pass.
        if (rc == RC_FAT_NO_SPACE) {
            *stuck += count;
            rc = RC_OK;
        }
        return rc;
    }
    // Finds a place and takes nothing: the caller marks it used, rewrites the pointer and frees
    // the old sectors. This lets a caller gather several moves under one pointer write.
    RC Single(uint32_t lsn, uint32_t count, uint32_t* found) {
        const bool forward = mode == 1;
        const uint32_t limit = forward ? newEnd - 1 : Top() - 1;
        const uint32_t from = near ? near : (forward ? SYSTEM_SECTORS : limit);
        // Four sectors must be aligned and contiguous; for a single sector just the direction
        // matters.
        RC rc = FindPlace(count, from, forward ? uint8_t(0x01 | (count == 4 ? FWD4 : 0)) : uint8_t(ALLOC_BACKWARD | (count == 4 ? BACK4 : 0)),
                          limit, found);
        HpfsSetLimit(Top() - 1);
        (void)lsn;
        return rc;
    }
    // The negation of the two early returns in Move, for movers that go through a table entry by
    // entry. Keep both in step.
    bool Wants(uint32_t lsn, uint32_t count) const {
        return mode == 1 ? uint64_t(lsn) + count > newEnd : lsn < newEnd;
    }
};

RC WriteSuper(int slot) { return kvLogWrite(slot, LSN_SUPERBLOCK, &g_Hpfs.superblock, 1); }

RC MoveDirBandBitmap(PASS& p) {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    // The first hint puts the bitmap directly before the directory band; if the band starts too
    // low for that, it is 0.
    return p.Move(sb.lsnDirBandBitmap, 4, sb.DirBandFirst >= 4 ? sb.DirBandFirst - 4 : 0, Top() - 4,
                  [&](uint32_t lsn) {
                      sb.lsnDirBandBitmap = lsn;
                      return WriteSuper(p.slot);
                  });
}

RC MoveReservedTable(PASS& p) {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    return p.Move(sb.lsnReservedTable, RESERVED_TABLE_SECTORS, p.newEnd - RESERVED_TABLE_SECTORS,
                  Top() - RESERVED_TABLE_SECTORS, [&](uint32_t lsn) {
                      sb.lsnReservedTable = lsn;
                      return WriteSuper(p.slot);
                  });
}

RC MoveBitmapList(PASS& p) {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    // The length follows the present volume, not the new one, so entries for bands about to be cut
    // move along and the list stays complete until the cut.
    const uint32_t n = BitmapListSectors(Top());
    return p.Move(sb.lsnBitmapList, n, p.newEnd - n, Top() - n, [&](uint32_t lsn) {
        sb.lsnBitmapList = lsn;
        return WriteSuper(p.slot);
    });
}

// The bad-block list: the first block, then each chained one, the pointer
// in the block before rewritten; at most the blocks its count needs.
RC MoveBadBlockList(PASS& p) {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const uint32_t before = *p.stuck;
    RC rc = p.Move(sb.lsnBadBlockList, 4, p.newEnd - 4, Top() - 4, [&](uint32_t lsn) {
        sb.lsnBadBlockList = lsn;
        return WriteSuper(p.slot);
    });
    // If the first block found no place, the rest of the chain is left where it is.
    if (rc != RC_OK || *p.stuck != before) return rc;
    uint32_t block[DIRBLK_BYTES / 4];
    uint32_t lsn = sb.lsnBadBlockList;
    // The count of bad sectors bounds the walk, so a chain that loops back still ends. With fewer
    // bad sectors than BADBLOCK_ENTRIES there are no steps and no further block is read.
    for (uint32_t steps = sb.BadSectors / BADBLOCK_ENTRIES; steps > 0; steps--) {
        rc = kvLogRead(p.slot, lsn, block, 4);
        if (rc != RC_OK) return rc;
        const uint32_t next = block[0];
        if (next == 0) break;
        if (uint64_t(next) + 4 > Top()) return RC_HPFS_BAD_SECTOR_LIST;
        uint32_t placed = next;
        if (p.Wants(next, 4)) {
            // The block that holds the pointer is fixed here for the callback, by its present
            // place, which is already the new one if it moved in the step before.
            const uint32_t holder = lsn;
            rc = MoveOne(p.slot, next, 4, p.near ? p.near : (p.mode == 1 ? p.newEnd - 4 : Top() - 4),
                         p.mode == 1 ? FWD4 : BACK4, p.mode == 1 ? p.newEnd - 1 : Top() - 1,
                         [&](uint32_t to) {
                             block[0] = to;
                             // One sector is enough, because the link is the first word of the
                             // block.
                             return kvLogWrite(p.slot, holder, block, 1);
                         },
                         &placed);
            HpfsSetLimit(Top() - 1);
            if (rc == RC_FAT_NO_SPACE) {
                *p.stuck += 4;
                rc = RC_OK;
                placed = next;
            }
            if (rc != RC_OK) return rc;
        }
        // The walk goes on from where the block now lies; its old sectors may already be free.
        lsn = placed;
    }
    return RC_OK;
}

// The hot-fix list, then its replacement sectors.
RC MoveHotFixes(PASS& p) {
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    const uint32_t before = *p.stuck;
    RC rc = p.Move(sp.lsnHotFixList, 4, p.newEnd - 4, Top() - 4, [&](uint32_t lsn) {
        sp.lsnHotFixList = lsn;
        return WriteSuperAndSpare(p.slot);
    });
    if (rc != RC_OK || *p.stuck != before) return rc;
    // A count above MAX_HOTFIXES is treated as zero, which keeps the loop inside the old array.
    const uint32_t n = sp.HotFixes <= MAX_HOTFIXES ? sp.HotFixes : 0;
    uint32_t list[DIRBLK_BYTES / 4];
    rc = kvLogRead(p.slot, sp.lsnHotFixList, list, 4);
    if (rc != RC_OK) return rc;
    uint32_t old[MAX_HOTFIXES];
    uint32_t moved = 0;
    // Just the second run of n entries is examined: with n = 100 these are entries 100 to 199.
    // Entries 0 to 99 are left alone.
    for (uint32_t i = n; i < 2 * n; i++) {
        if (!p.Wants(list[i], 1)) continue;
        uint32_t to = 0;
        if (p.Single(list[i], 1, &to) != RC_OK) {
            *p.stuck += 1;
            continue;
        }
        // Marked at once, or the next search could return the same sector again.
        BitmapSetUsed(to, 1);
        old[moved++] = list[i];
        list[i] = to;
    }
    if (moved == 0) return RC_OK;
    // The moves are committed together: the reserved places first, then the list naming them, and
    // only then are the old sectors freed. Freed earlier, they could be reused while the list on
    // disk still named them.
    rc = BitmapFlush(p.slot);
    if (rc == RC_OK) rc = kvLogWrite(p.slot, sp.lsnHotFixList, list, 4);
    if (rc != RC_OK) return rc;
    for (uint32_t i = 0; i < moved; i++) BitmapSetFree(p.slot, old[i], 1);
    return BitmapFlush(p.slot);
}

// Works like the hot-fix move, with the spare block as the table: each DIRBLK gets an aligned
// place, one write names them all, and the old places are freed last. One that finds no place
// keeps its entry and adds 4 to stuck.
RC MoveSpareDirblks(PASS& p) {
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    const uint32_t n = sp.SpareDirblks <= SPARE_DIRBLK_MAX ? sp.SpareDirblks : 0;
    uint32_t old[SPARE_DIRBLK_MAX];
    uint32_t moved = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t lsn = sp.lsnSpareDirblk[i];
        if (!p.Wants(lsn, 4)) continue;
        uint32_t to = 0;
        if (p.Single(lsn, 4, &to) != RC_OK) {
            *p.stuck += 4;
            continue;
        }
        BitmapSetUsed(to, 4);
        old[moved++] = lsn;
        sp.lsnSpareDirblk[i] = to;
    }
    if (moved == 0) return RC_OK;
    RC rc = BitmapFlush(p.slot);
    if (rc == RC_OK) rc = WriteSuperAndSpare(p.slot);
    if (rc != RC_OK) return rc;
    for (uint32_t i = 0; i < moved; i++) BitmapSetFree(p.slot, old[i], 4);
    return BitmapFlush(p.slot);
}

// Code-page directory sectors and the data sectors they name.
RC MoveCodePages(PASS& p) {
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    uint32_t holder = 0;            // 0: the spare block names the sector
    CODEPAGE_DIR prev{};
    uint32_t lsn = sp.lsnCodePageDir;
    // Two bounds end a chain that loops: MAX_CODEPAGE_DIRS, and one sector more than the number of
    // code pages.
    for (uint32_t dirs = 0; lsn != 0 && dirs < MAX_CODEPAGE_DIRS && dirs <= sp.CodePages; dirs++) {
        if (uint64_t(lsn) + 1 > Top()) return RC_HPFS_CODE_PAGE;
        CODEPAGE_DIR dir;
        RC rc = kvLogRead(p.slot, lsn, &dir, 1);
        if (rc != RC_OK) return rc;
        if (dir.Signature != CPDIR_SIG || dir.Count > CODEPAGE_DIR_MAX) return RC_HPFS_CODE_PAGE;
        for (uint32_t i = 0; i < dir.Count; i++) {
            const uint32_t data = dir.Entries[i].lsnData;
            if (!p.Wants(data, 1) || uint64_t(data) + 1 > Top()) continue;
            uint32_t to = 0;
            if (p.Single(data, 1, &to) != RC_OK) {
                *p.stuck += 1;
                continue;
            }
            BitmapSetUsed(to, 1);
            rc = BitmapFlush(p.slot);
            if (rc == RC_OK) rc = CopySectors(p.slot, to, data, 1);
            // Several entries may name the same data sector. Redirecting them together keeps a
            // later one from pointing to the sector freed below, and from moving it a second time.
            for (uint32_t j = i; j < dir.Count; j++)
                if (dir.Entries[j].lsnData == data) dir.Entries[j].lsnData = to;
            if (rc == RC_OK) rc = kvLogWrite(p.slot, lsn, &dir, 1);
            if (rc != RC_OK) return rc;
            BitmapSetFree(p.slot, data, 1);
            rc = BitmapFlush(p.slot);
            if (rc != RC_OK) return rc;
        }
        uint32_t here = lsn;
        // The directory sector moves after its data sectors, so the image in dir already has their
        // new places. That is why it is written from memory and not copied on disk.
        if (p.Wants(lsn, 1)) {
            uint32_t to = 0;
            if (p.Single(lsn, 1, &to) != RC_OK) {
                *p.stuck += 1;
            } else {
                BitmapSetUsed(to, 1);
                rc = BitmapFlush(p.slot);
                if (rc == RC_OK) rc = kvLogWrite(p.slot, to, &dir, 1);
                if (rc == RC_OK) {
                    if (holder == 0) {
                        sp.lsnCodePageDir = to;
                        rc = WriteSuperAndSpare(p.slot);
                    } else {
                        // From the second directory sector on, the link is in the one before; prev
                        // is that sector's current image, so rewriting it keeps its entries.
                        prev.lsnNext = to;
                        rc = kvLogWrite(p.slot, holder, &prev, 1);
                    }
                }
                if (rc != RC_OK) return rc;
                BitmapSetFree(p.slot, lsn, 1);
                rc = BitmapFlush(p.slot);
                if (rc != RC_OK) return rc;
                here = to;
            }
        }
        // The holder is the place after any move, so the next link is written to the live copy.
        holder = here;
        prev = dir;
        lsn = dir.lsnNext;
    }
    return RC_OK;
}

// The paired place of band g's bitmap.
uint32_t PairedPlace(uint32_t g) {
    // With 16384 sectors to a band, band 3 gives 65532 and band 4 gives 65536, so the two bitmaps
    // touch. This is the same pairing that the format and the grow use.
    return (g & 1) ? g * BAND_SECTORS + BAND_SECTORS - BAND_BITMAP_SECTORS : g * BAND_SECTORS;
}

RC WriteListEntry(int slot, uint32_t band) {
    uint32_t sector[HPFS_SECTOR / 4];
    // A list sector holds 128 entries of four bytes: band 130 is entry 2 of the second sector. The
    // sector is read first so that its other 127 entries survive.
    const uint32_t at = g_Hpfs.superblock.lsnBitmapList + band / 128;
    RC rc = kvLogRead(slot, at, sector, 1);
    if (rc != RC_OK) return rc;
    sector[band % 128] = g_Hpfs.bitmapLsns[band];
    return kvLogWrite(slot, at, sector, 1);
}

// A band's bitmap to a new place: written there, its list entry rewritten,
// the old place freed.
RC PlaceBandBitmap(int slot, uint32_t band, uint32_t to) {
    const uint32_t old = g_Hpfs.bitmapLsns[band];
    BitmapSetUsed(to, BAND_BITMAP_SECTORS);
    // The new place and the dirty mark are set before the flush, so the flush writes this bitmap
    // there while the list on disk still names the old copy.
    g_Hpfs.bitmapLsns[band] = to;
    g_Hpfs.bandDirty[band] = 1;
    RC rc = BitmapFlush(slot);
    if (rc == RC_OK) rc = WriteListEntry(slot, band);
    if (rc != RC_OK) return rc;
    if (band == g_Hpfs.bandCount - 1) g_Hpfs.lastBitmapLsn = to;
    BitmapSetFree(slot, old, BAND_BITMAP_SECTORS);
    return BitmapFlush(slot);
}

RC MoveBandBitmaps(PASS& p) {
    const uint32_t kept = BandCount(p.newEnd);
    // The last band that survives is left to MoveLastBandBitmap, and the bands behind it disappear
    // with the cut. The direction of the pass plays no part here.
    for (uint32_t g = 0; g + 1 < kept; g++) {
        const uint32_t lsn = g_Hpfs.bitmapLsns[g];
        // This is stricter than Wants: with newEnd 100000, a bitmap at 99992 stays, but one at
        // 99996 moves although it would fit, since that is the place MoveLastBandBitmap aims for.
        if (uint64_t(lsn) + BAND_BITMAP_SECTORS < uint64_t(p.newEnd) - 1) continue;
        uint32_t to = 0;
        // Band 0 gets a hint where four sectors cannot fit, so its search runs back from the new
        // end; other bands try their paired place first.
        const uint32_t near = g == 0 ? p.newEnd - 1 : PairedPlace(g);
        RC rc = FindPlace(BAND_BITMAP_SECTORS, near, BACK4, p.newEnd - 1, &to);
        HpfsSetLimit(Top() - 1);
        if (rc != RC_OK) {
            *p.stuck += BAND_BITMAP_SECTORS;
            continue;
        }
        rc = PlaceBandBitmap(p.slot, g, to);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// The directory band gets a new, empty home of h sectors: a new bitmap in
// a new place and the superblock naming both; the old band's free slots and
// old bitmap are freed, and its DIRBLKs lie outside the band, where the
// relocation walk moves each into the new band with every reference to it.
RC RehomeDirBand(int slot, uint32_t start, uint32_t size) {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    // The new band is reserved before its bitmap is placed, so the bitmap cannot land inside it.
    BitmapSetUsed(start, size);
    uint32_t bitmapLsn = 0;
    // The limit comes from g_Reloc and not from a parameter, so the relocation state must already
    // hold the new end.
    HpfsSetLimit(g_Reloc.newEnd - 1);
    g_Hpfs.lowCursor = start >= 4 ? start - 4 : SYSTEM_SECTORS;
    RC rc = HpfsAllocate(&bitmapLsn, 4, FWD4 | ALLOC_TAKE);
    HpfsSetLimit(Top() - 1);
    if (rc != RC_OK) {
        BitmapSetFree(slot, start, size);
        return rc;
    }
    uint8_t* fresh = new (std::nothrow) uint8_t[BAND_BITMAP_BYTES]();
    if (fresh == nullptr) return RC_NO_MEMORY;
    const uint32_t slots = size / DIRBLK_SECTORS;
    std::memset(fresh, 0xFF, slots / 8);
    if (slots % 8) fresh[slots / 8] = g_BitMasks[slots % 8];
    rc = BitmapFlush(slot);
    if (rc == RC_OK) rc = kvLogWrite(slot, bitmapLsn, fresh, 4);
    if (rc != RC_OK) {
        delete[] fresh;
        return rc;
    }
    // A copy is needed, since the fields are overwritten next while the old band and its bitmap
    // still have to be freed.
    const HPFS_SUPERBLOCK old = sb;
    sb.DirBandFirst = start;
    sb.DirBandSects = size;
    sb.DirBandLast = start + size - 1;
    sb.lsnDirBandBitmap = bitmapLsn;
    rc = WriteSuper(slot);
    if (rc != RC_OK) {
        delete[] fresh;
        return rc;
    }
    const uint32_t oldSlots = old.DirBandSects / DIRBLK_SECTORS;
    // This loop needs the old bitmap in memory, so it must run before the copy below replaces it.
    // A set bit is a free slot: slot 10 returns the four sectors from DirBandFirst + 40. Slots in
    // use stay taken in the volume bitmap.
    for (uint32_t i = 0; i < oldSlots; i++)
        if (g_Hpfs.dirBandBitmap[i >> 3] & (1u << (i & 7)))
            BitmapSetFree(slot, old.DirBandFirst + i * DIRBLK_SECTORS, DIRBLK_SECTORS);
    BitmapSetFree(slot, old.lsnDirBandBitmap, 4);
    std::memcpy(g_Hpfs.dirBandBitmap, fresh, BAND_BITMAP_BYTES);
    // The fresh bitmap is already on disk at its new place, so nothing of it is left to flush.
    std::memset(g_Hpfs.dirBitmapDirty, 0, sizeof g_Hpfs.dirBitmapDirty);
    delete[] fresh;
    return BitmapFlush(slot);
}

// The best place below the new end for a band of `size`: the start nearest
// to the middle of the new volume among the forward finds.
bool BestBandPlace(uint32_t newEnd, uint32_t size, uint32_t* best) {
    HpfsSetLimit(newEnd - 1);
    g_Hpfs.lowCursor = 0;
    bool found = false;
    const uint64_t middle = newEnd / 2;
    uint64_t bestDistance = ~0ull;
    for (uint32_t tries = 0; tries < BAND_SECTORS; tries++) {
        // The loop relies on each search moving the low cursor on. A cursor that did not advance,
        // or a repeated find, means that there are no further places.
        const uint32_t cursor = g_Hpfs.lowCursor;
        uint32_t v = 0;
        if (HpfsAllocate(&v, size, FWD4) != RC_OK) break;
        if (g_Hpfs.lowCursor <= cursor || (found && v == *best)) break;
        if (uint64_t(v) + size >= newEnd) break;
        const uint64_t d = v > middle ? v - middle : middle - v;
        // Finds come in rising order, so the distance shrinks up to the middle and grows after it;
        // the first one that is no better ends the search. With middle 50000, finds at 20000,
        // 48000 and 53000 give 48000.
        if (found && d >= bestDistance) break;
        *best = v;
        bestDistance = d;
        found = true;
    }
    HpfsSetLimit(Top() - 1);
    return found;
}

RC MoveDirBand(PASS& p) {
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const uint32_t h = DirBandSize(p.newEnd);
    const uint32_t before = *p.stuck;
    // DirBandLast is the band's last sector, not the one after it, so equality with newEnd already
    // means that it crosses. Without a hint the place nearest the middle is wanted; with one, the
    // search starts there.
    if (p.near == 0 && sb.DirBandLast >= p.newEnd) {
        uint32_t best = 0;
        if (BestBandPlace(p.newEnd, h, &best)) {
            RC rc = RehomeDirBand(p.slot, best, h);
            if (rc != RC_OK && rc != RC_FAT_NO_SPACE) return rc;
            if (rc == RC_FAT_NO_SPACE) *p.stuck += h;
        } else {
            *p.stuck += h;
        }
    } else if (p.near != 0 && sb.DirBandLast >= p.newEnd) {
        uint32_t start = 0;
        HpfsSetLimit(p.newEnd - 1);
        RC rc = HpfsAllocateNear(p.near, &start, h, FWD4);
        HpfsSetLimit(Top() - 1);
        // No room for the band below the new end: stuck, and the shrink
        // stops before anything is cut.
        if (rc != RC_OK) {
            *p.stuck += h;
            return RC_OK;
        }
        rc = RehomeDirBand(p.slot, start, h);
        if (rc != RC_OK) return rc;
    }
    const uint32_t mode = p.mode;
    // If the band found no home, its bitmap is handled in mode 2 for this one call, which moves it
    // out of the room below the new end. The mode is then restored for the caller.
    if (*p.stuck != before) p.mode = 2;
    RC rc = MoveDirBandBitmap(p);
    p.mode = mode;
    return rc;
}

}  // namespace

RC MoveLastBandBitmap(int slot, uint32_t newEnd, bool forced) {
    const uint32_t k = BandCount(newEnd);
    const uint32_t band = k - 1;
    const uint32_t lsn = g_Hpfs.bitmapLsns[band];
    const uint32_t target = newEnd - BAND_BITMAP_SECTORS;
    // An odd band's bitmap belongs in the last four sectors; an even band's moves only when it
    // lies beyond them. With newEnd 40000 the last band is 2, and its bitmap at 32768 stays; with
    // newEnd 30000 it is band 1, and its bitmap goes from 32764 to 29996.
    if (!((band & 1) || lsn > target) || lsn == target) return RC_OK;
    // Unless forced, an occupied target is no error and the bitmap keeps its place; when forced, a
    // search back from the new end follows.
    if (!forced && CountFreeSectors(target, BAND_BITMAP_SECTORS) != BAND_BITMAP_SECTORS) return RC_OK;
    uint32_t to = 0;
    RC rc = FindPlace(BAND_BITMAP_SECTORS, target, BACK4, newEnd - 1, &to);
    HpfsSetLimit(Top() - 1);
    if (rc != RC_OK) return rc;
    return PlaceBandBitmap(slot, band, to);
}

RC MoveStructures(int slot, uint32_t newEnd, uint32_t near, uint32_t* stuck) {
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_NO_CANCEL);
    PASS p{slot, newEnd, near, stuck};
    *stuck = 0;
    HpfsSetLimit(Top() - 1);
    // The directory band goes first because it needs the largest run, before smaller structures
    // break up the space below the new end.
    RC rc = MoveDirBand(p);
    if (rc == RC_OK) rc = MoveLastBandBitmap(slot, newEnd, false);
    using MOVER = RC (*)(PASS&);
    static const MOVER movers[] = {MoveBandBitmaps, MoveSpareDirblks, MoveHotFixes, MoveReservedTable,
                                   MoveBitmapList, MoveBadBlockList, MoveCodePages};
    uint32_t step = 1;
    for (MOVER m : movers) {
        if (rc != RC_OK) break;
        // The mode is chosen anew before each mover. The total never falls during a pass, so once
        // something is stuck the remaining movers run in mode 2. The caller must look at stuck as
        // well as the return code, since RC_OK can come with sectors that found no place.
        p.mode = *stuck != 0 ? 2 : 1;
        rc = m(p);
        if (rc == RC_OK && node) (void)node->Report(step * 10, 0);   // the display only
        step++;
    }
    delete node;
    return rc;
}
