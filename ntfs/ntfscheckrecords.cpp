// The NTFS check's attribute and run tests, the user records and the orphan
// clusters.
#include <cstring>
#include "engine/core/callback.h"
#include "engine/core/progress.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfscheck.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfspieces.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Tests whether attributes, user records and the cluster map agree with one another. Attributes
// walks a record and hands its non-resident attributes to CheckNonResident, which opens them and
// calls Runs, and Runs decodes the mapping pairs through VisitPiece. Clusters are cleared from Map
// as runs claim them, so Orphans has to come after the records have been walked and reports what
// is still set. Findings go through Report, and when it returns something other than RC_OK the
// walk that made the finding stops.
const uint16_t O_NAME[2] = {'$', 'O'};

// State carried from one piece of an attribute to the next. Runs makes a fresh one for each
// attribute.
struct RUN_WALK {
    NTFS_CHECK* C = nullptr;
    uint32_t Record = 0;
    uint32_t Type = 0;
    uint64_t Vcn = 0;           // walked so far
    // Inclusive, and without meaning while First is true.
    uint64_t LastHighest = 0;
    bool First = true;
    uint64_t* Counted = nullptr;
};

// Compares a piece with the one before it, so ForEachPiece has to deliver the pieces in ascending
// VCN order.
RC VisitPiece(void* context, const uint8_t* h, uint32_t) {
    RUN_WALK* w = static_cast<RUN_WALK*>(context);
    NTFS_CHECK* c = w->C;
    RC rc = RC_OK;
    const uint64_t low = LowestVcn(h);
    if (!w->First) {
        const uint64_t next = w->LastHighest + 1;
        if (low > next) rc = c->Report(RC_NTFS_RUN_GAP, SEV_ERROR);
        else if (low < next) rc = c->Report(RC_NTFS_RUN_OVERLAP, SEV_ERROR);
    }
    // Vcn is the sum of the run lengths so far. A mismatch means that the earlier runs do not fill
    // the range their headers state, or that the first piece does not start at 0.
    if (rc == RC_OK && low != w->Vcn) rc = c->Report(RC_NTFS_RUN_LIMITS, SEV_ERROR);
    w->First = false;
    w->LastHighest = HighestVcn(h);
    const uint8_t* p = h + Get16(h + AH_PAIRS_OFFSET);
    const uint8_t* end = h + AttrLength(h);
    int64_t lcn = 0;
    while (rc == RC_OK) {
        MAPPING_PAIR pair;
        RC bad = DecodePair(p, end, &pair);
        // The next pair starts where this one ends, so nothing after an undecodable pair can be
        // found and the piece is given up.
        if (bad != RC_OK) return c->Report(bad, SEV_ERROR);
        if (pair.Size == 0) break;
        p += pair.Size;
        w->Vcn += pair.Length;
        // A run without an offset is a hole. It takes up VCNs but owns no clusters, and lcn stays
        // the base for the next offset.
        if (!pair.HasOffset) continue;
        // Offsets are signed and relative to the previous run: 100 followed by -20 gives LCN 80.
        lcn += pair.Offset;
        if (lcn < 0) continue;  // the engine's own unallocated runs
        const uint64_t first = uint64_t(lcn), n = pair.Length;
        // A run may end exactly at the end of the volume: with 1000 clusters, first 990 and n 10
        // pass, while n 11 is reported. The break keeps such a run away from Map.
        if (first + n > c->V->ClusterCount) {
            rc = c->Report(RC_NTFS_CLUSTER_BEYOND_END, SEV_ERROR);
            break;
        }
        *w->Counted += n;
        // Clusters claimed by an earlier run are already cleared, so a cluster used twice shows up
        // here just like one that was never allocated.
        const uint32_t set = c->Map.CountSet(uint32_t(first), uint32_t(first + n - 1), uint32_t(n));
        if (set != n) rc = c->Report(RC_NTFS_CLUSTER_NOT_ALLOCATED, SEV_ERROR);
        c->Map.ClearRange(uint32_t(first), uint32_t(n));
    }
    return rc;
}

