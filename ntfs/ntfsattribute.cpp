// NTFS_ATTRIBUTE: opening, sizes, resident values and stream I/O.
#include "ntfs/ntfsattribute.h"

#include <cstring>
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfspieces.h"
#include "ntfs/ntfsvolume.h"

// Close may have to store changed runs, and its result is lost here. A caller that must know
// whether that worked calls Close itself beforehand.
NTFS_ATTRIBUTE::~NTFS_ATTRIBUTE() { (void)Close(); }   // the first failure is the result

// Close leaves Record set, so a volume returned here does not show that the attribute is open.
NTFS_VOLUME* NTFS_ATTRIBUTE::Volume() const { return Record ? Record->Volume : nullptr; }

// Only the pointer is kept. The value must stay valid until Open creates the resident attribute
// with OPEN_CREATE.
void NTFS_ATTRIBUTE::SetInitialValue(uint32_t length, const void* value) {
    InitialLength = length;
    InitialValue = value;
}

// The record has a fixed number of slots for its open attributes. Close empties the slot again, so
// an attribute left open keeps it occupied.
RC NTFS_ATTRIBUTE::TakeSlot() {
    for (NTFS_ATTRIBUTE*& s : Record->OpenAttributes)
        if (!s) {
            s = this;
            return RC_OK;
        }
    return RC_TOO_MANY_OPEN_ATTRIBUTES;
}

// Used when the base record has no matching header but does have an attribute list. The header is
// then taken from a private copy of the extension record that holds the first piece.
RC NTFS_ATTRIBUTE::OpenFromList(uint32_t residency) {
    uint8_t* e = nullptr;
    RC rc = Record->FindListEntry(Type, NameLength, Name, 0, &e);
    if (rc != RC_OK) return rc;
    // The piece that starts at VCN 0 carries the sizes, so no other piece can serve as the header.
    if (Get64(e + AL_LOWEST_VCN) != 0) return RC_NTFS_ATTR_MISSING;
    const uint32_t number = Get32(e + AL_RECORD);
    // The base record was already searched without success, so an entry that points back to it is
    // refused, as is a record number that needs more than 32 bits.
    if (number == Record->Number || Get16(e + AL_RECORD_HIGH) != 0) return RC_NTFS_EXT_HEADER;
    NTFS_VOLUME* v = Volume();
    uint8_t* buffer = nullptr;
    if (kvGetMemoryT(v->RecordSize, &buffer) != RC_OK) return RC_NO_MEMORY;
    rc = ReadExtensionRecord(Record, number, Get16(e + AL_SEQUENCE), buffer);
    uint8_t* h = nullptr;
    if (rc == RC_OK) rc = NTFS_FRS::FindAttributeForEntry(buffer, e, &h);
    if (rc != RC_OK) {
        kvFreeMemoryT(&buffer);
        return rc;
    }
    // From here the attribute owns the buffer, and NA_IN_EXTENSION tells Close to free it.
    HeaderBuffer = buffer;
    Header = h;
    HeaderRecord = number;
    Flags |= NA_IN_EXTENSION;
    return RC_OK;
}

// Closes whatever was open, creates the attribute if asked, finds its header in the base record or
// through the list, checks its form, takes a slot and loads the runs. A failure after the lookup
// goes through Close, so nothing stays half open.
RC NTFS_ATTRIBUTE::Open(NTFS_FRS* record, uint32_t residency, uint32_t type, uint32_t nameLength,
                        const uint16_t* name, uint32_t how) {
    (void)Close();   // the first failure is the result
    if (!record || !record->IsParsed()) return RC_NOT_LOADED;
    if (nameLength > ATTRIBUTE_NAME_MAX) return RC_INVALID_VALUE;
    Record = record;
    Type = type;
    NameLength = nameLength;
    for (uint32_t i = 0; i < nameLength; i++) Name[i] = name[i];
    RC rc = RC_OK;
    if (how == OPEN_CREATE) {
        if (residency & 1) rc = record->InsertNonResident(record->Buffer, type, nameLength, name, nullptr);
        else rc = record->InsertResident(type, nameLength, name, InitialLength, InitialValue, nullptr);
        if (rc != RC_OK) return rc;
    }
    // Found by a lookup even after a creation, so both ways continue with the same code.
    Header = record->FindAttribute(type, nameLength, name, true);
    HeaderBuffer = record->Buffer;
    HeaderRecord = record->Number;
    if (!Header) rc = (record->Flags & FRS_HAS_LIST) ? OpenFromList(residency) : RC(RC_NTFS_ATTR_MISSING);
    if (rc == RC_OK) {
        // A residency other than these two values accepts either form.
        if (AttrNonResident(Header) && residency == RES_RESIDENT) rc = RC_NTFS_MUST_BE_RESIDENT;
        else if (!AttrNonResident(Header) && residency == RES_NONRESIDENT) rc = RC_NTFS_MUST_BE_NONRESIDENT;
    }
    if (rc == RC_OK) rc = TakeSlot();
    if (rc == RC_OK) {
        Flags |= NA_OPEN;
        if (AttrNonResident(Header)) {
            Flags |= NA_NONRESIDENT;
            rc = LoadRuns();
        }
    }
    if (rc != RC_OK) {
        // Without this, Close would flush a run list that may be only partly loaded.
        RunsChanged = false;
        (void)Close();   // the first failure is the result
    }
    return rc;
}

