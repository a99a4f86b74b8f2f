// NTFS_FRS: loading, storing and walking one file record.
#include "ntfs/ntfsfrs.h"

#include <cstring>
#include <new>
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfssystem.h"
#include "ntfs/ntfsvolume.h"

// Limits the memory taken for a non-resident list, whose size comes from the disk and may be
// damaged.
constexpr uint32_t MAX_LIST_BYTES = 0x40000;

NTFS_FRS::~NTFS_FRS() {
    (void)Release();   // the first failure is the result
    // Release has already dropped a borrowed buffer, so what is left here belongs to this object.
    if (Buffer && !(Flags & FRS_BORROWED)) kvFreeMemoryT(&Buffer);
    Buffer = nullptr;
}

bool NTFS_FRS::InUse() const {
    // The loaded flag is tested first, since without it Buffer may be null.
    return (Flags & FRS_LOADED) && std::memcmp(Buffer, "FILE", 4) == 0 && (Get16(Buffer + FR_FLAGS) & FRF_IN_USE);
}
uint16_t NTFS_FRS::Sequence() const { return Get16(Buffer + FR_SEQUENCE); }
uint16_t NTFS_FRS::RecordFlags() const { return Get16(Buffer + FR_FLAGS); }

// Closes the attributes before the list and the buffer go, because their headers point into them.
// All are closed even after a failure, and the first error is returned. An owned record buffer is
// kept for the next Load.
RC NTFS_FRS::Release() {
    RC first = RC_OK;
    for (NTFS_ATTRIBUTE*& a : OpenAttributes) {
        if (!a) continue;
        NTFS_ATTRIBUTE* open = a;
        RC rc = open->Close();   // leaves the slot
        if (first == RC_OK) first = rc;
        a = nullptr;
    }
    // Only a non-resident list has memory of its own; a resident one points into the record
    // buffer.
    if ((Flags & FRS_LIST_OWNED) && ListValue) kvFreeMemoryT(&ListValue);
    ListValue = nullptr;
    ListHeader = nullptr;
    ListLength = 0;
    // The view must go back while Buffer still points to it.
    if (Flags & FRS_VIEW) Volume->ReleaseView(Buffer);
    if (Flags & FRS_BORROWED) Buffer = nullptr;
    Flags &= 0;
    return first;
}

// Fills this object with one record, either built new or taken from the volume. After a failure
// past the early checks the object is released again and holds no record.
RC NTFS_FRS::Load(NTFS_VOLUME* volume, uint32_t number, uint32_t mode) {
    (void)Release();   // the first failure is the result
    Volume = volume;
    Number = number;
    if (!volume || !volume->IsOpen()) return RC_NOT_LOADED;
    const uint32_t how = mode & 0xFF;
    if (how < LOAD_EMPTY || how > LOAD_IN_USE) return RC_INVALID_VALUE;
    RC rc = RC_OK;
    uint8_t* view = nullptr;
    // The modes that build a record never use a view, since they write to the buffer.
    if ((mode & LOAD_VIEW) && (how == LOAD_READ || how == LOAD_IN_USE))
        view = volume->ViewRecord(number, how == LOAD_IN_USE, &rc, true);
    // Record 0 works directly in the volume's own copy, so that every user of $MFT sees the same
    // bytes. Any buffer still held at this point is owned and must be freed before the pointer is
    // replaced.
    if (number == REC_MFT || view) {
        if (Buffer) kvFreeMemoryT(&Buffer);
        Buffer = view ? view : volume->Record0;
        Flags |= FRS_BORROWED;
        if (view) Flags |= FRS_VIEW;
    } else if (!Buffer && kvGetMemoryT(volume->RecordSize, &Buffer) != RC_OK) {
        Buffer = nullptr;
        return RC_NO_MEMORY;
    }
    if (how == LOAD_EMPTY || how == LOAD_SYSTEM) {
        InitRecord(Buffer, how == LOAD_SYSTEM ? FRF_IN_USE : 0);
        Flags |= FRS_LOADED;
        if (how == LOAD_SYSTEM) {
            // A system record carries its own number as sequence number, so record 5 gets 5;
            // record 0 gets 1.
            Put16(Buffer + FR_SEQUENCE, uint16_t(number == 0 ? 1 : number));
            // Parse is not run on a new system record, yet FirstAttribute refuses to walk a record
            // without this flag. LOAD_EMPTY leaves it unset.
            Flags |= FRS_PARSED;
            rc = AddSystemAttributes();
        }
        if (rc != RC_OK) (void)Release();   // the first failure is the result
        return rc;
    }
    // A view is ready for use, and record 0 needs no read once its copy bears the signature.
    const bool cached = view || (number == REC_MFT && std::memcmp(Buffer, "FILE", 4) == 0);
    if (!cached) rc = volume->ReadRecord(number, Buffer, how == LOAD_IN_USE);
    if (rc == RC_OK) {
        Flags |= FRS_LOADED;
        // With LOAD_READ a free record or one without the signature still loads successfully but
        // stays unparsed, so its attributes cannot be walked.
        if (std::memcmp(Buffer, "FILE", 4) == 0 && (how == LOAD_IN_USE || InUse())) rc = Parse();
    }
    // A base reference other than 0 marks a part of another file's record, which is refused unless
    // the caller asked for it with LOAD_EXTENSION.
    if (rc == RC_OK && (Get32(Buffer + FR_BASE) != 0 || Get16(Buffer + FR_BASE_HIGH) != 0)) {
        if (mode & LOAD_EXTENSION) Flags |= FRS_EXTENSION;
        else rc = RC_EXTENSION_RECORD;
    }
    if (rc != RC_OK) (void)Release();   // the first failure is the result
    return rc;
}

