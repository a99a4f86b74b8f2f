// The FAT file object: seeking, reading and writing through the cluster
// buffer, growing and shrinking chains, and creating, copying, renaming and
// deleting entries.
#include <algorithm>
#include <cstring>

#include "engine/core/heap.h"
#include "fat/fatvolume.h"

namespace {

// Works on a loaded FAT volume by changing the table in memory, moving data through the one shared
// ClusterBuf, and then writing the FAT and the directory entry. BufferedCluster records which
// cluster ClusterBuf holds and is set to 0 when its content matches none. A file's place is its
// Position plus CurrentCluster and ClusterIndex, which FollowTo keeps in step; reads and writes
// advance it through SeekFile. Growing, creating and copying write the FAT before the entry that
// names the new clusters, and their failure paths release clusters taken in memory.
bool Loaded(const FAT_VOLUME* v) { return v->Table != nullptr && v->Table->Loaded() && v->ClusterBuf; }

// The sum is made in 64 bits, so a size near 4 GB does not wrap. With b = 4096, 0 gives 0, 4096
// gives 1 and 4097 gives 2; b must not be 0.
uint32_t CeilDiv(uint64_t a, uint32_t b) { return uint32_t((a + b - 1) / b); }

// The ".." of a directory names its parent, 0 for the root.
uint32_t DotDotStart(const FAT_VOLUME* v, uint32_t parent) { return parent == v->RootStart() ? 0 : parent; }

// `name` must supply all SHORT_NAME_CHARS bytes, padded with spaces, since no terminator is looked
// for. Size and start cluster stay 0 until the caller sets them.
void MakeEntry(uint8_t* e, const uint8_t* name, uint8_t attributes) {
    std::memset(e, 0, DIRENT_SIZE);
    std::memcpy(e, name, SHORT_NAME_CHARS);
    e[DE_ATTR] = attributes;
    uint16_t date, time;
    FAT_VOLUME::Now(&date, &time);
    // Directory entries are little-endian: low byte first, whatever the host's order.
    e[DE_TIME] = uint8_t(time);
    e[DE_TIME + 1] = uint8_t(time >> 8);
    e[DE_DATE] = uint8_t(date);
    e[DE_DATE + 1] = uint8_t(date >> 8);
}

// The links of the chain FreeChain frees, kept to put back: a delete whose
// FAT cannot be written whole leaves the volume as it was.
class SAVED_CHAIN {
public:
    SAVED_CHAIN() = default;
    ~SAVED_CHAIN() {
        if (links_) kvFreeMemoryT(&links_);
    }
    // The destructor frees links_, so a copy would free the same memory twice.
    SAVED_CHAIN(const SAVED_CHAIN&) = delete;
    SAVED_CHAIN& operator=(const SAVED_CHAIN&) = delete;

    // Walks twice, first to count and then to fill an array of exactly that size. For the chain 5,
    // 6, end it keeps the pairs (5, 6) and (6, end mark). An empty chain needs no memory and makes
    // Restore do nothing. Call it before FreeChain, while the links still exist.
    RC Take(const FAT_TABLE* t, uint32_t first) {
        count_ = Walk(t, first, nullptr);
        if (count_ == 0) return RC_OK;
        if (kvGetMemoryT(2 * count_, &links_) != RC_OK || !links_) return RC_NO_MEMORY;
        Walk(t, first, links_);
        return RC_OK;
    }
    // Changes the table in memory only; the caller must write the FAT afterwards.
    void Restore(FAT_TABLE* t) const {
        for (uint32_t i = 0; i < count_; i++) t->Set(links_[2 * i], int32_t(links_[2 * i + 1]));
    }

private:
    // The walk of FreeChain; with `out` each cluster and its entry.
    static uint32_t Walk(const FAT_TABLE* t, uint32_t c, uint32_t* out) {
        uint32_t n = 0;
        // The step limit ends the walk on a damaged chain that loops back into itself.
        for (uint32_t steps = 0; t->IsCluster(c) && steps <= t->ClusterCount; steps++) {
            const int32_t v = t->Get(c);
            // A cluster marked free, bad or reserved is not part of the chain, so it is left out
            // and its mark is never put back.
            if (v == FAT_FREE || v == FAT_BAD || v == FAT_RESERVED) break;
            if (out) {
                out[2 * n] = c;
                out[2 * n + 1] = uint32_t(v);
            }
            n++;
            // The last cluster is already recorded with its end mark here, so Restore can close
            // the chain again.
            if (!t->IsCluster(uint32_t(v))) break;
            c = uint32_t(v);
        }
        return n;
    }

