// The NTFS check's last phase: every directory's index, its buffers and
// bitmap, and the records its entries name.
#include <cstring>
#include <new>
#include "engine/core/callback.h"
#include "engine/core/progress.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfscheck.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Checks the index of each directory that the record walk collected. Indexes goes through the
// directories, and CheckDirectory opens one index, copies its bitmap and walks the tree with two
// callbacks. Descend ticks off each index buffer in the copied bitmap, and Visit tests each entry
// against the record it names. Bits left over after the walk are buffers marked used that the tree
// does not reach. The record facts normally come from the earlier walk through GatherEntryFacts,
// and are gathered here when they are not at hand.
constexpr uint32_t MAX_INDEX_BITMAP = 0x100000;   // bytes
// An index allocation up to this size is read whole before its walk.
constexpr uint32_t INDEX_AHEAD_BYTES = 4u << 20;

// The state of one directory's walk. Bits starts as a copy of the index's $BITMAP, and Descend
// clears the bit of each buffer it lets the walk enter.
struct DIR_CHECK {
    NTFS_CHECK* C = nullptr;
    uint32_t Record = 0;
    BITMAP Bits;
    uint32_t BitCount = 0;
    bool HasBitmap = false;
    uint32_t BufferClusters = 1;

    RC Report(RC code) { return C->Report(code, SEV_ERROR, Record, AT_INDEX_ROOT); }
};

// Runs before the walk enters a child buffer. When a finding is reported and the check may go on,
// it returns 1, so a buffer with a finding is told apart from a good one; other codes from the
// report are passed on.
RC Descend(void* context, uint64_t vcn) {
    DIR_CHECK* d = static_cast<DIR_CHECK*>(context);
    if (!d->HasBitmap) {
        RC rc = d->Report(RC_NTFS_NO_INDEX_BITMAP);
        return rc == RC_OK ? RC(1) : rc;
    }
    // The VCN counts clusters and the bitmap counts buffers: with 4 clusters per buffer, VCN 8 is
    // bit 2.
    const uint64_t number = vcn / d->BufferClusters;
    if (number >= d->BitCount) {
        RC rc = d->Report(RC_NTFS_INDEX_BITMAP_SIZE);
        return rc == RC_OK ? RC(1) : rc;
    }
    // The bit is also clear when the walk has been in this buffer before. A tree that links back
    // to itself therefore ends here and cannot loop.
    if (!d->Bits.IsSet(uint32_t(number))) {
        RC rc = d->Report(RC_NTFS_USED_BUFFER_UNUSED);
        return rc == RC_OK ? RC(1) : rc;
    }
    d->Bits.Clear(uint32_t(number));
    return RC_OK;
}

bool HasDirectoryFlag(const uint8_t* fileName) { return (Get32(fileName + FN_FLAGS) & FILE_ATTR_DIRECTORY) != 0; }