// Everything is released even when the flush fails, and the flush's result is returned. If the
// attribute is not open, the flush is skipped.
RC NTFS_ATTRIBUTE::Close() {
    DropAhead();
    RC rc = RC_OK;
    // The flush must come before the runs and the header buffer go, as it works from them.
    if (IsOpen() && RunsChanged) rc = Flush();
    FreeRuns();
    // Only an extension record's buffer belongs to the attribute. Otherwise HeaderBuffer is the
    // record's own and must not be freed here.
    if ((Flags & NA_IN_EXTENSION) && HeaderBuffer) kvFreeMemoryT(&HeaderBuffer);
    if (Record)
        for (NTFS_ATTRIBUTE*& s : Record->OpenAttributes)
            if (s == this) s = nullptr;
    HeaderBuffer = nullptr;
    Header = nullptr;
    Flags = 0;
    RunsChanged = false;
    return rc;
}

// Keeps Header right after bytes in a record buffer were shifted by `delta`, which may be
// negative. Headers in another buffer or below `at` stay as they are.
void NTFS_ATTRIBUTE::Moved(uint8_t* buffer, uint8_t* at, int32_t delta) {
    if (IsOpen() && HeaderBuffer == buffer && Header >= at) Header += delta;
}

// ALL_ONES means not open. For a resident attribute all three size queries give the value length,
// without rounding.
uint64_t NTFS_ATTRIBUTE::GetStreamSize() const {
    if (!IsOpen()) return ALL_ONES;
    return IsNonResident() ? Get64(Header + AH_DATA_SIZE) : ValueLength(Header);
}

uint64_t NTFS_ATTRIBUTE::GetAllocatedSize() const {
    if (!IsOpen()) return ALL_ONES;
    return IsNonResident() ? Get64(Header + AH_ALLOCATED) : ValueLength(Header);
}

uint64_t NTFS_ATTRIBUTE::GetInitializedSize() const {
    if (!IsOpen()) return ALL_ONES;
    return IsNonResident() ? Get64(Header + AH_INITIALIZED) : ValueLength(Header);
}

// The pointer leads into the record buffer, so it is stale once the record's attributes are
// shifted or the attribute is closed.
uint8_t* NTFS_ATTRIBUTE::ResidentValue(uint32_t* length) {
    if (!IsOpen() || IsNonResident()) return nullptr;
    if (length) *length = ValueLength(Header);
    return ValueOf(Header);
}

namespace {

// Updates the copy of the sizes in the root directory's entry for a file.
RC UpdateDirectoryEntry(NTFS_VOLUME* v, const uint8_t* fileName, uint64_t allocated, uint64_t dataSize) {
    NTFS_FRS root;
    RC rc = root.Load(v, REC_ROOT, LOAD_IN_USE);
    NTFS_INDEX index;
    if (rc == RC_OK) rc = index.Open(&root, OPEN_EXISTING);
    uint8_t* entry = nullptr;
    // The name length is a single byte, so 255 characters are enough for any entry.
    uint16_t name[255];
    const uint32_t n = fileName[FN_NAME_LENGTH];
    for (uint32_t i = 0; i < n; i++) name[i] = Get16(fileName + FN_NAME + 2 * i);
    if (rc == RC_OK) rc = index.Find(n, name, &entry);
    // A search that succeeds without an entry changes nothing and is not an error.
    if (rc == RC_OK && entry) {
        Put64(entry + IE_KEY + FN_ALLOCATED, allocated);
        Put64(entry + IE_KEY + FN_DATA_SIZE, dataSize);
        if (index.Flags & NI_BUFFER_HELD) rc = index.WriteKeptBuffer();
    }
    // The index is closed on failure as well, but an earlier error takes precedence over the one
    // from closing.
    RC closed = index.Close();
    return rc != RC_OK ? rc : closed;
}

}  // namespace

