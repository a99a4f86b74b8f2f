// The root directory's index of a new volume: one entry for each named
// system file, sorted by upper-case name, resident or in one index buffer.
#include "ntfs/ntfschange.h"

#include <cstring>
#include <new>
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"

namespace {

// $AttrDef, $BadClus, $Bitmap, $Boot, $LogFile, $MFT, $MFTMirr, $Quota,
// $UpCase, $Volume, "." in upper-case order.
constexpr uint32_t ORDER[] = {4, 8, 6, 7, 2, 0, 1, 9, 10, 3, 5};
constexpr uint32_t END_ENTRY = 16;
constexpr uint32_t ROOT_HEADER = 16;
constexpr uint32_t INDEX_HEADER = 16;
// Offset of the flags byte in a resident attribute's header; bit 0 says that an index holds the
// value.
constexpr uint16_t INDEXED_FLAG_OFFSET = 0x16;

// Appends the record's entry at `at` and counts the link; stores records
// other than the root.
RC AddEntry(NTFS_FRS* root, uint32_t n, uint8_t* at, uint32_t room, uint32_t* length) {
    NTFS_FRS other;
    // The root's record is already in the caller's hands with changes in its buffer; loading a
    // second copy would split the link count and the new attributes between two images.
    NTFS_FRS* r = root;
    if (n != REC_ROOT) {
        RC rc = other.Load(root->Volume, n, LOAD_IN_USE);
        if (rc != RC_OK) return rc;
        r = &other;
    }
    uint8_t* fn = r->FindAttribute(AT_FILE_NAME, 0, nullptr);
    if (!fn || AttrNonResident(fn)) return RC_NTFS_ATTR_MISSING;
    const uint8_t* value = ValueOf(fn);
    // The key is the whole $FILE_NAME value. $MFT has 4 characters: 66 fixed bytes and 8 for the
    // name make 74, rounded up to 80, and the 16-byte entry head gives 96.
    const uint32_t key = FN_NAME + 2 * value[FN_NAME_LENGTH];
    const uint32_t entry = RoundUp8(key) + 16;
    if (entry > room) return RC_NTFS_ATTR_DATA_FIT;
    std::memset(at, 0, entry);
    Put32(at + IE_REFERENCE, n);
    Put16(at + IE_SEQUENCE, r->Sequence());
    Put16(at + IE_LENGTH, uint16_t(entry));
    Put16(at + IE_KEY_LENGTH, uint16_t(key));
    uint8_t* k = at + IE_KEY;
    std::memcpy(k, value, key);
    // These changes go to the key's copy only: its parent reference takes the root's present
    // sequence number, while the value in the record stays as it was.
    Put32(k + FN_PARENT, REC_ROOT);
    Put16(k + FN_PARENT_HIGH, 0);
    Put16(k + FN_PARENT_SEQUENCE, root->Sequence());
    Put32(k + FN_FLAGS, FILE_ATTR_HIDDEN_SYSTEM | (n == REC_ROOT ? FILE_ATTR_DIRECTORY : 0));
    Put16(k + FN_FLAGS + 4, 0);
    k[FN_NAME_SPACE] = NAME_SPACE_BOTH;
    // From here the record itself changes, so a repeated build would count the link again. The
    // root's changes stay in its buffer; another record is stored at once.
    fn[INDEXED_FLAG_OFFSET] |= 1;
    Put16(r->Buffer + FR_LINKS, uint16_t(Get16(r->Buffer + FR_LINKS) + 1));
    *length = entry;
    return n == REC_ROOT ? RC(RC_OK) : r->Store();
}

// The entries and the end entry; *length their bytes.
RC AddRootEntries(NTFS_FRS* root, uint8_t* at, uint32_t room, uint32_t* length) {
    uint32_t used = 0;
    for (uint32_t n : ORDER) {
        uint32_t one = 0;
        RC rc = AddEntry(root, n, at + used, room - used, &one);
        if (rc != RC_OK) return rc;
        used += one;
    }
    // With the eleven names listed above the entries take 1080 bytes and the end entry makes 1096,
    // so an index buffer of 1024 bytes or less already fails in AddEntry.
    if (room - used < END_ENTRY) return RC_NTFS_ATTR_DATA_FIT;
    std::memset(at + used, 0, END_ENTRY);
    Put16(at + used + IE_LENGTH, END_ENTRY);
    Put16(at + used + IE_FLAGS, IEF_LAST);
    *length = used + END_ENTRY;
    return RC_OK;
}

void PutRootHeader(NTFS_VOLUME* v, uint8_t* value) {
    Put32(value + IR_TYPE, AT_FILE_NAME);
    Put32(value + IR_COLLATION, 1);
    Put32(value + IR_BUFFER_BYTES, v->IndexBufferBytes());
    value[IR_CLUSTERS] = v->Boot[NB_CLUSTERS_PER_INDEX];
}

}  // namespace