// A new system-file record from its row: standard information, the name
// in the root with the row's first sizes, and the row's security descriptor.
RC NTFS_FRS::AddSystemAttributes() {
    const NTFS_SYSTEM_ROW& row = SystemRow(Number);
    RC rc = AddStandardInformation(FILE_ATTR_HIDDEN_SYSTEM);
    const char* name = SystemRowName(Number, 1);
    if (rc == RC_OK && name) {
        uint64_t bytes = row.Size;
        // For these two records the row gives a count of records, not of bytes.
        if (Number == REC_MFT || Number == REC_MFTMIRR) bytes *= Volume->RecordSize;
        // The bitmap has one bit per cluster, so its size depends on the volume and not on the
        // row.
        if (Number == REC_BITMAP) bytes = RoundUp64Bits(Volume->ClusterCount) / 8;
        uint16_t wide[16];
        uint32_t n = 0;
        for (; name[n] && n < 16; n++) wide[n] = uint8_t(name[n]);
        rc = AddFileName(n, wide, Volume->RoundToClusters(bytes), bytes, FILE_ATTR_HIDDEN_SYSTEM, NAME_SPACE_BOTH);
    }
    if (rc == RC_OK) rc = AddSecurityDescriptor(row.Kind);
    return rc;
}

RC NTFS_FRS::Parse() {
    RC rc = (Flags & FRS_VIEW) ? Volume->ValidateView(Buffer) : ValidateRecord(Buffer, Volume->RecordSize);
    if (rc != RC_OK) return rc;
    // The flag is needed before LoadList, which walks the attributes to find the list.
    Flags |= FRS_PARSED;
    return LoadList();
}

// Finds the attribute list and makes its value reachable; every entry is
// checked once here so that later walks stay inside the list.
RC NTFS_FRS::LoadList() {
    uint8_t* h = FindAttribute(AT_ATTRIBUTE_LIST, 0, nullptr, false);
    if (!h) return RC_OK;
    ListHeader = h;
    Flags |= FRS_HAS_LIST;
    if (!AttrNonResident(h)) {
        // This pointer lies inside the record buffer, so Shift has to renew it when the list
        // attribute moves.
        ListValue = ValueOf(h);
        ListLength = ValueLength(h);
    } else {
        NTFS_ATTRIBUTE* a = new (std::nothrow) NTFS_ATTRIBUTE;
        if (!a) return RC_NO_MEMORY;
        RC rc = a->Open(this, RES_NONRESIDENT, AT_ATTRIBUTE_LIST, 0, nullptr, OPEN_EXISTING);
        const uint64_t size = rc == RC_OK ? a->GetStreamSize() : 0;
        if (rc == RC_OK && size > MAX_LIST_BYTES) rc = RC_NTFS_ATTR_LIST_LENGTH;
        // The extra byte keeps the request above zero when the list is empty.
        if (rc == RC_OK && kvGetMemoryT(uint32_t(size) + 1, &ListValue) != RC_OK) rc = RC_NO_MEMORY;
        if (rc == RC_OK) {
            // Set before the read, so that Release frees the memory even when the read fails.
            Flags |= FRS_LIST_OWNED;
            ListLength = uint32_t(size);
            rc = a->Read(0, ListValue, ListLength);
        }
        // The stream is closed after a failure too, and an error from closing counts only when
        // nothing failed earlier.
        RC closed = a->Close();
        delete a;
        if (rc == RC_OK) rc = closed;
        if (rc != RC_OK) return rc;
    }
    for (uint32_t offset = 0; offset < ListLength;) {
        if (CheckListEntry(ListValue, ListLength, offset) != RC_OK) return RC_NTFS_ATTR_POSITION;
        // The walk depends on CheckListEntry refusing a length of 0, which would keep the offset
        // where it is.
        offset += Get16(ListValue + offset + AL_LENGTH);
    }
    return RC_OK;
}