// A view index is named after what it indexes: "$O", "$Q", "$R", ...
bool HasViewIndex(NTFS_FRS* r) {
    if (r->HasAttribute(AT_INDEX_ROOT, 2, O_NAME)) return true;
    // Any index root counts here, whatever its name, so views other than "$O" are found too.
    uint8_t* h = nullptr;
    for (RC rc = r->FirstAttribute(&h); rc == RC_OK; rc = r->NextAttribute(h, &h))
        if (AttrType(h) == AT_INDEX_ROOT) return true;
    return false;
}

// The types that have to be resident; Attributes reports a non-resident one.
bool IsIndexRootType(uint32_t type) {
    return type == AT_STANDARD_INFORMATION || type == AT_FILE_NAME || type == AT_INDEX_ROOT;
}

}  // namespace

RC NTFS_CHECK::Runs(NTFS_ATTRIBUTE* a, uint32_t record, uint64_t* counted) {
    const uint64_t allocated = a->GetAllocatedSize(), size = a->GetStreamSize(), initialized = a->GetInitializedSize();
    // With 4096-byte clusters, a stream of 5000 bytes passes with 8192 allocated and up to 5000
    // initialized.
    if (allocated % V->BytesPerCluster || allocated < size || size < initialized) {
        RC rc = Report(RC_NTFS_ATTR_HEADER_SIZES, SEV_ERROR, record, a->Type);
        if (rc != RC_OK) return rc;
    }
    RUN_WALK w;
    w.C = this;
    w.Record = record;
    w.Type = a->Type;
    w.Counted = counted;
    RC rc = ForEachPiece(a, VisitPiece, &w);
    // Codes below 1000 go back to the caller as they are; the others are turned into findings.
    if (rc != RC_OK && rc < 1000) return rc;
    if (rc != RC_OK) return Report(rc, SEV_ERROR, record, a->Type);
    // The highest VCN is inclusive, so 10 clusters end at VCN 9. For an attribute without clusters
    // an all-ones highest VCN wraps to 0 and matches.
    if (w.Vcn != w.LastHighest + 1) rc = Report(RC_NTFS_RUN_LIMITS, SEV_ERROR);
    return rc;
}

namespace {

// Opens one non-resident attribute and runs its tests; its clusters and
// slack go to the totals.
RC CheckNonResident(NTFS_CHECK* c, NTFS_FRS* r, uint32_t type, uint32_t nameLength, const uint16_t* name,
                    CHECK_TOTAL total) {
    NTFS_ATTRIBUTE a;
    RC rc = a.Open(r, RES_EITHER, type, nameLength, name, OPEN_EXISTING);
    // Kept even when the open failed: UserRecords passes the result to GatherEntryFacts for the
    // same record.
    if (type == AT_DATA && nameLength == 0) {
        c->DataOpened = r->Number;
        c->DataOpen = rc;
    }
    if (rc != RC_OK) return c->Report(rc, SEV_ERROR, r->Number, type);
    if (!a.IsNonResident()) return RC_OK;
    const uint32_t bpc = c->V->BytesPerCluster;
    if (a.GetAllocatedSize() / bpc > 0xFFFFFFFFull) return c->Report(RC_NTFS_CLUSTER_BEYOND_END, SEV_ERROR);
    uint64_t counted = 0;
    rc = c->Runs(&a, r->Number, &counted);
    // Fewer clusters than allocated are no finding, because holes are not counted.
    if (rc == RC_OK && a.GetAllocatedSize() / bpc < counted) rc = c->Report(RC_NTFS_TOO_MANY_CLUSTERS, SEV_ERROR);
    // Slack is the unused tail of the last cluster: 5000 bytes in 4096-byte clusters leave 904 in
    // the last one, so 3192 are added.
    const uint32_t rest = uint32_t(a.GetStreamSize() % bpc);
    if (rest) c->Slack += bpc - rest;
    c->Clusters[total] += counted;
    return rc;
}

// Writes no terminator; the caller's array must have room for the whole name.
void NameOf(const uint8_t* h, uint16_t* name) {
    for (uint32_t i = 0; i < AttrNameLength(h); i++) name[i] = Get16(AttrName(h) + 2 * i);
}

}  // namespace

