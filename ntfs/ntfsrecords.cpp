// File record I/O, record allocation and the growth of the $MFT.
#include <cstring>
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// 0 for a record in the layout this engine reads; 1501 for one in the
// layout of version 3.1 and later.
RC CheckRecordLayout(const uint8_t* b, uint32_t sectorsPerRecord, uint32_t number) {
    // The update sequence array holds one check value plus one saved word per sector, hence the +
    // 1: a record of two sectors must give a count of 3.
    const uint16_t offset = Get16(b + FR_USA_OFFSET), count = Get16(b + FR_USA_COUNT);
    if (count != sectorsPerRecord + 1) return RC_NTFS_USN;
    if (offset == RECORD_USA_OFFSET) return RC_OK;
    // Only record 0 reports the newer layout as a version error; on another record the same offset
    // counts as a damaged update sequence.
    if (offset == RECORD_USA_OFFSET_31 && number == REC_MFT) return RC_NTFS_VERSION;
    return RC_NTFS_USN;
}

}  // namespace

// The signature is tested before the update sequence fields are looked at, and gets its own code,
// which ReadResult relies on to tell a record that was never written from a damaged one.
RC NTFS_VOLUME::MakePlain(uint32_t number, uint8_t* buffer) const {
    if (std::memcmp(buffer, "FILE", 4) != 0) return RC_NTFS_RECORD_SIGNATURE;
    RC rc = CheckRecordLayout(buffer, SectorsPerRecord, number);
    if (rc == RC_OK) rc = RemoveFixups(buffer, RecordSize, RECORD_USA_OFFSET);
    return rc;
}

RC NTFS_VOLUME::ReadResult(RC plain, const uint8_t* buffer, int mustBeInUse) {
    // A caller that does not need the record in use gets success here although the buffer has no
    // FILE signature and its fixups were not removed, so it must not assume a valid header.
    if (plain == RC_NTFS_RECORD_SIGNATURE) return mustBeInUse ? plain : RC(RC_OK);
    if (plain == RC_OK && mustBeInUse && !(Get16(buffer + FR_FLAGS) & FRF_IN_USE)) return RC_RECORD_NOT_IN_USE;
    return plain;
}

RC NTFS_VOLUME::ReadRecord(uint32_t number, uint8_t* buffer, int mustBeInUse) {
    if (!IsOpen()) return RC_NOT_LOADED;
    RC rc;
    // A view already carries its result in rc; the disk is read only when there is none.
    if (const uint8_t* view = ViewRecord(number, mustBeInUse, &rc, false)) {
        std::memcpy(buffer, view, RecordSize);
        return rc;
    }
    // Record 0 is found through the $MFT's start cluster, so it can be read while MftData is not
    // open yet.
    if (number == REC_MFT) {
        rc = ReadSectors(MftLcn() * SectorsPerCluster(), buffer, SectorsPerRecord);
    } else {
        if (!MftData || !MftData->IsOpen()) return RC_NOT_LOADED;
        rc = MftData->Read(uint64_t(number) * RecordSize, buffer, RecordSize);
    }
    if (rc != RC_OK) return rc;
    return ReadResult(MakePlain(number, buffer), buffer, mustBeInUse);
}

RC NTFS_VOLUME::WriteRecord(uint32_t number, uint8_t* buffer) {
    if (!IsOpen() || !MftData) return RC_NOT_LOADED;
    DropRecordWindow();
    if (std::memcmp(buffer, "FILE", 4) != 0) return RC_NTFS_RECORD_SIGNATURE;
    if (Get16(buffer + FR_USA_OFFSET) != RECORD_USA_OFFSET || Get16(buffer + FR_USA_COUNT) != SectorsPerRecord + 1)
        return RC_NTFS_USN;
    // The fixups go into the caller's own buffer and are taken out again after the write, even a
    // failed one, so the caller can go on working with the record.
    ApplyFixups(buffer, RecordSize, RECORD_USA_OFFSET);
    RC rc = MftData->Write(uint64_t(number) * RecordSize, buffer, RecordSize);
    (void)RemoveFixups(buffer, RecordSize, RECORD_USA_OFFSET);   // applied just above: they match
    // Record0 is kept as the plain copy of record 0; the pointer test avoids copying a buffer onto
    // itself.
    if (number == REC_MFT && buffer != Record0) std::memcpy(Record0, buffer, RecordSize);
    // With Creating or HoldMirror set, records 0 to 3 are written without their mirror, and
    // RefreshMirror has to be called separately.
    if (rc == RC_OK && number < 4 && !Creating && !HoldMirror) rc = RefreshMirror();
    return rc;
}

