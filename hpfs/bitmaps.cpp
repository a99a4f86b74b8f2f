// The band bitmaps in memory: a set bit is a free sector, bit n of the
// whole array stands for LSN n.
#include <cstring>

#include "engine/core/slots.h"
#include "hpfs/hpfsstate.h"

namespace {

// Sets or clears count bits from first, whole bytes at a time where the
// range covers them.
void EditBits(uint8_t* bytes, uint32_t first, uint32_t count, bool set) {
    // Goes bit by bit to a byte boundary. For first 13 and count 20, sectors 13 to 15 are done
    // here, 16 to 31 as two whole bytes below, and 32 with the mask for one bit.
    while (count > 0 && (first & 7) != 0) {
        const uint8_t bit = uint8_t(1u << (first & 7));
        if (set) bytes[first >> 3] |= bit;
        else bytes[first >> 3] &= uint8_t(~bit);
        first++;
        count--;
    }
    if (count >= 8) {
        std::memset(bytes + (first >> 3), set ? 0xFF : 0x00, count >> 3);
        first += count & ~7u;
        count &= 7;
    }
    if (count > 0) {
        const uint8_t mask = g_BitMasks[count];
        if (set) bytes[first >> 3] |= mask;
        else bytes[first >> 3] &= uint8_t(~mask);
    }
}

// The part of [first, first + count) that the band bitmaps hold.
bool ClipToBands(uint32_t* first, uint32_t* count) {
    // False means there is nothing to do, and callers then return without an error. After true,
    // count is at least 1 and the range lies inside the array, which EditBits and CountBitsInRange
    // do not check themselves.
    const uint64_t bits = uint64_t(g_Hpfs.bandCount) * BAND_SECTORS;
    if (g_Hpfs.bandBitmaps == nullptr || *count == 0 || *first >= bits) return false;
    if (uint64_t(*first) + *count > bits) *count = uint32_t(bits - *first);
    return true;
}

// Expects count of at least 1, as the last band is worked out from first + count - 1.
void FlagBands(uint32_t first, uint32_t count) {
    if (g_Hpfs.noDirtyFlags || g_Hpfs.bandDirty == nullptr) return;
    const uint32_t last = (first + count - 1) / BAND_SECTORS;
    for (uint32_t b = first / BAND_SECTORS; b <= last && b < g_Hpfs.bandCount; b++) g_Hpfs.bandDirty[b] = 1;
}

}  // namespace

void BitmapSetUsed(uint32_t first, uint32_t count) {
    if (!ClipToBands(&first, &count)) return;
    EditBits(g_Hpfs.bandBitmaps, first, count, false);
    FlagBands(first, count);
}

void BitmapSetFree(int, uint32_t first, uint32_t count) {
    if (!ClipToBands(&first, &count)) return;
    EditBits(g_Hpfs.bandBitmaps, first, count, true);
    // Freed sectors are flagged for writing even while noDirtyFlags is set, unlike those set used;
    // the caller's setting is put back afterwards.
    const uint32_t keep = g_Hpfs.noDirtyFlags;
    g_Hpfs.noDirtyFlags = 0;
    FlagBands(first, count);
    g_Hpfs.noDirtyFlags = keep;
}

// Inside the directory band one call frees the one slot that holds lsn. With the band at 1000, lsn
// 1008 is slot 2. Elsewhere the sectors go back to the band bitmaps.
void DirBandSetFree(int slot, uint32_t lsn, uint32_t count) {
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    if (g_Hpfs.dirBandBitmap != nullptr && lsn >= sb.DirBandFirst && lsn <= sb.DirBandLast &&
        DirBandValid(sb)) {
        const uint32_t index = (lsn - sb.DirBandFirst) / DIRBLK_SECTORS;
        g_Hpfs.dirBandBitmap[index >> 3] |= uint8_t(1u << (index & 7));
        g_Hpfs.dirBitmapDirty[index / 4096] = 1;
        return;
    }
    BitmapSetFree(slot, lsn, count);
}

// RC_OK means that every sector of the range is used. One free sector is enough to fail, and so is
// a range that passes the volume's end or the bands.
RC BitmapTestUsed(uint32_t first, uint32_t count) {
    if (count == 0) return RC_HPFS_ZERO_ALLOCATION;
    if (uint64_t(first) + count > g_Hpfs.superblock.ulSectsOnVol) return RC_HPFS_BITMAP_FREE;
    if (uint64_t(first) + count > uint64_t(g_Hpfs.bandCount) * BAND_SECTORS) return RC_HPFS_BITMAP_FREE;
    return CountBitsInRange(g_Hpfs.bandBitmaps, first, count) == 0 ? RC_OK : RC_HPFS_BITMAP_FREE;
}

uint32_t CountBitsInRange(const uint8_t* bytes, uint32_t firstBit, uint32_t bitCount) {
    uint32_t n = 0;
    while (bitCount > 0 && (firstBit & 7) != 0) {
        n += (bytes[firstBit >> 3] >> (firstBit & 7)) & 1;
        firstBit++;
        bitCount--;
    }
    const uint8_t* p = bytes + (firstBit >> 3);
    for (uint32_t i = 0; i < (bitCount >> 3); i++) n += g_PopCount[p[i]];
    // The last byte is read only when bits of it are wanted, so a range that ends on a byte
    // boundary never reads past it.
    if (bitCount & 7) n += g_PopCount[p[bitCount >> 3] & g_BitMasks[bitCount & 7]];
    return n;
}

uint32_t CountFreeSectors(uint32_t first, uint32_t count) {
    if (!ClipToBands(&first, &count)) return 0;
    return CountBitsInRange(g_Hpfs.bandBitmaps, first, count);
}

uint32_t DirBandFreeSlots() {
    if (g_Hpfs.dirBandBitmap == nullptr || !DirBandValid(g_Hpfs.superblock)) return 0;
    return CountBitsInRange(g_Hpfs.dirBandBitmap, 0, g_Hpfs.superblock.DirBandSects / DIRBLK_SECTORS);
}

// Writes only what is flagged and clears each flag after its write succeeded. After a failure the
// remaining flags still stand, so another call goes on from there.
RC BitmapFlush(int slot) {
    for (uint32_t b = 0; g_Hpfs.bandDirty != nullptr && b < g_Hpfs.bandCount; b++) {
        if (!g_Hpfs.bandDirty[b]) continue;
        if (kvLogWrite(slot, g_Hpfs.bitmapLsns[b], g_Hpfs.bandBitmaps + uint64_t(b) * BAND_BITMAP_BYTES,
                       BAND_BITMAP_SECTORS) != RC_OK)
            return RC_HPFS_BITMAP_WRITE;
        g_Hpfs.bandDirty[b] = 0;
    }
    // The directory band's bitmap has four sectors of 4096 slots, each with its own flag.
    for (uint32_t i = 0; g_Hpfs.dirBandBitmap != nullptr && i < 4; i++) {
        if (!g_Hpfs.dirBitmapDirty[i]) continue;
        if (kvLogWrite(slot, g_Hpfs.superblock.lsnDirBandBitmap + i, g_Hpfs.dirBandBitmap + i * HPFS_SECTOR, 1) !=
            RC_OK)
            return RC_HPFS_BITMAP_WRITE;
        g_Hpfs.dirBitmapDirty[i] = 0;
    }
    return RC_OK;
}
