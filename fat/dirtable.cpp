// The table of all directory clusters, and the directory queries built on
// reading one directory: the root's entry count and a directory listing.
#include <cstring>
#include <new>

#include "engine/core/dirlist.h"
#include "engine/core/heap.h"
#include "fat/fatvolume.h"

namespace {

// On success the array pointer is still null when count is zero, so callers must test the count
// before using it. The byte size is computed in 64 bits first because the 32-bit product passed to
// the allocator could wrap and yield too small a block.
template <typename T>
RC NewArray(uint32_t count, T** out) {
    void* p = nullptr;
    *out = nullptr;
    if (count == 0) return RC_OK;
    if (uint64_t(count) * sizeof(T) > 0xFFFFFFFFull || kvGetMemory(count * sizeof(T), &p) != RC_OK || p == nullptr)
        return RC_NO_MEMORY;
    *out = static_cast<T*>(p);
    return RC_OK;
}

template <typename T>
void FreeArray(T** p) {
    if (*p != nullptr) kvFreeMemoryT(p);
    *p = nullptr;
}

// Feeds every sector the walk reads into the table.
class TABLE_BUILDER : public DIR_VISITOR {
public:
    explicit TABLE_BUILDER(DIR_TABLE* table) : table_(table) {}
    RC Sector(DIR_WALK&, uint32_t key, const uint8_t* sector, uint32_t bytes) override {
        return table_->AddEntries(key, sector, bytes);
    }

private:
    DIR_TABLE* table_;
};

}  // namespace

// The returned pointer points into Rows, so it holds only until AddDirectory next grows the array.
// The last hit is tried first, since successive sectors of one directory carry the same key;
// otherwise the search is linear.
DIR_TABLE_ROW* DIR_TABLE::Find(uint32_t key) {
    if (last_ < Count && Rows[last_].Key == key) return &Rows[last_];
    for (uint32_t i = 0; i < Count; i++) {
        if (Rows[i].Key == key) {
            last_ = i;
            return &Rows[i];
        }
    }
    return nullptr;
}

RC DIR_TABLE::AddDirectory(uint32_t key) {
    if (Find(key) != nullptr) return RC_OK;
    if (Count == Capacity) {
        DIR_TABLE_ROW* rows = nullptr;
        RC rc = NewArray(Capacity + GROW_BY, &rows);
        if (rc != RC_OK) return rc;
        std::memset(rows, 0, sizeof(DIR_TABLE_ROW) * (Capacity + GROW_BY));
        // The bitwise copy hands the Starts and Sizes arrays over to the new rows, so only the old
        // row array is freed, not what its rows point to.
        if (Rows != nullptr) std::memcpy(rows, Rows, sizeof(DIR_TABLE_ROW) * Count);
        FreeArray(&Rows);
        Rows = rows;
        Capacity += GROW_BY;
    }
    Rows[Count] = DIR_TABLE_ROW{key, 0, nullptr, nullptr, 0, 0};
    last_ = Count++;
    return RC_OK;
}

RC DIR_TABLE::AddEntries(uint32_t key, const uint8_t* sector, uint32_t bytes) {
    RC rc = AddDirectory(key);
    if (rc != RC_OK) return rc;
    // The row is looked up only after AddDirectory, which may have moved Rows.
    DIR_TABLE_ROW* row = Find(key);
    const FAT_TABLE* t = Volume->Table;
    const uint32_t count = bytes / DIRENT_SIZE;
    uint32_t* starts = nullptr;
    uint32_t* sizes = nullptr;
    // Room for the worst case, where every entry of the sector adds a child: a row with 5 children
    // and a 512-byte sector gets 5 + 16 = 21 slots. The row keeps its old arrays until both new
    // ones are filled, so running out of memory leaves its children intact.
    rc = NewArray(row->Children + count, &starts);
    if (rc == RC_OK) rc = NewArray(row->Children + count, &sizes);
    if (rc != RC_OK) {
        FreeArray(&starts);
        return rc;
    }
    const uint32_t old = row->Children;
    if (old != 0) {
        std::memcpy(starts, row->Starts, old * sizeof(uint32_t));
        std::memcpy(sizes, row->Sizes, old * sizeof(uint32_t));
    }
    uint32_t n = old;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* e = sector + i * DIRENT_SIZE;
        if (e[0] == DIRENT_END) break;
        if (e[0] == DIRENT_FREE || IsLongNameEntry(e) || (e[DE_ATTR] & ATTR_LABEL)) continue;
        const uint32_t start = DirEntryStart(t, e);
        if (!t->IsCluster(start)) continue;
        bool held = false;
        for (uint32_t j = 0; old != 0 && j < n && !held; j++) held = starts[j] == start;
        if (held) continue;
        starts[n] = start;
        sizes[n] = DirEntrySize(e);
        n++;
    }
    FreeArray(&row->Starts);
    FreeArray(&row->Sizes);
    row->Starts = starts;
    row->Sizes = sizes;
    row->Children = n;
    return RC_OK;
}

