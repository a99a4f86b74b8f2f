// The directories of a conversion as their entries go in: the current
// directory found by its FAT path, names looked up in HPFS order, entries
// inserted into their leaf DIRBLK and full blocks split, the middle entry
// moving up to the parent or to a new top block.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/diskio.h"
#include "hpfs/allocator.h"
#include "hpfs/convertstate.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/nameorder.h"
#include "hpfs/sectorcache.h"

namespace {

constexpr uint32_t FIRST = sizeof(DIRBLK_HEADER);
constexpr uint32_t SPLIT_AT = 1024;             // the split entry is the first that ends here or beyond
constexpr uint32_t DOWN_BYTES = 4;

DIRBLK_HEADER* Head(uint8_t* b) { return reinterpret_cast<DIRBLK_HEADER*>(b); }

RC ReadDirblk(uint32_t lsn, uint8_t* b) {
    RC rc = SectorCacheRead(lsn, b, DIRBLK_SECTORS);
    if (rc != RC_OK) return rc;
    const DIRBLK_HEADER* h = Head(b);
    if (h->Signature != DIRBLK_SIG || h->lsnSelf != lsn || h->FirstFree < FIRST + DIRENT_END_LENGTH ||
        h->FirstFree > DIRBLK_BYTES)
        return RC_HPFS_DIRBLK_CORRUPT;
    return RC_OK;
}

RC WriteDirblk(uint32_t lsn, const uint8_t* b) { return SectorCacheWrite(lsn, b, DIRBLK_SECTORS); }

// The entry at `off` lies inside the block's used part and holds its name
// (and down pointer).
bool EntryFits(const uint8_t* b, uint32_t off, uint32_t used) {
    if (off + DIRENT_MIN > used) return false;
    const DIR_ENTRY* e = EntryAt(b, off);
    uint32_t need = uint32_t(offsetof(DIR_ENTRY, Name)) + e->NameLength;
    if (e->Flags & DEF_DOWN) need += DOWN_BYTES;
    return e->Length >= DIRENT_MIN && (e->Length & 3) == 0 && off + e->Length <= used && e->Length >= need;
}

void SetDown(uint8_t* entry, uint32_t lsn) { Put32(entry + reinterpret_cast<DIR_ENTRY*>(entry)->Length - 4, lsn); }

// The parent field of a DIRBLK, through its first sector.
RC SetParent(uint32_t child, uint32_t parent) {
    uint8_t sector[HPFS_SECTOR];
    RC rc = SectorCacheRead(child, sector, 1);
    if (rc != RC_OK) return rc;
    DIRBLK_HEADER* h = Head(sector);
    if (h->Signature != DIRBLK_SIG || h->lsnSelf != child) return RC_HPFS_DIRBLK_CORRUPT;
    h->lsnParent = parent;
    return SectorCacheWrite(child, sector, 1);
}

// The children of a block's entries are the block's.
RC AdoptChildren(const uint8_t* b, uint32_t lsn) {
    const uint32_t used = reinterpret_cast<const DIRBLK_HEADER*>(b)->FirstFree;
    for (uint32_t off = FIRST; off < used;) {
        if (!EntryFits(b, off, used)) return RC_HPFS_DIRBLK_CORRUPT;
        const DIR_ENTRY* e = EntryAt(b, off);
        if (e->Flags & DEF_DOWN) {
            RC rc = SetParent(DownPointer(e), lsn);
            if (rc != RC_OK) return rc;
        }
        if (e->Flags & DEF_END) break;
        off += e->Length;
    }
    return RC_OK;
}

// An end entry at `off`, with a down pointer when `down` is not 0.
uint32_t PutEndEntry(uint8_t* b, uint32_t off, uint32_t down) {
    const uint32_t length = DIRENT_END_LENGTH + (down ? DOWN_BYTES : 0);
    std::memset(b + off, 0, length);
    DIR_ENTRY* e = EntryAt(b, off);
    e->Length = uint16_t(length);
    e->Flags = DEF_END | (down ? DEF_DOWN : 0);
    e->NameLength = 1;
    e->Name[0] = 0xFF;
    if (down) SetDown(b + off, down);
    return off + length;
}

class TREE_EDIT {
public:
    explicit TREE_EDIT(CONVERSION& c) : c_(c) {}
    RC Insert(uint32_t lsn, uint32_t pos, const uint8_t* entry, uint32_t depth);

private:
    RC Split(uint32_t lsn, uint8_t* b, uint32_t* splitOff, uint32_t* splitLength, uint32_t* right, uint32_t depth);
    RC NewTop(uint32_t fnode, uint32_t change, const uint8_t* promoted, uint32_t right, uint32_t* top);
    CONVERSION& c_;
};

// Inserts the entry before the one at `pos`, splitting the block first when
// it does not fit. A down pointer of the entry names a block that becomes
// this block's child.
RC TREE_EDIT::Insert(uint32_t lsn, uint32_t pos, const uint8_t* entry, uint32_t depth) {
    if (depth > MAX_DIRBLK_DEPTH) return RC_HPFS_DIRBLK_CORRUPT;
    uint8_t b[DIRBLK_BYTES];
    RC rc = ReadDirblk(lsn, b);
    if (rc != RC_OK) return rc;
    DIRBLK_HEADER* h = Head(b);
    const uint32_t length = reinterpret_cast<const DIR_ENTRY*>(entry)->Length;
    if (pos < FIRST || pos >= h->FirstFree) return RC_HPFS_DIRBLK_CORRUPT;
    if (h->FirstFree + length <= DIRBLK_BYTES) {
        std::memmove(b + pos + length, b + pos, h->FirstFree - pos);
        std::memcpy(b + pos, entry, length);
        h->FirstFree += length;
        h->Change += 2;
        rc = WriteDirblk(lsn, b);
        if (rc == RC_OK && (reinterpret_cast<const DIR_ENTRY*>(entry)->Flags & DEF_DOWN))
            rc = SetParent(DownPointer(reinterpret_cast<const DIR_ENTRY*>(entry)), lsn);
        return rc;
    }
    uint32_t splitOff = 0, splitLength = 0, right = 0;
    rc = Split(lsn, b, &splitOff, &splitLength, &right, depth);
    if (rc != RC_OK) return rc;
    // Names before the split entry stayed; those after it moved.
    if (pos <= splitOff) return Insert(lsn, pos, entry, depth + 1);
    return Insert(right, FIRST + (pos - splitOff - splitLength), entry, depth + 1);
}

// Splits the block at its middle entry: the entries before it stay, those
// after it go to a new block, and the entry moves up with a down pointer to
// the block that stayed, into the parent or into a new top block.
RC TREE_EDIT::Split(uint32_t lsn, uint8_t* b, uint32_t* splitOff, uint32_t* splitLength, uint32_t* rightOut,
                    uint32_t depth) {
    DIRBLK_HEADER* h = Head(b);
    const uint32_t used = h->FirstFree;
    uint32_t off = FIRST;
    for (;;) {
        if (!EntryFits(b, off, used)) return RC_HPFS_DIRBLK_CORRUPT;
        const DIR_ENTRY* e = EntryAt(b, off);
        if (e->Flags & DEF_END) return RC_HPFS_DIRBLK_CORRUPT;
        if (off + e->Length >= SPLIT_AT && !(e->Flags & DEF_FIRST)) break;
        off += e->Length;
    }
    const DIR_ENTRY* split = EntryAt(b, off);
    const uint32_t length = split->Length;
    const bool hadDown = split->Flags & DEF_DOWN;
    const bool top = h->Change & 1;
    uint32_t right = 0;
    RC rc = AllocDirblk(&right);
    if (rc != RC_OK) return rc;

    // The entry that moves up, pointing down to the block that stays.
    uint8_t promoted[DIRBLK_BYTES];
    std::memcpy(promoted, b + off, length);
    DIR_ENTRY* p = reinterpret_cast<DIR_ENTRY*>(promoted);
    if (!hadDown) {
        std::memset(promoted + length, 0, DOWN_BYTES);
        p->Length = uint16_t(length + DOWN_BYTES);
        p->Flags |= DEF_DOWN;
    }
    SetDown(promoted, lsn);

    uint8_t r[DIRBLK_BYTES] = {};
    DIRBLK_HEADER* rh = Head(r);
    rh->Signature = DIRBLK_SIG;
    rh->Change = 2;
    rh->lsnParent = h->lsnParent;
    rh->lsnSelf = right;
    const uint32_t moved = used - (off + length);
    std::memcpy(r + FIRST, b + off + length, moved);
    rh->FirstFree = FIRST + moved;

    const uint32_t keptDown = hadDown ? DownPointer(split) : 0;
    const uint32_t change = h->Change;
    std::memset(b + off, 0, DIRBLK_BYTES - off);
    h->FirstFree = PutEndEntry(b, off, keptDown);
    h->Change = 2;
    *splitOff = off;
    *splitLength = length;
    *rightOut = right;

    if (top) {
        uint32_t newTop = 0;
        rc = NewTop(h->lsnParent, change, promoted, right, &newTop);
        h->lsnParent = rh->lsnParent = newTop;
        if (rc == RC_OK) rc = WriteDirblk(lsn, b);
        if (rc == RC_OK) rc = WriteDirblk(right, r);
        if (rc == RC_OK) rc = AdoptChildren(r, right);
        return rc;
    }
    // Both halves hang below the parent: the entry that pointed to the old
    // block points to the new one, and the moved-up entry goes before it.
    const uint32_t parent = h->lsnParent;
    rc = WriteDirblk(lsn, b);
    if (rc == RC_OK) rc = WriteDirblk(right, r);
    if (rc == RC_OK) rc = AdoptChildren(r, right);
    uint8_t pb[DIRBLK_BYTES];
    if (rc == RC_OK) rc = ReadDirblk(parent, pb);
    if (rc != RC_OK) return rc;
    const uint32_t pused = Head(pb)->FirstFree;
    uint32_t at = FIRST;
    for (;; at += EntryAt(pb, at)->Length) {
        if (!EntryFits(pb, at, pused)) return RC_HPFS_DIRBLK_CORRUPT;
        const DIR_ENTRY* e = EntryAt(pb, at);
        if ((e->Flags & DEF_DOWN) && DownPointer(e) == lsn) break;
        if (e->Flags & DEF_END) return RC_HPFS_DIRBLK_CORRUPT;
    }
    SetDown(pb + at, right);
    rc = WriteDirblk(parent, pb);
    if (rc == RC_OK) rc = Insert(parent, at, promoted, depth + 1);
    return rc;
}

// A new top block over the two halves of the old one: the moved-up entry and
// an end entry pointing down to the new half; the FNODE names it.
RC TREE_EDIT::NewTop(uint32_t fnodeLsn, uint32_t change, const uint8_t* promoted, uint32_t right, uint32_t* top) {
    HPFS_FNODE f;
    RC rc = SectorCacheRead(fnodeLsn, &f, 1);
    if (rc != RC_OK) return rc;
    if (f.Signature != FNODE_SIG) return RC_HPFS_DIRBLK_CORRUPT;
    rc = AllocDirblk(top);
    if (rc != RC_OK) return rc;
    uint8_t t[DIRBLK_BYTES] = {};
    DIRBLK_HEADER* th = Head(t);
    th->Signature = DIRBLK_SIG;
    th->Change = change + 2;
    th->lsnParent = fnodeLsn;
    th->lsnSelf = *top;
    const uint32_t length = reinterpret_cast<const DIR_ENTRY*>(promoted)->Length;
    std::memcpy(t + FIRST, promoted, length);
    th->FirstFree = PutEndEntry(t, FIRST + length, right);
    f.Leaf[0].Physical = *top;
    if (c_.current && c_.curFnode == fnodeLsn) c_.curTop = *top;
    rc = WriteDirblk(*top, t);
    if (rc == RC_OK) rc = SectorCacheWrite(fnodeLsn, &f, 1);
    return rc;
}

}  // namespace

