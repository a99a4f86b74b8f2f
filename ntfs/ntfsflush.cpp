// Writing a changed run list back into its record as mapping pairs; runs
// that do not fit spill into extension records named by the attribute list.
#include <cstring>
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Encodes runs from *from into dst (room bytes with the terminator); *from
// and *vcn advance past the runs written. Returns the bytes used.
uint32_t EncodeRuns(uint8_t* dst, uint32_t room, NTFS_RUN** from, uint64_t* vcn) {
    // Zero is returned only when not even the terminator has room. With any room the result is at
    // least 1, because the last byte is kept back for it, so Flush can take 0 as a failure to fit.
    if (room == 0) return 0;
    int64_t previous = 0;
    uint32_t used = 0;
    for (NTFS_RUN* r = *from; r; r = r->Next) {
        const bool hasOffset = r->Lcn != LCN_HOLE;
        const int64_t lcn = r->Lcn == LCN_NONE ? -1 : int64_t(r->Lcn);
        // Offsets are stored as differences from the last run that had one, starting from 0 in
        // every piece. Runs at LCN 100, a hole, then LCN 150 give 100, no offset, and 50, since a
        // hole leaves previous alone.
        const uint32_t n = EncodePair(dst + used, room - 1 - used, r->Length, hasOffset, lcn - previous);
        // A pair that does not fit stays unwritten, and *from and *vcn still point at its run, so
        // the caller can go on from there in another record.
        if (n == 0) break;
        if (hasOffset) previous = lcn;
        used += n;
        *vcn += r->Length;
        *from = r->Next;
    }
    dst[used++] = 0;
    return used;
}

// Bytes a header may take for its pairs: its own and the record's free room.
uint32_t PairRoom(const NTFS_VOLUME* v, const uint8_t* buffer, const uint8_t* header) {
    const uint32_t inUse = Get32(buffer + FR_BYTES_IN_USE);
    // The attribute may grow into the free tail of the record. With a length of 72, pairs at 64,
    // and 400 of 1024 bytes in use, the room is 72 + 624 - 64 = 632 bytes.
    const uint32_t longest = AttrLength(header) + (v->RecordSize - inUse);
    const uint32_t pairs = Get16(header + AH_PAIRS_OFFSET);
    return longest > pairs ? longest - pairs : 0;
}

// A released extension record: an empty system record below 16, else free.
RC ReleaseRecord(NTFS_VOLUME* v, uint32_t number) {
    NTFS_FRS r;
    RC rc;
    if (number < RESERVED_RECORDS) {
        rc = r.Load(v, number, LOAD_SYSTEM);
        if (rc == RC_OK) rc = r.InsertResident(AT_DATA, 0, nullptr, 0, nullptr, nullptr);
        if (rc == RC_OK) Put16(r.Buffer + FR_SEQUENCE, uint16_t(number));
    } else {
        rc = r.Load(v, number, LOAD_EMPTY);
        if (rc == RC_OK) {
            // Only the bitmap in memory changes here. The state flag makes a later step write it
            // out, as the end of Flush does.
            v->MftBitmap.Clear(number);
            v->State |= NV_MFT_BITMAP_CHANGED;
        }
    }
    if (rc == RC_OK) rc = v->WriteRecord(number, r.Buffer);
    return rc;
}

}  // namespace

