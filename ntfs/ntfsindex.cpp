// NTFS_INDEX: a directory's file-name index, walked from its root through
// its index buffers.
#include "ntfs/ntfsindex.h"

#include <cstring>
#include <new>
#include "engine/core/charset.h"
#include "engine/core/dirlist.h"
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

// Finds and lists a directory's names by walking its index tree depth first. Open copies the root
// value to the heap and opens the allocation stream if the record has one; it must succeed before
// Find, List or WriteKeptBuffer can work. Find and List each hand a visitor to Walk, which starts
// WalkNode on the root copy; for a subnode WalkNode calls WalkChild, which reads the buffer and
// calls WalkNode again. A buffer left in Kept, numbered by KeptVcn, lasts until the next Walk or
// Close.
const uint16_t I30_NAME[4] = {'$', 'I', '3', '0'};

constexpr uint32_t KEY_NAME = FN_NAME;      // a key is a $FILE_NAME value

RC CheckIndexEntry(const uint8_t* node, uint32_t offset, uint32_t bound) {
    if (offset >= bound || bound - offset < IE_MIN) return RC_NTFS_INDEX_ENTRY_LONG;
    const uint8_t* e = node + offset;
    const uint32_t length = Get16(e + IE_LENGTH), key = Get16(e + IE_KEY_LENGTH);
    const uint16_t flags = Get16(e + IE_FLAGS);
    if (length < IE_MIN || length % 8 || length > bound - offset) return RC_NTFS_INDEX_ENTRY_LONG;
    const uint32_t tail = (flags & IEF_SUBNODE) ? 8 : 0;
    // The 16-byte header, the key and the 8-byte child number of a subnode must fit the entry: a
    // key of 70 with a subnode needs 94 bytes, so a length of 88 is refused and 96 passes.
    if (uint64_t(IE_KEY) + key + tail > length) return RC_NTFS_INDEX_ENTRY_LONG;
    if (key == 0) return (flags & IEF_LAST) ? RC(RC_OK) : RC(RC_NTFS_INDEX_ENTRY_LONG);
    // The key must reach the name before its length byte is read, and then hold two bytes for each
    // unit of the name.
    if (key < KEY_NAME || KEY_NAME + 2u * e[uint32_t(IE_KEY) + uint32_t(FN_NAME_LENGTH)] > key) return RC_NTFS_INDEX_ENTRY_LONG;
    return RC_OK;
}

RC CheckIndexBufferSize(uint32_t bytes, uint32_t bootBytes) {
    // A power of two shares no bit with itself less one: 4096 & 4095 is 0, while 6144 & 6143 is
    // 4096 and fails.
    if (bytes < INDEX_BUFFER_MIN || bytes > INDEX_BUFFER_MAX || (bytes & (bytes - 1)) || bytes != bootBytes)
        return RC_NTFS_INDEX_SIZE;
    return RC_OK;
}

uint32_t NTFS_INDEX::BufferBytes() const { return RootCopy ? Get32(RootCopy + IR_BUFFER_BYTES) : 0; }

RC NTFS_INDEX::Open(NTFS_FRS* record, int how) {
    (void)Close();   // the first failure is the result
    if (!record || !record->IsParsed()) return RC_NOT_LOADED;
    Record = record;
    RC rc = RC_OK;
    if (how == OPEN_CREATE) rc = record->AddIndexRoot();
    Root = new (std::nothrow) NTFS_ATTRIBUTE;
    if (rc == RC_OK && !Root) rc = RC_NO_MEMORY;
    if (rc == RC_OK) rc = Root->Open(record, RES_RESIDENT, AT_INDEX_ROOT, 4, I30_NAME, OPEN_EXISTING);
    if (rc == RC_OK) {
        const uint8_t* value = Root->ResidentValue(&RootLength);
        // Walk reads the index header at IR_HEADER without a check of its own, so the value must
        // hold at least 32 bytes.
        if (RootLength < IR_HEADER + 16) rc = RC_NTFS_INDEX_ENTRY_LONG;
        else if (kvGetMemoryT(RootLength, &RootCopy) != RC_OK) rc = RC_NO_MEMORY;
        else {
            std::memcpy(RootCopy, value, RootLength);
            Flags |= NI_ROOT_OWNED;
        }
    }
    if (rc == RC_OK && record->FindAttribute(AT_INDEX_ALLOCATION, 4, I30_NAME, false)) {
        Allocation = new (std::nothrow) NTFS_ATTRIBUTE;
        if (!Allocation) rc = RC_NO_MEMORY;
        else rc = Allocation->Open(record, RES_NONRESIDENT, AT_INDEX_ALLOCATION, 4, I30_NAME, OPEN_EXISTING);
        NTFS_VOLUME* v = record->Volume;
        const uint32_t bytes = BufferBytes();
        // Buffers are addressed by cluster: none may be smaller than one.
        if (rc == RC_OK) rc = CheckIndexBufferSize(bytes, v->IndexBufferBytes());
        // The root's cluster count must give the same size: 4096-byte buffers on 2048-byte
        // clusters need a count of 2.
        if (rc == RC_OK && (v->BytesPerCluster > bytes || uint32_t(RootCopy[IR_CLUSTERS]) * v->BytesPerCluster != bytes))
            rc = RC_NTFS_INDEX_SIZE;
    }
    if (rc == RC_OK) Flags |= NI_OPEN;
    else (void)Close();   // the first failure is the result
    return rc;
}

