// Cluster allocation for attributes, and moving a run to another place.
#include <cstring>
#include <new>
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// The most bytes one cluster copy transfers at a time.
constexpr uint32_t COPY_BYTES_MAX = 4u << 20;

// A span of clusters: First is an LCN and Count the length, so the span ends before First + Count.
struct STRETCH {
    uint32_t First;
    uint32_t Count;
};

// The stretches a search has taken; each is set in the bitmap at once.
class TAKEN {
public:
    // The destructor frees only this array. The bits stay set in the bitmap unless Undo is called,
    // so a caller that gives up on its clusters must undo them first.
    STRETCH* Items = nullptr;
    uint32_t Count = 0;
    uint32_t Capacity = 0;
    ~TAKEN() { delete[] Items; }
    // The array grows before the bitmap is touched, so when memory runs out this stretch is
    // neither listed nor set and Undo still matches the bitmap exactly.
    RC Add(BITMAP* map, uint32_t first, uint32_t count) {
        if (Count == Capacity) {
            const uint32_t grown = Capacity ? Capacity * 2 : 16;
            STRETCH* n = new (std::nothrow) STRETCH[grown];
            if (!n) return RC_NO_MEMORY;
            if (Items) std::memcpy(n, Items, Count * sizeof(STRETCH));
            delete[] Items;
            Items = n;
            Capacity = grown;
        }
        Items[Count++] = {first, count};
        map->SetRange(first, count);
        return RC_OK;
    }
    void Undo(BITMAP* map) {
        for (uint32_t i = 0; i < Count; i++) map->ClearRange(Items[i].First, Items[i].Count);
        Count = 0;
    }
};

// Free clusters from `first` up to the next used one, the limit or a
// reserved range.
uint32_t FreeAfter(const NTFS_VOLUME* v, uint32_t first, uint32_t limit) {
    // A hint at or past the limit, or one that is already used, gives 0, which FindClusters takes
    // as no room beside the hint.
    if (first >= limit || v->UsedMap->IsSet(first)) return 0;
    uint32_t end = v->UsedMap->NextSet(first);
    if (end > limit) end = limit;
    uint32_t f = first;
    v->TrimToReservedRanges(&f, &end, 2);
    // Trimming may move the start up. The result counts only if the start stayed put, because a
    // later start would no longer adjoin the run the hint came from.
    return f == first && end > f ? end - f : 0;
}

// Finds `count` clusters: next to the hint first, then upward from the
// middle of the allocation area, then downward from it.
RC FindClusters(NTFS_VOLUME* v, uint32_t count, uint32_t hint, bool contiguous, TAKEN* taken) {
    BITMAP* map = v->UsedMap;
    const uint32_t limit = v->AllocationLimit;
    uint32_t need = count;
    RC rc = RC_OK;
    if (hint != LCN_NONE && hint < limit) {
        const uint32_t n = FreeAfter(v, hint, limit);
        // A contiguous search takes the hint only if the whole count fits there. Otherwise a
        // shorter piece is taken and the loops below find the rest.
        if (n && (!contiguous || n >= need)) {
            const uint32_t take = n < need ? n : need;
            rc = taken->Add(map, hint, take);
            need -= take;
        }
    }
    // With a limit of 1000 the upward pass covers 501 to 999 and the downward pass starts below
    // 501.
    const uint32_t middle = limit / 2 + 1;
    for (uint32_t pos = middle; rc == RC_OK && need && pos < limit;) {
        uint32_t first = map->NextClear(pos);
        if (first == BIT_NONE || first >= limit) break;
        uint32_t end = map->NextSet(first);
        if (end == BIT_NONE || end > limit) end = limit;
        // The position moves on before the trimming, so a stretch that is cut down or rejected is
        // not looked at again and the loop always advances.
        pos = end;
        v->TrimToReservedRanges(&first, &end, 1);
        if (end <= first) continue;
        const uint32_t n = end - first;
        if (contiguous && n < need) continue;
        const uint32_t take = n < need ? n : need;
        rc = taken->Add(map, first, take);
        need -= take;
    }
    // For a limit of 1 or 2 the middle is not below the limit, so the upward pass does nothing and
    // this one starts at the limit itself.
    for (uint32_t top = middle < limit ? middle : limit; rc == RC_OK && need && top > 0;) {
        uint32_t last = map->PrevClear(top);
        if (last == BIT_NONE || last >= top) break;
        uint32_t start = map->PrevSet(last);
        start = start == BIT_NONE ? 0 : start + 1;
        uint32_t end = last + 1;
        top = start;
        v->TrimToReservedRanges(&start, &end, 2);
        if (end <= start) continue;
        const uint32_t n = end - start;
        if (contiguous && n < need) continue;
        const uint32_t take = n < need ? n : need;
        // Going down, the upper end of the stretch is used, which keeps the clusters near the
        // middle: with 100 to 139 free and 10 needed, 130 to 139 are taken.
        rc = taken->Add(map, end - take, take);
        need -= take;
    }
    if (rc == RC_OK && need) rc = RC_NTFS_NO_FREE_CLUSTERS;
    // A search succeeds in full or leaves the bitmap as it found it, so callers need no cleanup
    // after a failure here.
    if (rc != RC_OK) taken->Undo(map);
    return rc;
}

}  // namespace