RC NTFS_FRS::Store() {
    if (!(Flags & FRS_LOADED)) return RC_NOT_LOADED;
    // A view is the volume's shared copy and must not be changed, so there is nothing of its own
    // to store.
    if (Flags & FRS_VIEW) return RC_INTERNAL;
    // Changed run lists go first, because Flush rewrites attribute headers in this very buffer. A
    // failed flush ends the call before the record is written.
    for (NTFS_ATTRIBUTE* a : OpenAttributes) {
        if (!a || !a->RunsChanged) continue;
        RC rc = a->Flush();
        if (rc != RC_OK) return rc;
    }
    return Volume->WriteRecord(Number, Buffer);
}

RC NTFS_FRS::CopyFrom(NTFS_FRS* source) {
    if (!source || !(source->Flags & FRS_LOADED)) return RC_NOT_LOADED;
    // Only record bytes are copied below, so run lists changed in memory must first be put into
    // the source's buffer.
    for (NTFS_ATTRIBUTE* a : source->OpenAttributes)
        if (a && a->RunsChanged) {
            RC rc = a->Flush();
            if (rc != RC_OK) return rc;
        }
    (void)Release();   // the first failure is the result
    Volume = source->Volume;
    Number = source->Number;
    if (Number == REC_MFT) {
        if (Buffer) kvFreeMemoryT(&Buffer);
        // Both objects then share the volume's copy of record 0, and no bytes need copying.
        Buffer = Volume->Record0;
        Flags |= FRS_BORROWED;
    } else {
        if (!Buffer && kvGetMemoryT(Volume->RecordSize, &Buffer) != RC_OK) return RC_NO_MEMORY;
        std::memcpy(Buffer, source->Buffer, Volume->RecordSize);
    }
    // The other flags describe the source's buffer and list memory. Parse sets up the list again
    // for this object, and a copy made from a view is an owned buffer.
    Flags |= FRS_LOADED | (source->Flags & (FRS_EXTENSION));
    RC rc = (source->Flags & FRS_PARSED) ? Parse() : RC_OK;
    if (rc != RC_OK) (void)Release();   // the first failure is the result
    return rc;
}

RC NTFS_FRS::FirstAttribute(uint8_t** header) {
    *header = nullptr;
    if (!(Flags & FRS_PARSED)) return RC_NOT_LOADED;
    const uint32_t first = Get16(Buffer + FR_FIRST_ATTR);
    // At least 8 bytes must remain behind the offset, the size of an end marker.
    if (first == 0 || first >= Volume->RecordSize - 8) return RC_NTFS_ATTR_POSITION;
    if (Get32(Buffer + first) == AT_END) return RC_NTFS_ATTR_MISSING;
    *header = Buffer + first;
    return RC_OK;
}

RC NTFS_FRS::NextAttribute(uint8_t* current, uint8_t** header) {
    *header = nullptr;
    if (!(Flags & FRS_PARSED)) return RC_NOT_LOADED;
    uint8_t* next = current + AttrLength(current);
    // The bytes in use include the 8 bytes of the end marker, so a record that ends properly
    // passes this test at its marker.
    if (next < Buffer || next + 8 > Buffer + Get32(Buffer + FR_BYTES_IN_USE)) return RC_NTFS_ATTR_POSITION;
    if (AttrType(next) == AT_END) return RC_NTFS_ATTR_MISSING;
    *header = next;
    return RC_OK;
}