void DIR_TABLE::Release() {
    // The child arrays go before Rows, which holds the only pointers to them.
    for (uint32_t i = 0; i < Count; i++) {
        FreeArray(&Rows[i].Starts);
        FreeArray(&Rows[i].Sizes);
    }
    FreeArray(&Rows);
    Count = Capacity = 0;
    last_ = 0;
}

RC FAT_VOLUME::BuildDirectoryTable() {
    delete DirTable;
    DirTable = nullptr;
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    DirTable = new (std::nothrow) DIR_TABLE(this);
    if (DirTable == nullptr) return RC_NO_MEMORY;
    // The root gets its row before the walk starts, so it comes first in the table.
    RC rc = DirTable->AddDirectory(RootStart());
    if (rc == RC_OK) {
        TABLE_BUILDER builder(DirTable);
        DIR_WALK walk;
        rc = walk.Run(this, &builder);
    }
    // A failed walk drops the partial table, so a non-null DirTable after this call is a complete
    // one.
    if (rc != RC_OK) {
        delete DirTable;
        DirTable = nullptr;
    }
    return rc;
}

// Counts slots before the end mark, including deleted, long-name and label entries, because
// MakeDynamicRoot copies by position: 40 slots of 32 bytes make 1280 bytes, or 3 sectors of 512.
RC FAT_VOLUME::CountRootEntries(uint32_t* count) {
    *count = 0;
    DIR_READER r;
    RC rc = r.Start(this, 0);
    while (rc == RC_OK) {
        for (uint32_t i = 0; i < r.EntriesPerSector(); i++) {
            if (r.EntryAt(i)[0] == DIRENT_END) return RC_OK;
            ++*count;
        }
        rc = r.Next();
        // A directory filled to its last slot has no end mark, so running out of sectors also ends
        // the count successfully.
        if (rc == RC_OK && r.Done) break;
    }
    return rc;
}

RC FAT_VOLUME::ListDirectory(DIRLIST* list, const char* path) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    const char* p = std::strchr(path, ':');
    p = p != nullptr ? p + 1 : path;
    uint32_t first = 0;
    // An empty path, a bare backslash or either after a drive colon means the root, which the
    // reader takes as start 0.
    if (!(p[0] == 0 || (p[0] == '\\' && p[1] == 0))) {
        LOOKUP l;
        RC rc = Lookup(path, ATTR_DIRECTORY, &l);
        if (rc != RC_OK) return rc;
        first = DirEntryStart(Table, l.Entry);
        // Without this test an entry with start 0 would list the root in place of the named
        // directory.
        if (!Table->IsCluster(first)) return RC_FAT_INVALID_CLUSTER;
    }
    DIR_READER r;
    RC rc = r.Start(this, first);
    while (rc == RC_OK) {
        for (uint32_t i = 0; i < r.EntriesPerSector(); i++) {
            const uint8_t* e = r.EntryAt(i);
            if (e[0] == DIRENT_END) return RC_OK;
            if (e[0] == DIRENT_FREE || IsLongNameEntry(e) || (e[DE_ATTR] & ATTR_LABEL)) continue;
            char name[16];
            FormatName83(name, e);
            rc = list->Add(name, e[DE_ATTR]);
            if (rc != RC_OK) return rc;
        }
        rc = r.Next();
        if (rc == RC_OK && r.Done) break;
    }
    return rc;
}