// Extends the attribute by `count` clusters, in several runs if `contiguous` is false. The sizes
// in the header are not touched; SetSizes does that.
RC NTFS_ATTRIBUTE::AllocateClusters(uint32_t count, bool contiguous) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (!IsNonResident()) return RC_NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* v = Volume();
    if (!v->HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    if (count == 0) return RC_OK;
    uint32_t hint = LCN_NONE;
    // Unallocated runs at the end have no place on the disk, so the search goes back to the last
    // allocated one. A run at 200 of length 8 gives the hint 208.
    for (NTFS_RUN* r = LastRun; r; r = r->Prev)
        if (IsAllocatedLcn(r->Lcn)) {
            hint = r->Lcn + r->Length;
            break;
        }
    TAKEN taken;
    RC rc = FindClusters(v, count, hint, contiguous, &taken);
    for (uint32_t i = 0; rc == RC_OK && i < taken.Count; i++) rc = AppendRun(taken.Items[i].First, taken.Items[i].Count);
    if (rc == RC_OK) v->State |= NV_CLUSTER_BITMAP_CHANGED;
    return rc;
}

// Reports a place without keeping it: the bits are set by the search and cleared again, so the
// answer holds only until the next allocation. On failure `first` is not written.
RC NTFS_VOLUME::FindContiguous(uint32_t count, uint32_t* first) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (!HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    TAKEN taken;
    RC rc = FindClusters(this, count, LCN_NONE, true, &taken);
    if (rc != RC_OK) return rc;
    *first = taken.Items[0].First;
    taken.Undo(UsedMap);
    return RC_OK;
}

// The source stays set until the record that points at the target is
// stored; with a move log the caller releases it then, else at once.
RC NTFS_ATTRIBUTE::CopyClusters(uint32_t from, uint32_t to, uint32_t count) {
    NTFS_VOLUME* v = Volume();
    const uint32_t spc = v->SectorsPerCluster();
    // The transfer size in clusters is bounded by the memory reported, by COPY_BYTES_MAX and by
    // the count. With 4096-byte clusters the second bound is 1024 clusters.
    uint32_t chunk = kvQueryCoreOpt() / v->BytesPerCluster;
    if (chunk > COPY_BYTES_MAX / v->BytesPerCluster) chunk = COPY_BYTES_MAX / v->BytesPerCluster;
    if (chunk == 0) chunk = 1;
    if (chunk > count) chunk = count;
    uint8_t* buffer = nullptr;
    // Each failed request halves the size, and only a failure for a single cluster ends the copy.
    while (kvGetMemoryT(chunk * v->BytesPerCluster, &buffer) != RC_OK) {
        if (chunk == 1) return RC_NO_MEMORY;
        chunk /= 2;
    }
    // The transfers below go straight to the sectors, so cached clusters of both places are
    // dropped first.
    v->InvalidateClusters(from, count);
    v->InvalidateClusters(to, count);
    RC rc = RC_OK;
    for (uint32_t done = 0; rc == RC_OK && done < count;) {
        const uint32_t n = count - done < chunk ? count - done : chunk;
        rc = v->ReadSectors((from + done) * spc, buffer, n * spc);
        if (rc == RC_OK) rc = v->WriteSectors((to + done) * spc, buffer, n * spc);
        done += n;
    }
    kvFreeMemoryT(&buffer);
    if (rc != RC_OK) return rc;
    // Set even when the source is kept for the move log, since the search has already set the
    // target's bits.
    v->State |= NV_CLUSTER_BITMAP_CHANGED;
    if (v->Moves) return v->Moves->Note(from, to, count);
    v->UsedMap->ClearRange(from, count);
    return RC_OK;
}

// Moves `count` clusters of `run` from its start into the taken stretches,
// one node per stretch.
RC NTFS_ATTRIBUTE::MoveInto(NTFS_RUN* run, const uint32_t (*stretches)[2], uint32_t n) {
    // Kept apart because the first stretch overwrites run->Lcn while later copies still count from
    // the old place.
    const uint32_t source = run->Lcn;
    uint32_t done = 0;
    NTFS_RUN* at = run;
    RC rc = RC_OK;
    for (uint32_t i = 0; rc == RC_OK && i < n; i++) {
        // The stretches must add up to the run's length. A run at 100 of length 10 with stretches
        // 500/6 and 700/4 copies 100 to 105, then 106 to 109, and ends as two nodes.
        rc = CopyClusters(source + done, stretches[i][0], stretches[i][1]);
        if (rc != RC_OK) break;
        if (i == 0) {
            at->Lcn = stretches[0][0];
            at->Length = stretches[0][1];
        } else {
            rc = InsertRun(at, stretches[i][0], stretches[i][1], &at);
        }
        done += stretches[i][1];
    }
    // Set on failure too, because earlier stretches may already have changed the list.
    RunsChanged = true;
    return rc;
}

