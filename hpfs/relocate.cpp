// The relocation primitives: the cut and its test, the run list and the
// relocation allocator, the sector copier.
#include "hpfs/relocate.h"

#include <cstring>
#include <new>

#include "engine/core/heap.h"
#include "engine/core/slots.h"
#include "hpfs/hpfsstate.h"

// Finds room for what a shrink must move and copies sectors there. SetCutList fixes the new end
// and the cut regions in g_Reloc, and has to run before BuildRunList, which lists the longest free
// runs outside them. The allocators take sectors from that list, with a scan of the band bitmaps
// behind it when the list fails. They mark sectors used but flush nothing, so the caller flushes
// the bitmaps.
RELOCATION g_Reloc;

namespace {

constexpr uint32_t COPY_MAX_SECTORS = 2048;

bool Overlaps(uint64_t first, uint64_t last, uint64_t a, uint64_t b) { return first <= b && a <= last; }

// The paired place of band g + 1's bitmap (g counted from 0).
uint64_t ReservedPlace(uint32_t g) {
    // With g 0 the place is 2 * BAND_SECTORS - 4 and with g 1 it is 2 * BAND_SECTORS, so the two
    // bitmaps of a pair lie side by side.
    return (g & 1) ? uint64_t(g + 1) * BAND_SECTORS : uint64_t(g) * BAND_SECTORS + 2 * BAND_SECTORS - 4;
}

bool PlainInCut(uint32_t first, uint32_t count) {
    const uint64_t last = uint64_t(first) + count - 1;
    for (uint32_t i = 0; i < CUT_REGIONS && (g_Reloc.cut[i].first | g_Reloc.cut[i].last) != 0; i++)
        if (Overlaps(first, last, g_Reloc.cut[i].first, g_Reloc.cut[i].last)) return true;
    // The reserved places near the range: bands g + 1 from the one before
    // the range's first band to the one after its last.
    const uint32_t lo = first / BAND_SECTORS;
    const uint64_t hi = last / BAND_SECTORS + 1;
    for (uint64_t b = lo == 0 ? 1 : lo; b <= hi && b < g_Hpfs.bandCount; b++) {
        const uint64_t p = ReservedPlace(uint32_t(b - 1));
        if (Overlaps(first, last, p, p + 3)) return true;
    }
    return false;
}

// A set bit means free, so 0xFF is eight free sectors; one of them in the cut rules out the whole
// byte.
bool ByteUsable(uint32_t byte) {
    return g_Hpfs.bandBitmaps[byte] == 0xFF && !PlainInCut(byte * 8, 8);
}

void InsertRun(uint32_t first, uint32_t length) {
    FREE_RUN* r = g_Reloc.runs;
    uint32_t n = g_Reloc.runCount;
    // A full list drops a run no longer than its last entry; a longer one overwrites that entry.
    if (n == RUN_LIST_ENTRIES && r[n - 1].length >= length) return;
    uint32_t i = n < RUN_LIST_ENTRIES ? n : n - 1;
    while (i > 0 && r[i - 1].length < length) {
        r[i] = r[i - 1];
        i--;
    }
    r[i] = {length, first};
    if (n < RUN_LIST_ENTRIES) g_Reloc.runCount++;
}

// Takes `count` sectors from the start of listed run i.
void TakeFromRun(uint32_t i, uint32_t count, uint32_t result[2]) {
    FREE_RUN& r = g_Reloc.runs[i];
    result[0] = count;
    result[1] = r.first;
    BitmapSetUsed(r.first, count);
    r.first += count;
    r.length -= count;
    if (r.length == 0) {
        std::memmove(&g_Reloc.runs[i], &g_Reloc.runs[i + 1], (g_Reloc.runCount - i - 1) * sizeof(FREE_RUN));
        g_Reloc.runCount--;
    }
}

// The shortest listed run of at least count sectors.
bool ShortestFit(uint32_t count, uint32_t* index) {
    // Later hits overwrite earlier ones, so the last entry that is long enough wins. In a freshly
    // built list of 64, 32 and 16 sectors, a request for 20 gets the 32.
    bool found = false;
    for (uint32_t i = 0; i < g_Reloc.runCount; i++)
        if (g_Reloc.runs[i].length >= count) {
            *index = i;
            found = true;
        }
    return found;
}

// Gives at most 8 sectors, from the start of one bitmap byte, so a long request comes back in
// pieces. The cursor stays on the byte used; the next call passes over it because its first sector
// is now taken.
RC FallbackScan(uint32_t count, uint32_t result[2]) {
    const uint32_t endByte = g_Reloc.newEnd / 8;
    for (uint32_t b = g_Reloc.cursor; b < endByte; b++) {
        const uint32_t s = b * 8;
        if (!SectorIsFree(s) || PlainInCut(s, 1)) continue;
        uint32_t n = 0;
        while (n < 8 && n < count && SectorIsFree(s + n) && !PlainInCut(s + n, 1)) n++;
        g_Reloc.cursor = b;
        BitmapSetUsed(s, n);
        result[0] = n;
        result[1] = s;
        return RC_OK;
    }
    g_Reloc.cursor = endByte;
    return RC_FAT_NO_SPACE;
}

}  // namespace

void ResetRelocation() {
    std::memset(&g_Reloc, 0, sizeof g_Reloc);
}