// The $MFTMirr holds records 0 to 3 as they stand in the $MFT, written in
// one transfer where its clusters follow each other, and only when they
// differ.
RC NTFS_VOLUME::RefreshMirror() {
    NTFS_FRS mirror;
    RC rc = mirror.Load(this, REC_MFTMIRR, LOAD_IN_USE);
    NTFS_ATTRIBUTE data;
    if (rc == RC_OK) rc = data.Open(&mirror, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
    uint8_t* raw = nullptr;
    const uint64_t size = rc == RC_OK ? data.GetStreamSize() : 0;
    // Counts the whole records the mirror's stream can hold, at most 4: with records of 1024
    // bytes, 4096 bytes give 4 and 2560 give 2. After a failed load the size is 0, so nothing is
    // read or written.
    uint32_t records = 0;
    while (records < 4 && uint64_t(records + 1) * RecordSize <= size) records++;
    const uint32_t bytes = records * RecordSize;
    // One block serves both images: the $MFT's records in the first half, the mirror's in the
    // second.
    if (rc == RC_OK && records && kvGetMemoryT(2 * bytes, &raw) != RC_OK) rc = RC_NO_MEMORY;
    // The bytes are read through the stream and not through ReadRecord, so the fixups stay in
    // place and the image can be written to the mirror unchanged.
    if (rc == RC_OK && records) rc = MftData->Read(0, raw, bytes);
    // A mirror that cannot be read counts as different and is rewritten; that read error is not
    // returned.
    const bool same = rc == RC_OK && records && data.Read(0, raw + bytes, bytes) == RC_OK &&
                      std::memcmp(raw, raw + bytes, bytes) == 0;
    if (rc == RC_OK && records && !same) rc = data.Write(0, raw, bytes);
    if (raw) kvFreeMemoryT(&raw);
    return rc;
}

uint32_t NTFS_VOLUME::GetRecordCount() const {
    if (!IsOpen() || !MftData || !MftData->IsOpen()) return 0;
    const uint64_t n = MftData->GetStreamSize() / RecordSize;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

uint32_t NTFS_VOLUME::GetMftBitmapBits() const { return RoundUp64(GetRecordCount()); }

RC NTFS_VOLUME::AllocateRecord(uint32_t* number) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (!HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    // The second pass repeats the search after the $MFT has grown.
    for (int attempt = 0; attempt < 2; attempt++) {
        const uint32_t n = MftBitmap.NextClear(FIRST_USER_RECORD);
        // The bitmap is rounded up beyond the last record, so a clear bit may name a record that
        // does not exist yet; such a bit leads to growth, too.
        if (n != BIT_NONE && n < GetRecordCount()) {
            MftBitmap.Set(n);
            State |= NV_MFT_BITMAP_CHANGED;
            *number = n;
            return RC_OK;
        }
        if (attempt == 0) {
            RC rc = ExtendMft(8);
            if (rc != RC_OK) return rc;
        }
    }
    return RC_NTFS_PARTITION_FULL;
}

RC NTFS_VOLUME::ExtendMft(uint32_t k) {
    const uint32_t r = GetRecordCount();
    // Rounds the new count to a multiple of 8: 27 records and k = 8 give 42, cut to 40.
    uint64_t grown = (uint64_t(r) + k + 7) & ~uint64_t(7);
    if (grown < ((uint64_t(r) + 7) & ~uint64_t(7))) grown = (uint64_t(r) + 7) & ~uint64_t(7);
    // The limit is itself a multiple of 64, so rounding the bit count up below cannot overflow 32
    // bits.
    if (grown > 0xFFFFFFC0ull) return RC_NTFS_MFT_TOO_LARGE;
    const uint32_t R = uint32_t(grown), bits = RoundUp64(R);
    RC rc = RC_OK;
    if (MftBitmapStream->GetAllocatedSize() * 8 < bits)
        rc = MftBitmapStream->AllocateClusters(BytesToClusters(uint32_t(bits / 8 - MftBitmapStream->GetAllocatedSize())));
    if (rc == RC_OK && MftBitmap.Capacity() < bits) {
        BITMAP larger;
        if (larger.Create(bits) != RC_OK) return RC_NO_MEMORY;
        std::memcpy(larger.Words, MftBitmap.Words, MftBitmap.WordCount * sizeof(uint32_t));
        MftBitmap.Free();
        // The words change owner; larger is emptied afterwards so that they do not belong to two
        // bitmaps.
        MftBitmap.Words = larger.Words;
        MftBitmap.WordCount = larger.WordCount;
        larger.Words = nullptr;
        larger.WordCount = 0;
    }
    if (rc == RC_OK) rc = MftBitmapStream->SetSizes(bits / 8, ALL_ONES, ALL_ONES, false, false);
    // Enough clusters for R whole records.
    const uint64_t need = uint64_t(R) * RecordSize;
    if (rc == RC_OK && MftData->GetAllocatedSize() < need) {
        // Only the shortfall is allocated, in whole clusters: 2048 missing bytes with clusters of
        // 4096 take one.
        const uint64_t missing = RoundToClusters(need - MftData->GetAllocatedSize()) / BytesPerCluster;
        rc = MftData->AllocateClusters(uint32_t(missing));
    }
    if (rc == RC_OK) rc = MftData->SetSizes(need, ALL_ONES, ALL_ONES, false, false);
    if (rc == RC_OK) rc = MftRecord->Store();
    NTFS_FRS fresh;
    // The added records are written as empty ones, through the stream that has just been
    // lengthened; the first failure ends the loop.
    for (uint32_t n = r; rc == RC_OK && n < R; n++) {
        rc = fresh.Load(this, n, LOAD_EMPTY);
        if (rc == RC_OK) rc = WriteRecord(n, fresh.Buffer);
    }
    State |= NV_MFT_BITMAP_CHANGED;
    if (rc == RC_OK) rc = WriteChangedBitmaps();
    return rc;
}

RC NTFS_VOLUME::AllocateMftExtensionRecord(NTFS_FRS* record, NTFS_ATTRIBUTE*, uint32_t* number) {
    // Every record the $MFT's list names is taken, and $Extend on version 3.
    bool taken[RESERVED_RECORDS] = {};
    if (Major >= 3) taken[REC_EXTEND] = true;
    uint8_t* e = nullptr;
    for (RC rc = record->FirstListEntry(&e); rc == RC_OK; rc = record->NextListEntry(e, &e)) {
        const uint32_t n = Get32(e + AL_RECORD);
        if (n < RESERVED_RECORDS) taken[n] = true;
    }
    // Takes the highest free number from 15 down to REC_EXTEND. The choice is not marked in the
    // $MFT's bitmap here, and *number stays untouched when all are taken.
    for (uint32_t n = 15; n >= REC_EXTEND; n--)
        if (!taken[n]) {
            *number = n;
            return RC_OK;
        }
    return RC_NO_MFT_EXTENSION;
}
