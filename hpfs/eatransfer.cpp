// The transfer of one file's EA set from the FAT EA file into HPFS.
#include "hpfs/eatransfer.h"

#include <cstring>
#include <new>

#include "engine/core/slots.h"
#include "fat/eafile.h"
#include "fat/fatvolume.h"
#include "hpfs/allocator.h"
#include "hpfs/alsec.h"

namespace {

constexpr uint32_t WINDOW = 1024;
constexpr uint32_t PIECE = 512;
constexpr uint8_t RUN_FLAGS = ALLOC_TAKE | ALLOC_CONTIGUOUS;   // 0x14

// Rounds up: 512 bytes give 1 sector, 513 give 2, and 0 gives 0.
uint32_t SectorsOf(uint32_t bytes) { return (bytes + HPFS_SECTOR - 1) / HPFS_SECTOR; }

// An ALSEC sector of its own, with its signature and self pointer.
RC NewAlsec(HPFS_ALSEC* a, uint32_t parent, uint32_t* lsn) {
    RC rc = HpfsAllocate(lsn, 1, RUN_FLAGS);
    // Every allocation failure is reported as lack of space, and LSN 0 counts as a failure too.
    if (rc != RC_OK || *lsn == 0) return RC_FAT_NO_SPACE;
    InitAlsec(a, *lsn, parent, 0);
    return RC_OK;
}

}  // namespace

// Closes first, so it can be called again on an open object. What a failed call has allocated
// stays in the members until Close or the destructor frees it.
RC EA_TRANSFER::Open(PARTITION_INFO* pi) {
    Close();
    source = new (std::nothrow) FAT_VOLUME(pi);
    if (source == nullptr) return RC_NO_MEMORY;
    buffer = new (std::nothrow) uint8_t[EA_SET_BUFFER];
    if (buffer == nullptr) return RC_NO_MEMORY;
    return source->Open();
}

RC EA_TRANSFER::ReadEaSet(uint16_t handle) {
    loaded = 0;
    if (handle == 0) return RC_OK;
    if (source == nullptr || buffer == nullptr) return RC_BAD_ARGUMENT;
    // Without an EA file nothing is read: a set is loaded only when its
    // record's signature came in.
    std::memset(buffer, 0, EA_FIRST_ENTRY);
    RC rc = source->ReadEaData(handle, buffer, EA_SET_BUFFER);
    // An unknown or deleted handle means a file without EAs: the result is RC_OK with loaded still
    // 0, and WriteEas then does nothing.
    if (rc == RC_FAT_EA_INDEX_RANGE || rc == RC_FAT_EA_INDEX_DELETED) return RC_OK;
    if (rc == RC_OK && buffer[0] == 'E' && buffer[1] == 'A') loaded = 1;
    return rc;
}

void EA_TRANSFER::GetEaName(char* name) { name[0] = 0; }

void EA_TRANSFER::Close() {
    delete source;
    source = nullptr;
    delete[] buffer;
    buffer = nullptr;
    delete[] spare;
    spare = nullptr;
    loaded = 0;
}

// The full-table check comes before the allocation, so a refused call takes no sectors. The entry
// is added only once the data is on disk.
RC WriteRuns(EA_RUN* table, uint32_t* count, uint32_t maximum, const uint8_t* data, uint32_t bytes, int slot) {
    if (*count >= maximum) return RC_HPFS_EA_INVALID;
    const uint32_t sectors = SectorsOf(bytes);
    uint32_t lsn = 0;
    RC rc = HpfsAllocate(&lsn, sectors, RUN_FLAGS);
    if (rc != RC_OK) return rc;
    if (lsn == 0) return RC_FAT_NO_SPACE;
    // The zeroed copy pads the last sector and keeps the write from reading past the end of the
    // caller's data.
    uint8_t* padded = new (std::nothrow) uint8_t[uint64_t(sectors) * HPFS_SECTOR]();
    if (padded == nullptr) return RC_NO_MEMORY;
    std::memcpy(padded, data, bytes);
    rc = kvLogWrite(slot, lsn, padded, sectors);
    delete[] padded;
    if (rc != RC_OK) return rc;
    table[(*count)++] = EA_RUN{bytes, lsn};
    return RC_OK;
}