    uint32_t* links_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace

RC FAT_VOLUME::LinkAfter(uint32_t cluster, uint32_t newCluster) {
    if (Table == nullptr || !Table->IsCluster(cluster) || !Table->IsCluster(newCluster))
        return RC_FAT_INVALID_CLUSTER;
    // The new cluster must take over the old link before that link is overwritten. With 5 -> 9,
    // inserting 12 gives 12 -> 9 and then 5 -> 12; after an end cluster, the new one inherits the
    // end mark.
    Table->Set(newCluster, Table->Get(cluster));
    Table->Set(cluster, int32_t(newCluster));
    return RC_OK;
}

// Links the new cluster in memory only; the caller writes the FAT. On failure *newCluster is 0 and
// no link has changed.
RC FAT_VOLUME::AllocateAfter(uint32_t cluster, uint32_t* newCluster) {
    *newCluster = 0;
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    const uint32_t n = Table->FindFree(cluster);
    if (n == 0) return RC_FAT_NO_SPACE;
    RC rc = LinkAfter(cluster, n);
    if (rc == RC_OK) *newCluster = n;
    return rc;
}

// Makes the file's current cluster the one of chain index `index`, going on
// from the current cluster or, backwards, from the start.
RC FAT_VOLUME::FollowTo(FAT_FILE* f, uint32_t index) {
    const uint32_t start = f->StartCluster();
    uint32_t c = f->CurrentCluster, i = f->ClusterIndex;
    // Links lead forwards only. From index 5, index 7 takes two steps, but index 3 starts again at
    // the start cluster and takes three. A failed earlier seek also starts again, because its
    // cluster and index no longer belong together.
    if (i == SEEK_FAILED_INDEX || index < i || !Table->IsCluster(c)) {
        c = start;
        i = 0;
    }
    // An empty file has no chain, yet position 0 is valid in it: cluster 0 stands for "none yet".
    if (start == 0 && index == 0) {
        f->CurrentCluster = 0;
        f->ClusterIndex = 0;
        return RC_OK;
    }
    uint32_t steps = 0;
    while (i < index) {
        if (Table->Step(&c, &steps) != STEP_LINK) {
            // CurrentCluster keeps its old value, so this mark is what stops ReadFile from using
            // it and makes the next FollowTo begin at the start.
            f->ClusterIndex = SEEK_FAILED_INDEX;
            return RC_SEEK_ERROR;
        }
        i++;
    }
    // Catches a start that is no cluster when index is 0 and the loop above never ran.
    if (!Table->IsCluster(c)) {
        f->ClusterIndex = SEEK_FAILED_INDEX;
        return RC_SEEK_ERROR;
    }
    f->CurrentCluster = c;
    f->ClusterIndex = index;
    return RC_OK;
}

RC FAT_VOLUME::SeekFile(FAT_FILE* f, uint32_t position) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    // A position equal to the size is allowed, as appending begins there. Directories have no size
    // to check against, so the chain alone limits them.
    if (f->IsFile() && position > f->Size()) return RC_SEEK_ERROR;
    // Set before the chain is followed, so it holds even if FollowTo fails. At the end of a file
    // that fills its last cluster there is no cluster to reach yet, but WriteFile can still append
    // from this position.
    f->Position = position;
    return FollowTo(f, position / ClusterBytes);
}

RC FAT_VOLUME::ReadFile(FAT_FILE* f, void* buffer, uint32_t length) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    if (length == 0) return RC_OK;
    // A read beyond the end is refused whole, not shortened: in a 100-byte file, 41 bytes from
    // position 60 fail.
    if (f->IsFile() && uint64_t(f->Position) + length > f->Size()) return RC_INTERNAL;
    if (f->ClusterIndex == SEEK_FAILED_INDEX || !Table->IsCluster(f->CurrentCluster)) return RC_INTERNAL;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        const uint32_t offset = f->Position % ClusterBytes;
        // A piece ends at the cluster boundary or at the end of the request. With 2048-byte
        // clusters, 100 bytes from position 2000 are read as 48 and then 52.
        const uint32_t n = std::min(ClusterBytes - offset, length - done);
        RC rc = ReadCluster(f->CurrentCluster, ClusterBuf);
        if (rc != RC_OK) return rc;
        BufferedCluster = f->CurrentCluster;
        std::memcpy(out + done, ClusterBuf + offset, n);
        done += n;
        if (uint64_t(f->Position) + n > 0xFFFFFFFFull) break;
        rc = SeekFile(f, f->Position + n);
        // After the last piece the seek may fail because the data ended exactly with the chain.
        // All bytes are delivered by then, so that is no error.
        if (rc != RC_OK && done < length) return rc;
    }
    return RC_OK;
}

