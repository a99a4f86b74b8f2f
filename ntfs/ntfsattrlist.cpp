// The attribute list of a file record: walking, finding, adding and removing
// entries, and building a list from a record's attributes.
#include <cstring>
#include <new>
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Keeps a file record's attribute list as packed entries in 8-byte steps, ordered by type, name
// and lowest VCN. Lookups walk ListValue, which points either into the record (resident list) or
// to a heap buffer marked by FRS_LIST_OWNED. A resident list is edited in place and the attributes
// behind it are shifted; for a non-resident one the heap copy is edited and RewriteList carries it
// to the stream. A list that outgrows the record changes to the second form. Entry pointers taken
// earlier go stale once the list is edited.
uint32_t EntryLength(uint32_t nameLength) { return RoundUp8(AL_ENTRY_MIN + nameLength * 2); }

void BuildEntry(uint8_t* e, uint32_t record, uint32_t type, uint32_t nameLength, const uint16_t* name,
                uint64_t lowestVcn, uint16_t instance, uint16_t sequence) {
    std::memset(e, 0, EntryLength(nameLength));
    Put32(e + AL_TYPE, type);
    Put16(e + AL_LENGTH, uint16_t(EntryLength(nameLength)));
    e[AL_NAME_LENGTH] = uint8_t(nameLength);
    e[AL_NAME_OFFSET] = AL_NAME;
    Put64(e + AL_LOWEST_VCN, lowestVcn);
    Put32(e + AL_RECORD, record);
    Put16(e + AL_SEQUENCE, sequence);
    Put16(e + AL_INSTANCE, instance);
    for (uint32_t i = 0; i < nameLength; i++) Put16(e + AL_NAME + 2 * i, name[i]);
}

int CompareEntry(const uint8_t* e, uint32_t type, uint32_t nameLength, const uint16_t* name) {
    if (Get32(e + AL_TYPE) != type) return Get32(e + AL_TYPE) < type ? -1 : 1;
    return NtfsNameCompareRaw(e[AL_NAME_LENGTH], e + e[AL_NAME_OFFSET], nameLength, name);
}

}  // namespace

RC NTFS_FRS::FirstListEntry(uint8_t** entry) {
    *entry = nullptr;
    if (!(Flags & FRS_HAS_LIST)) return RC_NTFS_ATTR_LIST_LENGTH;
    // An empty list gives the same code as the end of a walk, so loops have one normal end to test
    // for.
    if (ListLength == 0) return RC_NTFS_ATTR_MISSING;
    if (CheckListEntry(ListValue, ListLength, 0) != RC_OK) return RC_NTFS_ATTR_POSITION;
    *entry = ListValue;
    return RC_OK;
}

RC NTFS_FRS::NextListEntry(uint8_t* current, uint8_t** entry) {
    *entry = nullptr;
    if (!(Flags & FRS_HAS_LIST)) return RC_NTFS_ATTR_LIST_LENGTH;
    const uint32_t offset = uint32_t(current - ListValue) + Get16(current + AL_LENGTH);
    if (offset >= ListLength) return RC_NTFS_ATTR_MISSING;
    if (CheckListEntry(ListValue, ListLength, offset) != RC_OK) return RC_NTFS_ATTR_POSITION;
    *entry = ListValue + offset;
    return RC_OK;
}

RC NTFS_FRS::NthListEntry(uint32_t n, uint8_t** entry) {
    RC rc = FirstListEntry(entry);
    for (uint32_t i = 0; rc == RC_OK && i < n; i++) rc = NextListEntry(*entry, entry);
    return rc;
}

// Picks the piece that would hold vcn: of the matching entries starting at or below it, the one
// starting highest. With pieces at VCN 0, 100 and 250, VCN 120 gives the second. The walk has to
// reach the end of the list before the answer counts, so a damaged entry is returned as an error
// even after a match.
RC NTFS_FRS::FindListEntry(uint32_t type, uint32_t nameLength, const uint16_t* name, uint64_t vcn,
                           uint8_t** entry) {
    *entry = nullptr;
    uint8_t* e = nullptr;
    RC rc = FirstListEntry(&e);
    for (; rc == RC_OK; rc = NextListEntry(e, &e)) {
        if (Get32(e + AL_TYPE) != type || e[AL_NAME_LENGTH] != nameLength) continue;
        if (CompareEntry(e, type, nameLength, name) != 0) continue;
        const uint64_t low = Get64(e + AL_LOWEST_VCN);
        if (low <= vcn && (!*entry || low >= Get64(*entry + AL_LOWEST_VCN))) *entry = e;
    }
    if (rc != RC_NTFS_ATTR_MISSING) return rc;
    return *entry ? RC_OK : RC(RC_NTFS_ATTR_MISSING);
}

bool NTFS_FRS::HasAttribute(uint32_t type, uint32_t nameLength, const uint16_t* name) {
    if (FindAttribute(type, nameLength, name, false)) return true;
    uint8_t* e = nullptr;
    // VCN 0 asks for the attribute's first piece; a list that cannot be walked counts as not
    // having it.
    return (Flags & FRS_HAS_LIST) && FindListEntry(type, nameLength, name, 0, &e) == RC_OK;
}

