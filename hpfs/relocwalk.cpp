// The relocation walk of a shrink: the directory tree from the root, each
// object met once with the structure that names it; what lies in the cut
// moves below the new end, and every parent field and first entry that no
// longer matches is corrected.
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>

#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "hpfs/alsec.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/hpfswalk.h"
#include "hpfs/relocate.h"

namespace {

using SET_POINTER = std::function<RC(uint32_t)>;
// The end key of a mapping with no block after it, passed as the bound of a top block.
constexpr uint32_t LAST_KEY = 0xFFFFFFFFu;
constexpr uint32_t FIRST_ENTRY = sizeof(DIRBLK_HEADER);

// The sum is taken in 64 bits so that a size near 4 GB cannot wrap; 0 bytes need 0 sectors, 513
// need 2.
uint32_t SectorsOf(uint32_t bytes) { return uint32_t((uint64_t(bytes) + HPFS_SECTOR - 1) / HPFS_SECTOR); }

// Rewrites the three counts together, since they must agree. used must not exceed capacity: 5 of 8
// gives Free 3, and FirstFree is the byte offset just past the fifth leaf.
void SetLeaves(ALLOC_HEADER* h, uint32_t used, uint32_t capacity) {
    h->Used = uint8_t(used);
    h->Free = uint8_t(capacity - used);
    h->FirstFree = uint16_t(sizeof(ALLOC_HEADER) + used * sizeof(ALLOC_LEAF));
}

// Carries one walk from Root through the tree: Directory and Dirblk follow the DIRBLKs, Entry
// loads an FNODE and hands it back to Directory or on to File, and Eas and Allocation follow what
// the FNODE names. Callers pass down a setPointer callback that stores a new place in their own
// image and writes it, so those images must stay alive until the walk below returns. A move puts
// the new copy and its used bits on disk first, then the pointer, and frees the old sectors last.
class RELOC_WALK {
public:
    // With `repair` nothing moves: only the parent fields and first
    // entries that no longer match are corrected.
    RELOC_WALK(int slot, bool repair) : slot_(slot), repair_(repair) {}
    RC Root();

private:
    // An allocation block: its header, entries and capacity, and how it is
    // written back.
    struct BLOCK {
        ALLOC_HEADER* header;
        void* entries;
        // The sector of the block itself, which the ALSECs below carry as their parent.
        uint32_t self;
        bool alsec;
        // Refers to the caller's image, which must outlive the BLOCK.
        std::function<RC()> write;
    };

    RC Write(uint32_t lsn, const void* image, uint32_t count) { return kvLogWrite(slot_, lsn, image, count); }
    bool Moves(uint32_t first, uint32_t count, bool dirblk) const {
        return !repair_ && InCut(first, count, dirblk);
    }
    RC Read(uint32_t lsn, void* image, uint32_t count, RC code) {
        // The 64-bit sum keeps a damaged lsn near the top of the range from wrapping past the
        // check; a failed read also comes back as the caller's code.
        if (lsn < SYSTEM_SECTORS || uint64_t(lsn) + count > g_Hpfs.superblock.ulSectsOnVol) return code;
        return kvLogRead(slot_, lsn, image, count) == RC_OK ? RC_OK : code;
    }
    RC Meet(uint32_t lsn, RC code) {
        // A second visit means a loop or a structure named by two parents. The range is tested
        // first because the bitmap has bits for the volume's sectors only.
        if (lsn >= g_Hpfs.superblock.ulSectsOnVol || met_.IsSet(lsn)) return code;
        met_.Set(lsn);
        return RC_OK;
    }
    // The old copy loses its signature: its bytes shifted by one.
    RC Retire(uint32_t lsn, const uint8_t* image, uint32_t count) {
        const uint32_t n = count * HPFS_SECTOR;
        uint8_t* shifted = new (std::nothrow) uint8_t[n]();
        if (shifted == nullptr) return RC_NO_MEMORY;
        std::memcpy(shifted, image + 1, n - 1);
        RC rc = Write(lsn, shifted, count);
        delete[] shifted;
        return rc;
    }
    // Moves a one-sector object (FNODE or ALSEC) in the cut.
    RC MoveSector(uint32_t* lsn, uint8_t* image, const std::function<void(uint32_t)>& retarget,
                  const SET_POINTER& setPointer, const SET_POINTER& fixChildren);
    // The parent field at `offset` of the structure at lsn names `parent`.
    RC FixParent(uint32_t lsn, uint32_t count, uint32_t offset, uint32_t parent, uint32_t signature);
    // After a move, the structures right below name the new place at once,
    // so that a walk cut short leaves few stale parent fields.
    RC FixAllocChildren(const ALLOC_HEADER& h, const void* entries, uint32_t parent);
    RC FixFnodeChildren(const HPFS_FNODE* f, uint32_t lsn);
    RC FixDirectory(uint32_t dirblk, uint32_t parent, uint32_t dirFnode, uint32_t depth);
    RC Directory(uint32_t lsn, HPFS_FNODE* f, const SET_POINTER& setPointer, uint32_t parent);
    RC Dirblk(uint32_t lsn, uint32_t parent, uint32_t dirFnode, bool top, const SET_POINTER& setPointer,
              uint32_t depth);
    RC Entry(uint8_t* blk, uint32_t blkLsn, uint32_t off, uint32_t dirFnode);
    RC File(uint32_t lsn, HPFS_FNODE* f);
    RC Allocation(BLOCK& b, uint32_t bound, uint32_t depth);
    RC Alsec(uint32_t lsn, uint32_t parent, uint32_t bound, const SET_POINTER& setPointer, uint32_t depth,
             HPFS_ALSEC* out = nullptr);
    RC Runs(BLOCK& b, uint32_t bound, bool* becameNode);
    RC PushDown(BLOCK& b);
    RC SplitFull(BLOCK& b, uint32_t bound, uint32_t place, uint32_t got);
    RC Eas(uint32_t lsn, HPFS_FNODE* f);
    RC EaList(uint32_t fnodeLsn, uint8_t* list, uint32_t size, const std::function<RC()>& writeList);
    RC EaRun(uint32_t fnodeLsn, uint32_t* lsn, uint32_t bytes, bool* underAlsec, const SET_POINTER& setPointer);

