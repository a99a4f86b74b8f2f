// The record window: the $MFT's records for a walk over every record, read
// in large transfers at the first use of each stretch, each record made
// plain once, and lent to read-only record views.
#include <cstring>
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// A record's Plain code before it is made plain, and its Valid code before
// it is validated.
constexpr RC NOT_READ = ~RC(0), NOT_PLAIN_YET = ~RC(1), UNREADABLE = ~RC(2), NOT_VALIDATED = ~RC(0);
// Records are read in stretches small enough to stay in the processor's
// cache while the walk goes over them.
constexpr uint32_t STRETCH_BYTES = 256u << 10;

}  // namespace

RC NTFS_VOLUME::LoadRecordWindow(uint32_t maxBytes) {
    DropRecordWindow();
    if (!IsOpen() || !MftData || !MftData->IsNonResident()) return RC_NOT_LOADED;
    uint64_t bytes = MftData->GetInitializedSize();
    if (bytes > MftData->GetStreamSize()) bytes = MftData->GetStreamSize();
    if (bytes > maxBytes) bytes = maxBytes;
    const uint32_t count = uint32_t(bytes / RecordSize);
    if (count == 0) return RC_OK;
    uint8_t* window = nullptr;
    NTFS_WINDOW_CODES* codes = nullptr;
    if (kvGetMemoryT(count * RecordSize, &window) != RC_OK) return RC_NO_MEMORY;
    if (kvGetMemoryT(count, &codes) != RC_OK) {
        kvFreeMemoryT(&window);
        return RC_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; i++) codes[i] = {NOT_READ, NOT_VALIDATED};
    RecordWindow = window;
    WindowCodes = codes;
    WindowFirst = 0;
    WindowCount = count;
    return RC_OK;
}

// Reads the stretch that holds window record i; a stretch that cannot be
// read leaves its records to the ordinary record read.
void NTFS_VOLUME::ReadWindowStretch(uint32_t i) {
    const uint32_t per = RecordSize < STRETCH_BYTES ? STRETCH_BYTES / RecordSize : 1;
    const uint32_t first = i / per * per, n = WindowCount - first < per ? WindowCount - first : per;
    const RC rc = MftData->Read(uint64_t(WindowFirst + first) * RecordSize, RecordWindow + size_t(first) * RecordSize,
                                n * RecordSize);
    for (uint32_t k = first; k < first + n; k++) WindowCodes[k].Plain = rc == RC_OK ? NOT_PLAIN_YET : UNREADABLE;
}

void NTFS_VOLUME::DropRecordWindow() {
    // Views still out keep the memory until the last one is released.
    WindowCount = 0;
    if (WindowViews == 0) FreeRecordWindow();
}

void NTFS_VOLUME::FreeRecordWindow() {
    if (RecordWindow) kvFreeMemoryT(&RecordWindow);
    if (WindowCodes) kvFreeMemoryT(&WindowCodes);
    RecordWindow = nullptr;
    WindowCodes = nullptr;
    WindowCount = 0;
}

uint8_t* NTFS_VOLUME::ViewRecord(uint32_t number, int mustBeInUse, RC* rc) {
    if (!RecordWindow || number == REC_MFT || number < WindowFirst || number - WindowFirst >= WindowCount)
        return nullptr;
    const uint32_t i = number - WindowFirst;
    NTFS_WINDOW_CODES& codes = WindowCodes[i];
    if (codes.Plain == NOT_READ) ReadWindowStretch(i);
    if (codes.Plain == UNREADABLE) return nullptr;
    uint8_t* record = RecordWindow + size_t(i) * RecordSize;
    if (codes.Plain == NOT_PLAIN_YET) codes.Plain = MakePlain(number, record);
    *rc = ReadResult(codes.Plain, record, mustBeInUse);
    return record;
}

RC NTFS_VOLUME::ValidateView(uint32_t number, const uint8_t* view) {
    NTFS_WINDOW_CODES& codes = WindowCodes[number - WindowFirst];
    if (codes.Valid == NOT_VALIDATED) codes.Valid = ValidateRecord(view, RecordSize);
    return codes.Valid;
}

void NTFS_VOLUME::ReleaseView() {
    if (WindowViews && --WindowViews == 0 && WindowCount == 0) FreeRecordWindow();
}