// Grows the file first, which already puts the new size on disk, then writes the data cluster by
// cluster, and last the entry with its new time and archive bit.
RC FAT_VOLUME::WriteFile(FAT_FILE* f, const void* data, uint32_t length) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    if (!f->IsFile()) return RC_WRONG_KIND;
    if (length == 0) return RC_OK;
    // The directory entry holds the size in 32 bits.
    const uint64_t end = uint64_t(f->Position) + length;
    if (end > 0xFFFFFFFFull) return RC_FAT_NO_SPACE;
    RC rc = RC_OK;
    if (end > f->Size()) rc = SetFileSize(f, uint32_t(end));
    // Needed even without a seek by the caller: a position at the old end of the chain had no
    // cluster until SetFileSize added one.
    if (rc == RC_OK) rc = FollowTo(f, f->Position / ClusterBytes) == RC_OK ? RC_OK : RC_INTERNAL;
    if (rc == RC_OK && !Table->IsCluster(f->CurrentCluster)) rc = RC_INTERNAL;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (rc == RC_OK && done < length) {
        const uint32_t offset = f->Position % ClusterBytes;
        const uint32_t n = std::min(ClusterBytes - offset, length - done);
        // A cluster written only in part is read first, to keep its other bytes. With 4096-byte
        // clusters, 5000 bytes from position 4000 go as 96, 4096 and 808; the first and last are
        // read beforehand, the middle one is not.
        if (offset != 0 || n < ClusterBytes) rc = ReadCluster(f->CurrentCluster, ClusterBuf);
        if (rc != RC_OK) break;
        std::memcpy(ClusterBuf + offset, in + done, n);
        rc = WriteCluster(f->CurrentCluster, ClusterBuf);
        if (rc != RC_OK) break;
        BufferedCluster = f->CurrentCluster;
        done += n;
        rc = SeekFile(f, f->Position + n);
        // As in ReadFile, the seek behind the last byte may find no further cluster.
        if (done == length) rc = RC_OK;
    }
    if (rc != RC_OK) return rc;
    uint16_t date, time;
    Now(&date, &time);
    f->Entry[DE_TIME] = uint8_t(time);
    f->Entry[DE_TIME + 1] = uint8_t(time >> 8);
    f->Entry[DE_DATE] = uint8_t(date);
    f->Entry[DE_DATE + 1] = uint8_t(date >> 8);
    f->Entry[DE_ATTR] |= ATTR_ARCHIVE;
    return WriteEntry(f);
}