RC FindNameInDirectory(CONVERSION& c, const uint8_t* name, uint32_t length, DIR_SEARCH* out) {
    *out = DIR_SEARCH{};
    uint32_t lsn = c.curTop;
    uint8_t b[DIRBLK_BYTES];
    for (uint32_t depth = 0; depth <= MAX_DIRBLK_DEPTH; depth++) {
        RC rc = ReadDirblk(lsn, b);
        if (rc != RC_OK) return rc;
        const uint32_t used = Head(b)->FirstFree;
        uint32_t down = 0;
        for (uint32_t off = FIRST; down == 0;) {
            if (off >= used) return RC_FILE_NOT_FOUND;
            if (!EntryFits(b, off, used)) return RC_HPFS_DIRBLK_CORRUPT;
            const DIR_ENTRY* e = EntryAt(b, off);
            if (!(e->Flags & DEF_FIRST)) {
                const int order = (e->Flags & DEF_END) ? 1 : HpfsCompareNames(e->Name, e->NameLength, name, length);
                if (order == 0) {
                    *out = DIR_SEARCH{true, lsn, off, e->lsnFnode, e->Attributes};
                    return RC_OK;
                }
                if (order > 0) {
                    if (!(e->Flags & DEF_DOWN)) {
                        *out = DIR_SEARCH{false, lsn, off, 0, 0};
                        return RC_OK;
                    }
                    down = DownPointer(e);
                    break;
                }
            }
            off += e->Length;
        }
        lsn = down;
    }
    return RC_HPFS_DIRBLK_CORRUPT;
}