    int slot_;
    bool repair_;
    // One bit per sector: the directory FNODEs, DIRBLKs and ALSECs reached so far.
    BITMAP met_;
    uint32_t dirs_ = 0;
    uint32_t dirDepth_ = 0;
};

RC RELOC_WALK::MoveSector(uint32_t* lsn, uint8_t* image, const std::function<void(uint32_t)>& retarget,
                          const SET_POINTER& setPointer, const SET_POINTER& fixChildren) {
    if (!Moves(*lsn, 1, false)) return RC_OK;
    uint32_t got[2];
    RC rc = RelocAllocate(1, got);
    if (rc != RC_OK) return rc;
    const uint32_t old = *lsn;
    retarget(got[1]);
    rc = Write(got[1], image, 1);
    // The used bits go to disk before anything names the new place. Up to the release of the old
    // sector, the pointer on disk names a whole copy, old or new, wherever the move is cut off.
    if (rc == RC_OK) rc = BitmapFlush(slot_);
    if (rc == RC_OK) rc = setPointer(got[1]);
    if (rc == RC_OK) rc = fixChildren(got[1]);
    if (rc == RC_OK) rc = Retire(old, image, 1);
    if (rc != RC_OK) return rc;
    BitmapSetFree(slot_, old, 1);
    *lsn = got[1];
    return BitmapFlush(slot_);
}

RC RELOC_WALK::Root() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    RC rc = met_.Create(sb.ulSectsOnVol);
    if (rc != RC_OK) return RC_NO_MEMORY;
    HPFS_FNODE f;
    uint32_t lsn = sb.lsnRootFnode;
    rc = Read(lsn, &f, 1, RC_HPFS_DIR_READ);
    if (rc != RC_OK) return rc;
    // The root FNODE names itself as its parent, so its move changes lsnParent in the image; the
    // superblock plays the part of the structure that names it.
    rc = MoveSector(&lsn, reinterpret_cast<uint8_t*>(&f), [&](uint32_t to) { f.lsnParent = to; },
                    [&](uint32_t to) {
                        sb.lsnRootFnode = to;
                        return WriteSuperAndSpare(slot_);
                    },
                    [&](uint32_t to) { return FixFnodeChildren(&f, to); });
    if (rc != RC_OK) return rc;
    return Directory(lsn, &f, nullptr, lsn);
}

// count may not exceed DIRBLK_SECTORS, the size of the buffer. A structure with another signature
// is left alone without an error, for the walk to judge when it gets there; a parent that already
// matches costs no write.
RC RELOC_WALK::FixParent(uint32_t lsn, uint32_t count, uint32_t offset, uint32_t parent, uint32_t signature) {
    uint8_t image[DIRBLK_BYTES];
    RC rc = Read(lsn, image, count, RC_HPFS_DIR_READ);
    if (rc != RC_OK) return rc;
    uint32_t sig, old;
    std::memcpy(&sig, image, 4);
    std::memcpy(&old, image + offset, 4);
    if (sig != signature || old == parent) return RC_OK;
    std::memcpy(image + offset, &parent, 4);
    return Write(lsn, image, count);
}