// Drops the pieces of this attribute that start after VCN 0, both the headers and their list
// entries, so that Flush can write the whole run list anew. Each pass removes one entry and
// searches again from the start, since the removal moves the entries behind it.
RC NTFS_ATTRIBUTE::RemoveExtensionPieces() {
    NTFS_FRS* base = Record;
    if (!(base->Flags & FRS_HAS_LIST)) return RC_OK;
    NTFS_VOLUME* v = Volume();
    for (uint32_t guard = 0; guard <= base->ListLength / AL_ENTRY_MIN; guard++) {
        uint8_t* e = nullptr;
        RC rc = base->FirstListEntry(&e);
        for (; rc == RC_OK; rc = base->NextListEntry(e, &e)) {
            if (Get32(e + AL_TYPE) == Type && e[AL_NAME_LENGTH] == NameLength && Get64(e + AL_LOWEST_VCN) != 0 &&
                (NameLength == 0 || NtfsNameCompareRaw(NameLength, e + e[AL_NAME_OFFSET], NameLength, Name) == 0))
                break;
        }
        if (rc == RC_NTFS_ATTR_MISSING) return RC_OK;
        if (rc != RC_OK) return rc;
        const uint32_t number = Get32(e + AL_RECORD);
        uint8_t* h = nullptr;
        // Pieces in the base record or in the record of the first header are cut out of the
        // buffers already in memory. A second copy loaded from disk would miss their unsaved
        // changes and be overwritten by them later.
        if (number == base->Number || number == HeaderRecord) {
            uint8_t* buffer = number == base->Number ? base->Buffer : HeaderBuffer;
            if (NTFS_FRS::FindAttributeForEntry(buffer, e, &h) == RC_OK) {
                const uint32_t length = AttrLength(h);
                rc = base->Shift(buffer, h + length, -int32_t(length));
            }
        } else {
            NTFS_FRS ext;
            rc = ext.Load(v, number, LOAD_IN_USE | LOAD_EXTENSION);
            if (rc == RC_OK) rc = NTFS_FRS::FindAttributeForEntry(ext.Buffer, e, &h);
            if (rc == RC_OK) rc = ext.RemoveAttribute(h);
            uint8_t* left = nullptr;
            // An extension record that holds nothing more is given back, otherwise it is written
            // without the piece.
            if (rc == RC_OK) rc = ext.FirstAttribute(&left) == RC_NTFS_ATTR_MISSING ? ReleaseRecord(v, number) : ext.Store();
        }
        if (rc == RC_OK) rc = base->RemoveListEntry(e);
        if (rc != RC_OK) return rc;
    }
    return RC_NTFS_ATTR_POSITION;
}

// Writes the runs from `from` on into new extension records, one piece in each, and adds a list
// entry for each piece. The base must already have its attribute list. The changed base record is
// left in memory for the caller to store.
RC NTFS_ATTRIBUTE::Spill(NTFS_RUN* from, uint64_t vcn) {
    NTFS_VOLUME* v = Volume();
    NTFS_FRS* base = Record;
    while (from) {
        uint32_t number = 0;
        // This start value sends attributes other than the data of $MFT straight to
        // AllocateRecord, which also serves $MFT when it gets no special extension record.
        RC rc = RC_NO_MFT_EXTENSION;
        if (base->Number == REC_MFT && Type == AT_DATA) rc = v->AllocateMftExtensionRecord(base, this, &number);
        if (rc == RC_NO_MFT_EXTENSION) rc = v->AllocateRecord(&number);
        if (rc != RC_OK) return rc;
        NTFS_FRS ext;
        rc = ext.Load(v, number, LOAD_EMPTY);
        if (rc != RC_OK) return rc;
        uint8_t* b = ext.Buffer;
        // The same sequence number goes into the record and into its list entry below. The two
        // must agree, or the reference in the list would not match the record.
        const uint16_t sequence = uint16_t(number >= REC_EXTEND && number < RESERVED_RECORDS ? number : base->Sequence() + 1);
        Put16(b + FR_FLAGS, FRF_IN_USE);
        Put16(b + FR_SEQUENCE, sequence);
        Put32(b + FR_BASE, base->Number);
        Put16(b + FR_BASE_SEQUENCE, base->Sequence());
        // The single attribute keeps instance 0 from the cleared buffer, which is also the
        // instance given to InsertListEntry, so the next free one is 1.
        Put16(b + FR_NEXT_INSTANCE, 1);
        const uint32_t first = Get16(b + FR_FIRST_ATTR);
        uint8_t* h = b + first;
        const uint32_t pairs = RoundUp8(AH_NONRESIDENT_SIZE + NameLength * 2);
        Put32(h + AH_TYPE, Type);
        h[AH_NONRESIDENT] = 1;
        h[AH_NAME_LENGTH] = uint8_t(NameLength);
        Put16(h + AH_NAME_OFFSET, AH_NONRESIDENT_SIZE);
        for (uint32_t i = 0; i < NameLength; i++) Put16(h + AH_NONRESIDENT_SIZE + 2 * i, Name[i]);
        Put64(h + AH_LOWEST_VCN, vcn);
        Put16(h + AH_PAIRS_OFFSET, uint16_t(pairs));
        // Eight bytes stay free for the end marker. Rounding down to a multiple of 8 ensures that
        // rounding the final length up cannot pass this limit.
        const uint32_t longest = (v->RecordSize - first - 8) & ~7u;
        const uint64_t low = vcn;
        const uint32_t used = EncodeRuns(h + pairs, longest - pairs, &from, &vcn);
        // No run was taken, so another record would not help and the loop would never end.
        if (vcn == low) {
            (void)ReleaseRecord(v, number);   // the first failure is the result
            return RC_NTFS_ATTR_DATA_FIT;
        }
        const uint32_t length = RoundUp8(pairs + used);
        Put32(h + AH_LENGTH, length);
        // The highest VCN is inclusive: a piece that starts at 100 and holds 50 clusters leaves
        // vcn at 150 and stores 149.
        Put64(h + AH_HIGHEST_VCN, vcn - 1);
        Put32(h + length, AT_END);
        Put32(b + FR_BYTES_IN_USE, first + length + 8);
        // The record is written before the list names it, so a failed write leaves no entry that
        // points to an unwritten record.
        rc = v->WriteRecord(number, b);
        if (rc == RC_OK) rc = base->InsertListEntry(number, Type, NameLength, Name, low, 0, sequence, nullptr);
        if (rc != RC_OK) {
            (void)ReleaseRecord(v, number);   // the first failure is the result
            return rc;
        }
    }
    return RC_OK;
}

