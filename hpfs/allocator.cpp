// The sector allocator: first fit from a cursor, forward or backward, in
// two passes, with the contiguous and 4-aligned variants.
#include "hpfs/allocator.h"

#include "hpfs/hpfsstate.h"

namespace {

// No sector number handed out equals this, so the searches use it for "nothing found".
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t CURSOR_GAP = 16;

inline uint8_t Byte(uint32_t lsn) { return g_Hpfs.bandBitmaps[lsn >> 3]; }
inline bool Free(uint32_t lsn) { return SectorIsFree(lsn); }
// The sum is made in 64 bits, so a cursor near the top of the 32-bit range does not wrap to 0.
inline uint64_t RoundUp4(uint32_t v) { return (uint64_t(v) + 3) & ~uint64_t(3); }

// The first free sector in [p, limit] (with align4 only multiples of 4).
uint32_t NextFree(uint64_t p, uint32_t limit, bool align4) {
    if (align4) p = (p + 3) & ~uint64_t(3);
    while (p <= limit) {
        // A zero byte holds no free sector, so eight are passed at once. Eight is a multiple of 4,
        // so p stays aligned for align4.
        if ((p & 7) == 0 && Byte(uint32_t(p)) == 0) {
            p += 8;
            continue;
        }
        if (Free(uint32_t(p))) return uint32_t(p);
        p += align4 ? 4 : 1;
    }
    return NONE;
}

// Finds the first free sector and counts on from it over used gaps until count free ones are seen.
// The result is only where to start; the sectors need not adjoin.
bool ForwardLoose(uint32_t count, bool align4, uint32_t* first) {
    const uint32_t limit = g_Hpfs.limit;
    const uint32_t cursor = g_Hpfs.lowCursor;
    // The whole byte of the cursor; aligned starts in it only from the cursor on.
    uint32_t start = NONE;
    for (uint64_t p = cursor & ~7u; p <= limit;) {
        if ((p & 7) == 0 && Byte(uint32_t(p)) == 0) {
            p += 8;
            continue;
        }
        const bool inCursorByte = (p >> 3) == (cursor >> 3);
        // With cursor 13 the scan starts at 8. Unaligned, a free 8 is accepted; with align4, 8 and
        // 12 are refused because RoundUp4(13) is 16, and 16 is the first candidate.
        if (Free(uint32_t(p)) && (!align4 || ((p & 3) == 0 && (!inCursorByte || p >= RoundUp4(cursor))))) {
            start = uint32_t(p);
            break;
        }
        p++;
    }
    if (start == NONE) return false;
    uint32_t got = 0, last = NONE;
    uint64_t q = start;
    while (q <= limit) {
        if ((q & 7) == 0 && q + 7 <= limit) {
            const uint8_t b = Byte(uint32_t(q));
            if (b == 0) {
                q += 8;
                continue;
            }
            // The test is strict, so the byte that holds the last wanted sector is walked bit by
            // bit and `last` is exact. With count 10 and got 4, a byte with 6 free sectors is not
            // added whole.
            if (got + g_PopCount[b] < count) {
                got += g_PopCount[b];
                q += 8;
                continue;
            }
        }
        if (Free(uint32_t(q)) && ++got == count) {
            last = uint32_t(q);
            break;
        }
        q++;
    }
    if (last == NONE) return false;
    *first = start;
    // This can be one past the limit; a later search that then finds nothing makes HpfsAllocate
    // start over from 0.
    g_Hpfs.lowCursor = last + 1;
    return true;
}

bool ForwardContiguous(uint32_t count, bool align4, uint32_t* first) {
    const uint32_t limit = g_Hpfs.limit;
    uint64_t p = g_Hpfs.lowCursor;
    while (true) {
        const uint32_t q = NextFree(p, limit, align4);
        // Later candidates lie even nearer the limit, so the search ends here instead of moving
        // on.
        if (q == NONE || uint64_t(q) + count - 1 > limit) return false;
        uint32_t run = 0;
        uint64_t r = q;
        while (run < count && r <= limit && Free(uint32_t(r))) {
            // A full byte counts as 8 only while 8 more are wanted. As q + count - 1 is within the
            // limit, that byte is too.
            if ((r & 7) == 0 && run + 8 <= count && Byte(r) == 0xFF) {
                run += 8;
                r += 8;
            } else {
                run++;
                r++;
            }
        }
        if (run >= count) {
            *first = q;
            g_Hpfs.lowCursor = q + count;
            return true;
        }
        p = r + 1;   // after the used sector (aligned: at its next candidate)
    }
}

// The end bits of a byte at which a 4-aligned run of `count` may end.
bool AlignedEnd(uint32_t end, uint32_t count) { return ((end - count + 1) & 3) == 0; }

// The scan begins at the end of the high cursor's byte so that whole bytes can be skipped: cursor
// 100 gives 103, unless the limit is lower.
uint32_t TopOfSearch() {
    uint32_t top = g_Hpfs.highCursor | 7u;
    return top > g_Hpfs.limit ? g_Hpfs.limit : top;
}

bool BackwardLoose(uint32_t count, bool align4, uint32_t* first) {
    uint32_t start = NONE;
    for (int64_t p = TopOfSearch(); p >= 0; p--) {
        if ((p & 7) == 7 && Byte(uint32_t(p)) == 0) {
            // The loop's own p-- makes this a step of 8.
            p -= 7;
            continue;
        }
        if (Free(uint32_t(p)) && (!align4 || AlignedEnd(uint32_t(p), count))) {
            start = uint32_t(p);
            break;
        }
    }
    if (start == NONE) return false;
    uint32_t got = 0, low = NONE;
    // Counts free sectors downward from start, itself included. The caller gets the lowest one, so
    // the sectors can be taken upward as in a forward search.
    for (int64_t q = start; q >= 0; q--) {
        if ((q & 7) == 7 && Byte(uint32_t(q)) == 0) {
            q -= 7;
            continue;
        }
        if (Free(uint32_t(q)) && ++got == count) {
            low = uint32_t(q);
            break;
        }
    }
    if (low == NONE) return false;
    *first = low;
    // The cursor is unsigned, so a run that starts at sector 0 leaves it at 0 instead of wrapping.
    g_Hpfs.highCursor = low == 0 ? 0 : low - 1;
    return true;
}

bool BackwardContiguous(uint32_t count, bool align4, uint32_t* first) {
    int64_t e = TopOfSearch();
    // A run of count sectors ending at e starts at e - count + 1, which must not be negative. This
    // also keeps r at 0 or above in the inner loop.
    while (e >= int64_t(count) - 1) {
        if ((e & 7) == 7 && Byte(uint32_t(e)) == 0) {
            e -= 8;
            continue;
        }
        // The end decides the alignment: count 4 may end at 11, as the run then starts at 8, but
        // not at 10.
        if (!Free(uint32_t(e)) || (align4 && !AlignedEnd(uint32_t(e), count))) {
            e--;
            continue;
        }
        int64_t r = e;
        uint32_t run = 0;
        while (run < count && Free(uint32_t(r))) {
            run++;
            r--;
        }
        if (run >= count) {
            *first = uint32_t(e - count + 1);
            g_Hpfs.highCursor = *first == 0 ? 0 : *first - 1;
            return true;
        }
        // r is the used sector that broke the run, and no run ending between it and e can be long
        // enough.
        e = r - 1;
    }
    return false;
}

bool Search(uint32_t count, uint8_t flags, uint32_t* first) {
    const bool align4 = flags & ALLOC_ALIGN4;
    const bool contiguous = flags & ALLOC_CONTIGUOUS;
    if (flags & ALLOC_BACKWARD)
        return contiguous ? BackwardContiguous(count, align4, first) : BackwardLoose(count, align4, first);
    return contiguous ? ForwardContiguous(count, align4, first) : ForwardLoose(count, align4, first);
}

}  // namespace

