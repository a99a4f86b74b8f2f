// The check of a file's allocation (runs in the FNODE or in ALSEC trees)
// and of an FNODE's extended attributes.
#include <cstring>
#include <new>

#include "engine/core/kvlib.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/hpfswalk.h"

namespace {

uint32_t SectorsOf(uint32_t bytes) { return uint32_t((uint64_t(bytes) + HPFS_SECTOR - 1) / HPFS_SECTOR); }

RC AlsecTest(const HPFS_ALSEC& a, uint32_t lsn, uint32_t parent) {
    if (!AllocHeaderValid(a.Alloc, true)) return RC_HPFS_ALLOCATION_COUNT;
    if (a.lsnParent != parent) return RC_HPFS_ALLOC_PARENT;
    if (a.Signature != ALSEC_SIG || a.lsnSelf != lsn) return RC_HPFS_ALLOC_SIGNATURE;
    return RC_OK;
}

// The runs of a file below one allocation block: each used, each starting
// where the ones before end.
class RUNS {
public:
    explicit RUNS(WALK& w) : w_(w) {}
    RC Leaves(const ALLOC_LEAF* leaf, uint32_t used) {
        for (uint32_t i = 0; i < used; i++) {
            RC rc = BitmapTestUsed(leaf[i].Physical, leaf[i].Length);
            if (rc != RC_OK) return rc;
            if (leaf[i].Logical != total) return RC_HPFS_ALLOC_SECTOR;
            total += leaf[i].Length;
            if (total > 0xFFFFFFFFull) return RC_HPFS_ALLOC_SECTOR;
        }
        return RC_OK;
    }
    RC Nodes(const ALLOC_NODE* node, uint32_t used, uint32_t parent, uint32_t depth) {
        if (depth > MAX_ALSEC_DEPTH) return RC_HPFS_ALLOC_SIGNATURE;
        for (uint32_t i = 0; i < used; i++) {
            const uint32_t lsn = node[i].lsnAlsec;
            HPFS_ALSEC a;
            RC rc = w_.Meet(lsn, RC_HPFS_ALLOC_PARENT);
            if (rc == RC_OK) rc = w_.Read(lsn, &a, 1, RC_HPFS_DIR_READ);
            if (rc != RC_OK) return rc;
            g_Hpfs.counters.alsec++;
            rc = AlsecTest(a, lsn, parent);
            if (rc != RC_OK) return rc;
            rc = (a.Alloc.Flags & ALF_NODE) ? Nodes(a.Node, a.Alloc.Used, lsn, depth + 1) : Leaves(a.Leaf, a.Alloc.Used);
            if (rc != RC_OK) return rc;
        }
        return RC_OK;
    }
    uint64_t total = 0;

private:
    WALK& w_;
};

// The sectors of an EA value or list held outside the FNODE: a run, or the
// runs below an ALSEC (through one more level of ALSECs when it is a node).
class EA_PLACE {
public:
    explicit EA_PLACE(WALK& w) : w_(w) {}
    RC Run(uint32_t lsn, uint32_t bytes) {
        const uint32_t n = SectorsOf(bytes);
        if (n == 0) return RC_OK;
        RC rc = TestUsed(lsn, n, RC_HPFS_SYSTEM_SECTOR_FREE);
        if (rc == RC_OK) g_Hpfs.counters.ea += n;
        return rc;
    }
    RC Alsec(uint32_t lsn, uint32_t parent, uint32_t depth, HPFS_ALSEC* out) {
        HPFS_ALSEC a;
        RC rc = TestUsed(lsn, 1, RC_HPFS_SYSTEM_SECTOR_FREE);
        if (rc == RC_OK) rc = w_.Meet(lsn, RC_HPFS_ALLOC_PARENT);
        if (rc == RC_OK) rc = w_.Read(lsn, &a, 1, RC_HPFS_DIR_READ);
        if (rc == RC_OK) rc = AlsecTest(a, lsn, parent);
        if (rc != RC_OK) return rc;
        g_Hpfs.counters.eaAlsec++;
        if (a.Alloc.Flags & ALF_NODE) {
            if (depth > 0) return RC_HPFS_ALLOC_SIGNATURE;
            for (uint32_t i = 0; i < a.Alloc.Used; i++) {
                rc = Alsec(a.Node[i].lsnAlsec, lsn, depth + 1, nullptr);
                if (rc != RC_OK) return rc;
            }
        } else {
            for (uint32_t i = 0; i < a.Alloc.Used; i++) {
                rc = TestUsed(a.Leaf[i].Physical, a.Leaf[i].Length, RC_HPFS_SYSTEM_SECTOR_FREE);
                if (rc != RC_OK) return rc;
                g_Hpfs.counters.ea += a.Leaf[i].Length;
            }
        }
        if (out) *out = a;
        return RC_OK;
    }

private:
    WALK& w_;
};

// Reads `sects` sectors of an EA list through the leaves of an ALSEC (one
// more level below a node) into buffer; *at counts the sectors placed.
RC ReadThroughAlsec(WALK& w, const HPFS_ALSEC& a, uint8_t* buffer, uint32_t sects, uint32_t* at, uint32_t depth) {
    for (uint32_t i = 0; i < a.Alloc.Used && *at < sects; i++) {
        if (a.Alloc.Flags & ALF_NODE) {
            if (depth > 0) return RC_HPFS_EA_INVALID;
            HPFS_ALSEC child;
            RC rc = w.Read(a.Node[i].lsnAlsec, &child, 1, RC_HPFS_DIR_READ);
            if (rc == RC_OK) rc = ReadThroughAlsec(w, child, buffer, sects, at, depth + 1);
            if (rc != RC_OK) return rc;
            continue;
        }
        const ALLOC_LEAF& r = a.Leaf[i];
        if (r.Logical != *at) return RC_HPFS_EA_INVALID;
        const uint32_t n = r.Length < sects - *at ? r.Length : sects - *at;
        RC rc = w.Read(r.Physical, buffer + uint64_t(*at) * HPFS_SECTOR, n, RC_HPFS_DIR_READ);
        if (rc != RC_OK) return rc;
        *at += n;
    }
    return RC_OK;
}

// Reads an external EA list of `bytes` bytes into memory.
RC ReadList(WALK& w, const HPFS_FNODE* f, uint32_t lsn, const HPFS_ALSEC* alsec, uint8_t* list, uint32_t bytes) {
    const uint32_t sects = SectorsOf(bytes);
    uint8_t* buffer = new (std::nothrow) uint8_t[uint64_t(sects) * HPFS_SECTOR];
    if (buffer == nullptr) return RC_NO_MEMORY;
    RC rc = RC_OK;
    if (f->ExtEaKind != EAK_ALSEC) {
        rc = w.Read(lsn, buffer, sects, RC_HPFS_DIR_READ);
    } else {
        uint32_t at = 0;
        rc = ReadThroughAlsec(w, *alsec, buffer, sects, &at, 0);
        if (rc == RC_OK && at < sects) rc = RC_HPFS_EA_INVALID;
    }
    if (rc == RC_OK) std::memcpy(list, buffer, bytes);
    delete[] buffer;
    return rc;
}

// Walks the entries of an EA list: each fits the list, and each value held
// outside is placed on used sectors.
RC WalkList(EA_PLACE& place, const uint8_t* list, uint32_t size, uint32_t fnode) {
    for (uint32_t off = 0; off < size;) {
        if (size - off < EA_ENTRY_HEAD) return RC_HPFS_EA_INVALID;
        const uint8_t flags = list[off];
        const uint32_t nameLength = list[off + 1];
        const uint32_t valueLength = list[off + 2] | (uint32_t(list[off + 3]) << 8);
        const uint64_t length = uint64_t(nameLength) + valueLength + 5;
        if (length > size - off) return RC_HPFS_EA_INVALID;
        if (flags & EAF_EXTERNAL) {
            if (valueLength != 8) return RC_HPFS_EA_INVALID;
            const uint8_t* v = list + off + EA_ENTRY_HEAD + nameLength + 1;
            uint32_t bytes, lsn;
            std::memcpy(&bytes, v, 4);
            std::memcpy(&lsn, v + 4, 4);
            RC rc = (flags & EAF_ALSEC) ? place.Alsec(lsn, fnode, 0, nullptr) : place.Run(lsn, bytes);
            if (rc != RC_OK) return rc;
        }
        off += uint32_t(length);
    }
    return RC_OK;
}

RC CheckEas(WALK& w, const HPFS_FNODE* f, uint32_t lsn) {
    const uint32_t inlineSize = f->InlineEaSize;
    if (inlineSize != 0 &&
        (f->EaOffset < FNODE_EA_OFFSET || uint32_t(f->EaOffset) + f->AclSize + inlineSize > HPFS_SECTOR))
        return RC_HPFS_EA_INVALID;
    if (f->AclSize > FNODE_EA_BYTES) return RC_HPFS_EA_INVALID;
    EA_PLACE place(w);
    HPFS_ALSEC alsec{};
    RC rc = RC_OK;
    if (f->ExtEaSize != 0) {
        if (f->ExtEaSize > EA_LIST_MAX) return RC_HPFS_EA_INVALID;
        rc = f->ExtEaKind == EAK_ALSEC ? place.Alsec(f->lsnExtEa, lsn, 0, &alsec) : place.Run(f->lsnExtEa, f->ExtEaSize);
        if (rc != RC_OK) return rc;
    }
    if (inlineSize != 0) {
        const uint8_t* list = reinterpret_cast<const uint8_t*>(f) + f->EaOffset + f->AclSize;
        return WalkList(place, list, inlineSize, lsn);
    }
    if (f->ExtEaSize == 0) return RC_OK;
    uint8_t* list = new (std::nothrow) uint8_t[f->ExtEaSize];
    if (list == nullptr) return RC_NO_MEMORY;
    rc = ReadList(w, f, f->lsnExtEa, &alsec, list, f->ExtEaSize);
    if (rc == RC_OK) rc = WalkList(place, list, f->ExtEaSize, lsn);
    delete[] list;
    return rc;
}

}  // namespace