// Run sizes turn from bytes into sectors here. Runs of 512, 512 and 100 bytes from logical 0 get
// logical sectors 0, 1 and 2, and 3 is returned. The count must not exceed ALSEC_LEAVES, or Free
// would wrap.
uint32_t BuildAlsec(HPFS_ALSEC* a, const EA_RUN* runs, uint32_t count, uint32_t firstLogical) {
    uint32_t logical = firstLogical;
    for (uint32_t i = 0; i < ALSEC_LEAVES; i++) {
        if (i < count) {
            a->Leaf[i] = ALLOC_LEAF{logical, SectorsOf(runs[i].Bytes), runs[i].Lsn};
            logical += a->Leaf[i].Length;
        } else {
            a->Leaf[i] = ALLOC_LEAF{0xFFFFFFFF, 0, 0};
        }
    }
    a->Signature = ALSEC_SIG;
    a->Alloc.Free = uint8_t(ALSEC_LEAVES - count);
    a->Alloc.Used = uint8_t(count);
    // A byte offset to the first unused leaf, counted from the allocation header.
    a->Alloc.FirstFree = uint16_t(sizeof(ALLOC_HEADER) + sizeof(ALLOC_LEAF) * count);
    return logical;
}

// Writes the leaf ALSECs but not the top one, which the caller writes after this returns. Its
// lsnSelf must be set beforehand, as the leaves take it as their parent.
RC BuildAlsecTree(const EA_RUN* runs, uint32_t count, HPFS_ALSEC* top, int slot) {
    top->Signature = ALSEC_SIG;
    top->Alloc.Flags |= ALF_NODE;
    top->Alloc.Free = ALSEC_NODES;
    top->Alloc.Used = 0;
    top->Alloc.FirstFree = sizeof(ALLOC_HEADER);
    for (uint32_t i = 0; i < ALSEC_NODES; i++) top->Node[i] = ALLOC_NODE{0xFFFFFFFF, 0};
    uint32_t logical = 0;
    for (uint32_t first = 0; first < count; first += ALSEC_LEAVES) {
        const uint32_t n = count - first < ALSEC_LEAVES ? count - first : ALSEC_LEAVES;
        HPFS_ALSEC leaf;
        uint32_t lsn = 0;
        RC rc = NewAlsec(&leaf, top->lsnSelf, &lsn);
        if (rc != RC_OK) return rc;
        logical = BuildAlsec(&leaf, runs + first, n, logical);
        rc = kvLogWrite(slot, lsn, &leaf, 1);
        if (rc != RC_OK) return rc;
        // A node carries the logical sector just after its leaf ALSEC's last one. With 100
        // one-sector runs the leaves hold 40, 40 and 20, and the nodes read 40, 80 and 100.
        top->Node[top->Alloc.Used] = ALLOC_NODE{logical, lsn};
        top->Alloc.Free--;
        top->Alloc.Used++;
        top->Alloc.FirstFree += sizeof(ALLOC_NODE);
    }
    return RC_OK;
}

