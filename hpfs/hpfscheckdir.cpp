// The check's tree walk: directories by their FNODEs, DIRBLKs, their
// entries and the FNODEs the entries name.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/hpfswalk.h"

namespace {

constexpr uint32_t FIRST_ENTRY = sizeof(DIRBLK_HEADER);
constexpr uint32_t MAX_ENTRIES = (DIRBLK_BYTES - FIRST_ENTRY) / DIRENT_MIN;

// The FNODEs named by one DIRBLK's entries, read sorted by LSN in runs.
struct PREFETCH {
    uint32_t count = 0;
    uint32_t offset[MAX_ENTRIES];       // entry offsets in the DIRBLK
    uint32_t lsn[MAX_ENTRIES];
    uint8_t* images = nullptr;          // count x 512 bytes, in entry order
    ~PREFETCH() { delete[] images; }
    const HPFS_FNODE* For(uint32_t entryOffset) const {
        for (uint32_t i = 0; i < count; i++)
            if (offset[i] == entryOffset) return reinterpret_cast<const HPFS_FNODE*>(images + i * HPFS_SECTOR);
        return nullptr;
    }
};

// One DIRBLK fetched through the cache, released on every path.
struct DIRBLK_REF {
    uint8_t* p = nullptr;
    ~DIRBLK_REF() { DirCacheRelease(&p); }
};

// The entry at *offset of a DIRBLK: its length, name and down pointer fit
// the entry and the entry fits the used part of the block.
RC EntryValid(const uint8_t* blk, uint32_t offset, uint32_t used) {
    if (offset + DIRENT_MIN > used) return RC_HPFS_DIR_ENTRY;
    const DIR_ENTRY* e = EntryAt(blk, offset);
    uint32_t need = offsetof(DIR_ENTRY, Name) + e->NameLength;
    if (e->Flags & DEF_DOWN) need += 4;
    if (e->Length < DIRENT_MIN || (e->Length & 3) || offset + e->Length > used || e->Length < need)
        return RC_HPFS_DIR_ENTRY;
    return RC_OK;
}

uint32_t UsedBytes(const uint8_t* blk) { return reinterpret_cast<const DIRBLK_HEADER*>(blk)->FirstFree; }

// Visits every entry up to and with the end entry; fn returns a code.
template <typename FN>
RC ForEachEntry(const uint8_t* blk, FN fn) {
    const uint32_t used = UsedBytes(blk);
    for (uint32_t off = FIRST_ENTRY;;) {
        RC rc = EntryValid(blk, off, used);
        if (rc != RC_OK) return rc;
        const DIR_ENTRY* e = EntryAt(blk, off);
        rc = fn(e, off);
        if (rc != RC_OK || (e->Flags & DEF_END)) return rc;
        off += e->Length;
    }
}

RC DirblkTest(const uint8_t* blk, uint32_t lsn, uint32_t parent) {
    const DIRBLK_HEADER* h = reinterpret_cast<const DIRBLK_HEADER*>(blk);
    if (h->Signature != DIRBLK_SIG || h->lsnSelf != lsn || h->lsnParent != parent) return RC_HPFS_DIRBLK_SIGNATURE;
    if (h->FirstFree < FIRST_ENTRY + DIRENT_MIN || h->FirstFree > DIRBLK_BYTES) return RC_HPFS_DIRBLK_CORRUPT;
    return RC_OK;
}

RC Prefetch(WALK& w, const uint8_t* blk, PREFETCH* pf) {
    const uint32_t sects = g_Hpfs.superblock.ulSectsOnVol;
    RC rc = ForEachEntry(blk, [&](const DIR_ENTRY* e, uint32_t off) -> RC {
        if (e->Flags & (DEF_END | DEF_FIRST)) return RC_OK;
        if (e->lsnFnode < SYSTEM_SECTORS || e->lsnFnode >= sects || pf->count >= MAX_ENTRIES) return RC_HPFS_DIR_ENTRY;
        pf->offset[pf->count] = off;
        pf->lsn[pf->count++] = e->lsnFnode;
        return RC_OK;
    });
    if (rc != RC_OK || pf->count == 0) return rc;
    pf->images = new (std::nothrow) uint8_t[pf->count * HPFS_SECTOR];
    if (pf->images == nullptr) return RC_NO_MEMORY;
    uint32_t order[MAX_ENTRIES];
    for (uint32_t i = 0; i < pf->count; i++) order[i] = i;
    std::sort(order, order + pf->count, [&](uint32_t a, uint32_t b) { return pf->lsn[a] < pf->lsn[b]; });
    // Runs of adjacent FNODEs are read at once into a scratch block.
    uint8_t run[MAX_ENTRIES * HPFS_SECTOR];
    for (uint32_t i = 0; i < pf->count;) {
        uint32_t j = i + 1;
        uint32_t last = pf->lsn[order[i]];
        while (j < pf->count && (pf->lsn[order[j]] == last || pf->lsn[order[j]] == last + 1)) last = pf->lsn[order[j++]];
        const uint32_t first = pf->lsn[order[i]];
        rc = w.Read(first, run, last - first + 1, RC_HPFS_DIR_READ);
        if (rc != RC_OK) return rc;
        for (uint32_t k = i; k < j; k++)
            std::memcpy(pf->images + order[k] * HPFS_SECTOR, run + (pf->lsn[order[k]] - first) * HPFS_SECTOR,
                        HPFS_SECTOR);
        i = j;
    }
    return RC_OK;
}

class TREE {
public:
    explicit TREE(WALK& w) : w_(w) {}
    RC Directory(const HPFS_FNODE* fnode, uint32_t lsn, uint32_t expectedParent);

private:
    RC Progress();
    RC FetchDirblk(uint32_t lsn, uint32_t parent, DIRBLK_REF* ref);
    RC ScanDir(const uint8_t* blk, uint32_t blkLsn, uint32_t dirFnode, const PREFETCH& pf, uint32_t depth);
    RC EntryTest(const DIR_ENTRY* e, const HPFS_FNODE* fnode, uint32_t dirFnode);
    void TraceEntry(const char* format, const DIR_ENTRY* e, bool error);
    WALK& w_;
};

RC TREE::Progress() {
    HPFS_STATE& s = g_Hpfs;
    const bool five = s.countdown5 == 0, hundred = s.countdown150 == 0;
    if (five) s.countdown5 = 5;
    if (hundred) s.countdown150 = 150;
    if (!five && !hundred) return RC_OK;
    PROGRESS_NODE* node = w_.node;
    if (node == nullptr) return RC_OK;
    RC rc = five ? node->AllowCancel() : node->DisallowCancel();
    const uint32_t done = s.counters.files + s.counters.dirs;
    const uint32_t total = s.expectedEntries > done ? s.expectedEntries : done + 1;
    if (rc == RC_OK) rc = node->Report(done, total);
    return rc == RC_OK ? RC_OK : RC_CANCELLED;
}

void Countdown() {
    if (g_Hpfs.countdown5) g_Hpfs.countdown5--;
    if (g_Hpfs.countdown150) g_Hpfs.countdown150--;
}

RC TREE::FetchDirblk(uint32_t lsn, uint32_t parent, DIRBLK_REF* ref) {
    if (lsn & 3) return RC_HPFS_DIRBLK_ALIGN;
    if (lsn < SYSTEM_SECTORS || uint64_t(lsn) + DIRBLK_SECTORS > g_Hpfs.superblock.ulSectsOnVol)
        return RC_HPFS_DIRBLK_SIGNATURE;
    RC rc = w_.Meet(lsn, RC_HPFS_DIRBLK_CORRUPT);
    if (rc != RC_OK) return rc;
    if (DirCacheGet(w_.slot, lsn, &ref->p) != RC_OK) return RC_HPFS_DIR_READ;
    g_Hpfs.counters.dirblk += DIRBLK_SECTORS;
    return DirblkTest(ref->p, lsn, parent);
}

RC TREE::Directory(const HPFS_FNODE* f, uint32_t lsn, uint32_t expectedParent) {
    if (w_.trace & WALK_TRACE_DIRS) kvTrace("Dir: %s\n", w_.path.Text());
    g_Hpfs.counters.dirs++;
    Countdown();
    RC rc = Progress();
    if (rc != RC_OK) return rc;
    if (++w_.dirDepth > MAX_DIR_DEPTH) return RC_HPFS_DIRBLK_CORRUPT;
    rc = w_.Meet(lsn, RC_HPFS_FNODE_PARENT);
    if (rc == RC_OK && !(f->Flags & FNF_DIR)) {
        kvTrace("Fnode at sector %lu should be flagged as DIR\n", (unsigned long)lsn);
        if (f->lsnParent == lsn) kvTrace("  fnode with wrong flag is root -- probably trashed by CHKDSK!\n");
        else rc = RC_HPFS_FNODE_NOT_DIR;
    }
    if (rc == RC_OK && f->lsnParent != expectedParent) rc = RC_HPFS_FNODE_PARENT;
    if (rc == RC_OK) rc = CheckFnodeEas(w_, f, lsn);
    if (rc == RC_OK && (f->Alloc.Flags & ALF_NODE)) rc = RC_HPFS_DIRBLK_NODE;
    if (rc == RC_OK && (!AllocHeaderValid(f->Alloc, false) || f->Alloc.Used == 0)) rc = RC_HPFS_ALLOCATION_COUNT;
    DIRBLK_REF top;
    PREFETCH pf;
    if (rc == RC_OK) rc = FetchDirblk(f->Leaf[0].Physical, lsn, &top);
    if (rc == RC_OK) rc = Prefetch(w_, top.p, &pf);
    if (rc != RC_OK) {
        kvTrace("\n  Error in Dir: %s\n", w_.path.Text());
        return rc;
    }
    rc = ScanDir(top.p, f->Leaf[0].Physical, lsn, pf, 0);
    w_.dirDepth--;
    return rc;
}

void TREE::TraceEntry(const char* format, const DIR_ENTRY* e, bool error) {
    const bool dir = e->Attributes & DEA_DIRECTORY;
    if (error)
        kvTrace(format, dir ? "[" : "", int(e->NameLength), reinterpret_cast<const char*>(e->Name), dir ? "]" : "",
                (unsigned long)e->lsnFnode, (unsigned long)e->FileSize, e->EaSize ? "<HAS EAs>" : "");
    else
        kvTrace(format, dir ? "[" : "", int(e->NameLength), reinterpret_cast<const char*>(e->Name), dir ? "]" : "",
                e->Flags, e->Attributes, (unsigned long)e->lsnFnode, (unsigned long)e->FileSize,
                e->EaSize ? "<HAS EAs>" : "");
}

RC TREE::EntryTest(const DIR_ENTRY* e, const HPFS_FNODE* f, uint32_t dirFnode) {
    if (w_.trace & WALK_TRACE_ENTRIES) {
        TraceEntry("  %s%.*s%s  Fl: %02x  At: %02x  Fn: %08lx  Size: %lu %s\n", e, false);
        kvTrace("    Create: %08lx  Mod: %08lx  Access: %08lx\n", (unsigned long)e->CreateTime,
                (unsigned long)e->WriteTime, (unsigned long)e->AccessTime);
    }
    HPFS_COUNTERS& c = g_Hpfs.counters;
    c.eaBytes += e->EaSize;
    if (e->Attributes & DEA_DIRECTORY) return RC_OK;
    c.files++;
    Countdown();
    c.fileBytes += e->FileSize;
    RC rc = f->lsnParent == dirFnode ? RC_OK : RC_HPFS_FNODE_PARENT;
    if (rc == RC_OK) rc = CheckFnodeEas(w_, f, e->lsnFnode);
    if (rc == RC_OK) rc = CheckFileAllocation(w_, f, e->lsnFnode, e->FileSize);
    if (rc != RC_OK) TraceEntry("\n  Error: %s%.*s%s  Fnode: %08lx  Size: %lu %s\n", e, true);
    return rc;
}

RC TREE::ScanDir(const uint8_t* blk, uint32_t blkLsn, uint32_t dirFnode, const PREFETCH& pf, uint32_t depth) {
    if (depth > MAX_DIRBLK_DEPTH) return RC_HPFS_DIRBLK_CORRUPT;
    auto firstEntry = [&](const DIR_ENTRY* e) {
        if (e->lsnFnode == dirFnode) return;
        kvTrace("HpfsScanDir: lsnFnode of first dir entry bad -- known IBM OS/2 CHKDSK bug!\n");
        kvTrace("   Path: %s\n", w_.path.Text());
    };
    RC rc = ForEachEntry(blk, [&](const DIR_ENTRY* e, uint32_t off) -> RC {
        if (e->Flags & DEF_FIRST) {
            firstEntry(e);
            return RC_OK;
        }
        if (e->Flags & DEF_END) return RC_OK;
        return EntryTest(e, pf.For(off), dirFnode);
    });
    if (rc != RC_OK) return rc;
    return ForEachEntry(blk, [&](const DIR_ENTRY* e, uint32_t off) -> RC {
        if (e->Flags & DEF_FIRST) firstEntry(e);
        if (e->Flags & DEF_DOWN) {
            DIRBLK_REF child;
            PREFETCH down;
            const uint32_t lsn = DownPointer(e);
            RC r = FetchDirblk(lsn, blkLsn, &child);
            if (r == RC_OK) r = Prefetch(w_, child.p, &down);
            if (r == RC_OK) r = ScanDir(child.p, lsn, dirFnode, down, depth + 1);
            if (r != RC_OK) return r;
        }
        if ((e->Flags & (DEF_END | DEF_FIRST)) || !(e->Attributes & DEA_DIRECTORY)) return RC_OK;
        const uint32_t keep = w_.path.Length();
        RC r = w_.path.Append(reinterpret_cast<const char*>(e->Name), e->NameLength);
        if (r == RC_OK) r = w_.path.Append("\\", 1);
        if (r == RC_OK) r = Directory(pf.For(off), e->lsnFnode, dirFnode);
        w_.path.Cut(keep);
        return r;
    });
}

}  // namespace

