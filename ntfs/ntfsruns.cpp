// Mapping pairs and the run list of a non-resident attribute.
#include <cstring>
#include <iterator>
#include <new>
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfspieces.h"
#include "ntfs/ntfsvolume.h"

// Translates between the packed mapping pairs in an attribute's headers and a doubly linked list
// of runs, each a first cluster and a length, or a marker where no cluster is allocated. LoadRuns
// builds the list piece by piece through DecodePairs and DecodePair, and EncodePair packs one pair
// the other way. FindRun and MapOffset search the list by position. AppendRun and FreeFrom change
// it together with the volume's used map, so they need the bitmaps loaded, and set RunsChanged
// because the pairs in the headers then lag behind.
RC DecodePair(const uint8_t* p, const uint8_t* end, MAPPING_PAIR* pair) {
    *pair = {};
    if (p >= end) return RC_NTFS_CLUSTER_LIST_LONG;
    const uint8_t head = *p;
    // A zero byte ends the list. The pair keeps Size 0, which tells DecodePairs to stop.
    if (head == 0) return RC_OK;
    // The bytes 21 18 34 56 (hex) have one length byte and two offset bytes: length 24, offset
    // 0x5634 or 22068, size 4.
    uint32_t lengthBytes = head & 0x0F, offsetBytes = head >> 4;
    if (lengthBytes > 8) lengthBytes = 0;
    if (offsetBytes > 8) offsetBytes = 0;
    const uint32_t size = 1 + lengthBytes + offsetBytes;
    if (uint64_t(end - p) < size) return RC_NTFS_CLUSTER_LIST_LONG;
    auto number = [](const uint8_t* q, uint32_t n) {
        if (n == 0) return int64_t(0);
        uint64_t v = 0;
        for (uint32_t i = 0; i < n; i++) v |= uint64_t(q[i]) << (8 * i);
        // Extends the sign from the top bit, so the single byte 0xF0 gives -16. Eight bytes are
        // left out because they are complete and a shift by 64 is undefined.
        if (n < 8 && (q[n - 1] & 0x80)) v |= ~uint64_t(0) << (8 * n);
        return int64_t(v);
    };
    const int64_t length = number(p + 1, lengthBytes);
    // Lengths are stored signed too, so one with its top bit set comes out negative and is refused
    // along with 0.
    if (length <= 0) return RC_NTFS_RUN_LIMITS;
    pair->Length = uint64_t(length);
    // No offset bytes at all mean a hole, which is not the same as a stored offset of 0.
    pair->HasOffset = offsetBytes != 0;
    pair->Offset = number(p + 1 + lengthBytes, offsetBytes);
    pair->Size = size;
    return RC_OK;
}

namespace {

// Bytes that hold v as a signed number.
uint32_t SignedBytes(int64_t v) {
    uint32_t n = 1;
    while (n < 8) {
        // The top bit must remain free for the sign: 127 fits one byte, but 128 needs two. Eight
        // bytes need no test, which keeps the shifts below 64.
        const int64_t low = -(int64_t(1) << (8 * n - 1)), high = (int64_t(1) << (8 * n - 1)) - 1;
        if (v >= low && v <= high) break;
        n++;
    }
    return n;
}

}  // namespace

// Returns the bytes written, or 0 with nothing written when the pair does not fit. A length of 200
// takes two bytes, since 0xC8 alone would read back as negative. The zero byte that ends a list is
// left to the caller.
uint32_t EncodePair(uint8_t* p, uint32_t room, uint64_t length, bool hasOffset, int64_t offset) {
    const uint32_t lengthBytes = SignedBytes(int64_t(length));
    const uint32_t offsetBytes = hasOffset ? SignedBytes(offset) : 0;
    const uint32_t size = 1 + lengthBytes + offsetBytes;
    if (size > room) return 0;
    p[0] = uint8_t(lengthBytes | (offsetBytes << 4));
    for (uint32_t i = 0; i < lengthBytes; i++) p[1 + i] = uint8_t(length >> (8 * i));
    for (uint32_t i = 0; i < offsetBytes; i++) p[1 + lengthBytes + i] = uint8_t(uint64_t(offset) >> (8 * i));
    return size;
}

// Uses the nodes inside the attribute before the heap, with bit i of SpareUsed set while
// SpareRuns[i] is taken. The node is not linked yet; null means that the heap had no memory.
NTFS_RUN* NTFS_ATTRIBUTE::NewRun(uint32_t lcn, uint32_t length) {
    for (uint32_t i = 0; i < std::size(SpareRuns); i++)
        if (!(SpareUsed & (1u << i))) {
            SpareUsed = uint8_t(SpareUsed | (1u << i));
            SpareRuns[i] = NTFS_RUN{nullptr, nullptr, lcn, length};
            return &SpareRuns[i];
        }
    return new (std::nothrow) NTFS_RUN{nullptr, nullptr, lcn, length};
}