// Changes the chain only when the number of clusters changes: with 4096-byte clusters, 5000 to
// 8000 bytes stays at two, while 5000 to 13000 adds two. Position is left alone, and added
// clusters are not cleared.
RC FAT_VOLUME::SetFileSize(FAT_FILE* f, uint32_t size) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    if (!f->IsFile()) return RC_WRONG_KIND;
    const uint32_t oldCount = CeilDiv(f->Size(), ClusterBytes);
    const uint32_t newCount = CeilDiv(size, ClusterBytes);
    const uint32_t start = f->StartCluster();
    RC rc = RC_OK;
    // firstLast is the end of the chain before growing, 0 for an empty file; firstAdded is the
    // first new cluster. Together they mark where undoGrowth has to cut.
    uint32_t firstLast = 0, firstAdded = 0;
    // Nothing of a growth that did not fit, or did not reach the disk, stays
    // allocated.
    auto undoGrowth = [&]() {
        if (firstAdded == 0) return;
        if (firstLast == 0) {
            (void)FreeChain(firstAdded);   // the table is loaded
            f->SetStartCluster(0);
            f->CurrentCluster = 0;
        } else {
            // Ends the old chain again, which would otherwise lead into the freed clusters.
            Table->Set(firstLast, FAT_EOC);
            (void)FreeChain(firstAdded);   // the table is loaded
        }
        firstAdded = 0;
    };
    if (newCount > oldCount) {
        uint32_t last = 0, length = 0;
        rc = Table->ChainEnd(start, &last, &length);
        if (rc != RC_OK) return rc;
        firstLast = last;
        for (uint32_t k = oldCount; k < newCount; k++) {
            const uint32_t n = Table->FindFree(last);
            if (n == 0) {
                rc = RC_FAT_NO_SPACE;
                break;
            }
            // An empty file has no cluster to link behind, so the first one found becomes the
            // start cluster and gets its own end mark.
            if (last == 0) {
                Table->Set(n, FAT_EOC);
                f->SetStartCluster(n);
                f->CurrentCluster = n;
                f->ClusterIndex = 0;
            } else {
                (void)LinkAfter(last, n);   // both are clusters of the volume
            }
            if (firstAdded == 0) firstAdded = n;
            last = n;
        }
        if (rc != RC_OK) {
            undoGrowth();
            return rc;
        }
    } else if (newCount < oldCount) {
        if (newCount == 0) {
            (void)FreeChain(start);
            f->SetStartCluster(0);
            f->CurrentCluster = 0;
            f->ClusterIndex = 0;
        } else {
            uint32_t c = start, steps = 0;
            if (!Table->IsCluster(c)) return RC_FAT_INVALID_ENTRIES;
            for (uint32_t k = 1; k < newCount; k++)
                if (Table->Step(&c, &steps) != STEP_LINK) return RC_FAT_INVALID_ENTRIES;
            // The link to the tail must be read before the end mark replaces it, or the tail could
            // not be found to free.
            const int32_t rest = Table->Get(c);
            Table->Set(c, FAT_EOC);
            if (Table->IsCluster(uint32_t(rest))) (void)FreeChain(uint32_t(rest));
            // The current cluster was in the freed tail; the mark makes the next FollowTo start
            // from the beginning.
            if (f->ClusterIndex != SEEK_FAILED_INDEX && f->ClusterIndex >= newCount)
                f->ClusterIndex = SEEK_FAILED_INDEX;
        }
    }
    rc = WriteFat(0);
    const uint32_t oldSize = f->Size();
    if (rc == RC_OK) {
        f->SetSize(size);
        rc = WriteEntry(f);
    }
    if (rc != RC_OK && firstAdded != 0) {
        // The entry on disk names the old chain; the FAT follows it again.
        f->SetSize(oldSize);
        undoGrowth();
        (void)WriteFat(0);   // the growth's failure is the one reported
    }
    return rc;
}

RC FAT_VOLUME::WriteEntry(FAT_FILE* f) { return WriteEntryAt(f->EntryPos(), f->Entry); }

RC FAT_VOLUME::CreateFile(const char* path, uint8_t attributes) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    LOOKUP existing;
    RC rc = Lookup(path, 0, &existing);
    if (rc == RC_OK) return RC_FILE_EXISTS;
    // Only a definite "not found" lets the creation go on; a failed lookup proves nothing about
    // the name.
    if (rc != RC_FILE_NOT_FOUND) return rc;
    const char *dir, *name;
    uint32_t dirLength, nameLength;
    SplitPath(path, &dir, &dirLength, &name, &nameLength);
    uint32_t dirStart = 0;
    rc = ResolveDirectory(dir, dirLength, &dirStart);
    if (rc != RC_OK) return rc;
    uint8_t shortName[SHORT_NAME_CHARS];
    if (!BuildShortName(name, nameLength, shortName)) return RC_INVALID_PATH;

    uint8_t entry[DIRENT_SIZE];
    MakeEntry(entry, shortName, attributes);
    SLOT slot;
    rc = FindFreeSlot(dirStart, &slot);
    if (rc != RC_OK) return rc;
    uint32_t own = 0;
    // An entry with the label bit is no directory even if the directory bit is set, so it gets no
    // cluster.
    if ((attributes & ATTR_DIRECTORY) && !(attributes & ATTR_LABEL)) {
        own = Table->FindFree(2);
        if (own == 0) rc = RC_FAT_NO_SPACE;
        if (rc == RC_OK) {
            Table->Set(own, FAT_EOC);
            SetDirEntryStart(Table, entry, own);
            // The new directory's cluster: "." and "..", the rest zeros.
            std::memset(ClusterBuf, 0, ClusterBytes);
            // ClusterBuf is now being built as a new directory and no longer matches the cluster
            // it was read from.
            BufferedCluster = 0;
            MakeEntry(ClusterBuf, reinterpret_cast<const uint8_t*>(".          "), ATTR_DIRECTORY);
            SetDirEntryStart(Table, ClusterBuf, own);
            MakeEntry(ClusterBuf + DIRENT_SIZE, reinterpret_cast<const uint8_t*>("..         "), ATTR_DIRECTORY);
            SetDirEntryStart(Table, ClusterBuf + DIRENT_SIZE, DotDotStart(this, dirStart));
            rc = WriteCluster(own, ClusterBuf);
        }
    }
    // The FAT before the entry that points into it.
    if (rc == RC_OK) rc = WriteFat(0);
    if (rc == RC_OK) return WriteEntryAt(slot.Pos, entry);
    // Releases the directory's cluster in the table; UndoSlot then deals with what FindFreeSlot
    // did.
    if (own != 0) Table->Set(own, FAT_FREE);
    UndoSlot(slot);
    return rc;
}