RC InsertDirEntry(CONVERSION& c, const uint8_t* entry, uint32_t leaf, uint32_t position) {
    TREE_EDIT edit(c);
    return edit.Insert(leaf, position, entry, 0);
}

namespace {

// The top DIRBLK a directory's FNODE names.
RC TopOf(uint32_t fnode, uint32_t* top) {
    HPFS_FNODE f;
    RC rc = SectorCacheRead(fnode, &f, 1);
    if (rc != RC_OK) return rc;
    if (f.Signature != FNODE_SIG || !(f.Flags & FNF_DIR)) return RC_HPFS_DIRBLK_CORRUPT;
    *top = f.Leaf[0].Physical;
    return RC_OK;
}

}  // namespace

RC OpenParentDirectory(CONVERSION& c, const char* path, uint32_t length) {
    if (c.current && c.curPath.Length() == length && std::memcmp(c.curPath.Text(), path, length) == 0) return RC_OK;
    c.current = false;
    // From the deepest directory on the path that is known by its FAT path.
    uint32_t fnode = g_Hpfs.superblock.lsnRootFnode, at = 0;
    for (uint32_t i = 0; i < c.renamedCount; i++) {
        const RENAMED_DIR& r = c.renamed[i];
        if (r.length > at && r.length <= length && std::memcmp(r.path, path, r.length) == 0 &&
            (r.length == length || path[r.length] == '\\')) {
            fnode = r.fnode;
            at = r.length;
        }
    }
    uint32_t top = 0;
    RC rc = TopOf(fnode, &top);
    while (rc == RC_OK && at < length) {
        while (at < length && path[at] == '\\') at++;
        uint32_t end = at;
        while (end < length && path[end] != '\\') end++;
        if (end == at) break;
        c.curFnode = fnode;
        c.curTop = top;
        DIR_SEARCH found;
        rc = FindNameInDirectory(c, reinterpret_cast<const uint8_t*>(path + at), end - at, &found);
        if (rc == RC_OK && (!found.found || !(found.attributes & DEA_DIRECTORY))) rc = RC_PATH_NOT_FOUND;
        if (rc == RC_OK) {
            fnode = found.fnode;
            rc = TopOf(fnode, &top);
        }
        at = end;
    }
    if (rc != RC_OK) return rc;
    c.curPath.Cut(0);
    rc = c.curPath.Append(path, length);
    if (rc != RC_OK) return rc;
    c.curFnode = fnode;
    c.curTop = top;
    c.current = true;
    return RC_OK;
}

RC RememberRenamed(CONVERSION& c, const char* path, uint32_t length, uint32_t fnode) {
    if (c.renamedCount == c.renamedCapacity) {
        const uint32_t capacity = c.renamedCapacity ? c.renamedCapacity * 2 : 16;
        RENAMED_DIR* grown = new (std::nothrow) RENAMED_DIR[capacity];
        if (grown == nullptr) return RC_NO_MEMORY;
        for (uint32_t i = 0; i < c.renamedCount; i++) grown[i] = c.renamed[i];
        delete[] c.renamed;
        c.renamed = grown;
        c.renamedCapacity = capacity;
    }
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) return RC_NO_MEMORY;
    std::memcpy(copy, path, length);
    copy[length] = 0;
    c.renamed[c.renamedCount++] = RENAMED_DIR{copy, length, fnode};
    return RC_OK;
}

void ForgetRenamed(CONVERSION& c) {
    for (uint32_t i = 0; i < c.renamedCount; i++) delete[] c.renamed[i].path;
    delete[] c.renamed;
    c.renamed = nullptr;
    c.renamedCount = c.renamedCapacity = 0;
}