// The tests of one entry and the record it names.
RC EntryTests(DIR_CHECK* d, const uint8_t* e) {
    NTFS_CHECK* c = d->C;
    const uint8_t* key = e + IE_KEY;
    // Record numbers have 48 bits. With the upper 16 zero in both the entry and its parent
    // reference, the 32-bit reads below give the whole number.
    if (Get16(e + IE_REFERENCE + 4) != 0 || Get16(key + FN_PARENT_HIGH) != 0) return d->Report(RC_NTFS_FILE_NUMBER);
    const uint32_t number = Get32(e + IE_REFERENCE);
    if (number >= c->V->GetRecordCount()) return d->Report(RC_NTFS_FILE_NUMBER);
    ENTRY_FACTS own;
    // The gathered facts save loading the record again for each entry. Without them this one
    // record is loaded here.
    const ENTRY_FACTS* f = c->Facts && c->Facts[number].Gathered ? &c->Facts[number] : &own;
    if (f == &own) GatherEntryFacts(c->V, number, &own);
    // The tests follow the order in which GatherEntryFacts stops. Fields after a failed step keep
    // their defaults, so a later test moved up would judge values that were never read.
    if (f->Load != RC_OK) return d->Report(f->Load);
    if (f->Sequence != Get16(e + IE_SEQUENCE)) return d->Report(RC_NTFS_BUFFER_WITHOUT_BITMAP);
    if (f->Name == RC_NTFS_ATTR_MISSING) return d->Report(RC_NTFS_NO_FILE_NAME);
    if (f->Name != RC_OK) return d->Report(f->Name);
    if (f->NameNonResident) return d->Report(RC_NTFS_MUST_BE_RESIDENT);
    if (!f->NameIndexed) return d->Report(RC_NTFS_NAME_INDEXED_FLAG);
    if (f->NameLength < FN_NAME) return d->Report(RC_NTFS_ATTR_SHORT);
    if (f->Links == 0) return d->Report(RC_NTFS_ZERO_REFCOUNT);
    // With one link the entry must lie in the directory that the file's own name gives as parent,
    // sequence number included. With more links the file may have names in other directories, so
    // the test is left out.
    if (f->Links == 1 && (Get32(key + FN_PARENT) != d->Record || Get64(key + FN_PARENT) != f->Parent))
        return d->Report(RC_NTFS_PARENT_LACKS_FILE);
    const bool nameIsDirectory = (f->NameFlags & FILE_ATTR_DIRECTORY) != 0;
    // A plain file needs a $DATA that opens, and neither copy of its flags may say directory; for
    // a directory both must. A record with only the view index flag passes without these tests.
    if (!(f->Flags & (FRF_DIRECTORY | FRF_VIEW_INDEX))) {
        if (f->Stream != RC_OK) return d->Report(f->Stream);
        if (number >= 1 && number <= REC_EXTEND && Get64(key + FN_CREATION) != f->Creation)
            return d->Report(RC_NTFS_INDEX_INFO);
        if (HasDirectoryFlag(key) || nameIsDirectory) return d->Report(RC_NTFS_INDEX_INFO);
    } else if (f->Flags & FRF_DIRECTORY) {
        if (f->Stream != RC_OK) return d->Report(f->Stream);
        if (!HasDirectoryFlag(key) || !nameIsDirectory) return d->Report(RC_NTFS_INDEX_INFO);
    }
    return RC_OK;
}

// A nonzero return stops the walk, and *rc holds the reason.
int Visit(void* context, uint8_t* e, RC* rc) {
    *rc = EntryTests(static_cast<DIR_CHECK*>(context), e);
    return *rc != RC_OK;
}

RC CheckDirectory(NTFS_CHECK* c, uint32_t number) {
    NTFS_VOLUME* v = c->V;
    NTFS_FRS r;
    RC rc = r.Load(v, number, LOAD_IN_USE | LOAD_VIEW);
    if (rc != RC_OK) return c->Report(rc, SEV_ERROR);
    DIR_CHECK d;
    d.C = c;
    d.Record = number;
    NTFS_INDEX index;
    rc = index.Open(&r, OPEN_EXISTING);
    if (rc != RC_OK) return d.Report(rc);
    const uint32_t bytes = index.BufferBytes();
    if (uint64_t(index.RootCopy[IR_CLUSTERS]) * v->BytesPerCluster != bytes) return d.Report(RC_NTFS_INDEX_SIZE);
    // The divisor for Descend is kept at 1 or more.
    d.BufferClusters = index.RootCopy[IR_CLUSTERS] ? index.RootCopy[IR_CLUSTERS] : 1;
    NTFS_ATTRIBUTE bitmap;
    // A missing bitmap is no finding yet. It is judged further down together with the index
    // allocation, as a small index needs neither.
    if (r.FindAttribute(AT_BITMAP, 4, I30_NAME, false)) {
        rc = bitmap.Open(&r, RES_EITHER, AT_BITMAP, 4, I30_NAME, OPEN_EXISTING);
        uint64_t size = rc == RC_OK ? bitmap.GetStreamSize() : 0;
        // At the cap of 0x100000 bytes the copy covers 8388608 buffers, so the bit count fits in
        // 32 bits.
        if (size > MAX_INDEX_BITMAP) size = MAX_INDEX_BITMAP;
        if (rc == RC_OK && d.Bits.Create(size * 8) != RC_OK) rc = RC_NO_MEMORY;
        if (rc == RC_OK) rc = bitmap.Read(0, d.Bits.Words, uint32_t(size));
        // Lack of memory is handed back as it is and not reported as an error of the directory.
        if (rc == RC_NO_MEMORY) return rc;
        if (rc != RC_OK) return d.Report(rc);
        d.BitCount = uint32_t(size * 8);
        d.HasBitmap = true;
    }
    if (d.HasBitmap && !index.Allocation) rc = d.Report(RC_NTFS_BITMAP_WITHOUT_BUFFER);
    else if (!d.HasBitmap && index.Allocation) rc = d.Report(RC_NTFS_NO_INDEX_BITMAP);
    if (rc != RC_OK) return rc;
    // A read failure here only means the buffers come one by one.
    if (index.Allocation) (void)index.Allocation->ReadAhead(INDEX_AHEAD_BYTES);   // without it, read as reached
    index.Descend = Descend;
    index.DescendContext = &d;
    rc = index.Walk(Visit, &d, false);
    // Codes from 1000 up are reported against this directory; lower ones go back to the caller as
    // they are.
    if (rc != RC_OK) return rc >= 1000 ? d.Report(rc) : rc;
    // Each buffer the walk entered has lost its bit, so a bit still set is a buffer marked used
    // that no entry leads to.
    if (d.HasBitmap && d.BitCount && d.Bits.NextSet(0) < d.BitCount) rc = d.Report(RC_NTFS_UNUSED_BUFFER_USED);
    return rc;
}

}  // namespace