// Makes one pass from the cursors and, if that fails, one over the whole range. The cursor moves
// on success even without ALLOC_TAKE, while the bitmaps change only with it. *first is written on
// success only.
RC HpfsAllocate(uint32_t* first, uint32_t count, uint8_t flags) {
    if (count == 0 || g_Hpfs.bandBitmaps == nullptr) return RC_FAT_NO_SPACE;
    // One sector needs no run, so the loose search serves; ALLOC_ALIGN4 still applies.
    if (count == 1) flags &= uint8_t(~ALLOC_CONTIGUOUS);
    // The searches read the bitmaps up to the limit without a check of their own, so the limit
    // must lie inside the bands.
    if (g_Hpfs.limit >= uint64_t(g_Hpfs.bandCount) * BAND_SECTORS) return RC_FAT_NO_SPACE;
    uint32_t found = 0;
    if (!Search(count, flags, &found)) {
        g_Hpfs.lowCursor = 0;
        g_Hpfs.highCursor = g_Hpfs.limit;
        if (!Search(count, flags, &found)) return RC_FAT_NO_SPACE;
    }
    if (flags & ALLOC_TAKE) {
        if (flags & ALLOC_CONTIGUOUS) {
            BitmapSetUsed(found, count);
        } else {
            // Retraces the loose search from its lowest sector: used sectors are skipped and the
            // next count free ones taken. The search has already seen that many, so the loop ends.
            for (uint32_t s = found, taken = 0; taken < count; s++) {
                if (!Free(s)) continue;
                BitmapSetUsed(s, 1);
                taken++;
            }
        }
    }
    *first = found;
    return RC_OK;
}