// Creates the destination as an empty entry, copies the chain cluster by cluster, and only then
// gives the entry its start, size and the source's time. An existing destination makes CreateFile
// fail, so nothing is overwritten.
RC FAT_VOLUME::CopyFile(const char* source, const char* destination, uint8_t mask) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    FAT_FILE* src = nullptr;
    RC rc = OpenFile(source, &src, mask);
    if (rc != RC_OK) return rc;
    if (!src->IsFile()) {
        delete src;
        return RC_WRONG_KIND;
    }
    rc = CreateFile(destination, src->Attributes());
    if (rc != RC_OK) {
        delete src;
        return rc;
    }
    FAT_FILE* dst = nullptr;
    rc = OpenFile(destination, &dst, 0);
    const uint32_t start = src->StartCluster();
    uint32_t first = 0;
    // An empty source has no chain; the entry made by CreateFile is already the whole copy.
    if (rc == RC_OK && start != 0) {
        if (!Table->IsCluster(start)) rc = RC_FAT_INVALID_CLUSTER;
        if (rc == RC_OK) first = Table->FindFree(2);
        if (rc == RC_OK && first == 0) rc = RC_FAT_NO_SPACE;
        // Marks the cluster as taken, so the next search for a free one does not return it, and
        // gives AllocateAfter an end mark to pass on.
        if (rc == RC_OK) Table->Set(first, FAT_EOC);
        uint32_t c = start, d = first, steps = 0;
        while (rc == RC_OK) {
            rc = ReadCluster(c, ClusterBuf);
            if (rc == RC_OK) rc = WriteCluster(d, ClusterBuf);
            BufferedCluster = 0;
            if (rc != RC_OK) break;
            const CHAIN_STEP s = Table->Step(&c, &steps);
            if (s == STEP_END) {
                Table->Set(d, Table->Get(c));
                break;
            }
            if (s != STEP_LINK) {
                rc = RC_FAT_INVALID_ENTRIES;
                break;
            }
            // `d` goes in by value, so using it for the result too is fine. On failure it becomes
            // 0, but `first` still leads to the chain to be freed.
            rc = AllocateAfter(d, &d);
        }
        if (rc != RC_OK && first != 0) (void)FreeChain(first);
    }
    if (rc == RC_OK) rc = WriteFat(0);
    if (rc == RC_OK && start != 0) {
        dst->SetStartCluster(first);
        // The four bytes are the time and the date, which lie next to each other.
        std::memcpy(dst->Entry + DE_TIME, src->Entry + DE_TIME, 4);
        dst->SetSize(src->Size());
        rc = WriteEntry(dst);
    }
    delete dst;
    delete src;
    if (rc != RC_OK) (void)DeleteFile(destination, 0);   // the copy's failure is the one reported
    return rc;
}