// Encodes the run list into the first header and passes what is left to Spill. The base record is
// only changed in memory; Store calls this first and then writes it.
RC NTFS_ATTRIBUTE::Flush() {
    if (!IsOpen() || !RunsChanged) return RC_OK;
    if (!IsNonResident()) {
        RunsChanged = false;
        return RC_OK;
    }
    NTFS_VOLUME* v = Volume();
    // Old extension records are released and new ones allocated on the way, which needs the
    // bitmaps.
    if (!v->HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    RC rc = RemoveExtensionPieces();
    uint8_t* pairs = nullptr;
    if (rc == RC_OK && kvGetMemoryT(v->RecordSize, &pairs) != RC_OK) rc = RC_NO_MEMORY;
    NTFS_RUN* from = FirstRun;
    uint64_t vcn = 0;
    uint32_t used = 0;
    if (rc == RC_OK) {
        // The pairs go to a scratch buffer first, because the header can only be resized once
        // their length is known.
        used = EncodeRuns(pairs, PairRoom(v, HeaderBuffer, Header), &from, &vcn);
        if (from && !(Record->Flags & FRS_HAS_LIST)) {
            // The list takes the room the old pairs had: they go first.
            const uint32_t offset = Get16(Header + AH_PAIRS_OFFSET), oldLength = AttrLength(Header);
            // An empty run list still needs its terminator byte: pairs at offset 64 give 65,
            // rounded up to a length of 72.
            const uint32_t empty = RoundUp8(offset + 1);
            rc = Record->Shift(HeaderBuffer, Header + oldLength, int32_t(empty) - int32_t(oldLength));
            if (rc == RC_OK) {
                std::memset(Header + offset, 0, empty - offset);
                Put32(Header + AH_LENGTH, empty);
                rc = Record->BuildAttributeList();
            }
            // The new list has taken room in the record, so the first encoding may be too long. It
            // is thrown away and the runs are encoded again from the start.
            from = FirstRun;
            vcn = 0;
            if (rc == RC_OK) used = EncodeRuns(pairs, PairRoom(v, HeaderBuffer, Header), &from, &vcn);
        }
    }
    if (rc == RC_OK && used == 0) rc = RC_NTFS_ATTR_DATA_FIT;
    if (rc == RC_OK) {
        // Both values are read again, since building the list may have changed the header or its
        // place.
        const uint32_t offset = Get16(Header + AH_PAIRS_OFFSET), oldLength = AttrLength(Header);
        const uint32_t length = RoundUp8(offset + used);
        rc = Record->Shift(HeaderBuffer, Header + oldLength, int32_t(length) - int32_t(oldLength));
        if (rc == RC_OK) {
            std::memset(Header + offset, 0, length - offset);
            std::memcpy(Header + offset, pairs, used);
            Put32(Header + AH_LENGTH, length);
            // Without any clusters the highest VCN is all ones, one below 0, the same mark
            // InsertNonResident sets.
            Put64(Header + AH_HIGHEST_VCN, vcn ? vcn - 1 : ALL_ONES);
        }
    }
    if (pairs) kvFreeMemoryT(&pairs);
    if (rc == RC_OK && from) rc = Spill(from, vcn);
    if (rc == RC_OK && (Flags & NA_IN_EXTENSION)) rc = v->WriteRecord(HeaderRecord, HeaderBuffer);
    // The mark is cleared only after everything succeeded, so a failed flush is tried again by the
    // next Store.
    if (rc == RC_OK) RunsChanged = false;
    // The stream of the bitmap itself is left out, so that its flush does not start another write
    // of the same bitmap.
    if (rc == RC_OK && (v->State & NV_MFT_BITMAP_CHANGED) && this != v->MftBitmapStream) rc = v->WriteMftBitmap();
    return rc;
}
