// Paths: looking a path up directory by directory, opening its entry, and
// the entry places the file operations read, write, take and free.
#include <cstring>
#include <new>

#include "engine/core/heap.h"
#include "fat/fatbuffer.h"
#include "fat/fatvolume.h"

namespace {

// 2009 also stands for a full fixed root area.
constexpr RC RC_ROOT_FULL = RC_FAT_BAD_SECTOR_IN_FS;

// All three fields matter, as Sector counts within the cluster and Index within the sector.
bool SamePos(const DIR_POS& a, const DIR_POS& b) {
    return a.Cluster == b.Cluster && a.Sector == b.Sector && a.Index == b.Index;
}

}  // namespace

// Keeps only a pointer to the volume, which must outlive the file. The start-cluster methods go
// through its Table each time.
FAT_FILE::FAT_FILE(FAT_VOLUME* v)
    : Volume(v), Entry{}, CurrentCluster(0), ClusterIndex(0), Position(0), ParentCluster(0), EntryCluster(0),
      EntrySector(0), EntryIndex(0), LongNamePos{}, LongNameEntries(0) {}

uint32_t FAT_FILE::StartCluster() const { return DirEntryStart(Volume->Table, Entry); }

void FAT_FILE::SetStartCluster(uint32_t cluster) { SetDirEntryStart(Volume->Table, Entry, cluster); }

// Stores the size low byte first, as the directory entry has it on disk: 0x12345678 becomes 78 56
// 34 12. Only the copy in Entry changes; WriteEntryAt is what puts an entry on disk.
void FAT_FILE::SetSize(uint32_t size) {
    Entry[DE_SIZE] = uint8_t(size);
    Entry[DE_SIZE + 1] = uint8_t(size >> 8);
    Entry[DE_SIZE + 2] = uint8_t(size >> 16);
    Entry[DE_SIZE + 3] = uint8_t(size >> 24);
}

// The results point into path and nothing is copied, so dir is bounded by dirLength and not by a
// terminator. C:\A\B.TXT gives the directory \A of length 2 and the name B.TXT. Without a
// backslash the length is 0, which ResolveDirectory takes as the root.
void FAT_VOLUME::SplitPath(const char* path, const char** dir, uint32_t* dirLength, const char** name,
                           uint32_t* nameLength) {
    const char* p = std::strchr(path, ':');
    p = p != nullptr ? p + 1 : path;
    const char* last = std::strrchr(p, '\\');
    *dir = p;
    *dirLength = last != nullptr ? uint32_t(last - p) : 0;
    *name = last != nullptr ? last + 1 : p;
    *nameLength = uint32_t(std::strlen(*name));
}

// An empty path or one of backslashes alone is answered here, because the root has no entry and
// Lookup reports such a path as not found.
RC FAT_VOLUME::ResolveDirectory(const char* dir, uint32_t length, uint32_t* start) {
    uint32_t i = 0;
    while (i < length && dir[i] == '\\') i++;
    if (i == length) {
        *start = RootStart();
        return RC_OK;
    }
    LOOKUP l;
    RC rc = Lookup(dir, length, ATTR_DIRECTORY, &l);
    if (rc != RC_OK) return rc;
    *start = DirEntryStart(Table, l.Entry);
    // A directory entry whose start is no valid cluster cannot be read, so it counts as not found.
    return Table->IsCluster(*start) ? RC(RC_OK) : RC(RC_FILE_NOT_FOUND);
}

RC FAT_VOLUME::Lookup(const char* path, uint8_t mask, LOOKUP* out) {
    return Lookup(path, uint32_t(std::strlen(path)), mask, out);
}