// Within one directory the entry is rewritten in place. Otherwise it moves to a slot in the new
// directory, and its data clusters stay where they are.
RC FAT_VOLUME::RenameFile(const char* oldPath, const char* newPath, uint8_t mask) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    LOOKUP old;
    RC rc = Lookup(oldPath, mask, &old);
    if (rc != RC_OK) return rc;
    const char *dir, *name;
    uint32_t dirLength, nameLength;
    SplitPath(newPath, &dir, &dirLength, &name, &nameLength);
    uint8_t shortName[SHORT_NAME_CHARS];
    if (!BuildShortName(name, nameLength, shortName)) return RC_INVALID_PATH;
    uint32_t newDir = 0;
    rc = ResolveDirectory(dir, dirLength, &newDir);
    if (rc != RC_OK) return rc;
    LOOKUP clash;
    rc = FindInDirectory(newDir, shortName, 0, &clash);
    // Finding the entry itself is no clash: the new name may give the same short name as the old
    // one.
    if (rc == RC_OK && !(clash.Parent == old.Parent && clash.Pos.Cluster == old.Pos.Cluster &&
                         clash.Pos.Sector == old.Pos.Sector && clash.Pos.Index == old.Pos.Index))
        return RC_FILE_EXISTS;
    if (rc != RC_OK && rc != RC_FILE_NOT_FOUND) return rc;
    rc = RC_OK;

    uint8_t entry[DIRENT_SIZE];
    std::memcpy(entry, old.Entry, DIRENT_SIZE);
    std::memcpy(entry, shortName, SHORT_NAME_CHARS);
    // The long name no longer belongs to the new short name.
    if (newDir == old.Parent) {
        // The long-name entries are freed together with the entry, which the next write puts back
        // under its new name.
        if (old.LongNameEntries != 0) rc = FreeEntry(old.Pos, old.LongNamePos, old.LongNameEntries);
        if (rc == RC_OK) rc = WriteEntryAt(old.Pos, entry);
        return rc;
    }

    const bool isDirectory = (entry[DE_ATTR] & ATTR_DIRECTORY) && !(entry[DE_ATTR] & ATTR_LABEL);
    const uint32_t start = DirEntryStart(Table, entry);
    // A directory moved below itself, such as A to A\B\A, would be cut off from the root in a
    // loop.
    if (isDirectory && Table->IsCluster(start)) {
        bool inside = false;
        rc = IsInside(newDir, start, &inside);
        if (rc != RC_OK) return rc;
        if (inside) return RC_INVALID_PATH;
    }
    SLOT slot;
    rc = FindFreeSlot(newDir, &slot);
    if (rc != RC_OK) return rc;
    // The new directory grew to make room, so the FAT must hold its added cluster before an entry
    // is written there.
    if (slot.Added != 0) rc = WriteFat(0);
    if (rc != RC_OK) {
        UndoSlot(slot);
        return rc;
    }
    // The new entry is written before the old one is freed, so a failure in between leaves two
    // names for the data rather than none.
    rc = WriteEntryAt(slot.Pos, entry);
    if (rc == RC_OK) rc = FreeEntry(old.Pos, old.LongNamePos, old.LongNameEntries);
    if (rc == RC_OK && isDirectory && Table->IsCluster(start)) {
        uint8_t dotdot[DIRENT_SIZE];
        // The second entry in the directory's first sector, where CreateFile puts "..". It still
        // names the old parent and is changed only if it really bears that name.
        const DIR_POS pos{start, 0, 1};
        rc = ReadEntryAt(pos, dotdot);
        if (rc == RC_OK && std::memcmp(dotdot, "..         ", SHORT_NAME_CHARS) == 0) {
            SetDirEntryStart(Table, dotdot, DotDotStart(this, newDir));
            rc = WriteEntryAt(pos, dotdot);
        }
    }
    return rc;
}

RC FAT_VOLUME::DeleteFile(const char* path, uint8_t mask) {
    if (!Loaded(this)) return RC_FAT_NOT_LOADED;
    LOOKUP l;
    RC rc = Lookup(path, mask, &l);
    if (rc != RC_OK) return rc;
    const uint32_t start = DirEntryStart(Table, l.Entry);
    SAVED_CHAIN chain;
    // Taken before anything changes, so running out of memory here leaves the volume untouched.
    rc = chain.Take(Table, start);
    // The entry goes before its clusters, so no entry on disk names clusters that the FAT already
    // calls free.
    if (rc == RC_OK) rc = FreeEntry(l.Pos, l.LongNamePos, l.LongNameEntries);
    if (rc != RC_OK) return rc;
    if (start != 0) (void)FreeChain(start);
    rc = WriteFat(0);
    if (rc != RC_OK) {
        // The FAT copies and the entry as they were (its long name stays
        // deleted); the first failure is the result.
        chain.Restore(Table);
        // The entry returns only once the restored FAT is written; otherwise it could name
        // clusters that are free on disk.
        if (WriteFat(0) == RC_OK) (void)WriteEntryAt(l.Pos, l.Entry);
    }
    return rc;
}