// ALL_ONES for `allocated` means the data size rounded up to clusters, and for `initialized` the
// data size itself. Both matter only for a nonresident attribute.
RC NTFS_ATTRIBUTE::SetSizes(uint64_t dataSize, uint64_t allocated, uint64_t initialized, bool exact,
                            bool updateDirectory) {
    if (!IsOpen()) return RC_NOT_LOADED;
    DropAhead();
    NTFS_VOLUME* v = Volume();
    uint64_t a = dataSize;
    if (IsNonResident()) {
        if (allocated == ALL_ONES) allocated = v->RoundToClusters(dataSize);
        // Without `exact` the allocated size never shrinks. If the header says 8192 and 3000 bytes
        // in 4096-byte clusters are set, it stays 8192; with `exact` it becomes 4096.
        a = exact || allocated > Get64(Header + AH_ALLOCATED) ? allocated : Get64(Header + AH_ALLOCATED);
        Put64(Header + AH_DATA_SIZE, dataSize);
        Put64(Header + AH_ALLOCATED, a);
        Put64(Header + AH_INITIALIZED, initialized == ALL_ONES ? dataSize : initialized);
    } else {
        // Only the length field changes here. ResizeResident is the one that makes room in the
        // record.
        Put32(Header + AH_VALUE_LENGTH, uint32_t(dataSize));
    }
    RC rc = RC_OK;
    // An extension record is written at once, whereas a header in the base record is changed only
    // in memory.
    if ((Flags & NA_IN_EXTENSION)) rc = v->WriteRecord(HeaderRecord, HeaderBuffer);
    // The file name attribute repeats the sizes of the unnamed data stream only, so other
    // attributes are finished here.
    if (rc != RC_OK || Type != AT_DATA || NameLength != 0) return rc;
    uint8_t* fn = Record->FindAttribute(AT_FILE_NAME, 0, nullptr);
    if (!fn || AttrNonResident(fn) || ValueLength(fn) < FN_NAME) return rc;
    uint8_t* value = ValueOf(fn);
    Put64(value + FN_ALLOCATED, a);
    Put64(value + FN_DATA_SIZE, dataSize);
    // The directory entry is updated only for a file whose parent is the root. Both halves of the
    // parent's record number are compared.
    if (updateDirectory && Get32(value + FN_PARENT) == REC_ROOT && Get16(value + FN_PARENT_HIGH) == 0)
        rc = UpdateDirectoryEntry(v, value, a, dataSize);
    return rc;
}

// Attributes take up multiples of 8 bytes, so following ones move only when the rounded length
// changes: 10 to 14 bytes moves nothing, 10 to 20 moves them by 8. `oldLength` must be the present
// length.
RC NTFS_ATTRIBUTE::ResizeResident(uint32_t oldLength, uint32_t newLength, const void* data) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (IsNonResident()) return RC_NTFS_MUST_BE_RESIDENT;
    const int32_t delta = int32_t(RoundUp8(newLength)) - int32_t(RoundUp8(oldLength));
    if (delta != 0) {
        // The shift starts at the old end of this attribute, so it must come before the length in
        // the header is changed.
        RC rc = Record->Shift(HeaderBuffer, Header + AttrLength(Header), delta);
        if (rc != RC_OK) return rc;
        Put32(Header + AH_LENGTH, uint32_t(int32_t(AttrLength(Header)) + delta));
    }
    Put32(Header + AH_VALUE_LENGTH, newLength);
    uint8_t* value = ValueOf(Header);
    if (newLength) std::memmove(value, data, newLength);
    // The padding is cleared so that no bytes of the old value remain behind the new one.
    std::memset(value + newLength, 0, RoundUp8(newLength) - newLength);
    return RC_OK;
}