// Searches the one record held in buffer. The instance number and, for non-resident headers, the
// lowest VCN tell apart attributes that share type and name; a resident header has no VCN to
// compare.
RC NTFS_FRS::FindAttributeForEntry(uint8_t* buffer, const uint8_t* entry, uint8_t** header) {
    *header = nullptr;
    uint8_t* h = buffer + Get16(buffer + FR_FIRST_ATTR);
    uint8_t* end = buffer + Get32(buffer + FR_BYTES_IN_USE);
    const uint32_t type = Get32(entry + AL_TYPE), nameLength = entry[AL_NAME_LENGTH];
    uint16_t name[ATTRIBUTE_NAME_MAX];
    for (uint32_t i = 0; i < nameLength; i++) name[i] = Get16(entry + entry[AL_NAME_OFFSET] + 2 * i);
    while (h + 8 <= end && AttrType(h) != AT_END && AttrLength(h) >= AH_RESIDENT_SIZE) {
        if (AttrType(h) == type && AttrNameLength(h) == nameLength && AttrInstance(h) == Get16(entry + AL_INSTANCE) &&
            NtfsNameCompareRaw(nameLength, AttrName(h), nameLength, name) == 0 &&
            (!AttrNonResident(h) || LowestVcn(h) == Get64(entry + AL_LOWEST_VCN))) {
            *header = h;
            return RC_OK;
        }
        h += AttrLength(h);
    }
    return RC_NTFS_EXT_HEADER;
}

// Writes a non-resident list's value back into its stream.
RC NTFS_FRS::RewriteList() {
    // A resident list is edited inside the record, so there is no stream to write.
    if (!ListHeader || !AttrNonResident(ListHeader)) return RC_OK;
    NTFS_ATTRIBUTE a;
    RC rc = a.Open(this, RES_NONRESIDENT, AT_ATTRIBUTE_LIST, 0, nullptr, OPEN_EXISTING);
    if (rc != RC_OK) return rc;
    const uint64_t have = a.GetAllocatedSize();
    // Allocates just the shortfall: with 4096-byte clusters, 4096 bytes allocated and a list of
    // 5000, the missing 904 take one cluster. This comes before SetSizes and Write so that the
    // stream has room for the bytes.
    if (ListLength > have) rc = a.AllocateClusters(uint32_t(Volume->RoundToClusters(ListLength - have) / Volume->BytesPerCluster));
    if (rc == RC_OK) rc = a.SetSizes(ListLength, ALL_ONES, ALL_ONES, false, false);
    if (rc == RC_OK && ListLength) rc = a.Write(0, ListValue, ListLength);
    RC closed = a.Close();
    return rc != RC_OK ? rc : closed;
}

namespace {

// Moves a full resident list out of the record into its own clusters.
RC MakeListNonResident(NTFS_FRS* r, const uint8_t* value, uint32_t length) {
    NTFS_VOLUME* v = r->Volume;
    uint8_t* copy = nullptr;
    if (kvGetMemoryT(length + 1, &copy) != RC_OK) return RC_NO_MEMORY;
    // The value lies inside the record, where removing the attribute lets later bytes move over
    // it, so it is copied first.
    std::memcpy(copy, value, length);
    RC rc = r->RemoveAttribute(r->ListHeader);
    uint8_t* h = nullptr;
    if (rc == RC_OK) rc = r->InsertNonResident(r->Buffer, AT_ATTRIBUTE_LIST, 0, nullptr, &h);
    if (rc != RC_OK) {
        kvFreeMemoryT(&copy);
        return rc;
    }
    // RewriteList works from these fields, so they have to describe the heap copy before it is
    // called.
    r->ListHeader = h;
    r->ListValue = copy;
    r->ListLength = length;
    r->Flags |= FRS_LIST_OWNED;
    (void)v;
    return r->RewriteList();
}

}  // namespace