// Also releases what a failed Open left half built, so each pointer is tested. The first failure
// is returned, but the rest is still freed.
RC NTFS_INDEX::Close() {
    RC rc = RC_OK;
    if (Kept) kvFreeMemoryT(&Kept);
    if (RootCopy) kvFreeMemoryT(&RootCopy);
    if (Allocation) {
        rc = Allocation->Close();
        delete Allocation;
        Allocation = nullptr;
    }
    if (Root) {
        RC closed = Root->Close();
        if (rc == RC_OK) rc = closed;
        delete Root;
        Root = nullptr;
    }
    Flags = 0;
    RootLength = 0;
    return rc;
}

RC NTFS_INDEX::WalkChild(uint64_t vcn, uint32_t depth, uint64_t* path, VISIT visit, void* context,
                         bool keepFound, bool* stop) {
    const uint32_t size = BufferBytes();
    uint8_t* child = nullptr;
    if (kvGetMemoryT(size, &child) != RC_OK) return RC_NO_MEMORY;
    RC rc = Allocation->ReadIndexBuffer(vcn, size, child);
    if (rc == RC_OK && Get64(child + IB_VCN) != vcn) rc = RC_NTFS_INDEX_SIGNATURE;
    if (rc == RC_OK) {
        const uint32_t start = IB_HEADER + Get32(child + IB_HEADER + IH_FIRST_ENTRY);
        uint64_t end = uint64_t(IB_HEADER) + Get32(child + IB_HEADER + IH_LENGTH);
        if (end > size) end = size;
        rc = WalkNode(child, start, uint32_t(end), depth + 1, path, visit, context, keepFound, stop);
    }
    // On a hit the buffer with the entry returns first and is held, so the found pointer stays
    // valid; its parents then see NI_BUFFER_HELD and are freed.
    if (rc == RC_OK && (*stop || !keepFound) && !(Flags & NI_BUFFER_HELD)) {
        Kept = child;
        KeptVcn = vcn;
        Flags |= NI_BUFFER_HELD;
    } else {
        kvFreeMemoryT(&child);
    }
    return rc;
}

RC NTFS_INDEX::WalkNode(uint8_t* node, uint32_t first, uint32_t bound, uint32_t depth, uint64_t* path,
                        VISIT visit, void* context, bool keepFound, bool* stop) {
    uint32_t offset = first;
    for (uint32_t n = 0; n <= bound / IE_MIN; n++) {
        RC rc = CheckIndexEntry(node, offset, bound);
        if (rc != RC_OK) return rc;
        uint8_t* e = node + offset;
        const uint32_t length = Get16(e + IE_LENGTH);
        const uint16_t flags = Get16(e + IE_FLAGS);
        if (flags & IEF_SUBNODE) {
            if (!Allocation) return RC_NTFS_NO_INDEX_BUFFER;
            const uint64_t vcn = Get64(e + length - 8);
            if (depth >= INDEX_MAX_DEPTH) return RC_NTFS_INDEX_ENTRY_LONG;
            // path holds the VCNs from the root down to this node, so a child that is its own
            // ancestor is refused: below 5 and 9, a link back to 5 ends the walk. The depth test
            // above also keeps path within its array.
            for (uint32_t d = 0; d < depth; d++)
                if (path[d] == vcn) return RC_NTFS_INDEX_ENTRY_LONG;
            path[depth] = vcn;
            const RC asked = Descend ? Descend(DescendContext, vcn) : RC(RC_OK);
            if (asked != RC_OK && asked != 1) return asked;
            if (asked == RC_OK) {
                rc = WalkChild(vcn, depth, path, visit, context, keepFound, stop);
                if (rc != RC_OK || *stop) return rc;
            }
        }
        // The last entry is not visited, but its subnode has been walked by now.
        if (flags & IEF_LAST) return RC_OK;
        RC visited = RC_OK;
        // A stop with RC_OK is a hit; a stop with a failure leaves the stop flag false and returns
        // the code.
        if (Get16(e + IE_KEY_LENGTH) && visit(context, e, &visited)) {
            *stop = visited == RC_OK;
            return visited;
        }
        offset += length;
    }
    return RC_NTFS_INDEX_ENTRY_LONG;
}

