// The cluster and MFT bitmaps, $Volume's information, $BadClus's count and
// the reserved ranges of the cluster allocator.
#include <cstring>
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Moves the cluster and MFT bitmaps between memory and their streams, reads volume information and
// the bad cluster count from system records, and keeps the table of reserved ranges. Changed bits
// in State decide which bitmaps WriteChangedBitmaps writes, and a successful write clears its bit.
// The reserved table is sorted by first cluster, with free slots, marked by a count of 0, at the
// end. NextToMove sets it against UsedMap and the Staying ranges to tell which clusters still have
// to go.
const uint16_t BAD_NAME[4] = {'$', 'B', 'a', 'd'};

// Opens the unnamed $DATA of a system record for reading or writing.
RC OpenSystemData(NTFS_VOLUME* v, uint32_t number, NTFS_FRS* r, NTFS_ATTRIBUTE* a) {
    RC rc = r->Load(v, number, LOAD_IN_USE);
    if (rc == RC_OK) rc = a->Open(r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
    return rc;
}

}  // namespace

// The stream's own size is read (the old cluster count), whatever the
// allocation limit; the map may be longer.
RC NTFS_VOLUME::ReadClusterBitmap(BITMAP* map) {
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    RC rc = OpenSystemData(this, REC_BITMAP, &r, &a);
    if (rc != RC_OK) return rc;
    uint64_t bytes = a.GetStreamSize();
    const uint64_t room = map->Capacity() / 8;
    if (bytes > room) bytes = room;
    // The bitmap is sized in 64-bit units: 1000 clusters take 1024 bits, or 128 bytes.
    const uint64_t own = RoundUp64Bits(ClusterCount) / 8;
    if (bytes > own) bytes = own;
    rc = a.Read(0, map->Words, uint32_t(bytes));
    RC closed = a.Close();
    return rc != RC_OK ? rc : closed;
}

RC NTFS_VOLUME::WriteClusterBitmap(BITMAP* map) {
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    RC rc = OpenSystemData(this, REC_BITMAP, &r, &a);
    if (rc != RC_OK) return rc;
    // Goes by the allocation limit, where reading goes by the cluster count; stream and map size
    // cap both.
    uint64_t bytes = RoundUp64Bits(AllocationLimit) / 8;
    if (bytes > a.GetStreamSize()) bytes = a.GetStreamSize();
    if (bytes > map->Capacity() / 8) bytes = map->Capacity() / 8;
    rc = a.Write(0, map->Words, uint32_t(bytes));
    RC closed = a.Close();
    if (rc == RC_OK) State &= uint8_t(~NV_CLUSTER_BITMAP_CHANGED);
    return rc != RC_OK ? rc : closed;
}

// At most what the map holds; a longer stream is the check's finding.
RC NTFS_VOLUME::ReadMftBitmap(BITMAP* map) {
    if (!MftBitmapStream || !MftBitmapStream->IsOpen()) return RC_NOT_LOADED;
    uint64_t bytes = MftBitmapStream->GetStreamSize();
    if (bytes > map->Capacity() / 8) bytes = map->Capacity() / 8;
    return MftBitmapStream->Read(0, map->Words, uint32_t(bytes));
}

RC NTFS_VOLUME::WriteMftBitmap() {
    if (!MftBitmapStream || !MftBitmapStream->IsOpen()) return RC_NOT_LOADED;
    uint64_t bytes = MftBitmapStream->GetStreamSize();
    if (bytes > MftBitmap.Capacity() / 8) bytes = MftBitmap.Capacity() / 8;
    RC rc = MftBitmapStream->Write(0, MftBitmap.Words, uint32_t(bytes));
    if (rc == RC_OK) State &= uint8_t(~NV_MFT_BITMAP_CHANGED);
    return rc;
}

RC NTFS_VOLUME::WriteChangedBitmaps() {
    RC rc = RC_OK;
    if (State & NV_CLUSTER_BITMAP_CHANGED) rc = WriteClusterBitmap(UsedMap);
    if (rc == RC_OK && (State & NV_MFT_BITMAP_CHANGED)) rc = WriteMftBitmap();
    if (rc == RC_OK && MftRecord && MftRecord->IsParsed()) {
        // One Store covers the whole record, so the first changed run list found is enough.
        for (NTFS_ATTRIBUTE* a : MftRecord->OpenAttributes)
            if (a && a->RunsChanged) return MftRecord->Store();
    }
    return rc;
}

RC NTFS_VOLUME::ReadVolumeInformation(uint8_t* buffer) {
    NTFS_FRS r;
    RC rc = r.Load(this, REC_VOLUME, LOAD_IN_USE);
    if (rc != RC_OK) return rc;
    NTFS_ATTRIBUTE a;
    rc = a.Open(&r, RES_RESIDENT, AT_VOLUME_INFORMATION, 0, nullptr, OPEN_EXISTING);
    if (rc == RC_OK) {
        uint32_t n = 0;
        const uint8_t* value = a.ResidentValue(&n);
        // buffer needs 12 bytes; a shorter value leaves zeros behind it and a longer one is cut.
        std::memset(buffer, 0, 12);
        std::memcpy(buffer, value, n < 12 ? n : 12);
    }
    return rc;
}

