// NtfsEvacuateReserved: every run of every file moved out of the volume's
// reserved ranges. Each moved run's targets are set in the on-disk bitmap
// before the record that points at them is stored, its sources cleared
// only after.
#include "ntfs/ntfschange.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

constexpr uint32_t MAX_STREAMS = 32;
const uint16_t BAD_NAME[4] = {'$', 'B', 'a', 'd'};

struct STREAM_NAME {
    uint32_t Type, Length;
    uint16_t Name[ATTRIBUTE_NAME_MAX];
};

bool IsBadStream(uint32_t record, const STREAM_NAME& s) {
    return record == REC_BADCLUS && s.Type == AT_DATA && s.Length == 4 &&
           NtfsNameCompare(4, s.Name, 4, BAD_NAME) == 0;
}

bool Seen(const STREAM_NAME* list, uint32_t n, const STREAM_NAME& s) {
    for (uint32_t i = 0; i < n; i++)
        if (list[i].Type == s.Type && NtfsNameCompare(list[i].Length, list[i].Name, s.Length, s.Name) == 0)
            return true;
    return false;
}

void Add(STREAM_NAME* list, uint32_t* n, uint32_t type, uint32_t length, const uint8_t* raw) {
    if (*n == MAX_STREAMS) return;
    STREAM_NAME s{type, length, {}};
    for (uint32_t i = 0; i < length; i++) s.Name[i] = Get16(raw + 2 * i);
    if (!Seen(list, *n, s)) list[(*n)++] = s;
}

// The non-resident streams of a base record: its own headers of VCN 0 and
// the list entries of VCN 0 that live in other records.
uint32_t Streams(NTFS_FRS* r, STREAM_NAME* list) {
    uint32_t n = 0;
    uint8_t* h = nullptr;
    for (RC rc = r->FirstAttribute(&h); rc == RC_OK; rc = r->NextAttribute(h, &h))
        if (AttrNonResident(h) && LowestVcn(h) == 0) Add(list, &n, AttrType(h), AttrNameLength(h), AttrName(h));
    if (!(r->Flags & FRS_HAS_LIST)) return n;
    uint8_t* e = nullptr;
    for (RC rc = r->FirstListEntry(&e); rc == RC_OK; rc = r->NextListEntry(e, &e))
        if (Get32(e + AL_RECORD) != r->Number && Get64(e + AL_LOWEST_VCN) == 0)
            Add(list, &n, Get32(e + AL_TYPE), e[AL_NAME_LENGTH], e + e[AL_NAME_OFFSET]);
    return n;
}

// A moved $MFT or $MFTMirr is named in the boot sectors.
RC PointBootAt(NTFS_VOLUME* v, uint32_t field, const NTFS_ATTRIBUTE* a) {
    if (!a->FirstRun || !IsAllocatedLcn(a->FirstRun->Lcn) || Get64(v->Boot + field) == a->FirstRun->Lcn) return RC_OK;
    Put64(v->Boot + field, a->FirstRun->Lcn);
    return v->WriteBootSector();
}

// Stores the record whose runs moved: the targets' bits first (into the
// moved $Bitmap data itself, `bitmap`, when that is what moved), the
// sources' after. Of record 0 the $MFT copy goes first, then the boot
// sectors when `moved` is the $MFT's data, then the $MFTMirr: a crash
// between leaves the mirror behind, which the check names.
RC StoreMoved(NTFS_VOLUME* v, NTFS_FRS* r, uint32_t field = 0, const NTFS_ATTRIBUTE* moved = nullptr,
              NTFS_ATTRIBUTE* bitmap = nullptr) {
    RC rc = v->WriteClaims(bitmap);
    v->HoldMirror = true;
    if (rc == RC_OK) rc = r->Store();
    v->HoldMirror = false;
    if (rc == RC_OK && moved) rc = PointBootAt(v, field, moved);
    if (rc == RC_OK && r->Number < 4) rc = v->RefreshMirror();
    if (rc == RC_OK) rc = v->WriteReleases();
    return rc;
}