RC NTFS_INDEX::Walk(VISIT visit, void* context, bool keepFound) {
    if (!(Flags & NI_OPEN)) return RC_NOT_LOADED;
    if (Kept) kvFreeMemoryT(&Kept);
    Flags &= uint8_t(~NI_BUFFER_HELD);
    uint64_t path[INDEX_MAX_DEPTH];
    bool stop = false;
    const uint32_t first = IR_HEADER + Get32(RootCopy + IR_HEADER + IH_FIRST_ENTRY);
    uint64_t end = uint64_t(IR_HEADER) + Get32(RootCopy + IR_HEADER + IH_LENGTH);
    if (end > RootLength) end = RootLength;
    RC rc = WalkNode(RootCopy, first, uint32_t(end), 0, path, visit, context, keepFound, &stop);
    if (rc != RC_OK && Kept) {
        kvFreeMemoryT(&Kept);
        Flags &= uint8_t(~NI_BUFFER_HELD);
    }
    return rc;
}

namespace {

struct FIND {
    uint32_t Length;
    const uint16_t* Name;
    uint8_t* Entry;
};

int FindVisit(void* context, uint8_t* e, RC*) {
    FIND* f = static_cast<FIND*>(context);
    const uint8_t* key = e + IE_KEY;
    if (NtfsNameCompareRaw(key[FN_NAME_LENGTH], key + FN_NAME, f->Length, f->Name) != 0) return 0;
    f->Entry = e;
    return 1;
}

struct LISTING {
    int Mode;
    DIRLIST* List;
};

int ListVisit(void* context, uint8_t* e, RC* rc) {
    LISTING* l = static_cast<LISTING*>(context);
    const uint8_t* key = e + IE_KEY;
    // Value 1 marks a Win32 name and 2 a DOS name; an entry with both is listed in either mode,
    // one with neither only under LIST_ALL.
    const uint8_t space = key[FN_NAME_SPACE];
    if (l->Mode == LIST_DOS && !(space & 2)) return 0;
    if (l->Mode == LIST_WIN32 && !(space & 1)) return 0;
    uint16_t wide[256];
    const uint32_t n = key[FN_NAME_LENGTH];
    for (uint32_t i = 0; i < n; i++) wide[i] = Get16(key + FN_NAME + 2 * i);
    wide[n] = 0;
    char name[256];
    ConvertString(CS_OEM, name, CS_UTF16, wide, sizeof name);
    *rc = l->List->Add(name, (Get32(key + FN_FLAGS) & FILE_ATTR_DIRECTORY) ? 0x10 : 0);
    return *rc != RC_OK;
}

}  // namespace

// A name that is not there gives RC_OK with a null entry. A found entry points into the root copy
// or the kept buffer, so the caller must not free it or use it after the next walk.
RC NTFS_INDEX::Find(uint32_t nameLength, const uint16_t* name, uint8_t** entry) {
    *entry = nullptr;
    FIND f{nameLength, name, nullptr};
    RC rc = Walk(FindVisit, &f, true);
    if (rc == RC_OK) *entry = f.Entry;
    return rc;
}

RC NTFS_INDEX::List(int mode, DIRLIST* list) {
    LISTING l{mode, list};
    return Walk(ListVisit, &l, false);
}

RC NTFS_INDEX::WriteKeptBuffer() {
    if (!(Flags & NI_OPEN)) return RC_NOT_LOADED;
    // A hit in the root keeps no buffer, so there is nothing to write and the call is refused.
    if (!(Flags & NI_BUFFER_HELD) || !Allocation) return RC_NTFS_MUST_BE_NONRESIDENT;
    return Allocation->WriteIndexBuffer(BufferBytes(), KeptVcn, Kept);
}