RC RELOC_WALK::FixAllocChildren(const ALLOC_HEADER& h, const void* entries, uint32_t parent) {
    // Leaves name plain data runs, which have no parent field.
    if (!(h.Flags & ALF_NODE)) return RC_OK;
    const ALLOC_NODE* nodes = static_cast<const ALLOC_NODE*>(entries);
    for (uint32_t i = 0; i < h.Used && i < ALSEC_NODES; i++) {
        RC rc = FixParent(nodes[i].lsnAlsec, 1, offsetof(HPFS_ALSEC, lsnParent), parent, ALSEC_SIG);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// Runs while the FNODE moves, before the walk has gone below it. ALSECs that hold single EA values
// are not reached here; EaList sends them through Alsec, which sets their parent.
RC RELOC_WALK::FixFnodeChildren(const HPFS_FNODE* f, uint32_t lsn) {
    RC rc = RC_OK;
    if (f->ExtEaSize != 0 && f->ExtEaKind == EAK_ALSEC)
        rc = FixParent(f->lsnExtEa, 1, offsetof(HPFS_ALSEC, lsnParent), lsn, ALSEC_SIG);
    if (rc != RC_OK) return rc;
    if (f->Flags & FNF_DIR) {
        if (f->Alloc.Used == 0 || (f->Alloc.Flags & ALF_NODE)) return RC_OK;
        return FixDirectory(f->Leaf[0].Physical, lsn, lsn, 0);
    }
    return FixAllocChildren(f->Alloc, f->Leaf, lsn);
}

// Every DIRBLK of a directory: the top block's parent, the first entry and
// the parent field of every FNODE below name the directory's FNODE.
RC RELOC_WALK::FixDirectory(uint32_t lsn, uint32_t parent, uint32_t dirFnode, uint32_t depth) {
    // Depth is the only guard against a loop here: marking these blocks in met_ would make the
    // main walk take them for duplicates.
    if (depth > MAX_DIRBLK_DEPTH || (lsn & 3)) return RC_HPFS_DIRBLK_CORRUPT;
    uint8_t blk[DIRBLK_BYTES];
    RC rc = Read(lsn, blk, DIRBLK_SECTORS, RC_HPFS_DIR_READ);
    if (rc != RC_OK) return rc;
    DIRBLK_HEADER* h = reinterpret_cast<DIRBLK_HEADER*>(blk);
    if (h->Signature != DIRBLK_SIG || h->FirstFree > DIRBLK_BYTES) return RC_HPFS_DIRBLK_SIGNATURE;
    bool dirty = false;
    // Only the top block names the FNODE as parent. Blocks further down name a DIRBLK, which has
    // not moved.
    if (depth == 0 && h->lsnParent != parent) {
        h->lsnParent = parent;
        dirty = true;
    }
    for (uint32_t off = FIRST_ENTRY; off + DIRENT_MIN <= h->FirstFree;) {
        DIR_ENTRY* e = EntryAt(blk, off);
        if (e->Length < DIRENT_MIN || (e->Length & 3) || off + e->Length > h->FirstFree) return RC_HPFS_DIR_ENTRY;
        if ((e->Flags & DEF_FIRST) && e->lsnFnode != dirFnode) {
            e->lsnFnode = dirFnode;
            dirty = true;
        } else if (!(e->Flags & (DEF_FIRST | DEF_END))) {
            rc = FixParent(e->lsnFnode, 1, offsetof(HPFS_FNODE, lsnParent), dirFnode, FNODE_SIG);
        }
        if (rc == RC_OK && (e->Flags & DEF_DOWN)) rc = FixDirectory(DownPointer(e), lsn, dirFnode, depth + 1);
        if (rc != RC_OK || (e->Flags & DEF_END)) break;
        off += e->Length;
    }
    if (rc == RC_OK && dirty) rc = Write(lsn, blk, DIRBLK_SECTORS);
    return rc;
}

// Takes an FNODE that already lies in its final place. The image stays the caller's: moving EAs or
// the top DIRBLK changes it and writes it back.
RC RELOC_WALK::Directory(uint32_t lsn, HPFS_FNODE* f, const SET_POINTER&, uint32_t) {
    // The depth bounds the recursion and the total bounds the whole walk, as a volume cannot hold
    // more directories than sectors.
    if (++dirDepth_ > MAX_DIR_DEPTH || ++dirs_ > g_Hpfs.superblock.ulSectsOnVol) return RC_HPFS_DIRBLK_CORRUPT;
    RC rc = Meet(lsn, RC_HPFS_FNODE_PARENT);
    if (rc == RC_OK) rc = Eas(lsn, f);
    if (rc == RC_OK && ((f->Alloc.Flags & ALF_NODE) || f->Alloc.Used == 0)) rc = RC_HPFS_DIRBLK_NODE;
    if (rc != RC_OK) return rc;
    rc = Dirblk(f->Leaf[0].Physical, lsn, lsn, true, [&](uint32_t to) {
        f->Leaf[0].Physical = to;
        return Write(lsn, f, 1);
    }, 0);
    dirDepth_--;
    return rc;
}

// Handles one DIRBLK in three steps: checks and parent, the move, then the entries with what lies
// below them. The move comes before the entries are followed, so later writes of the image go to
// the new place.
RC RELOC_WALK::Dirblk(uint32_t lsn, uint32_t parent, uint32_t dirFnode, bool top, const SET_POINTER& setPointer,
                      uint32_t depth) {
    if (depth > MAX_DIRBLK_DEPTH) return RC_HPFS_DIRBLK_CORRUPT;
    if (lsn & 3) return RC_HPFS_DIRBLK_ALIGN;
    // Marked before it is read, so a down pointer back to a block above ends in an error and not
    // in repeated recursion.
    RC rc = Meet(lsn, RC_HPFS_DIRBLK_CORRUPT);
    uint8_t blk[DIRBLK_BYTES];
    if (rc == RC_OK) rc = Read(lsn, blk, DIRBLK_SECTORS, RC_HPFS_DIR_READ);
    if (rc != RC_OK) return rc;
    DIRBLK_HEADER* h = reinterpret_cast<DIRBLK_HEADER*>(blk);
    if (h->Signature != DIRBLK_SIG || h->lsnSelf != lsn || h->FirstFree > DIRBLK_BYTES) return RC_HPFS_DIRBLK_SIGNATURE;
    // Held back because a move writes the whole image anyway.
    bool dirty = false;
    if (h->lsnParent != parent) {
        h->lsnParent = parent;
        dirty = true;
    }
    // The top block of the root directory is tested as a plain range: it moves when it lies in the
    // cut, not merely to fill a free slot of the directory band.
    const bool rootTop = top && dirFnode == g_Hpfs.superblock.lsnRootFnode;
    if (Moves(lsn, DIRBLK_SECTORS, !rootTop)) {
        uint32_t to = 0;
        const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
        bool placed = false;
        const uint32_t slots = sb.DirBandSects / DIRBLK_SECTORS;
        // Slots 0 and 4 of each bitmap byte first, then any free slot.
        for (uint32_t pass = 0; pass < 2 && !placed && sb.DirBandLast < g_Reloc.newEnd; pass++) {
            for (uint32_t i = 0; i < slots && !placed; i++) {
                if (pass == 0 && (i & 3) != 0) continue;
                const uint8_t bit = uint8_t(1u << (i & 7));
                if (!(g_Hpfs.dirBandBitmap[i >> 3] & bit)) continue;
                // A set bit is a free slot, and taking the slot clears it. Slot 5000 is bit 0 of
                // byte 625, belongs to the second group of 4096 slots, and starts 20000 sectors
                // into the band.
                g_Hpfs.dirBandBitmap[i >> 3] &= uint8_t(~bit);
                g_Hpfs.dirBitmapDirty[i / 4096] = 1;
                to = sb.DirBandFirst + i * DIRBLK_SECTORS;
                placed = true;
            }
        }
        if (!placed) placed = RelocAllocateDirblk(&to) == RC_OK;
        if (placed) {
            const uint32_t old = lsn;
            h->lsnSelf = to;
            // The same order as in MoveSector: new copy, used bits, pointer, children, and only
            // then the old block.
            rc = Write(to, blk, DIRBLK_SECTORS);
            if (rc == RC_OK) rc = BitmapFlush(slot_);
            if (rc == RC_OK) rc = setPointer(to);
            for (uint32_t off = FIRST_ENTRY; rc == RC_OK && off + DIRENT_MIN <= h->FirstFree;) {
                const DIR_ENTRY* e = EntryAt(blk, off);
                if (e->Length < DIRENT_MIN || (e->Length & 3) || off + e->Length > h->FirstFree) break;
                if (e->Flags & DEF_DOWN)
                    rc = FixParent(DownPointer(e), DIRBLK_SECTORS, offsetof(DIRBLK_HEADER, lsnParent), to, DIRBLK_SIG);
                if (e->Flags & DEF_END) break;
                off += e->Length;
            }
            if (rc == RC_OK) rc = Retire(old, blk, DIRBLK_SECTORS);
            if (rc != RC_OK) return rc;
            DirBandSetFree(slot_, old, DIRBLK_SECTORS);
            rc = BitmapFlush(slot_);
            if (rc != RC_OK) return rc;
            lsn = to;
            dirty = false;
        }
    }
    if (dirty && (rc = Write(lsn, blk, DIRBLK_SECTORS)) != RC_OK) return rc;

    const uint32_t used = h->FirstFree;
    for (uint32_t off = FIRST_ENTRY;;) {
        if (off + DIRENT_MIN > used) return RC_HPFS_DIR_ENTRY;
        DIR_ENTRY* e = EntryAt(blk, off);
        // The room the entry must have: the head, the name and, with DEF_DOWN, the 4-byte pointer
        // at its end.
        uint32_t need = offsetof(DIR_ENTRY, Name) + e->NameLength + ((e->Flags & DEF_DOWN) ? 4 : 0);
        if (e->Length < DIRENT_MIN || (e->Length & 3) || off + e->Length > used || e->Length < need)
            return RC_HPFS_DIR_ENTRY;
        if ((e->Flags & DEF_FIRST) && e->lsnFnode != dirFnode) {
            e->lsnFnode = dirFnode;
            if ((rc = Write(lsn, blk, DIRBLK_SECTORS)) != RC_OK) return rc;
        }
        if (e->Flags & DEF_DOWN) {
            // The down pointer is the last 4 bytes of the entry: for an entry at offset 20 with a
            // length of 40 it lies at 56.
            const uint32_t at = off + e->Length - 4;
            const uint32_t here = lsn;
            // The block below is walked, and perhaps moved, before the entry's own FNODE; its new
            // place is patched into this image and the whole block rewritten.
            rc = Dirblk(DownPointer(e), lsn, dirFnode, false, [&, at, here](uint32_t to) {
                std::memcpy(blk + at, &to, 4);
                return Write(here, blk, DIRBLK_SECTORS);
            }, depth + 1);
            if (rc != RC_OK) return rc;
        }
        if (!(e->Flags & (DEF_END | DEF_FIRST))) {
            rc = Entry(blk, lsn, off, dirFnode);
            if (rc != RC_OK) return rc;
        }
        if (e->Flags & DEF_END) return RC_OK;
        off += e->Length;
    }
}

// Works on the entry inside the caller's DIRBLK image, so a new FNODE place set here is still
// there when Dirblk writes that image again.
RC RELOC_WALK::Entry(uint8_t* blk, uint32_t blkLsn, uint32_t off, uint32_t dirFnode) {
    DIR_ENTRY* e = EntryAt(blk, off);
    uint32_t lsn = e->lsnFnode;
    HPFS_FNODE f;
    RC rc = Read(lsn, &f, 1, RC_HPFS_DIR_READ);
    if (rc != RC_OK) return rc;
    if (f.Signature != FNODE_SIG) return RC_HPFS_FNODE_PARENT;
    if (f.lsnParent != dirFnode) {
        f.lsnParent = dirFnode;
        if ((rc = Write(lsn, &f, 1)) != RC_OK) return rc;
    }
    rc = MoveSector(
        &lsn, reinterpret_cast<uint8_t*>(&f), [](uint32_t) {},
        [&](uint32_t to) {
            e->lsnFnode = to;
            return Write(blkLsn, blk, DIRBLK_SECTORS);
        },
        [&](uint32_t to) { return FixFnodeChildren(&f, to); });
    if (rc != RC_OK) {
        if (e->Attributes & DEA_DIRECTORY) {
            kvTrace("\n  Could not finish shrinking this partition.  You must bootup OS/2\n");
            kvTrace("  and run 'CHKDSK /F' on this partition.\n");
        }
        return rc;
    }
    if (e->Attributes & DEA_DIRECTORY) return Directory(lsn, &f, nullptr, dirFnode);
    return File(lsn, &f);
}

RC RELOC_WALK::File(uint32_t lsn, HPFS_FNODE* f) {
    RC rc = Eas(lsn, f);
    if (rc != RC_OK) return rc;
    BLOCK b{&f->Alloc, &f->Leaf[0], lsn, false, [this, lsn, f]() { return Write(lsn, f, 1); }};
    return Allocation(b, LAST_KEY, 0);
}

RC RELOC_WALK::Allocation(BLOCK& b, uint32_t bound, uint32_t depth) {
    if (depth > MAX_ALSEC_DEPTH) return RC_HPFS_ALLOC_SIGNATURE;
    if (!AllocHeaderValid(*b.header, b.alsec)) return RC_HPFS_ALLOCATION_COUNT;
    if (!(b.header->Flags & ALF_NODE)) {
        bool becameNode = false;
        RC rc = Runs(b, bound, &becameNode);
        // A leaf block that had to be split comes back from Runs as a node, and the loop below
        // then visits the new ALSECs, where the runs still in the cut are moved.
        if (rc != RC_OK || !becameNode) return rc;
    }
    ALLOC_NODE* nodes = static_cast<ALLOC_NODE*>(b.entries);
    for (uint32_t i = 0; i < b.header->Used; i++) {
        // EndLogical travels down as the bound, which SplitFull needs as the key of its upper
        // half.
        RC rc = Alsec(nodes[i].lsnAlsec, b.self, nodes[i].EndLogical, [&, i](uint32_t to) {
            nodes[i].lsnAlsec = to;
            return b.write();
        }, depth + 1);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// Takes the block through the same stages as Entry does an FNODE: check, parent, move, contents.
// setPointer stores the new place in whatever names the ALSEC, be it a node entry, an FNODE or an
// EA value.
RC RELOC_WALK::Alsec(uint32_t lsn, uint32_t parent, uint32_t bound, const SET_POINTER& setPointer, uint32_t depth,
                     HPFS_ALSEC* out) {
    if (depth > MAX_ALSEC_DEPTH) return RC_HPFS_ALLOC_SIGNATURE;
    HPFS_ALSEC* a = new (std::nothrow) HPFS_ALSEC;
    if (a == nullptr) return RC_NO_MEMORY;
    RC rc = Meet(lsn, RC_HPFS_ALLOC_PARENT);
    if (rc == RC_OK) rc = Read(lsn, a, 1, RC_HPFS_DIR_READ);
    if (rc == RC_OK && (a->Signature != ALSEC_SIG || a->lsnSelf != lsn)) rc = RC_HPFS_ALLOC_SIGNATURE;
    if (rc == RC_OK && a->lsnParent != parent) {
        a->lsnParent = parent;
        rc = Write(lsn, a, 1);
    }
    if (rc == RC_OK)
        rc = MoveSector(&lsn, reinterpret_cast<uint8_t*>(a), [&](uint32_t to) { a->lsnSelf = to; }, setPointer,
                        [&](uint32_t to) { return FixAllocChildren(a->Alloc, a->Leaf, to); });
    if (rc == RC_OK) {
        const uint32_t self = lsn;
        BLOCK b{&a->Alloc, &a->Leaf[0], self, true, [this, self, a]() { return Write(self, a, 1); }};
        rc = Allocation(b, bound, depth);
    }
    if (rc == RC_OK && out) *out = *a;
    delete a;
    return rc;
}

// An FNODE's 8 runs go into a new ALSEC below it; the FNODE becomes a node.
RC RELOC_WALK::PushDown(BLOCK& b) {
    uint32_t got[2];
    RC rc = RelocAllocate(1, got);
    if (rc != RC_OK) return rc;
    HPFS_ALSEC a;
    InitAlsec(&a, got[1], b.self, ALF_FNODE_PARENT);
    std::memcpy(a.Leaf, b.entries, b.header->Used * sizeof(ALLOC_LEAF));
    SetLeaves(&a.Alloc, b.header->Used, ALSEC_LEAVES);
    rc = Write(got[1], &a, 1);
    // The FNODE changes only once the ALSEC and its used bit are on disk, as until then it still
    // maps the file itself.
    if (rc == RC_OK) rc = BitmapFlush(slot_);
    if (rc != RC_OK) return rc;
    ALLOC_NODE* node = static_cast<ALLOC_NODE*>(b.entries);
    // With 8 runs the ALSEC ends up with 8 leaves used and 32 free, the FNODE with 1 node used and
    // 11 free. The data has not moved yet; that happens when the walk visits the ALSEC.
    std::memset(b.entries, 0, FNODE_LEAVES * sizeof(ALLOC_LEAF));
    node[0] = {LAST_KEY, got[1]};
    b.header->Flags |= ALF_NODE;
    b.header->Used = 1;
    b.header->Free = FNODE_NODES - 1;
    b.header->FirstFree = sizeof(ALLOC_HEADER) + sizeof(ALLOC_NODE);
    return b.write();
}

// A full leaf ALSEC becomes a node over two new leaves of 20 runs each,
// taken from the start of the run found at `place`.
RC RELOC_WALK::SplitFull(BLOCK& b, uint32_t bound, uint32_t place, uint32_t got) {
    // Two sectors are needed. With place 1000 and got 5 it keeps 1000 and 1001 and gives back
    // three from 1002; with got 1 it asks for another sector.
    uint32_t second = place + 1;
    if (got < 2) {
        uint32_t more[2];
        RC rc = RelocAllocate(1, more);
        if (rc != RC_OK) return rc;
        second = more[1];
    } else if (got > 2) {
        BitmapSetFree(slot_, place + 2, got - 2);
    }
    const uint32_t half = ALSEC_LEAVES / 2;
    ALLOC_LEAF* leaves = static_cast<ALLOC_LEAF*>(b.entries);
    HPFS_ALSEC low, high;
    InitAlsec(&low, place, b.self, 0);
    InitAlsec(&high, second, b.self, 0);
    std::memcpy(low.Leaf, leaves, half * sizeof(ALLOC_LEAF));
    std::memcpy(high.Leaf, leaves + half, half * sizeof(ALLOC_LEAF));
    SetLeaves(&low.Alloc, half, ALSEC_LEAVES);
    SetLeaves(&high.Alloc, half, ALSEC_LEAVES);
    RC rc = Write(place, &low, 1);
    if (rc == RC_OK) rc = Write(second, &high, 1);
    if (rc == RC_OK) rc = BitmapFlush(slot_);
    if (rc != RC_OK) return rc;
    // The first file sector of the upper half is the end key of the lower one. It is read before
    // the memset because leaves and nodes occupy the same bytes.
    const uint32_t key = leaves[half].Logical;
    std::memset(b.entries, 0, ALSEC_LEAVES * sizeof(ALLOC_LEAF));
    ALLOC_NODE* node = static_cast<ALLOC_NODE*>(b.entries);
    node[0] = {key, place};
    // The upper half keeps the bound the whole block had, so the parent's key needs no change.
    node[1] = {bound, second};
    b.header->Flags |= ALF_NODE;       // an FNODE parent's flag stays
    b.header->Used = 2;
    b.header->Free = ALSEC_NODES - 2;
    b.header->FirstFree = sizeof(ALLOC_HEADER) + 2 * sizeof(ALLOC_NODE);
    return b.write();
}

// Moves the runs one at a time and reads Used afresh on each pass, because a split run adds an
// entry. Copy, entry and release of one piece are finished before the next begins, so the block
// written after each piece maps complete data.
RC RELOC_WALK::Runs(BLOCK& b, uint32_t bound, bool* becameNode) {
    ALLOC_LEAF* leaves = static_cast<ALLOC_LEAF*>(b.entries);
    const uint32_t capacity = b.alsec ? ALSEC_LEAVES : FNODE_LEAVES;
    for (uint32_t i = 0; i < b.header->Used; i++) {
        ALLOC_LEAF r = leaves[i];
        if (r.Length == 0 || !Moves(r.Physical, r.Length, false)) continue;
        uint32_t got[2];
        RC rc = RelocAllocate(r.Length, got);
        if (rc != RC_OK) return rc;
        // A partial grant needs one more entry than a full block has. An ALSEC uses the sectors
        // found for its two new leaves; an FNODE gives them back and asks for a single one.
        if (got[0] < r.Length && b.header->Used == capacity) {
            if (b.alsec) {
                rc = SplitFull(b, bound, got[1], got[0]);
            } else {
                BitmapSetFree(slot_, got[1], got[0]);
                rc = PushDown(b);
            }
            if (rc == RC_OK) *becameNode = true;
            return rc;
        }
        rc = BitmapFlush(slot_);
        if (rc == RC_OK) rc = CopySectors(slot_, got[1], r.Physical, got[0]);
        if (rc != RC_OK) return rc;
        if (got[0] == r.Length) {
            leaves[i].Physical = got[1];
        } else {
            // Moving 40 sectors of {0, 100, 5000} to 800 gives {0, 40, 800} and {40, 60, 5040};
            // the next pass takes up the rest. The test for a full block above made sure that an
            // entry is free.
            std::memmove(&leaves[i + 2], &leaves[i + 1], (b.header->Used - i - 1) * sizeof(ALLOC_LEAF));
            leaves[i] = {r.Logical, got[0], got[1]};
            leaves[i + 1] = {r.Logical + got[0], r.Length - got[0], r.Physical + got[0]};
            SetLeaves(b.header, b.header->Used + 1, capacity);
        }
        rc = b.write();
        if (rc != RC_OK) return rc;
        BitmapSetFree(slot_, r.Physical, got[0]);
        rc = BitmapFlush(slot_);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// A run of `bytes` of EA data at *lsn: moved whole, or put under a new ALSEC
// whose runs then move piece by piece.
RC RELOC_WALK::EaRun(uint32_t fnodeLsn, uint32_t* lsn, uint32_t bytes, bool* underAlsec,
                     const SET_POINTER& setPointer) {
    const uint32_t n = SectorsOf(bytes);
    *underAlsec = false;
    if (n == 0 || !Moves(*lsn, n, false)) return RC_OK;
    uint32_t got[2];
    RC rc = RelocAllocate(n, got);
    if (rc != RC_OK) return rc;
    if (got[0] == n) {
        // setPointer may change *lsn itself.
        const uint32_t old = *lsn;
        rc = BitmapFlush(slot_);
        if (rc == RC_OK) rc = CopySectors(slot_, got[1], old, n);
        if (rc == RC_OK) rc = setPointer(got[1]);
        if (rc != RC_OK) return rc;
        BitmapSetFree(slot_, old, n);
        *lsn = got[1];
        return BitmapFlush(slot_);
    }
    // One lsn can name one run only, so a partial grant is of no use and goes back before the
    // sector for the ALSEC is sought.
    BitmapSetFree(slot_, got[1], got[0]);
    uint32_t one[2];
    rc = RelocAllocate(1, one);
    if (rc != RC_OK) return rc;
    HPFS_ALSEC a;
    InitAlsec(&a, one[1], fnodeLsn, ALF_FNODE_PARENT);
    // The single leaf still maps the old place; the caller then walks the ALSEC, and Runs moves
    // the data in as many pieces as it takes.
    a.Leaf[0] = {0, n, *lsn};
    SetLeaves(&a.Alloc, 1, ALSEC_LEAVES);
    rc = Write(one[1], &a, 1);
    if (rc == RC_OK) rc = BitmapFlush(slot_);
    if (rc != RC_OK) return rc;
    *underAlsec = true;
    *lsn = one[1];
    // Eas looks at *underAlsec inside this callback, so it has to be set before the call for the
    // kind and the pointer to go out in one write.
    return setPointer(one[1]);
}

// The values held outside an EA list.
RC RELOC_WALK::EaList(uint32_t fnodeLsn, uint8_t* list, uint32_t size, const std::function<RC()>& writeList) {
    for (uint32_t off = 0; off < size;) {
        if (size - off < EA_ENTRY_HEAD) return RC_HPFS_EA_INVALID;
        uint8_t& flags = list[off];
        const uint32_t nameLength = list[off + 1];
        const uint32_t valueLength = list[off + 2] | (uint32_t(list[off + 3]) << 8);
        // Four bytes of head, the name with its NUL, and the value: a 6-byte name with an 8-byte
        // value takes 19. The next entry starts right behind.
        const uint64_t length = uint64_t(nameLength) + valueLength + 5;
        if (length > size - off) return RC_HPFS_EA_INVALID;
        if (flags & EAF_EXTERNAL) {
            // An outside value is kept as two 4-byte numbers, its size in bytes and then its lsn.
            if (valueLength != 8) return RC_HPFS_EA_INVALID;
            uint8_t* v = list + off + EA_ENTRY_HEAD + nameLength + 1;
            uint32_t bytes, lsn;
            std::memcpy(&bytes, v, 4);
            std::memcpy(&lsn, v + 4, 4);
            RC rc = RC_OK;
            const SET_POINTER point = [&](uint32_t to) {
                std::memcpy(v + 4, &to, 4);
                return writeList();
            };
            if (!(flags & EAF_ALSEC)) {
                bool under = false;
                rc = EaRun(fnodeLsn, &lsn, bytes, &under, point);
                if (rc == RC_OK && under) flags |= EAF_ALSEC;
            }
            if (rc == RC_OK && (flags & EAF_ALSEC)) rc = Alsec(lsn, fnodeLsn, LAST_KEY, point, 0);
            if (rc != RC_OK) return rc;
        }
        off += uint32_t(length);
    }
    return RC_OK;
}

RC RELOC_WALK::Eas(uint32_t lsn, HPFS_FNODE* f) {
    RC rc = RC_OK;
    if (f->ExtEaSize != 0) {
        // Also bounds the buffer allocated below for an external list.
        if (f->ExtEaSize > EA_LIST_MAX) return RC_HPFS_EA_INVALID;
        const SET_POINTER point = [&](uint32_t to) {
            f->lsnExtEa = to;
            return Write(lsn, f, 1);
        };
        if (f->ExtEaKind != EAK_ALSEC) {
            bool under = false;
            rc = EaRun(lsn, &f->lsnExtEa, f->ExtEaSize, &under, [&](uint32_t to) {
                f->lsnExtEa = to;
                if (under) f->ExtEaKind = EAK_ALSEC;
                return Write(lsn, f, 1);
            });
            if (rc == RC_OK && under) {
                f->ExtEaKind = EAK_ALSEC;
                rc = Write(lsn, f, 1);
            }
        }
        if (rc == RC_OK && f->ExtEaKind == EAK_ALSEC) rc = Alsec(f->lsnExtEa, lsn, LAST_KEY, point, 0);
        if (rc != RC_OK) return rc;
    }
    // The list itself, for the values it holds outside.
    if (f->InlineEaSize != 0) {
        // The list sits behind the ACL inside the FNODE sector and may not run past the sector's
        // end. As it is part of f, writing f back writes the list.
        if (f->EaOffset < FNODE_EA_OFFSET || uint32_t(f->EaOffset) + f->AclSize + f->InlineEaSize > HPFS_SECTOR)
            return RC_HPFS_EA_INVALID;
        uint8_t* list = reinterpret_cast<uint8_t*>(f) + f->EaOffset + f->AclSize;
        return EaList(lsn, list, f->InlineEaSize, [&]() { return Write(lsn, f, 1); });
    }
    if (f->ExtEaSize == 0) return RC_OK;
    // An external list: read through its run or the leaves of its ALSEC,
    // written back the same way when a value moved.
    ALLOC_LEAF runs[ALSEC_LEAVES];
    uint32_t count = 0;
    if (f->ExtEaKind != EAK_ALSEC) {
        runs[count++] = {0, SectorsOf(f->ExtEaSize), f->lsnExtEa};
    } else {
        HPFS_ALSEC a;
        // Read from disk here because the walk above may have moved the ALSEC and changed its
        // runs.
        rc = Read(f->lsnExtEa, &a, 1, RC_HPFS_DIR_READ);
        if (rc != RC_OK) return rc;
        if (a.Alloc.Flags & ALF_NODE) return RC_OK;   // values of such lists stay
        count = a.Alloc.Used <= ALSEC_LEAVES ? a.Alloc.Used : 0;
        std::memcpy(runs, a.Leaf, count * sizeof(ALLOC_LEAF));
    }
    const uint32_t sects = SectorsOf(f->ExtEaSize);
    uint8_t* buffer = new (std::nothrow) uint8_t[uint64_t(sects) * HPFS_SECTOR]();
    if (buffer == nullptr) return RC_NO_MEMORY;
    uint32_t at = 0;
    for (uint32_t i = 0; rc == RC_OK && i < count && at < sects; i++) {
        // Trims the last run to the list: with 5 sectors wanted, runs of 4 and 3 are read as 4 and
        // 1. The trimmed lengths are stored so that the writer covers the same sectors.
        const uint32_t n = runs[i].Length < sects - at ? runs[i].Length : sects - at;
        rc = Read(runs[i].Physical, buffer + uint64_t(at) * HPFS_SECTOR, n, RC_HPFS_DIR_READ);
        runs[i].Length = n;
        at += n;
    }
    if (rc == RC_OK)
        rc = EaList(lsn, buffer, f->ExtEaSize, [&]() {
            RC w = RC_OK;
            uint32_t done = 0;
            for (uint32_t i = 0; w == RC_OK && i < count && done < sects; i++) {
                w = Write(runs[i].Physical, buffer + uint64_t(done) * HPFS_SECTOR, runs[i].Length);
                done += runs[i].Length;
            }
            return w;
        });
    delete[] buffer;
    return rc;
}

// The walk over the volume of `pi`: relocating, or with `repair` moving
// nothing.
RC Walk(PARTITION_INFO* pi, bool repair) {
    RC rc = HpfsOpen(pi);
    if (rc != RC_OK) return rc;
    int slot = -1;
    rc = kvLogOpen(pi, &slot);
    if (rc != RC_OK) return rc;
    // BuildRunList reads newEnd and the cut list, so SetCutList has to come before a relocating
    // walk. A repair needs neither, as it moves nothing.
    if (!repair) {
        g_Hpfs.relocating = 1;
        BuildRunList();
    }
    {
        RELOC_WALK walk(slot, repair);
        rc = walk.Root();
    }
    if (rc == RC_OK && !repair) rc = BitmapFlush(slot);
    // Cleared after a failed walk too, before the slot is closed.
    g_Hpfs.relocating = 0;
    CloseSlot(slot);
    return rc;
}

}  // namespace

RC HpfsRelocateWalk(PARTITION_INFO* pi) { return Walk(pi, false); }

RC HpfsRepairParents(PARTITION_INFO* pi) { return Walk(pi, true); }