// Walks from the root one name at a time. For C:\DOS\EDIT.COM it drops the drive, finds DOS as a
// directory in the root, then looks for EDIT.COM from the start cluster of DOS. The caller's mask
// applies to the last name only. Names are compared in their short form, so one that
// BuildShortName refuses is not found.
RC FAT_VOLUME::Lookup(const char* path, uint32_t length, uint8_t mask, LOOKUP* out) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    const char* end = path + length;
    const char* p = path;
    for (const char* q = path; q < end; q++)
        if (*q == ':') p = q + 1;
    while (p < end && *p == '\\') p++;
    while (end > p && end[-1] == '\\') end--;
    if (p == end) return RC_FILE_NOT_FOUND;
    uint32_t dir = RootStart();
    for (;;) {
        const char* q = p;
        while (q < end && *q != '\\') q++;
        uint8_t name[SHORT_NAME_CHARS];
        if (!BuildShortName(p, uint32_t(q - p), name)) return RC_FILE_NOT_FOUND;
        const bool last = q == end;
        RC rc = FindInDirectory(dir, name, last ? mask : uint8_t(ATTR_DIRECTORY), out);
        if (rc != RC_OK || last) return rc;
        dir = DirEntryStart(Table, out->Entry);
        if (!Table->IsCluster(dir)) return RC_FAT_INVALID_CLUSTER;
        p = q + 1;
    }
}

// Needs every bit of mask set in the entry's attributes; a mask of 0 accepts any. The long-name
// state lives outside the sector loop because a long name may run over a sector or cluster
// boundary.
RC FAT_VOLUME::FindInDirectory(uint32_t first, const uint8_t* name, uint8_t mask, LOOKUP* out) {
    DIR_READER r;
    RC rc = r.Start(this, first);
    LONG_NAME longName;
    DIR_POS longPos{};
    while (rc == RC_OK) {
        for (uint32_t i = 0; i < r.EntriesPerSector(); i++) {
            const uint8_t* e = r.EntryAt(i);
            // An end mark means that no entry in use follows, so the rest of the chain need not be
            // read.
            if (e[0] == DIRENT_END) return RC_FILE_NOT_FOUND;
            if (e[0] == DIRENT_FREE) {
                longName.Reset();
                continue;
            }
            if (IsLongNameEntry(e)) {
                // The piece flagged as last stands first on disk, so its position is where
                // FreeEntry has to begin.
                if (e[0] & LFN_LAST) longPos = r.Pos(i);
                longName.Add(e);
                continue;
            }
            const bool hasLong = longName.Finish(e);
            if ((e[DE_ATTR] & ATTR_LONG_NAME) == ATTR_LONG_NAME) continue;
            if (!SameShortName(e, name) || (e[DE_ATTR] & mask) != mask) continue;
            out->Parent = r.First;
            out->Pos = r.Pos(i);
            out->LongNamePos = hasLong ? longPos : DIR_POS{};
            out->LongNameEntries = hasLong ? longName.Entries : 0;
            std::memcpy(out->Entry, e, DIRENT_SIZE);
            return RC_OK;
        }
        rc = r.Next();
        // A directory filled to its last sector has no end mark; running out of sectors ends the
        // search as well.
        if (rc == RC_OK && r.Done) return RC_FILE_NOT_FOUND;
    }
    return rc;
}

// On success the caller owns the new object; on failure *out is null. The entry is a copy, and the
// saved positions are what lead back to its place on disk.
RC FAT_VOLUME::OpenFile(const char* path, FAT_FILE** out, uint8_t mask) {
    *out = nullptr;
    LOOKUP l;
    RC rc = Lookup(path, mask, &l);
    if (rc != RC_OK) return rc;
    FAT_FILE* f = new (std::nothrow) FAT_FILE(this);
    if (f == nullptr) return RC_NO_MEMORY;
    std::memcpy(f->Entry, l.Entry, DIRENT_SIZE);
    f->ParentCluster = l.Parent;
    f->EntryCluster = l.Pos.Cluster;
    f->EntrySector = l.Pos.Sector;
    f->EntryIndex = l.Pos.Index;
    f->LongNamePos = l.LongNamePos;
    f->LongNameEntries = l.LongNameEntries;
    f->CurrentCluster = f->StartCluster();
    *out = f;
    return RC_OK;
}

