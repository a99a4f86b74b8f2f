// The record window: for a walk over every record, the $MFT's records are
// read a stretch at a time into a few slots small enough to stay in the
// processor's cache; each record is made plain and validated once while its
// stretch is held, and lent to read-only record views.
#include <cstring>
#include <new>
#include "engine/core/bitmap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

constexpr uint32_t STRETCH_BYTES = 256u << 10;
constexpr uint32_t SLOTS = 4;
constexpr uint32_t NO_STRETCH = ~0u;
// A record's Plain code before it is made plain, its Valid code before it
// is validated.
constexpr RC NOT_PLAIN_YET = ~RC(0), NOT_VALIDATED = ~RC(0);

// What the window found for one record of a held stretch.
struct RECORD_CODES {
    RC Plain;
    RC Valid;
};

struct WINDOW_SLOT {
    uint32_t Stretch = NO_STRETCH;
    uint32_t Views = 0;         // record views lent out of it
    uint32_t Used = 0;          // the window's clock at its last use
    uint8_t* Records = nullptr;
    RECORD_CODES* Codes = nullptr;
};

}  // namespace

struct NTFS_RECORD_WINDOW {
    uint32_t Count = 0;         // records [0, Count) are served
    uint32_t PerStretch = 1;
    uint32_t Clock = 0;
    bool Dropped = false;       // no longer served; freed with its last view
    BITMAP Read;                // stretches read once already
    WINDOW_SLOT Slots[SLOTS];

    ~NTFS_RECORD_WINDOW() {
        for (WINDOW_SLOT& s : Slots) {
            delete[] s.Records;
            delete[] s.Codes;
        }
    }
    uint32_t Views() const {
        uint32_t n = 0;
        for (const WINDOW_SLOT& s : Slots) n += s.Views;
        return n;
    }
    WINDOW_SLOT* Holding(const uint8_t* record, uint32_t recordSize) {
        for (WINDOW_SLOT& s : Slots)
            if (s.Records && record >= s.Records && record < s.Records + size_t(PerStretch) * recordSize) return &s;
        return nullptr;
    }
};

RC NTFS_VOLUME::LoadRecordWindow() {
    DropRecordWindow();
    if (!IsOpen() || !MftData || !MftData->IsNonResident()) return RC_NOT_LOADED;
    uint64_t bytes = MftData->GetInitializedSize();
    if (bytes > MftData->GetStreamSize()) bytes = MftData->GetStreamSize();
    const uint64_t count = bytes / RecordSize;
    if (count == 0) return RC_OK;
    NTFS_RECORD_WINDOW* w = new (std::nothrow) NTFS_RECORD_WINDOW;
    if (!w) return RC_NO_MEMORY;
    w->Count = count > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(count);
    w->PerStretch = RecordSize < STRETCH_BYTES ? STRETCH_BYTES / RecordSize : 1;
    bool ok = w->Read.Create((uint64_t(w->Count) + w->PerStretch - 1) / w->PerStretch) == RC_OK;
    for (WINDOW_SLOT& s : w->Slots) {
        if (!ok) break;
        s.Records = new (std::nothrow) uint8_t[size_t(w->PerStretch) * RecordSize];
        s.Codes = new (std::nothrow) RECORD_CODES[w->PerStretch];
        ok = s.Records && s.Codes;
    }
    if (!ok) {
        delete w;
        return RC_NO_MEMORY;
    }
    Window = w;
    return RC_OK;
}

void NTFS_VOLUME::DropRecordWindow() {
    if (!Window) return;
    Window->Dropped = true;
    if (Window->Views() == 0) FreeRecordWindow();
}

void NTFS_VOLUME::FreeRecordWindow() {
    delete Window;
    Window = nullptr;
}

// A stretch is read whole the first time one of its records is asked for,
// and again only from its first record on, as a walk in order asks for it:
// other records of a stretch no longer held come one by one.
uint8_t* NTFS_VOLUME::ViewRecord(uint32_t number, int mustBeInUse, RC* rc, bool hold) {
    NTFS_RECORD_WINDOW* w = Window;
    if (!w || w->Dropped || number == REC_MFT || number >= w->Count) return nullptr;
    const uint32_t stretch = number / w->PerStretch, first = stretch * w->PerStretch;
    WINDOW_SLOT* slot = nullptr;
    for (WINDOW_SLOT& s : w->Slots)
        if (s.Stretch == stretch) slot = &s;
    if (!slot) {
        if (w->Read.IsSet(stretch) && number != first) return nullptr;
        for (WINDOW_SLOT& s : w->Slots)
            if (s.Views == 0 && (!slot || s.Used < slot->Used)) slot = &s;
        if (!slot) return nullptr;
        w->Read.Set(stretch);
        const uint32_t n = w->Count - first < w->PerStretch ? w->Count - first : w->PerStretch;
        slot->Stretch = NO_STRETCH;
        if (MftData->Read(uint64_t(first) * RecordSize, slot->Records, n * RecordSize) != RC_OK) return nullptr;
        for (uint32_t i = 0; i < n; i++) slot->Codes[i] = {NOT_PLAIN_YET, NOT_VALIDATED};
        slot->Stretch = stretch;
    }
    slot->Used = ++w->Clock;
    RECORD_CODES& codes = slot->Codes[number - first];
    uint8_t* record = slot->Records + size_t(number - first) * RecordSize;
    if (codes.Plain == NOT_PLAIN_YET) codes.Plain = MakePlain(number, record);
    *rc = ReadResult(codes.Plain, record, mustBeInUse);
    if (hold) slot->Views++;
    return record;
}

void NTFS_VOLUME::ReleaseView(const uint8_t* view) {
    WINDOW_SLOT* slot = Window ? Window->Holding(view, RecordSize) : nullptr;
    if (!slot || slot->Views == 0) return;
    slot->Views--;
    if (Window->Dropped && Window->Views() == 0) FreeRecordWindow();
}

RC NTFS_VOLUME::ValidateView(const uint8_t* view) {
    WINDOW_SLOT* slot = Window ? Window->Holding(view, RecordSize) : nullptr;
    if (!slot) return ValidateRecord(view, RecordSize);
    RECORD_CODES& codes = slot->Codes[size_t(view - slot->Records) / RecordSize];
    if (codes.Valid == NOT_VALIDATED) codes.Valid = ValidateRecord(view, RecordSize);
    return codes.Valid;
}