// Loads the record only for the time of the gathering. A failed load is passed on as a fact, and
// the record is then not looked at.
void GatherEntryFacts(NTFS_VOLUME* v, uint32_t number, ENTRY_FACTS* f) {
    NTFS_FRS r;
    const RC load = r.Load(v, number, LOAD_IN_USE | LOAD_VIEW);
    GatherEntryFacts(&r, load, f);
}

// Gathers until the first fact at which EntryTests would stop anyway, and leaves the rest at their
// defaults. Gathered is set even when the load failed, so the failure is remembered and the record
// is not loaded again for each entry that names it.
void GatherEntryFacts(NTFS_FRS* r, RC load, ENTRY_FACTS* f, const RC* data) {
    *f = ENTRY_FACTS{};
    f->Gathered = true;
    f->Load = load;
    if (f->Load != RC_OK) return;
    f->Sequence = r->Sequence();
    f->Links = Get16(r->Buffer + FR_LINKS);
    f->Flags = r->RecordFlags();
    NTFS_ATTRIBUTE name;
    f->Name = name.Open(r, RES_EITHER, AT_FILE_NAME, 0, nullptr, OPEN_EXISTING);
    if (f->Name != RC_OK) return;
    f->NameNonResident = name.IsNonResident();
    if (f->NameNonResident) return;
    f->NameIndexed = (name.Header[AH_INDEXED] & 1) != 0;
    if (!f->NameIndexed) return;
    const uint8_t* value = name.ResidentValue(&f->NameLength);
    // The value is read only when it is long enough to hold the fixed fields of a $FILE_NAME.
    if (f->NameLength < FN_NAME || f->Links == 0) return;
    f->Parent = Get64(value + FN_PARENT);
    f->Creation = Get64(value + FN_CREATION);
    f->NameFlags = Get32(value + FN_FLAGS);
    NTFS_ATTRIBUTE stream;
    // A result for $DATA that the caller already has saves opening the stream a second time.
    if (!(f->Flags & (FRF_DIRECTORY | FRF_VIEW_INDEX)))
        f->Stream = data ? *data : stream.Open(r, RES_EITHER, AT_DATA, 0, nullptr, OPEN_EXISTING);
    else if (f->Flags & FRF_DIRECTORY)
        f->Stream = stream.Open(r, RES_RESIDENT, AT_INDEX_ROOT, 4, I30_NAME, OPEN_EXISTING);
}

RC NTFS_CHECK::Indexes(PROGRESS_NODE* node) {
    const uint32_t count = V->GetRecordCount();
    // The range includes its last record, so zero records are handled apart to keep count - 1 from
    // wrapping. The total serves the progress report.
    const uint32_t total = count ? DirectoryRecords.CountSet(0, count - 1, count) : 0;
    uint32_t done = 0;
    RC rc = RC_OK;
    // The search can end with BIT_NONE or run past the last record; both end the loop, as does the
    // first failure.
    for (uint32_t n = DirectoryRecords.NextSet(0); rc == RC_OK && n != BIT_NONE && n < count;
         n = DirectoryRecords.NextSet(n + 1)) {
        rc = CheckDirectory(this, n);
        if (rc == RC_OK) rc = node->Report(++done, total);
    }
    return rc;
}