// Expects the records in ORDER to be in use, each with a resident $FILE_NAME. Records of 4096
// bytes hold the whole index in the index root; smaller ones get a root that only points to one
// index buffer, with a bitmap that marks it used. Records stored before a failure keep their new
// link count.
RC NtfsBuildRootIndex(NTFS_FRS* root) {
    NTFS_VOLUME* v = root->Volume;
    const uint32_t bytes = v->IndexBufferBytes();
    // The upper bound matches the allocation below. IndexBufferBytes gives 0 for a boot value it
    // cannot use, which the lower bound refuses.
    if (bytes < 512 || bytes > 4096) return RC_NTFS_INDEX_SIZE;
    uint8_t* buffer = new (std::nothrow) uint8_t[4096 + ROOT_HEADER + INDEX_HEADER]();
    if (!buffer) return RC_NO_MEMORY;
    RC rc;
    if (v->RecordSize >= 4096) {
        uint32_t length = 0;
        rc = AddRootEntries(root, buffer + ROOT_HEADER + INDEX_HEADER, v->RecordSize / 2, &length);
        PutRootHeader(v, buffer);
        uint8_t* h = buffer + IR_HEADER;
        // Offsets and lengths in an index header count from that header: 1096 bytes of entries
        // give 1112 here, and the value adds 16 for the root header, 1128 in all.
        Put32(h + IH_FIRST_ENTRY, INDEX_HEADER);
        Put32(h + IH_LENGTH, length + INDEX_HEADER);
        Put32(h + IH_ALLOCATED, length + INDEX_HEADER);
        if (rc == RC_OK)
            rc = root->InsertResident(AT_INDEX_ROOT, 4, I30_NAME, length + INDEX_HEADER + ROOT_HEADER, buffer, nullptr);
    } else {
        // 16 bytes of root header, 16 of index header and one 24-byte end entry; the 40 below
        // leaves out the root header.
        uint8_t value[56] = {};
        PutRootHeader(v, value);
        uint8_t* h = value + IR_HEADER;
        Put32(h + IH_FIRST_ENTRY, INDEX_HEADER);
        Put32(h + IH_LENGTH, 40);
        Put32(h + IH_ALLOCATED, 40);
        h[IH_FLAGS] = 1;
        uint8_t* e = h + INDEX_HEADER;
        // The last 8 of the 24 bytes are the child's VCN, left at 0 for the first index buffer.
        Put16(e + IE_LENGTH, 24);
        Put16(e + IE_FLAGS, IEF_SUBNODE | IEF_LAST);
        rc = root->InsertResident(AT_INDEX_ROOT, 4, I30_NAME, sizeof value, value, nullptr);
        NTFS_ATTRIBUTE a;
        if (rc == RC_OK) rc = a.Open(root, RES_NONRESIDENT, AT_INDEX_ALLOCATION, 4, I30_NAME, OPEN_CREATE);
        if (rc == RC_OK) rc = a.AllocateClusters(v->ClustersPerIndexBuffer());
        if (rc == RC_OK) rc = a.SetSizes(bytes, ALL_ONES, ALL_ONES, true, false);
        // The buffer: header, update sequence, then the entries.
        const uint16_t count = uint16_t(bytes / 512 + 1);
        // Counted from the index header, so that the entries clear its 16 bytes and the update
        // sequence. For 4096 bytes count is 9, its 18 bytes round up to 24, and first is 64.
        const uint32_t first = 2 * RoundUp8(count * 2) + 16;
        std::memcpy(buffer, "INDX", 4);
        Put16(buffer + 4, IB_USA);
        Put16(buffer + 6, count);
        uint32_t length = 0;
        if (rc == RC_OK) rc = AddRootEntries(root, buffer + IB_HEADER + first, bytes - IB_HEADER - first, &length);
        uint8_t* ih = buffer + IB_HEADER;
        Put32(ih + IH_FIRST_ENTRY, first);
        Put32(ih + IH_LENGTH, first + length);
        Put32(ih + IH_ALLOCATED, bytes - IB_HEADER);
        if (rc == RC_OK) rc = a.WriteIndexBuffer(bytes, 0, buffer);
        // Bit 0 stands for the index buffer at VCN 0.
        const uint8_t bits[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        if (rc == RC_OK) rc = root->InsertResident(AT_BITMAP, 4, I30_NAME, sizeof bits, bits, nullptr);
        if (rc == RC_OK) rc = root->Store();
        RC closed = a.IsOpen() ? a.Close() : RC(RC_OK);
        if (rc == RC_OK) rc = closed;
    }
    delete[] buffer;
    return rc;
}