RC NTFS_ATTRIBUTE::Read(uint64_t offset, void* buffer, uint32_t length) {
    if (!IsOpen()) return RC_NOT_LOADED;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (!IsNonResident()) {
        // Written as a subtraction so that a large offset plus length cannot wrap around and pass.
        if (offset > ValueLength(Header) || length > ValueLength(Header) - offset) return RC_END_OF_FILE;
        std::memcpy(out, ValueOf(Header) + offset, length);
        return RC_OK;
    }
    const uint64_t size = GetStreamSize(), initialized = GetInitializedSize();
    if (offset > size || length > size - offset) return RC_SEEK_ERROR;
    // The copy is passed over once the runs have changed, since it was read through the old ones.
    if (Ahead && !RunsChanged && offset <= AheadLength && length <= AheadLength - offset) {
        std::memcpy(out, Ahead + offset, length);
        return RC_OK;
    }
    NTFS_VOLUME* v = Volume();
    const uint32_t bpc = v->BytesPerCluster;
    while (length) {
        const uint32_t within = uint32_t(offset % bpc);
        // A piece ends at a cluster boundary. With 4096-byte clusters, 10000 bytes from offset
        // 5000 are read as 3192, 4096 and 2712.
        uint32_t piece = length < bpc - within ? length : bpc - within;
        // Bytes past the initialized size read as zeros, whatever the disk holds there.
        if (offset >= initialized) {
            std::memset(out, 0, piece);
        } else {
            uint32_t lcn = 0, left = 0;
            RC rc = FindRun(uint32_t(offset / bpc), &lcn, &left, nullptr, nullptr, nullptr);
            if (rc != RC_OK) return rc;
            if (!IsAllocatedLcn(lcn)) return RC_UNALLOCATED_RUN;
            // Two or more whole clusters of one run, all initialized, go
            // straight into the caller's buffer in one transfer.
            uint32_t whole = within == 0 ? length / bpc : 0;
            if (whole > left) whole = left;
            // Clusters that are only partly initialized must go through the cached path below,
            // which clears their tail.
            if (whole > (initialized - offset) / bpc) whole = uint32_t((initialized - offset) / bpc);
            if (whole >= 2) {
                piece = whole * bpc;
                rc = v->ReadSectors(lcn * v->SectorsPerCluster(), out, whole * v->SectorsPerCluster());
                if (rc != RC_OK) return rc;
            } else {
                uint8_t* c = nullptr;
                rc = v->LoadCluster(lcn, &c, 1, nullptr);
                if (rc != RC_OK) return rc;
                std::memcpy(out, c + within, piece);
                // With 5000 bytes initialized, reading the cluster at offset 4096 keeps its first
                // 904 bytes and clears the other 3192.
                if (offset + piece > initialized)
                    std::memset(out + (initialized - offset), 0, size_t(offset + piece - initialized));
            }
        }
        out += piece;
        offset += piece;
        length -= piece;
    }
    return RC_OK;
}

// Keeps a copy of the whole stream for later reads. An empty stream or one above `maxBytes` gives
// RC_OK without a copy, so success does not mean that Ahead is set.
RC NTFS_ATTRIBUTE::ReadAhead(uint32_t maxBytes) {
    DropAhead();
    if (!IsOpen() || !IsNonResident()) return RC_NOT_LOADED;
    const uint64_t size = GetStreamSize();
    if (size == 0 || size > maxBytes) return RC_OK;
    uint8_t* copy = nullptr;
    if (kvGetMemoryT(uint32_t(size), &copy) != RC_OK) return RC_NO_MEMORY;
    RC rc = Read(0, copy, uint32_t(size));
    if (rc != RC_OK) {
        kvFreeMemoryT(&copy);
        return rc;
    }
    // Set only after the read succeeded, so Read never serves a partly filled copy.
    Ahead = copy;
    AheadLength = uint32_t(size);
    return RC_OK;
}

// Write, SetSizes and Close call this, so that Read does not return bytes or a length from before
// the change.
void NTFS_ATTRIBUTE::DropAhead() {
    if (Ahead) kvFreeMemoryT(&Ahead);
    Ahead = nullptr;
    AheadLength = 0;
}