// Counts from 0, so n = 0 gives the first attribute. When there are too few, the result is
// RC_NTFS_ATTR_MISSING and *header is null.
RC NTFS_FRS::NthAttribute(uint32_t n, uint8_t** header) {
    RC rc = FirstAttribute(header);
    for (uint32_t i = 0; rc == RC_OK && i < n; i++) rc = NextAttribute(*header, header);
    return rc;
}

// Looks in this record only and does not follow the attribute list. Null means not found, but also
// an unparsed or damaged record.
uint8_t* NTFS_FRS::FindAttribute(uint32_t type, uint32_t nameLength, const uint16_t* name, bool baseOnly) {
    uint8_t* h = nullptr;
    for (RC rc = FirstAttribute(&h); rc == RC_OK; rc = NextAttribute(h, &h)) {
        if (AttrType(h) != type || AttrNameLength(h) != nameLength) continue;
        if (nameLength && NtfsNameCompareRaw(nameLength, AttrName(h), nameLength, name) != 0) continue;
        if (baseOnly && AttrNonResident(h) && LowestVcn(h) != 0) continue;
        return h;
    }
    return nullptr;
}

void NTFS_FRS::InitRecord(uint8_t* buffer, uint16_t flags) {
    const uint32_t size = Volume->RecordSize;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, "FILE", 4);
    // One word for the update sequence number and one for each sector: a record of two sectors
    // needs 3.
    const uint16_t count = uint16_t(Volume->SectorsPerRecord + 1);
    const uint32_t first = FirstAttributeOffset(count);
    Put16(buffer + FR_USA_OFFSET, RECORD_USA_OFFSET);
    Put16(buffer + FR_USA_COUNT, count);
    Put16(buffer + FR_SEQUENCE, 1);
    Put16(buffer + FR_FIRST_ATTR, uint16_t(first));
    Put16(buffer + FR_FLAGS, flags);
    // An empty record already counts its end marker, 8 bytes behind the first attribute offset.
    Put32(buffer + FR_BYTES_IN_USE, first + 8);
    Put32(buffer + FR_BYTES_ALLOCATED, size);
    Put32(buffer + first, AT_END);
}

// A positive delta opens a zeroed gap at `at`; a negative one drops the bytes just before it. With
// 400 bytes in use, offset 200 and delta -48, the tail moves to 152, the last 48 bytes are cleared
// and 352 stay in use. A refused shift changes nothing. Other header pointers held by callers
// behind `at` become stale.
RC NTFS_FRS::Shift(uint8_t* buffer, uint8_t* at, int32_t delta) {
    const uint32_t inUse = Get32(buffer + FR_BYTES_IN_USE);
    const uint32_t from = uint32_t(at - buffer);
    if (from > inUse) return RC_NTFS_ATTR_POSITION;
    const uint32_t tail = inUse - from;
    if (delta > 0) {
        if (inUse + uint32_t(delta) > Volume->RecordSize) return RC_NTFS_ATTR_DATA_FIT;
        std::memmove(at + delta, at, tail);
        std::memset(at, 0, uint32_t(delta));
    } else if (delta < 0) {
        if (uint32_t(-delta) > from) return RC_NTFS_ATTR_POSITION;
        std::memmove(at + delta, at, tail);
        std::memset(buffer + inUse + delta, 0, uint32_t(-delta));
    }
    Put32(buffer + FR_BYTES_IN_USE, uint32_t(int32_t(inUse) + delta));
    // The buffer is passed along because open attributes may have their headers in different
    // records.
    for (NTFS_ATTRIBUTE* a : OpenAttributes)
        if (a) a->Moved(buffer, at, delta);
    // A shift in an extension buffer does not touch the list. A list in memory of its own keeps
    // its value pointer even when its header moves.
    if (buffer == Buffer && ListHeader && ListHeader >= at) {
        ListHeader += delta;
        if (!(Flags & FRS_LIST_OWNED)) ListValue = ValueOf(ListHeader);
    }
    return RC_OK;
}

namespace {

// The place of a new attribute of that type and name in a record buffer.
uint8_t* PlaceFor(uint8_t* buffer, uint32_t type, uint32_t nameLength, const uint16_t* name) {
    uint8_t* h = buffer + Get16(buffer + FR_FIRST_ATTR);
    uint8_t* end = buffer + Get32(buffer + FR_BYTES_IN_USE);
    while (h + 8 <= end && AttrType(h) != AT_END) {
        const uint32_t t = AttrType(h);
        // Attributes are kept in ascending order of type and then of name; a new one goes before
        // an equal one.
        if (t > type) break;
        if (t == type && NtfsNameCompareRaw(AttrNameLength(h), AttrName(h), nameLength, name) >= 0) break;
        h += AttrLength(h);
    }
    return h;
}

uint16_t TakeInstance(uint8_t* buffer) {
    // Each record counts its own instance numbers, so the buffer passed must be the one that
    // receives the attribute.
    const uint16_t i = Get16(buffer + FR_NEXT_INSTANCE);
    Put16(buffer + FR_NEXT_INSTANCE, uint16_t(i + 1));
    return i;
}

}  // namespace