RC MoveStreamOf(NTFS_VOLUME* v, NTFS_FRS* r, const STREAM_NAME& s) {
    NTFS_ATTRIBUTE a;
    // List entries do not say whether their attribute is resident.
    RC rc = a.Open(r, RES_EITHER, s.Type, s.Length, s.Name, OPEN_EXISTING);
    if (rc != RC_OK) return rc;
    uint32_t moved = 0;
    rc = NtfsMoveRunsOutOfReserved(&a, &moved);
    if (moved) {
        const bool bitmap = s.Type == AT_DATA && s.Length == 0 && r->Number == REC_BITMAP;
        RC stored = StoreMoved(v, r, 0, nullptr, bitmap ? &a : nullptr);
        if (rc == RC_OK) rc = stored;
    }
    RC closed = a.Close();
    return rc != RC_OK ? rc : closed;
}

// Records 1 to 3 ($MFTMirr, $LogFile, $Volume) with their streams moved are
// stored together: one write of them in the $MFT, then the $MFTMirr, so
// that the mirror is behind for one write. A moved $MFTMirr gets the new
// records before record 1 names it and sector 0 follows record 1 at once:
// from there every copy agrees.
constexpr uint32_t SYSTEM_FIRST = REC_MFTMIRR, SYSTEM_COUNT = 3;

RC StoreSystemRecords(NTFS_VOLUME* v, NTFS_FRS* records, const bool* changed, NTFS_ATTRIBUTE* mirror) {
    const uint32_t size = v->RecordSize, bytes = (SYSTEM_FIRST + SYSTEM_COUNT) * size;
    uint8_t* raw = nullptr;
    RC rc = v->WriteClaims();
    if (rc == RC_OK && kvGetMemoryT(bytes, &raw) != RC_OK) rc = RC_NO_MEMORY;
    if (rc == RC_OK) rc = v->MftData->Read(0, raw, bytes);
    for (uint32_t i = 0; rc == RC_OK && i < SYSTEM_COUNT; i++)
        if (changed[i]) {
            uint8_t* one = raw + (SYSTEM_FIRST + i) * size;
            std::memcpy(one, records[i].Buffer, size);
            ApplyFixups(one, size, RECORD_USA_OFFSET);
        }
    if (rc == RC_OK && mirror) {
        uint64_t held = mirror->GetStreamSize() / size * size;
        if (held > bytes) held = bytes;
        rc = mirror->Write(0, raw, uint32_t(held));
    }
    v->DropRecordWindow();
    if (rc == RC_OK) rc = v->MftData->Write(uint64_t(SYSTEM_FIRST) * size, raw + SYSTEM_FIRST * size, SYSTEM_COUNT * size);
    if (raw) kvFreeMemoryT(&raw);
    if (rc == RC_OK && mirror) rc = PointBootAt(v, NB_MFTMIRR_LCN, mirror);
    if (rc == RC_OK) rc = v->RefreshMirror();
    if (rc == RC_OK) rc = v->WriteReleases();
    return rc;
}

RC MoveSystemRecords(NTFS_VOLUME* v, STREAM_NAME* list) {
    NTFS_FRS records[SYSTEM_COUNT];
    bool changed[SYSTEM_COUNT] = {};
    NTFS_ATTRIBUTE mirror;   // record 1's data, kept for its new place
    bool mirrorMoved = false;
    RC rc = RC_OK;
    for (uint32_t i = 0; rc == RC_OK && i < SYSTEM_COUNT; i++) {
        NTFS_FRS& r = records[i];
        rc = r.Load(v, SYSTEM_FIRST + i, LOAD_IN_USE);
        const uint32_t count = rc == RC_OK ? Streams(&r, list) : 0;
        for (uint32_t j = 0; rc == RC_OK && j < count; j++) {
            const bool data = list[j].Type == AT_DATA && list[j].Length == 0 && r.Number == REC_MFTMIRR;
            NTFS_ATTRIBUTE other;
            NTFS_ATTRIBUTE& a = data ? mirror : other;
            rc = a.Open(&r, RES_EITHER, list[j].Type, list[j].Length, list[j].Name, OPEN_EXISTING);
            uint32_t moved = 0;
            if (rc == RC_OK) rc = NtfsMoveRunsOutOfReserved(&a, &moved);
            if (moved) {
                changed[i] = true;
                mirrorMoved = mirrorMoved || data;
            }
            // The runs go into the record's buffer.
            RC flushed = a.IsOpen() ? a.Flush() : RC(RC_OK);
            if (rc == RC_OK) rc = flushed;
            if (!data) {
                RC closed = other.Close();
                if (rc == RC_OK) rc = closed;
            }
        }
    }
    if (changed[0] || changed[1] || changed[2]) {
        RC stored = StoreSystemRecords(v, records, changed, mirrorMoved ? &mirror : nullptr);
        if (rc == RC_OK) rc = stored;
    }
    RC closed = mirror.IsOpen() ? mirror.Close() : RC(RC_OK);
    return rc != RC_OK ? rc : closed;
}

}  // namespace