RC NTFS_CHECK::Attributes(NTFS_FRS* r, CHECK_TOTAL total) {
    RC rc = RC_OK;
    uint8_t* h = nullptr;
    for (RC walk = r->FirstAttribute(&h); rc == RC_OK && walk == RC_OK; walk = r->NextAttribute(h, &h)) {
        const uint32_t type = AttrType(h);
        uint16_t name[ATTRIBUTE_NAME_MAX];
        NameOf(h, name);
        if (AttrNonResident(h) && IsIndexRootType(type)) {
            rc = Report(RC_NTFS_MUST_BE_RESIDENT, SEV_ERROR);
        } else if (AttrNonResident(h) && LowestVcn(h) == 0) {
            // Only the piece that starts at VCN 0 gets here, since Runs covers the later pieces
            // itself. Otherwise their clusters would be claimed twice.
            rc = CheckNonResident(this, r, type, AttrNameLength(h), name, total);
        }
        if (rc != RC_OK || type != AT_ATTRIBUTE_LIST) continue;
        uint32_t lastType = 0;
        uint8_t* e = nullptr;
        RC list = r->FirstListEntry(&e);
        for (; rc == RC_OK && list == RC_OK; list = r->NextListEntry(e, &e)) {
            const uint32_t t = Get32(e + AL_TYPE), n = e[AL_NAME_LENGTH];
            // Equal types may follow each other; only a step down is a finding.
            if (t < lastType) rc = Report(RC_NTFS_ATTRS_OUT_OF_ORDER, SEV_ERROR, r->Number, AT_ATTRIBUTE_LIST);
            lastType = t;
            if (rc == RC_OK && ((n && e[AL_NAME_OFFSET] != AL_NAME) || Get16(e + AL_LENGTH) != RoundUp8(AL_NAME + 2 * n)))
                rc = Report(RC_NTFS_ATTR_LIST_ENTRY, SEV_ERROR, r->Number, AT_ATTRIBUTE_LIST);
            // Skips continued pieces, and entries in this record, which the outer loop handles
            // itself.
            if (rc != RC_OK || Get64(e + AL_LOWEST_VCN) != 0 || Get32(e + AL_RECORD) == r->Number) continue;
            uint16_t entryName[ATTRIBUTE_NAME_MAX];
            for (uint32_t i = 0; i < n; i++) entryName[i] = Get16(e + e[AL_NAME_OFFSET] + 2 * i);
            rc = CheckNonResident(this, r, t, n, entryName, total);
        }
        // RC_NTFS_ATTR_MISSING is the normal end of the list.
        if (rc == RC_OK && list != RC_NTFS_ATTR_MISSING) rc = Report(list, SEV_ERROR);
    }
    return rc;
}