// The address tells where the node came from: one inside SpareRuns only gives back its bit, since
// delete on it would be undefined.
void NTFS_ATTRIBUTE::DeleteRun(NTFS_RUN* r) {
    if (r >= SpareRuns && r < SpareRuns + std::size(SpareRuns)) SpareUsed = uint8_t(SpareUsed & ~(1u << (r - SpareRuns)));
    else delete r;
}

void NTFS_ATTRIBUTE::FreeRuns() {
    for (NTFS_RUN* r = FirstRun; r;) {
        NTFS_RUN* next = r->Next;
        DeleteRun(r);
        r = next;
    }
    FirstRun = LastRun = nullptr;
    RunCount = 0;
}

// Counts holes too, and stops at 0xFFFFFFFF when the sum does not fit 32 bits.
uint32_t NTFS_ATTRIBUTE::TotalClusters() const {
    uint64_t n = 0;
    for (const NTFS_RUN* r = FirstRun; r; r = r->Next) n += r->Length;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

// A null `after` puts the run at the front. Runs are not merged and the used map is not touched
// here; without memory the list stays as it was.
RC NTFS_ATTRIBUTE::InsertRun(NTFS_RUN* after, uint32_t lcn, uint32_t length, NTFS_RUN** made) {
    NTFS_RUN* r = NewRun(lcn, length);
    if (!r) return RC_NO_MEMORY;
    r->Prev = after;
    r->Next = after ? after->Next : FirstRun;
    if (r->Next) r->Next->Prev = r;
    else LastRun = r;
    if (after) after->Next = r;
    else FirstRun = r;
    RunCount++;
    if (made) *made = r;
    return RC_OK;
}

void NTFS_ATTRIBUTE::DropRun(NTFS_RUN* r) {
    if (r->Prev) r->Prev->Next = r->Next;
    else FirstRun = r->Next;
    if (r->Next) r->Next->Prev = r->Prev;
    else LastRun = r->Prev;
    RunCount--;
    DeleteRun(r);
}

// Appends the runs of one header's mapping pairs; *vcn and *lcn carry on
// from the previous header.
RC NTFS_ATTRIBUTE::DecodePairs(const uint8_t* header, uint64_t* vcn, int64_t* lcn) {
    NTFS_VOLUME* v = Volume();
    const uint8_t* p = header + Get16(header + AH_PAIRS_OFFSET);
    const uint8_t* end = header + AttrLength(header);
    // A volume being resized may have runs beyond its present cluster count, so the larger of the
    // two limits applies.
    const uint64_t limit = v->ClusterCount > v->AllocationLimit ? v->ClusterCount : v->AllocationLimit;
    *lcn = 0;
    for (;;) {
        MAPPING_PAIR pair;
        RC rc = DecodePair(p, end, &pair);
        if (rc != RC_OK) return rc;
        if (pair.Size == 0) return RC_OK;
        // Positions are kept in 32 bits in the rest of the class, so the running total must fit as
        // well as the length.
        if (pair.Length > 0xFFFFFFFFull || *vcn + pair.Length > 0xFFFFFFFFull) return RC_NTFS_CLUSTER_BEYOND_END;
        uint32_t runLcn = LCN_HOLE;
        // Offsets are relative to the previous run that had one: 100 and then -40 give cluster 60.
        // A hole leaves *lcn alone, so the run after it still counts from the run before it.
        if (pair.HasOffset) {
            *lcn += pair.Offset;
            if (*lcn == -1) runLcn = LCN_NONE;
            else if (*lcn < 0) return RC_NTFS_CLUSTER_BEYOND_END;
            else if (uint64_t(*lcn) + pair.Length > limit) return RC_NTFS_CLUSTER_BEYOND_END;
            else if (uint64_t(*lcn) >= LCN_HOLE) return RC_NTFS_CLUSTER_TOO_LARGE;
            else runLcn = uint32_t(*lcn);
        }
        rc = InsertRun(LastRun, runLcn, uint32_t(pair.Length), nullptr);
        if (rc != RC_OK) return rc;
        *vcn += pair.Length;
        p += pair.Size;
    }
}

// Replaces the list with what the headers say. The position runs on across the pieces, while the
// cluster offset starts again from 0 with each header.
RC NTFS_ATTRIBUTE::LoadRuns() {
    FreeRuns();
    uint64_t vcn = 0;
    int64_t lcn = 0;
    struct CTX {
        NTFS_ATTRIBUTE* a;
        uint64_t* vcn;
        int64_t* lcn;
    } ctx{this, &vcn, &lcn};
    RC rc = ForEachPiece(this, [](void* c, const uint8_t* header, uint32_t) -> RC {
        CTX* x = static_cast<CTX*>(c);
        // Each piece must begin where the one before it ended; a gap, an overlap or a wrong order
        // stops the load.
        if (LowestVcn(header) != *x->vcn) return RC_NTFS_RUN_LIMITS;
        return x->a->DecodePairs(header, x->vcn, x->lcn);
    }, &ctx);
    // A partial list would look like a shorter attribute, so a failure leaves none.
    if (rc != RC_OK) FreeRuns();
    return rc;
}

// Walks from the first run, adding up lengths. For a run at cluster 500 of length 10 that starts
// at VCN 20, VCN 23 gives lcn 503 and left 7. A run without clusters returns its marker unchanged.
// Null outputs are skipped; past the last run nothing is set and the result is RC_END_OF_FILE.
RC NTFS_ATTRIBUTE::FindRun(uint32_t vcn, uint32_t* lcn, uint32_t* left, uint32_t* runLcn, uint32_t* runLength,
                           NTFS_RUN** node) {
    uint64_t start = 0;
    for (NTFS_RUN* r = FirstRun; r; r = r->Next) {
        if (vcn < start + r->Length) {
            const uint32_t within = uint32_t(vcn - start);
            if (lcn) *lcn = IsAllocatedLcn(r->Lcn) ? r->Lcn + within : r->Lcn;
            if (left) *left = r->Length - within;
            if (runLcn) *runLcn = r->Lcn;
            if (runLength) *runLength = r->Length;
            if (node) *node = r;
            return RC_OK;
        }
        start += r->Length;
    }
    return RC_END_OF_FILE;
}

RC NTFS_ATTRIBUTE::AppendRun(uint32_t lcn, uint32_t length) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (!IsNonResident()) return RC_NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* v = Volume();
    if (!v->HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    if (length == 0) return RC_OK;
    if (IsAllocatedLcn(lcn)) {
        v->UsedMap->SetRange(lcn, length);
        v->State |= NV_CLUSTER_BITMAP_CHANGED;
    }
    RunsChanged = true;
    NTFS_RUN* last = LastRun;
    // A run at 100 of length 8 grows when cluster 108 follows. Runs without clusters join only
    // when their markers are equal, and in both cases the joined length must fit 32 bits.
    if (last && uint64_t(last->Length) + length <= 0xFFFFFFFFull &&
        ((!IsAllocatedLcn(lcn) && last->Lcn == lcn) ||
         (IsAllocatedLcn(lcn) && IsAllocatedLcn(last->Lcn) && last->Lcn + last->Length == lcn))) {
        last->Length += length;
        return RC_OK;
    }
    return InsertRun(LastRun, lcn, length, nullptr);
}

RC NTFS_ATTRIBUTE::FreeFrom(uint32_t vcn) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (!IsNonResident()) return RC_NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* v = Volume();
    if (!v->HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    uint64_t start = 0;
    NTFS_RUN* r = FirstRun;
    while (r && start + r->Length <= vcn) {
        start += r->Length;
        r = r->Next;
    }
    while (r) {
        NTFS_RUN* next = r->Next;
        // For a run that starts at VCN 10 with length 8, a cut at 13 keeps 3 clusters and frees 5.
        // Later runs keep 0 and are dropped.
        const uint32_t keep = vcn > start ? uint32_t(vcn - start) : 0;
        if (IsAllocatedLcn(r->Lcn)) {
            v->UsedMap->ClearRange(r->Lcn + keep, r->Length - keep);
            v->State |= NV_CLUSTER_BITMAP_CHANGED;
        }
        // Must come before the length is cut, or the next run would get a wrong start.
        start += r->Length;
        if (keep) r->Length = keep;
        else DropRun(r);
        r = next;
    }
    RunsChanged = true;
    // An empty attribute has highest VCN -1 and a pair list that begins with its end byte; both
    // are written to the header at once.
    if (vcn == 0) {
        Put64(Header + AH_HIGHEST_VCN, ALL_ONES);
        HeaderBuffer[Get16(Header + AH_PAIRS_OFFSET) + (Header - HeaderBuffer)] = 0;
    }
    return RC_OK;
}

// For a resident value *lcn is 0 and *within is the place in the file record, so the caller must
// know which kind it has. Otherwise offset 10000 with 4096-byte clusters is byte 1808 of the
// cluster at VCN 2. Holes have no place on the disk and are refused.
RC NTFS_ATTRIBUTE::MapOffset(uint64_t offset, uint64_t* lcn, uint32_t* within) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (Flags & NA_IN_EXTENSION) return RC_EXTENSION_RECORD;
    if (!IsNonResident()) {
        if (offset > ValueLength(Header)) return RC_SEEK_ERROR;
        const uint64_t at = uint64_t(ValueOf(Header) - HeaderBuffer) + offset;
        if (at > Volume()->RecordSize) return RC_NTFS_ATTR_FIT;
        *lcn = 0;
        *within = uint32_t(at);
        return RC_OK;
    }
    if (offset > GetStreamSize()) return RC_SEEK_ERROR;
    const uint32_t bpc = Volume()->BytesPerCluster;
    uint32_t l = 0;
    RC rc = FindRun(uint32_t(offset / bpc), &l, nullptr, nullptr, nullptr, nullptr);
    if (rc != RC_OK) return rc;
    if (!IsAllocatedLcn(l)) return RC_UNALLOCATED_RUN;
    *lcn = l;
    *within = uint32_t(offset % bpc);
    return RC_OK;
}