// Moves the run, or with a split inside it only the part behind the split. A run at 1000 of length
// 50 with split 20 keeps 1000/20 and moves 1020/30; a split of 0 or past the end moves everything.
RC NTFS_ATTRIBUTE::MoveRun(NTFS_RUN* run, uint32_t split) {
    if (!IsOpen()) return RC_NOT_LOADED;
    NTFS_VOLUME* v = Volume();
    if (!v->HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    if (!run || !IsAllocatedLcn(run->Lcn)) return RC_UNALLOCATED_RUN;
    if (split && split < run->Length) {
        NTFS_RUN* tail = nullptr;
        RC rc = InsertRun(run, run->Lcn + split, run->Length - split, &tail);
        if (rc != RC_OK) return rc;
        run->Length = split;
        RunsChanged = true;
        run = tail;
    }
    const uint32_t hint = run->Prev && IsAllocatedLcn(run->Prev->Lcn) ? run->Prev->Lcn + run->Prev->Length : LCN_NONE;
    RC rc;
    {
        TAKEN taken;
        rc = FindClusters(v, run->Length, hint, true, &taken);
        if (rc == RC_OK) {
            const uint32_t one[1][2] = {{taken.Items[0].First, taken.Items[0].Count}};
            rc = MoveInto(run, one, 1);
            // With a single stretch a failure comes before the run is pointed at the target, so
            // the target can be released.
            if (rc != RC_OK) taken.Undo(v->UsedMap);
        }
    }
    if (rc == RC_NTFS_NO_FREE_CLUSTERS) rc = MovePieces(run);
    // Runs that now touch become one.
    for (NTFS_RUN* r = FirstRun; r && r->Next;) {
        // The whole list is scanned, so cuts whose two sides stayed in place are joined again as
        // well. After a join r stays where it is, to be compared with its new neighbour: 500/6 and
        // 506/4 become 500/10.
        NTFS_RUN* n = r->Next;
        if (IsAllocatedLcn(r->Lcn) && IsAllocatedLcn(n->Lcn) && r->Lcn + r->Length == n->Lcn &&
            uint64_t(r->Length) + n->Length <= 0xFFFFFFFFull) {
            r->Length += n->Length;
            DropRun(n);
        } else {
            r = n;
        }
    }
    return rc;
}

// No home for the whole run: it is cut at the reserved ranges' bounds and
// each piece inside one is moved wherever there is room.
RC NTFS_ATTRIBUTE::MovePieces(NTFS_RUN* run) {
    NTFS_VOLUME* v = Volume();
    uint32_t left = run->Length;
    // With a range of 100 clusters at 1000, a run at 950 of length 200 is cut into 950/50,
    // 1000/100 and 1100/50, and only the middle piece moves.
    for (NTFS_RUN* r = run; r && left;) {
        // Inside a range the piece ends with the range, outside it ends
        // where the next range begins.
        uint32_t cut = r->Lcn + r->Length;
        bool inside = false;
        for (uint32_t i = 0; i < RESERVED_RANGE_PAIRS; i++) {
            const uint32_t s = v->Reserved[i][0], n = v->Reserved[i][1];
            if (n == 0) continue;
            if (r->Lcn >= s && r->Lcn - s < n) {
                inside = true;
                if (s + n < cut) cut = s + n;
            } else if (s > r->Lcn && s < cut) {
                cut = s;
            }
        }
        NTFS_RUN* tail = nullptr;
        if (cut < r->Lcn + r->Length) {
            RC rc = InsertRun(r, cut, r->Lcn + r->Length - cut, &tail);
            if (rc != RC_OK) return rc;
            r->Length = cut - r->Lcn;
            RunsChanged = true;
        }
        // Counted before the move, since MoveInto shortens r to its first stretch.
        left -= r->Length;
        if (inside) {
            TAKEN taken;
            const uint32_t hint = r->Prev && IsAllocatedLcn(r->Prev->Lcn) ? r->Prev->Lcn + r->Prev->Length : LCN_NONE;
            RC rc = FindClusters(v, r->Length, hint, false, &taken);
            // Pieces moved earlier keep their new places, hence a code of its own.
            if (rc == RC_NTFS_NO_FREE_CLUSTERS) return RC_NOT_ALL_MOVED;
            if (rc != RC_OK) return rc;
            uint32_t (*list)[2] = new (std::nothrow) uint32_t[taken.Count][2];
            if (!list) {
                taken.Undo(v->UsedMap);
                return RC_NO_MEMORY;
            }
            for (uint32_t i = 0; i < taken.Count; i++) {
                list[i][0] = taken.Items[i].First;
                list[i][1] = taken.Items[i].Count;
            }
            rc = MoveInto(r, list, taken.Count);
            delete[] list;
            if (rc != RC_OK) return rc;
        }
        // The saved tail is used instead of r->Next, because MoveInto may have put new nodes
        // directly behind r.
        r = tail;
    }
    return RC_OK;
}