// Turns a position into a volume sector and refuses one outside the layout. Cluster 0 stands for
// the fixed root area, which FAT32 lacks because its root is a cluster chain. With 4 sectors per
// cluster, sector 3 is accepted and 4 refused.
bool FAT_VOLUME::PosSector(const DIR_POS& pos, uint32_t* sector) const {
    const FAT_TABLE* t = Table;
    if (t == nullptr || pos.Index >= t->BytesPerSector / DIRENT_SIZE) return false;
    if (pos.Cluster == 0) {
        if (t->Kind == FAT_KIND_32 || pos.Sector >= t->RootDirSectors()) return false;
        *sector = t->RootDirSector() + pos.Sector;
        return true;
    }
    if (pos.Cluster < 2 || pos.Cluster > t->MaxCluster() || pos.Sector >= t->SectsPerCluster) return false;
    *sector = t->ClusterToSector(pos.Cluster) + pos.Sector;
    return true;
}

// PosSector must come first: it also rejects a missing Table, which the buffer size is then read
// from.
RC FAT_VOLUME::ReadEntryAt(const DIR_POS& pos, uint8_t* entry) {
    uint32_t sector;
    if (!PosSector(pos, &sector)) return RC_FAT_INVALID_CLUSTER;
    FAT_BUFFER buf(Table->BytesPerSector);
    if (!buf.Ok()) return RC_NO_MEMORY;
    RC rc = ReadSectors(sector, buf.Data(), 1);
    if (rc == RC_OK) std::memcpy(entry, buf.Data() + pos.Index * DIRENT_SIZE, DIRENT_SIZE);
    return rc;
}

// The whole sector is read, patched and written back, so that its other entries survive. A failed
// read returns before anything is written.
RC FAT_VOLUME::WriteEntryAt(const DIR_POS& pos, const uint8_t* entry) {
    uint32_t sector;
    if (!PosSector(pos, &sector)) return RC_FAT_INVALID_CLUSTER;
    FAT_BUFFER buf(Table->BytesPerSector);
    if (!buf.Ok()) return RC_NO_MEMORY;
    RC rc = ReadSectors(sector, buf.Data(), 1);
    if (rc != RC_OK) return rc;
    std::memcpy(buf.Data() + pos.Index * DIRENT_SIZE, entry, DIRENT_SIZE);
    return WriteSectors(sector, buf.Data(), 1);
}

// Takes the first free or end entry. If the directory is full, it gains one cluster, and
// slot->Added and slot->PrevLast record the change so that UndoSlot can take it back.
RC FAT_VOLUME::FindFreeSlot(uint32_t dirStart, SLOT* slot) {
    *slot = SLOT{};
    DIR_READER r;
    RC rc = r.Start(this, dirStart);
    while (rc == RC_OK) {
        for (uint32_t i = 0; i < r.EntriesPerSector(); i++) {
            const uint8_t first = r.EntryAt(i)[0];
            if (first == DIRENT_END || first == DIRENT_FREE) {
                slot->Pos = r.Pos(i);
                return RC_OK;
            }
        }
        rc = r.Next();
        if (rc == RC_OK && r.Done) break;
    }
    if (rc != RC_OK) return rc;
    // A fixed root area has no chain and cannot grow.
    if (r.Cluster == 0) return RC_ROOT_FULL;
    uint32_t added = 0;
    rc = AllocateAfter(r.Cluster, &added);
    if (rc != RC_OK) return rc;
    slot->Pos = DIR_POS{added, 0, 0};
    slot->Added = added;
    slot->PrevLast = r.Cluster;
    // A new cluster holds old data. Zeroing turns each entry into an end mark, without which the
    // leftovers would read as files.
    rc = ZeroCluster(added);
    if (rc != RC_OK) {
        UndoSlot(*slot);
        *slot = SLOT{};
    }
    return rc;
}

// The link of the added cluster is copied to its predecessor before it is cleared. If 9 was added
// after 7, then 7 takes over the end mark of 9 and 9 becomes free. Only the table in memory
// changes.
void FAT_VOLUME::UndoSlot(const SLOT& slot) {
    if (slot.Added == 0) return;
    Table->Set(slot.PrevLast, Table->Get(slot.Added));
    Table->Set(slot.Added, FAT_FREE);
}