// Whole clusters that follow each other on the disk go out in one transfer,
// so that a file record of two clusters is never written half.
RC NTFS_ATTRIBUTE::Write(uint64_t offset, const void* data, uint32_t length) {
    if (!IsOpen()) return RC_NOT_LOADED;
    DropAhead();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (!IsNonResident()) {
        // A resident value can only be replaced as a whole at its present length, and only in
        // memory; the record still has to be stored.
        if (offset != 0 || length != ValueLength(Header)) return RC_BAD_ARGUMENT;
        std::memcpy(ValueOf(Header), in, length);
        return RC_OK;
    }
    // The bound is the allocated size, so data may be written past the stream's end. Neither the
    // data size nor the initialized size is raised here; that takes SetSizes.
    if (offset > GetAllocatedSize() || length > GetAllocatedSize() - offset) return RC_SEEK_ERROR;
    NTFS_VOLUME* v = Volume();
    const uint32_t bpc = v->BytesPerCluster;
    while (length) {
        const uint32_t within = uint32_t(offset % bpc);
        uint32_t piece = length < bpc - within ? length : bpc - within;
        uint32_t lcn = 0, left = 0;
        RC rc = FindRun(uint32_t(offset / bpc), &lcn, &left, nullptr, nullptr, nullptr);
        if (rc != RC_OK) return rc;
        if (!IsAllocatedLcn(lcn)) return RC_UNALLOCATED_RUN;
        uint32_t whole = within == 0 ? length / bpc : 0;
        if (whole > left) whole = left;
        if (whole >= 1) {
            piece = whole * bpc;
            // The cached copies are dropped because the write goes around the cache, and a later
            // LoadCluster could otherwise return old contents.
            v->InvalidateClusters(lcn, whole);
            rc = v->WriteSectors(lcn * v->SectorsPerCluster(), in, whole * v->SectorsPerCluster());
            if (rc != RC_OK) {
                kvTrace("NTFS_VOLUME::StoreCluster: kvLogWrite error %d\n", rc.Code);
                return rc;
            }
        } else {
            // Part of a cluster is written by loading it, changing the bytes and storing all of
            // it, which keeps the bytes around the piece.
            uint8_t* c = nullptr;
            uint32_t slot = 0;
            rc = v->LoadCluster(lcn, &c, 1, &slot);
            if (rc != RC_OK) return rc;
            std::memcpy(c + within, in, piece);
            rc = v->StoreCluster(slot);
            if (rc != RC_OK) return rc;
        }
        in += piece;
        offset += piece;
        length -= piece;
    }
    return RC_OK;
}

namespace {

// The update sequence has one entry per 512-byte sector plus the number itself, so a 4096-byte
// buffer must state 9. Both values are checked before the fixups are removed.
RC CheckUpdateSequence(const uint8_t* b, uint32_t size, uint16_t usaOffset) {
    if (Get16(b + 4) != usaOffset || Get16(b + 6) != size / 512 + 1) return RC_NTFS_USN;
    return RC_OK;
}

}  // namespace

// The signature and the update sequence are checked before the fixups are undone. After a failure
// the buffer may already hold what was read, so it must not be used.
RC NTFS_ATTRIBUTE::ReadIndexBuffer(uint64_t vcn, uint32_t size, uint8_t* buffer) {
    NTFS_VOLUME* v = Volume();
    if (!v) return RC_NOT_LOADED;
    const uint64_t offset = vcn * v->BytesPerCluster;
    // Read reduces cluster numbers to 32 bits, so a larger VCN would lead to a wrong cluster.
    if (vcn > 0xFFFFFFFFull) return RC_NTFS_INDEX_SIGNATURE;
    RC rc = Read(offset, buffer, size);
    if (rc != RC_OK) return rc;
    if (std::memcmp(buffer, "INDX", 4) != 0) return RC_NTFS_INDEX_SIGNATURE;
    rc = CheckUpdateSequence(buffer, size, IB_USA);
    if (rc == RC_OK) rc = RemoveFixups(buffer, size, IB_USA);
    return rc;
}

// The fixups are applied in the caller's buffer and taken out again after the write, even a failed
// one, so the caller can go on using the contents.
RC NTFS_ATTRIBUTE::WriteIndexBuffer(uint32_t size, uint64_t vcn, uint8_t* buffer) {
    NTFS_VOLUME* v = Volume();
    if (!v) return RC_NOT_LOADED;
    if (std::memcmp(buffer, "INDX", 4) != 0) return RC_NTFS_INDEX_SIGNATURE;
    RC rc = CheckUpdateSequence(buffer, size, IB_USA);
    if (rc != RC_OK) return rc;
    ApplyFixups(buffer, size, IB_USA);
    rc = Write(vcn * v->BytesPerCluster, buffer, size);
    (void)RemoveFixups(buffer, size, IB_USA);   // applied just above: they match
    return rc;
}

// Pages are 4096 bytes whatever the cluster size, so page 1 starts at offset 4096. Only restart
// pages are accepted; a page with another signature gives RC_NTFS_RESTART_SIGNATURE.
RC NTFS_ATTRIBUTE::ReadLogPage(uint32_t page, uint8_t* buffer) {
    constexpr uint32_t PAGE = 4096;
    RC rc = Read(uint64_t(page) * PAGE, buffer, PAGE);
    if (rc != RC_OK) return rc;
    if (std::memcmp(buffer, "RSTR", 4) != 0) return RC_NTFS_RESTART_SIGNATURE;
    rc = CheckUpdateSequence(buffer, PAGE, 30);
    if (rc == RC_OK) rc = RemoveFixups(buffer, PAGE, 30);
    return rc;
}