RC NtfsMoveRunsOutOfReserved(NTFS_ATTRIBUTE* a, uint32_t* moved) {
    if (!a->IsNonResident()) return RC_OK;
    NTFS_VOLUME* v = a->Volume();
    // A move may split and join nodes: the walk goes on from the VCN after
    // the moved run, and stops after as many moves as there were runs.
    uint64_t vcn = 0;
    for (uint32_t left = a->RunCount + 1; left;) {
        NTFS_RUN* run = nullptr;
        uint32_t lcn = 0;
        if (vcn > 0xFFFFFFFFull || a->FindRun(uint32_t(vcn), &lcn, nullptr, nullptr, nullptr, &run) != RC_OK || !run)
            return RC_OK;
        // FindRun names the node that holds the VCN; the walk takes it whole.
        uint64_t start = 0;
        for (NTFS_RUN* r = a->FirstRun; r && r != run; r = r->Next) start += r->Length;
        const uint64_t end = start + run->Length;
        if (IsAllocatedLcn(run->Lcn) && v->OverlapsReservedRange(run->Lcn, run->Lcn + run->Length)) {
            RC rc = a->MoveRun(run, 0);
            if (rc != RC_OK) return rc;
            *moved = 1;
            left--;
        }
        vcn = end;
    }
    return RC_OK;
}

RC NtfsEvacuateReserved(NTFS_VOLUME* v, PROGRESS_NODE* node, uint32_t first, uint32_t last) {
    if (!v->ReservedRangesFree()) return RC_OK;
    NTFS_MOVES moves;
    v->Moves = &moves;
    const uint32_t records = v->GetRecordCount();
    const uint32_t step = last > first ? records / (last - first) + 1 : records + 1;
    uint32_t percent = first;
    RC rc = RC_OK;
    // The $MFT's own streams first, through the volume's open ones.
    for (NTFS_ATTRIBUTE* a : {v->MftData, v->MftBitmapStream}) {
        uint32_t moved = 0;
        if (rc == RC_OK) rc = NtfsMoveRunsOutOfReserved(a, &moved);
        if (rc == RC_OK && moved) rc = StoreMoved(v, v->MftRecord, NB_MFT_LCN, a == v->MftData ? a : nullptr);
    }
    STREAM_NAME* list = new (std::nothrow) STREAM_NAME[MAX_STREAMS];
    if (!list) rc = RC_NO_MEMORY;
    if (rc == RC_OK) rc = MoveSystemRecords(v, list);
    for (uint32_t n = SYSTEM_FIRST + SYSTEM_COUNT; rc == RC_OK && n < records; n++) {
        if (n % step == 0 && node) rc = node->Report(++percent, 0);
        if (rc != RC_OK || !v->MftBitmap.IsSet(n)) continue;
        NTFS_FRS r;
        rc = r.Load(v, n, LOAD_IN_USE | LOAD_EXTENSION);
        if (rc != RC_OK) break;
        if ((r.Flags & FRS_EXTENSION) || !r.IsParsed()) continue;
        const uint32_t count = Streams(&r, list);
        for (uint32_t i = 0; rc == RC_OK && i < count; i++)
            if (!IsBadStream(n, list[i])) rc = MoveStreamOf(v, &r, list[i]);
    }
    delete[] list;
    if (rc == RC_OK && v->ReservedRangesFree()) {
        rc = RC_NOT_ALL_MOVED;
        for (uint32_t i = 0; i < RESERVED_RANGE_PAIRS; i++)
            if (v->Reserved[i][1]) {
                const uint32_t next = v->NextToMove(v->Reserved[i][0], v->Reserved[i][0] + v->Reserved[i][1]);
                kvTrace("NtfsEvacuateReserved: clusters %u to %u: cluster %u is still in use\n", v->Reserved[i][0],
                        v->Reserved[i][0] + v->Reserved[i][1] - 1, next);
            }
    }
    if (v->State & NV_MFT_BITMAP_CHANGED) {
        RC written = v->WriteMftBitmap();
        if (rc == RC_OK) rc = written;
    }
    v->Moves = nullptr;
    if (rc != RC_OK) kvTrace("NtfsEvacuateReserved: error %d\n", rc.Code);
    return rc;
}