RC NTFS_FRS::InsertListEntry(uint32_t record, uint32_t type, uint32_t nameLength, const uint16_t* name,
                             uint64_t lowestVcn, uint16_t instance, uint16_t sequence, uint8_t** entry) {
    if (!(Flags & FRS_HAS_LIST)) return RC_NTFS_ATTR_LIST_LENGTH;
    const uint32_t n = EntryLength(nameLength);
    // After the entries of the same type and name with a lower VCN.
    uint32_t place = 0;
    while (place < ListLength) {
        const uint8_t* e = ListValue + place;
        const int c = CompareEntry(e, type, nameLength, name);
        // An equal VCN does not stop the search, so a duplicate goes behind the existing entry.
        if (c > 0 || (c == 0 && Get64(e + AL_LOWEST_VCN) > lowestVcn)) break;
        place += Get16(e + AL_LENGTH);
    }
    const uint32_t length = ListLength;
    if (!AttrNonResident(ListHeader)) {
        // Opens n bytes behind the list while its header still holds the old length; the tail of
        // the value then moves up. For a 96-byte list with place 32 and n 32, 64 bytes move from
        // offset 32 to 64.
        RC rc = Shift(Buffer, ListHeader + AttrLength(ListHeader), int32_t(n));
        if (rc == RC_OK) {
            uint8_t* value = ValueOf(ListHeader);
            std::memmove(value + place + n, value + place, length - place);
            BuildEntry(value + place, record, type, nameLength, name, lowestVcn, instance, sequence);
            Put32(ListHeader + AH_VALUE_LENGTH, length + n);
            Put32(ListHeader + AH_LENGTH, AttrLength(ListHeader) + n);
            ListValue = value;
            ListLength = length + n;
            if (entry) *entry = value + place;
            return RC_OK;
        }
        if (rc != RC_NTFS_ATTR_DATA_FIT) return rc;
        // The record is full: the list first moves out as it is, and the new entry is then added
        // below in the heap copy. place stays valid because the bytes are the same.
        rc = MakeListNonResident(this, ValueOf(ListHeader), length);
        if (rc != RC_OK) return rc;
    }
    uint8_t* grown = nullptr;
    if (kvGetMemoryT(length + n + 1, &grown) != RC_OK) return RC_NO_MEMORY;
    std::memcpy(grown, ListValue, place);
    BuildEntry(grown + place, record, type, nameLength, name, lowestVcn, instance, sequence);
    std::memcpy(grown + place + n, ListValue + place, length - place);
    // Freed only after both halves are copied out of it, and not at all when ListValue points into
    // the record.
    if (Flags & FRS_LIST_OWNED) kvFreeMemoryT(&ListValue);
    ListValue = grown;
    ListLength = length + n;
    Flags |= FRS_LIST_OWNED;
    if (entry) *entry = grown + place;
    return RewriteList();
}

RC NTFS_FRS::RemoveListEntry(uint8_t* entry) {
    const uint32_t place = uint32_t(entry - ListValue), n = Get16(entry + AL_LENGTH);
    if (place + n > ListLength) return RC_NTFS_ATTR_POSITION;
    std::memmove(entry, entry + n, ListLength - place - n);
    ListLength -= n;
    if (AttrNonResident(ListHeader)) return RewriteList();
    Put32(ListHeader + AH_VALUE_LENGTH, ListLength);
    Put32(ListHeader + AH_LENGTH, AttrLength(ListHeader) - n);
    // The header already holds the shorter length, so n is added back to find where the following
    // attributes still are. When 120 bytes lose an entry of 32, they move from 120 down to 88.
    return Shift(Buffer, ListHeader + AttrLength(ListHeader) + n, -int32_t(n));
}

RC NTFS_FRS::BuildAttributeList() {
    if (Flags & FRS_HAS_LIST) return RC_NTFS_ATTR_LIST_LENGTH;
    uint32_t length = 0;
    uint8_t* h = nullptr;
    for (RC rc = FirstAttribute(&h); rc == RC_OK; rc = NextAttribute(h, &h)) length += EntryLength(AttrNameLength(h));
    uint8_t* list = nullptr;
    if (kvGetMemoryT(length + 1, &list) != RC_OK) return RC_NO_MEMORY;
    uint32_t at = 0;
    for (RC rc = FirstAttribute(&h); rc == RC_OK; rc = NextAttribute(h, &h)) {
        uint16_t name[ATTRIBUTE_NAME_MAX];
        for (uint32_t i = 0; i < AttrNameLength(h); i++) name[i] = Get16(AttrName(h) + 2 * i);
        // With no list yet, the attributes are all in this record, so the entries start at VCN 0
        // and carry its own number and sequence.
        BuildEntry(list + at, Number, AttrType(h), AttrNameLength(h), name, 0, AttrInstance(h), Sequence());
        at += EntryLength(AttrNameLength(h));
    }
    uint8_t* header = nullptr;
    RC rc = InsertResident(AT_ATTRIBUTE_LIST, 0, nullptr, length, list, &header);
    if (rc == RC_OK) {
        // The list's own entry is not in it: it never lives elsewhere.
        ListHeader = header;
        ListValue = ValueOf(header);
        ListLength = length;
        Flags |= FRS_HAS_LIST;
        kvFreeMemoryT(&list);
        return RC_OK;
    }
    if (rc != RC_NTFS_ATTR_DATA_FIT) {
        kvFreeMemoryT(&list);
        return rc;
    }
    rc = InsertNonResident(Buffer, AT_ATTRIBUTE_LIST, 0, nullptr, &header);
    if (rc != RC_OK) {
        kvFreeMemoryT(&list);
        return rc;
    }
    ListHeader = header;
    // The buffer is not freed on this path: it becomes the record's working copy of the list, as
    // the owned flag says.
    ListValue = list;
    ListLength = length;
    Flags |= FRS_HAS_LIST | FRS_LIST_OWNED;
    return RewriteList();
}