// Repacks the entries one by one through a small window, then picks the smallest form that holds
// the list: the FNODE's own area, one run, or an ALSEC over several runs. The images change only
// after the needed writes have succeeded.
RC EA_TRANSFER::WriteEas(uint8_t* fnodeImage, uint32_t fnodeLsn, uint8_t* dirEntry, int slot) {
    if (!loaded) return RC_OK;
    HPFS_FNODE* f = reinterpret_cast<HPFS_FNODE*>(fnodeImage);
    DIR_ENTRY* e = reinterpret_cast<DIR_ENTRY*>(dirEntry);
    uint8_t* window = new (std::nothrow) uint8_t[WINDOW];
    EA_RUN* listRuns = new (std::nothrow) EA_RUN[EA_RUN_TABLE];
    if (window == nullptr || listRuns == nullptr) {
        delete[] window;
        delete[] listRuns;
        return RC_NO_MEMORY;
    }
    uint32_t held = 0, total = 0, listCount = 0, sourceSize = 0, needEa = 0;
    // The entries lie from offset 30 to the end the list size names.
    uint32_t listSize = 0;
    std::memcpy(&listSize, buffer + EA_LIST_SIZE_OFFSET, 4);
    uint32_t end = EA_LIST_SIZE_OFFSET + listSize;
    if (end > EA_SET_BUFFER) end = EA_SET_BUFFER;
    RC rc = RC_OK;
    for (uint32_t at = EA_FIRST_ENTRY; rc == RC_OK && at + EA_ENTRY_HEAD <= end;) {
        const uint8_t flags = buffer[at];
        const uint32_t nameLength = buffer[at + 1];
        const uint32_t valueLength = buffer[at + 2] | (uint32_t(buffer[at + 3]) << 8);
        const uint32_t size = EA_ENTRY_HEAD + nameLength + 1 + valueLength;
        // An entry reaching past the end fails the whole set; a tail shorter than an entry head is
        // ignored.
        if (at + size > end) {
            rc = RC_HPFS_EA_INVALID;
            break;
        }
        const uint8_t* name = buffer + at + EA_ENTRY_HEAD;
        const uint8_t* value = name + nameLength + 1;
        uint8_t* out = window + held;
        out[0] = flags & EAF_NEED_EA;
        out[1] = uint8_t(nameLength);
        std::memcpy(out + EA_ENTRY_HEAD, name, nameLength);
        out[EA_ENTRY_HEAD + nameLength] = 0;
        uint32_t written = EA_ENTRY_HEAD + nameLength + 1;
        if (valueLength <= EA_INLINE_VALUE_MAX) {
            out[2] = uint8_t(valueLength);
            out[3] = uint8_t(valueLength >> 8);
            std::memcpy(out + written, value, valueLength);
            written += valueLength;
        } else {
            // A long value goes to its own run, and the entry keeps 8 bytes: the value's length
            // and LSN. A 5-byte name with a 300-byte value shrinks from 310 bytes to 18.
            EA_RUN run;
            uint32_t one = 0;
            rc = WriteRuns(&run, &one, 1, value, valueLength, slot);
            out[0] |= EAF_EXTERNAL;
            out[2] = 8;
            out[3] = 0;
            std::memcpy(out + written, &valueLength, 4);
            std::memcpy(out + written + 4, &run.Lsn, 4);
            written += 8;
        }
        held += written;
        total += written;
        // The sum of the full source sizes goes into the directory entry, while total counts the
        // repacked bytes for the FNODE.
        sourceSize += size;
        if (flags & EAF_NEED_EA) needEa++;
        at += size;
        // One flush per entry is enough. At most 512 bytes are held before an entry, which adds no
        // more than 4 + 255 + 1 + 128 = 388, so 900 fit the window and 388 remain after the flush.
        if (rc == RC_OK && held > PIECE) {
            rc = WriteRuns(listRuns, &listCount, EA_RUN_TABLE, window, PIECE, slot);
            std::memmove(window, window + PIECE, held - PIECE);
            held -= PIECE;
        }
    }
    // The FNODE's EA area follows its ACL.
    const uint32_t room = FNODE_EA_BYTES > f->AclSize ? FNODE_EA_BYTES - f->AclSize : 0;
    // With no piece flushed, the window still holds the whole list and can be copied in one go.
    if (rc == RC_OK && listCount == 0 && total <= room) {
        if (f->EaOffset == 0) f->EaOffset = FNODE_EA_OFFSET;
        std::memcpy(fnodeImage + f->EaOffset + f->AclSize, window, total);
        f->InlineEaSize = uint16_t(total);
    } else if (rc == RC_OK) {
        // The rest becomes the last run: a list of 1200 bytes ends as runs of 512, 512 and 176.
        if (held > 0) rc = WriteRuns(listRuns, &listCount, EA_RUN_TABLE, window, held, slot);
        if (rc == RC_OK && listCount == 1) {
            f->ExtEaSize = total;
            f->lsnExtEa = listRuns[0].Lsn;
            f->ExtEaKind = 0;
        } else if (rc == RC_OK) {
            HPFS_ALSEC a;
            uint32_t lsn = 0;
            rc = NewAlsec(&a, fnodeLsn, &lsn);
            if (rc == RC_OK) {
                // Must be set before BuildAlsecTree, which adds its node flag to the flags already
                // there.
                a.Alloc.Flags = ALF_FNODE_PARENT;
                if (listCount > ALSEC_LEAVES) rc = BuildAlsecTree(listRuns, listCount, &a, slot);
                else BuildAlsec(&a, listRuns, listCount, 0);
            }
            if (rc == RC_OK) rc = kvLogWrite(slot, lsn, &a, 1);
            if (rc == RC_OK) {
                f->ExtEaSize = total;
                f->lsnExtEa = lsn;
                f->ExtEaKind = EAK_ALSEC;
            }
        }
    }
    if (rc == RC_OK) {
        e->EaSize = sourceSize;
        f->NeedEaCount += needEa;
        if (f->NeedEaCount != 0) e->Flags |= DEF_NEED_EA;
    }
    delete[] window;
    delete[] listRuns;
    return rc;
}