RC NTFS_FRS::InsertResident(uint32_t type, uint32_t nameLength, const uint16_t* name, uint32_t valueLength,
                            const void* value, uint8_t** header) {
    if (!(Flags & FRS_LOADED)) return RC_NOT_LOADED;
    // Name and value both end on multiples of 8. With a 24-byte header, a name of 4 characters
    // puts the value at 32, and a value of 5 bytes makes the length 40.
    const uint32_t valueOffset = RoundUp8(AH_RESIDENT_SIZE + nameLength * 2);
    const uint32_t length = valueOffset + RoundUp8(valueLength);
    uint8_t* at = PlaceFor(Buffer, type, nameLength, name);
    RC rc = Shift(Buffer, at, int32_t(length));
    if (rc != RC_OK) return rc;
    Put32(at + AH_TYPE, type);
    Put32(at + AH_LENGTH, length);
    at[AH_NAME_LENGTH] = uint8_t(nameLength);
    Put16(at + AH_NAME_OFFSET, AH_RESIDENT_SIZE);
    Put16(at + AH_INSTANCE, TakeInstance(Buffer));
    Put32(at + AH_VALUE_LENGTH, valueLength);
    Put16(at + AH_VALUE_OFFSET, uint16_t(valueOffset));
    for (uint32_t i = 0; i < nameLength; i++) Put16(at + AH_RESIDENT_SIZE + 2 * i, name[i]);
    // Without a value the bytes stay zero, since Shift has cleared the gap.
    if (value && valueLength) std::memcpy(at + valueOffset, value, valueLength);
    // An index root makes the record a directory, so the record flag is set together with the
    // attribute.
    if (type == AT_INDEX_ROOT) Put16(Buffer + FR_FLAGS, uint16_t(Get16(Buffer + FR_FLAGS) | FRF_DIRECTORY));
    if (type == AT_FILE_NAME) at[AH_INDEXED] = 1;
    if (header) *header = at;
    return RC_OK;
}

RC NTFS_FRS::InsertNonResident(uint8_t* buffer, uint32_t type, uint32_t nameLength, const uint16_t* name,
                               uint8_t** header) {
    if (!(Flags & FRS_LOADED)) return RC_NOT_LOADED;
    // The last 8 bytes hold an empty pair list, whose terminator is the zero left by Shift. Flush
    // later resizes the attribute for its real runs.
    const uint32_t length = RoundUp8(AH_NONRESIDENT_SIZE + nameLength * 2 + 8);
    uint8_t* at = PlaceFor(buffer, type, nameLength, name);
    RC rc = Shift(buffer, at, int32_t(length));
    if (rc != RC_OK) return rc;
    Put32(at + AH_TYPE, type);
    Put32(at + AH_LENGTH, length);
    at[AH_NONRESIDENT] = 1;
    at[AH_NAME_LENGTH] = uint8_t(nameLength);
    Put16(at + AH_NAME_OFFSET, AH_NONRESIDENT_SIZE);
    Put16(at + AH_INSTANCE, TakeInstance(buffer));
    // All ones is one below VCN 0 and stands for an attribute without clusters.
    Put64(at + AH_HIGHEST_VCN, ALL_ONES);
    Put16(at + AH_PAIRS_OFFSET, uint16_t(length - 8));
    for (uint32_t i = 0; i < nameLength; i++) Put16(at + AH_NONRESIDENT_SIZE + 2 * i, name[i]);
    if (header) *header = at;
    return RC_OK;
}

RC NTFS_FRS::RemoveAttribute(uint8_t* header) {
    const uint32_t length = AttrLength(header);
    // The shift starts at the end of the attribute and pulls the rest over it. The header must lie
    // in this object's own Buffer, and a list entry naming the attribute has to be removed
    // separately.
    return Shift(Buffer, header + length, -int32_t(length));
}