RC NTFS_CHECK::UserRecords(PROGRESS_NODE* node) {
    const uint32_t count = V->GetRecordCount();
    RC rc = RC_OK;
    for (uint32_t n = RESERVED_RECORDS; rc == RC_OK && n < count; n++) {
        NTFS_FRS r;
        RC load = r.Load(V, n, LOAD_READ | LOAD_EXTENSION | LOAD_VIEW);
        // A record that cannot be read is one finding; the others go on.
        if (load != RC_OK) {
            rc = Report(load, SEV_ERROR);
        } else if (r.InUse()) {
            const uint8_t* b = r.Buffer;
            if (!V->MftBitmap.IsSet(n)) rc = Report(RC_NTFS_RECORD_MARKED_FREE, SEV_ERROR, n, 0);
            if (rc == RC_OK && Get16(b + FR_BASE_HIGH)) rc = Report(RC_NTFS_FILE_NUMBER, SEV_ERROR);
            // An extension record only needs a base record that loads as in use. Its attributes
            // are reached through the base's attribute list.
            if (rc == RC_OK && (r.Flags & FRS_EXTENSION)) {
                NTFS_FRS base;
                RC baseLoad = base.Load(V, Get32(b + FR_BASE), LOAD_IN_USE | LOAD_VIEW);
                if (baseLoad != RC_OK) rc = Report(baseLoad, SEV_ERROR);
            } else if (rc == RC_OK) {
                // A view index is held to the directory rules, but its index root may have any
                // name and it stays out of DirectoryRecords.
                const bool view = (r.RecordFlags() & FRF_VIEW_INDEX) != 0;
                const bool directory = (r.RecordFlags() & FRF_DIRECTORY) || view;
                uint8_t* fn = r.FindAttribute(AT_FILE_NAME, 0, nullptr, false);
                if (!r.HasAttribute(AT_FILE_NAME, 0, nullptr)) rc = Report(RC_NTFS_NO_FILE_NAME, SEV_ERROR, n, AT_FILE_NAME);
                if (rc == RC_OK && !r.HasAttribute(AT_STANDARD_INFORMATION, 0, nullptr))
                    rc = Report(RC_NTFS_NO_STANDARD_INFO, SEV_ERROR, n, AT_STANDARD_INFORMATION);
                const bool root = view ? HasViewIndex(&r) : r.HasAttribute(AT_INDEX_ROOT, 4, I30_NAME);
                CHECK_TOTAL total = TOTAL_USER;
                if (rc == RC_OK && directory) {
                    if (!root) rc = Report(RC_NTFS_DIR_FLAG_SET, SEV_ERROR, n, AT_INDEX_ROOT);
                    else if (r.HasAttribute(AT_DATA, 0, nullptr))
                        rc = Report(RC_NTFS_DIR_HAS_DATA, SEV_ERROR, n, AT_DATA);
                    else if (fn && !AttrNonResident(fn) &&
                             (Get64(ValueOf(fn) + FN_ALLOCATED) || Get64(ValueOf(fn) + FN_DATA_SIZE)))
                        rc = Report(RC_NTFS_INDEX_NONZERO_LENGTH, SEV_ERROR, n, AT_FILE_NAME);
                    else {
                        Directories++;
                        if (!view) DirectoryRecords.Set(n);
                    }
                    total = TOTAL_DIRECTORY;
                } else if (rc == RC_OK) {
                    if (!r.HasAttribute(AT_DATA, 0, nullptr))
                        rc = Report(RC_NTFS_NO_DATA, SEV_ERROR, n, AT_DATA);
                    else if (root) rc = Report(RC_NTFS_DIR_FLAG_MISSING, SEV_ERROR, n, AT_INDEX_ROOT);
                    else UserFiles++;
                }
                if (rc == RC_OK) rc = Attributes(&r, total);
            }
        } else if (V->MftBitmap.IsSet(n)) {
            rc = Report(RC_NTFS_RECORD_MARKED_USED, SEV_ERROR, n, 0);
        }
        // The index walk looks at the record again for each entry naming it.
        // An in-use base record stands as a load of a record in use leaves it.
        if (rc == RC_OK && Facts && load == RC_OK && r.InUse() && !(r.Flags & FRS_EXTENSION))
            GatherEntryFacts(&r, RC_OK, &Facts[n], DataOpened == n ? &DataOpen : nullptr);
        // The first user record, 16, reports step 1, and the last, count - 1, reports count - 16,
        // the full amount.
        if (rc == RC_OK) rc = node->Report(n - 15, count - 16);
    }
    return rc;
}

RC NTFS_CHECK::Orphans() {
    const uint32_t count = ClusterLimit(V);
    RC rc = RC_OK;
    for (uint32_t at = 0; rc == RC_OK && at < count;) {
        const uint32_t first = Map.NextSet(at);
        if (first == BIT_NONE || first >= count) break;
        uint32_t end = Map.NextClear(first);
        if (end == BIT_NONE || end > count) end = count;
        // The range is inclusive: with bits 5 to 7 set, end is 8 and clusters 5 to 7 make one
        // finding.
        rc = Report(RC_NTFS_LOST_CLUSTERS, SEV_ERROR, first, end - 1);
        at = end;
    }
    // The padding bits after the last cluster have to be set: with 1000 clusters these are bits
    // 1000 to 1023.
    const uint64_t top = RoundUp64Bits(V->ClusterCount);
    for (uint64_t c = V->ClusterCount; rc == RC_OK && c < top; c++)
        if (!V->UsedMap->IsSet(uint32_t(c))) rc = Report(RC_NTFS_BITMAP_OVERFLOW, SEV_ERROR, uint32_t(c), 0);
    return rc;
}