bool AllocHeaderValid(const ALLOC_HEADER& h, bool alsec) {
    const bool node = h.Flags & ALF_NODE;
    const uint32_t slots = alsec ? (node ? ALSEC_NODES : ALSEC_LEAVES) : (node ? FNODE_NODES : FNODE_LEAVES);
    const uint32_t entry = node ? sizeof(ALLOC_NODE) : sizeof(ALLOC_LEAF);
    return uint32_t(h.Free) + h.Used == slots && h.FirstFree == sizeof(ALLOC_HEADER) + h.Used * entry;
}

RC CheckFnodeEas(WALK& w, const HPFS_FNODE* fnode, uint32_t lsn) {
    RC rc = CheckEas(w, fnode, lsn);
    if (rc != RC_OK) kvTrace("Error #%ld in EA\n", long(rc));
    return rc;
}

RC CheckFileAllocation(WALK& w, const HPFS_FNODE* f, uint32_t lsn, uint32_t fileSize) {
    RUNS runs(w);
    RC rc = AllocHeaderValid(f->Alloc, false) ? RC_OK : RC_HPFS_ALLOCATION_COUNT;
    if (rc == RC_OK)
        rc = (f->Alloc.Flags & ALF_NODE) ? runs.Nodes(f->Node, f->Alloc.Used, lsn, 0) : runs.Leaves(f->Leaf, f->Alloc.Used);
    if (rc == RC_OK && runs.total != SectorsOf(fileSize)) rc = RC_HPFS_SIZE_MISMATCH;
    if (rc == RC_OK) g_Hpfs.counters.data += uint32_t(runs.total);
    if (rc != RC_OK) kvTrace("Error #%ld in data allocation\n", long(rc));
    return rc;
}