void SetCutList(uint32_t newEnd) {
    std::memset(g_Reloc.cut, 0, sizeof g_Reloc.cut);
    g_Reloc.newEnd = newEnd;
    uint32_t n = 0;
    if (g_Hpfs.superblock.ulSectsOnVol > newEnd) g_Reloc.cut[n++] = {newEnd, g_Hpfs.superblock.ulSectsOnVol - 1};
    const uint32_t bands = BandCount(newEnd);
    // A partial last band of odd number cannot keep its bitmap at the band's usual end, which lies
    // past newEnd. When newEnd is a multiple of BAND_SECTORS the usual place ends exactly there
    // and needs no region of its own.
    if (bands > 0 && ((bands - 1) & 1) && newEnd % BAND_SECTORS != 0) g_Reloc.cut[n++] = {newEnd - 4, newEnd - 1};
}

bool InCut(uint32_t first, uint32_t count, bool dirblk) {
    if (count == 0) return false;
    if (dirblk && count == DIRBLK_SECTORS) {
        const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
        if (first >= sb.DirBandFirst && first <= sb.DirBandLast) return false;
        return DirBandFreeSlots() != 0 || uint64_t(first) + count > g_Reloc.newEnd || PlainInCut(first, count);
    }
    return PlainInCut(first, count);
}

void BuildRunList() {
    g_Reloc.runCount = 0;
    const uint32_t endByte = g_Reloc.newEnd / 8;
    for (uint32_t b = 0; b < endByte;) {
        if (!ByteUsable(b)) {
            b++;
            continue;
        }
        const uint32_t start = b;
        while (b < endByte && ByteUsable(b)) b++;
        InsertRun(start * 8, (b - start) * 8);
    }
}

RC RelocAllocate(uint32_t count, uint32_t result[2]) {
    result[0] = result[1] = 0;
    if (count == 0) return RC_FAT_NO_SPACE;
    if (g_Reloc.runState != RUN_LIST_OFF) {
        uint32_t i = 0;
        if (!ShortestFit(count, &i)) {
            // The list holds only RUN_LIST_ENTRIES runs and shrinks with use, so it is rebuilt
            // from the bitmaps before a request is cut down.
            BuildRunList();
            if (!ShortestFit(count, &i)) {
                // With no whole free byte left the list stays off until the state is reset, and
                // the scan serves requests in pieces of up to 8.
                if (g_Reloc.runCount == 0) {
                    g_Reloc.runState = RUN_LIST_OFF;
                    return FallbackScan(count, result);
                }
                // The longest run goes out whole though it is shorter than asked; the caller must
                // read result[0] and see to the rest.
                TakeFromRun(0, g_Reloc.runs[0].length, result);
                return RC_OK;
            }
        }
        TakeFromRun(i, count, result);
        return RC_OK;
    }
    return FallbackScan(count, result);
}

RC RelocAllocateDirblk(uint32_t* lsn) {
    for (uint32_t i = g_Reloc.runState == RUN_LIST_OFF ? g_Reloc.runCount : 0; i < g_Reloc.runCount; i++) {
        FREE_RUN& r = g_Reloc.runs[i];
        // A run starting at sector 10 is used from 12.
        const uint32_t aligned = (r.first + 3) & ~3u;
        if (uint64_t(aligned) + DIRBLK_SECTORS > uint64_t(r.first) + r.length) continue;
        // The sectors before the aligned start stay free, out of the list.
        const uint32_t skipped = aligned - r.first;
        r.first = aligned;
        r.length -= skipped;
        uint32_t got[2];
        TakeFromRun(i, DIRBLK_SECTORS, got);
        *lsn = got[1];
        return RC_OK;
    }
    for (uint32_t s = SYSTEM_SECTORS; uint64_t(s) + DIRBLK_SECTORS <= g_Reloc.newEnd; s += DIRBLK_SECTORS) {
        if (CountFreeSectors(s, DIRBLK_SECTORS) != DIRBLK_SECTORS || PlainInCut(s, DIRBLK_SECTORS)) continue;
        BitmapSetUsed(s, DIRBLK_SECTORS);
        *lsn = s;
        return RC_OK;
    }
    return RC_FAT_NO_SPACE;
}

RC CopySectors(int slot, uint32_t destination, uint32_t source, uint32_t count) {
    if (destination == source || count == 0) return RC_OK;
    uint32_t chunk = count < COPY_MAX_SECTORS ? count : COPY_MAX_SECTORS;
    uint8_t* buffer = nullptr;
    while (buffer == nullptr) {
        buffer = new (std::nothrow) uint8_t[uint64_t(chunk) * HPFS_SECTOR];
        if (buffer == nullptr && chunk <= 3) return RC_NO_MEMORY;
        // Halves the buffer after a failed allocation, but not below 3 sectors; when those fail
        // too, the copy gives up.
        if (buffer == nullptr) chunk = chunk / 2 < 3 ? 3 : chunk / 2;
    }
    RC rc = RC_OK;
    for (uint32_t done = 0; rc == RC_OK && done < count;) {
        const uint32_t n = count - done < chunk ? count - done : chunk;
        rc = kvLogRead(slot, source + done, buffer, n);
        if (rc == RC_OK) rc = kvLogWrite(slot, destination + done, buffer, n);
        done += n;
    }
    delete[] buffer;
    return rc;
}