// Frees the long-name entries first and the short entry last, so an error on the way leaves the
// short entry in use. The file's clusters are not touched; FreeChain does that. With 16 entries
// per sector, three pieces from index 14 take 14 and 15, then 0 of the next sector.
RC FAT_VOLUME::FreeEntry(const DIR_POS& pos, const DIR_POS& longPos, uint32_t longEntries) {
    RC rc = RC_OK;
    if (longEntries != 0) {
        DIR_READER r;
        rc = r.Start(this, longPos.Cluster);
        if (rc == RC_OK) rc = r.Seek(longPos);
        uint32_t index = longPos.Index;
        bool dirty = false;
        // The long-name entries stand right before the entry, at most one
        // sector or cluster boundary away.
        for (uint32_t k = 0; rc == RC_OK && k < longEntries; k++) {
            if (SamePos(r.Pos(index), pos)) break;
            uint8_t* e = r.EntryAt(index);
            if (IsLongNameEntry(e)) {
                e[0] = DIRENT_FREE;
                dirty = true;
            }
            // The reader moves on to another sector here, so pending marks must be written before
            // Next.
            if (++index == r.EntriesPerSector()) {
                if (dirty) rc = r.Write();
                dirty = false;
                if (rc == RC_OK) rc = r.Next();
                if (rc == RC_OK && r.Done) break;
                index = 0;
            }
        }
        if (rc == RC_OK && dirty) rc = r.Write();
    }
    if (rc != RC_OK) return rc;
    uint8_t e[DIRENT_SIZE];
    // Read again from disk, since the loop may just have written freed marks into this same
    // sector.
    rc = ReadEntryAt(pos, e);
    if (rc != RC_OK) return rc;
    e[0] = DIRENT_FREE;
    return WriteEntryAt(pos, e);
}

// Changes the table only; the FAT on disk stays as it is until it is written. A first that is no
// cluster frees nothing and still gives RC_OK. The step limit ends the walk on a damaged chain.
RC FAT_VOLUME::FreeChain(uint32_t first) {
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    uint32_t c = first;
    for (uint32_t steps = 0; Table->IsCluster(c) && steps <= Table->ClusterCount; steps++) {
        const int32_t v = Table->Get(c);
        // A bad or reserved cluster is no part of a chain to free.
        if (v == FAT_FREE || v == FAT_BAD || v == FAT_RESERVED) break;
        // The link was read into v above, because clearing the cluster destroys the way to the
        // next one.
        Table->Set(c, FAT_FREE);
        if (!Table->IsCluster(uint32_t(v))) break;
        c = uint32_t(v);
    }
    return RC_OK;
}

// Climbs from dir through the parent entries, and dir counts as inside itself. With directory 8 in
// directory 5, asking for (8, 5) reads the parent of 8, gets 5 and matches. The depth limit stops
// parents that form a loop and reports RC_BAD_SUBDIRECTORY.
RC FAT_VOLUME::IsInside(uint32_t dir, uint32_t ancestor, bool* inside) {
    *inside = false;
    const uint32_t root = RootStart();
    uint32_t c = dir;
    for (uint32_t depth = 0; depth < DIR_MAX_DEPTH; depth++) {
        if (c == ancestor) {
            *inside = true;
            return RC_OK;
        }
        if (c == 0 || c == root || !Table->IsCluster(c)) return RC_OK;
        uint8_t dotdot[DIRENT_SIZE];
        // The parent entry is the second in a subdirectory's first sector, hence index 1. If
        // another name stands there, the climb ends with not inside and no error.
        RC rc = ReadEntryAt(DIR_POS{c, 0, 1}, dotdot);
        if (rc != RC_OK) return rc;
        if (std::memcmp(dotdot, "..         ", SHORT_NAME_CHARS) != 0) return RC_OK;
        c = DirEntryStart(Table, dotdot);
    }
    return RC_BAD_SUBDIRECTORY;
}