RC PATH_TEXT::Append(const char* bytes, uint32_t length) {
    if (length_ + length + 1 > capacity_) {
        const uint32_t capacity = (length_ + length + 1) * 2;
        char* grown = new (std::nothrow) char[capacity];
        if (grown == nullptr) return RC_NO_MEMORY;
        if (text_) std::memcpy(grown, text_, length_);
        delete[] text_;
        text_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(text_ + length_, bytes, length);
    length_ += length;
    text_[length_] = 0;
    return RC_OK;
}

void PATH_TEXT::Cut(uint32_t length) {
    if (length < length_) {
        length_ = length;
        text_[length_] = 0;
    }
}

RC WALK::Meet(uint32_t lsn, RC code) {
    if (lsn >= g_Hpfs.superblock.ulSectsOnVol) return code;
    if (met.IsSet(lsn)) return code;
    met.Set(lsn);
    return RC_OK;
}

RC WALK::Read(uint32_t lsn, void* buffer, uint32_t count, RC code) {
    if (uint64_t(lsn) + count > g_Hpfs.superblock.ulSectsOnVol) return code;
    return kvLogRead(slot, lsn, buffer, count) == RC_OK ? RC_OK : code;
}

RC TestUsed(uint32_t first, uint32_t count, RC code) {
    return BitmapTestUsed(first, count) == RC_OK ? RC_OK : code;
}

RC WalkTree(WALK& w) {
    RC rc = w.path.Append(g_Hpfs.drive, uint32_t(std::strlen(g_Hpfs.drive)));
    if (rc == RC_OK) rc = w.path.Append("\\", 1);
    if (rc != RC_OK) return rc;
    const uint32_t root = g_Hpfs.superblock.lsnRootFnode;
    HPFS_FNODE fnode;
    rc = w.Read(root, &fnode, 1, RC_HPFS_DIR_READ);
    if (rc != RC_OK) return rc;
    TREE tree(w);
    return tree.Directory(&fnode, root, root);
}