RC NTFS_VOLUME::CountBadClusters(uint64_t* count) {
    *count = 0;
    NTFS_FRS r;
    RC rc = r.Load(this, REC_BADCLUS, LOAD_IN_USE);
    NTFS_ATTRIBUTE a;
    if (rc == RC_OK) rc = a.Open(&r, RES_NONRESIDENT, AT_DATA, 4, BAD_NAME, OPEN_EXISTING);
    // Good clusters are holes in $Bad, so a hole of 10, a run of 1, a hole of 9 and a run of 2
    // count as 3.
    for (const NTFS_RUN* run = a.FirstRun; rc == RC_OK && run; run = run->Next)
        if (IsAllocatedLcn(run->Lcn)) *count += run->Length;
    return rc;
}

void NTFS_VOLUME::ClearReservedRanges() { std::memset(Reserved, 0, sizeof Reserved); }

// Extends a range that the new one touches, else inserts in order; returns 2 when the table is
// full. With {100, 50} held, adding {150, 10} makes {100, 60}, and {10, 5} then takes the slot
// before it.
RC NTFS_VOLUME::AddReservedRange(uint32_t first, uint32_t count) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (!HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    for (uint32_t i = 0; i < RESERVED_RANGE_PAIRS; i++) {
        uint32_t* p = Reserved[i];
        if (p[1] == 0) {
            p[0] = first;
            p[1] = count;
            return RC_OK;
        }
        if (p[0] + p[1] == first) {
            p[1] += count;
            return RC_OK;
        }
        if (first + count == p[0]) {
            p[0] = first;
            p[1] += count;
            return RC_OK;
        }
        if (first + count < p[0]) {
            // The last slot has to be free, or the shift would push a range off the end. Copying
            // from the top down keeps slots from being overwritten before they are moved.
            if (Reserved[RESERVED_RANGE_PAIRS - 1][1] != 0) return 2;
            for (uint32_t j = RESERVED_RANGE_PAIRS - 1; j > i; j--) {
                Reserved[j][0] = Reserved[j - 1][0];
                Reserved[j][1] = Reserved[j - 1][1];
            }
            p[0] = first;
            p[1] = count;
            return RC_OK;
        }
    }
    return 2;
}

// Returns the slot number plus one, so that 0 can mean no overlap. The two highest values are
// LCN_HOLE and LCN_NONE, which are no place on the disk.
uint32_t NTFS_VOLUME::OverlapsReservedRange(uint32_t first, uint32_t end) const {
    if (!IsOpen() || !HasBitmaps() || first >= 0xFFFFFFFEu) return 0;
    for (uint32_t i = 0; i < RESERVED_RANGE_PAIRS; i++) {
        const uint32_t s = Reserved[i][0], n = Reserved[i][1];
        if (n == 0) continue;
        if ((first >= s && first - s < n) || (s > first && s <= end) || (s >= first && s < end)) return i + 1;
    }
    return 0;
}

// Finds the first used cluster below end that lies in no staying range, or BIT_NONE. With 20 to 29
// in use and {20, 5} staying, a search from 20 returns 25.
uint32_t NTFS_VOLUME::NextToMove(uint32_t first, uint32_t end) const {
    if (!UsedMap) return BIT_NONE;
    uint32_t c = UsedMap->NextSet(first);
    // Each staying range is passed over at most once.
    for (uint32_t guard = 0; c != BIT_NONE && c < end && Staying && guard < Staying->Count; guard++) {
        uint32_t i = 0;
        while (i < Staying->Count && !(c >= Staying->Items[i][0] && c - Staying->Items[i][0] < Staying->Items[i][1])) i++;
        if (i == Staying->Count) break;
        c = UsedMap->NextSet(Staying->Items[i][0] + Staying->Items[i][1]);
    }
    return c != BIT_NONE && c < end ? c : BIT_NONE;
}

// Read the result against the name: 1 means a reserved range still holds a cluster to move, 0 that
// none does or no map is loaded.
uint32_t NTFS_VOLUME::ReservedRangesFree() const {
    for (uint32_t i = 0; i < RESERVED_RANGE_PAIRS; i++) {
        const uint32_t s = Reserved[i][0], n = Reserved[i][1];
        if (n == 0 || !UsedMap) continue;
        if (NextToMove(s, s + n) != BIT_NONE) return 1;
    }
    return 0;
}

// Keeps a part outside the reserved ranges: mode 1 what follows them, another mode what comes
// before. With 100 to 149 reserved, 80 to 200 becomes 150 to 200 or 80 to 100, end excluded.
void NTFS_VOLUME::TrimToReservedRanges(uint32_t* first, uint32_t* end, int mode) const {
    for (uint32_t i = 0; i < RESERVED_RANGE_PAIRS && *first < *end; i++) {
        const uint32_t s = Reserved[i][0], e = Reserved[i][0] + Reserved[i][1];
        if (Reserved[i][1] == 0 || e <= *first || s >= *end) continue;
        if (mode == 1) *first = e;
        else *end = s;
    }
    // A range inside a reserved one ends up empty: 120 to 140 would become 120 to 100, so end is
    // set back to 120.
    if (*end < *first) *end = *first;
}