RC HpfsAllocateNear(uint32_t near, uint32_t* first, uint32_t count, uint8_t flags) {
    if (near == NO_NEAR) return HpfsAllocate(first, count, flags) == RC_OK ? RC_OK : RC_HPFS_NO_FREE_SECTOR;
    HpfsSetCursor(near, flags & 3);
    RC rc = HpfsAllocate(first, count, flags);
    // The cursors go back to their defaults; a lowered limit stays.
    const uint32_t limit = g_Hpfs.limit;
    // HpfsResetCursors also sets the limit to the volume's last sector, so the saved limit is put
    // back after it, which pulls highCursor down as well.
    HpfsResetCursors(g_Hpfs.superblock.ulSectsOnVol);
    HpfsSetLimit(limit);
    return rc == RC_OK ? RC_OK : RC_HPFS_NO_FREE_SECTOR;
}

// Moves one cursor and keeps the other at least a gap away: if they come too close, the other
// returns to its end of the volume. With highCursor 1000, a forward position of 990 sets
// highCursor to the limit. A forward position past the limit is not stored.
void HpfsSetCursor(uint32_t position, uint8_t flags) {
    HPFS_STATE& s = g_Hpfs;
    if (position > s.limit) {
        if (flags & ALLOC_BACKWARD) s.highCursor = s.limit;
        if (uint64_t(s.lowCursor) + CURSOR_GAP >= s.highCursor) s.lowCursor = 0;
        return;
    }
    if (flags & ALLOC_BACKWARD) {
        s.highCursor = position;
        if (uint64_t(s.lowCursor) + CURSOR_GAP >= position) s.lowCursor = 0;
    } else {
        s.lowCursor = position;
        if (uint64_t(position) + CURSOR_GAP >= s.highCursor) s.highCursor = s.limit;
    }
}

void HpfsSetLimit(uint32_t limit) {
    HPFS_STATE& s = g_Hpfs;
    s.limit = limit;
    // Only lowering the limit moves highCursor; after a raise it stays where it was.
    if (s.highCursor > limit) s.highCursor = limit;
    if (uint64_t(s.lowCursor) + CURSOR_GAP > s.highCursor) s.lowCursor = 0;
}

uint32_t HpfsGetLimit() { return g_Hpfs.limit; }

// volumeSects must be at least 1, since the limit becomes the last sector, volumeSects - 1.
void HpfsResetCursors(uint32_t volumeSects) {
    g_Hpfs.lowCursor = SYSTEM_SECTORS;
    g_Hpfs.fnodeCursor = SYSTEM_SECTORS;
    g_Hpfs.highCursor = g_Hpfs.limit = volumeSects - 1;
}

void HpfsInitAllocator(uint32_t volumeSects) {
    HpfsResetCursors(volumeSects);
    const uint64_t end = uint64_t(g_Hpfs.bandCount) * BAND_SECTORS;
    if (end > volumeSects) BitmapSetUsed(volumeSects, uint32_t(end - volumeSects));
}

// A set bit is a free slot, and clearing it takes the slot. Slot 5 of a band that starts at 1000
// is sector 1020. When the band is full or not valid, the block comes from the general space.
RC AllocDirblk(uint32_t* lsn) {
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    if (g_Hpfs.dirBandBitmap != nullptr && DirBandValid(sb)) {
        const uint32_t slots = sb.DirBandSects / DIRBLK_SECTORS;
        for (uint32_t i = 0; i < slots; i++) {
            uint8_t& b = g_Hpfs.dirBandBitmap[i >> 3];
            if (b == 0 && (i & 7) == 0) {
                i += 7;
                continue;
            }
            const uint8_t bit = uint8_t(1u << (i & 7));
            if (!(b & bit)) continue;
            b &= uint8_t(~bit);
            // One sector of the bitmap holds 4096 slots, so this flags just the sector that
            // changed.
            g_Hpfs.dirBitmapDirty[i / 4096] = 1;
            *lsn = sb.DirBandFirst + i * DIRBLK_SECTORS;
            return RC_OK;
        }
    }
    return HpfsAllocate(lsn, DIRBLK_SECTORS, ALLOC_CONTIGUOUS | ALLOC_ALIGN4 | ALLOC_TAKE);
}

// Lends fnodeCursor to the allocator as lowCursor and puts the old lowCursor back afterwards, so
// FNODEs advance from a place of their own and other allocations do not follow them.
RC AllocFnode(uint32_t* lsn) {
    const uint32_t low = g_Hpfs.lowCursor;
    g_Hpfs.lowCursor = g_Hpfs.fnodeCursor;
    RC rc = HpfsAllocate(lsn, 1, ALLOC_TAKE | 0x01);
    g_Hpfs.fnodeCursor = g_Hpfs.lowCursor;
    g_Hpfs.lowCursor = low;
    return rc;
}
