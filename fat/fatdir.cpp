// Directory reading: the start-cluster rule, one directory sector by sector,
// and the depth-first walk over the tree.
#include "fat/fatdir.h"

#include <new>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "fat/fatvolume.h"

// Reads directory sectors, for one directory or for the whole tree. DIR_READER holds a position
// (Cluster, Sector) and that sector's bytes; a caller starts it, then calls Next until Done is
// set. DIR_WALK stacks such positions, one buffer per level: Run hands the live entries to the
// visitor, Descend pushes a subdirectory, and NextSector or the end mark pops it. In both, cluster
// 0 means the fixed root area; the bitmap Walked keeps the walk from reading a directory cluster
// twice. The visitor's answer decides whether a fault skips a directory or ends the walk.
uint32_t DirEntryStart(const FAT_TABLE* t, const uint8_t* e) {
    if (e[DE_ATTR] & ATTR_LABEL) return 0;
    uint32_t start = Get16(e + DE_START_LOW);
    if (t->Kind == FAT_KIND_32) start |= uint32_t(Get16(e + DE_START_HIGH)) << 16;
    return start;
}

// The attribute byte must be set first, since a label entry is left unchanged. On FAT32 cluster
// 0x12345 is stored as 0x2345 and 0x0001; elsewhere the high word is not written, as it holds the
// EA handle.
void SetDirEntryStart(const FAT_TABLE* t, uint8_t* e, uint32_t cluster) {
    if (e[DE_ATTR] & ATTR_LABEL) return;
    Put16(e + DE_START_LOW, uint16_t(cluster));
    if (t->Kind == FAT_KIND_32) Put16(e + DE_START_HIGH, uint16_t(cluster >> 16));
}

// ---------------------------------------------------------------- DIR_READER

DIR_READER::DIR_READER()
    : Volume(nullptr), First(0), Cluster(0), Sector(0), Steps(0), Done(0), Buffer(nullptr), BufferBytes(0) {}

DIR_READER::~DIR_READER() {
    if (Buffer != nullptr) kvFreeMemoryT(&Buffer);
}

RC DIR_READER::Start(FAT_VOLUME* v, uint32_t first) {
    Volume = v;
    const FAT_TABLE* t = v->Table;
    if (t == nullptr) return RC_FAT_NOT_LOADED;
    // If RootCluster is 0 too, the next test must refuse it: from here on 0 means the fixed root
    // area, which FAT32 does not have.
    if (t->Kind == FAT_KIND_32 && first == 0) first = t->RootCluster;
    // Without the FAT loaded only the first cluster can be read; the
    // cluster number is checked against the geometry alone.
    if (t->Kind == FAT_KIND_32 && first == 0) return RC_FAT_INVALID_CLUSTER;
    if (first != 0 && (first < 2 || first > t->MaxCluster())) return RC_FAT_INVALID_CLUSTER;
    if (Buffer == nullptr || BufferBytes != t->BytesPerSector) {
        if (Buffer != nullptr) kvFreeMemoryT(&Buffer);
        void* p = nullptr;
        if (kvGetMemory(t->BytesPerSector, &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
        Buffer = static_cast<uint8_t*>(p);
        BufferBytes = t->BytesPerSector;
    }
    First = first;
    Cluster = first;
    Sector = 0;
    Steps = 0;
    Done = 0;
    return Read();
}

uint32_t DIR_READER::VolumeSector() const {
    const FAT_TABLE* t = Volume->Table;
    return Cluster == 0 ? t->RootDirSector() + Sector : t->ClusterToSector(Cluster) + Sector;
}

RC DIR_READER::Read() { return Volume->ReadSectors(VolumeSector(), Buffer, 1); }

// Goes to the current position, so a changed buffer must be written before Next or Seek replaces
// it.
RC DIR_READER::Write() { return Volume->WriteSectors(VolumeSector(), Buffer, 1); }

RC DIR_READER::Next() {
    // A finished reader keeps returning RC_OK with the old buffer, so loops must test Done and not
    // the code alone.
    if (Done) return RC_OK;
    const FAT_TABLE* t = Volume->Table;
    if (Cluster == 0) {
        if (Sector + 1 >= t->RootDirSectors()) {
            Done = 1;
            return RC_OK;
        }
        Sector++;
        return Read();
    }
    if (Sector + 1 < t->SectsPerCluster) {
        Sector++;
        return Read();
    }
    if (!t->Loaded()) return RC_FAT_NOT_LOADED;
    // Step works on a copy: if the chain ends or breaks, Cluster still names the cluster of the
    // sector in Buffer.
    uint32_t c = Cluster;
    switch (t->Step(&c, &Steps)) {
    case STEP_END:
        Done = 1;
        return RC_OK;
    case STEP_LINK:
        Cluster = c;
        Sector = 0;
        return Read();
    default:
        Done = 1;
        return RC_FAT_INVALID_ENTRIES;
    }
}

RC DIR_READER::Seek(const DIR_POS& pos) {
    uint32_t sector;
    // Serves as the range check alone; Read works out the sector again from the new position. A
    // refused place leaves the reader where it was.
    if (!Volume->PosSector(pos, &sector)) return RC_FAT_INVALID_CLUSTER;
    Cluster = pos.Cluster;
    Sector = pos.Sector;
    Done = 0;
    return Read();
}

// ---------------------------------------------------------------- DIR_VISITOR

RC DIR_VISITOR::Sector(DIR_WALK&, uint32_t, const uint8_t*, uint32_t) { return RC_OK; }
RC DIR_VISITOR::Entry(DIR_WALK&, uint8_t*, uint32_t*) { return RC_OK; }
RC DIR_VISITOR::Enter(DIR_WALK&, const uint8_t*) { return RC_OK; }
RC DIR_VISITOR::Leave(DIR_WALK&) { return RC_OK; }

RC DIR_VISITOR::Fault(DIR_WALK&, DIR_FAULT fault, const uint8_t*, uint32_t) {
    switch (fault) {
    case DIR_BAD_START: return RC_FAT_INVALID_CLUSTER;
    case DIR_CROSSED: return RC_CROSS_LINKED;
    case DIR_CHAIN: return RC_FAT_INVALID_ENTRIES;
    case DIR_ANCESTOR:
    case DIR_TOO_DEEP:
    default: return RC_BAD_SUBDIRECTORY;
    }
}

// ---------------------------------------------------------------- DIR_WALK

DIR_WALK::~DIR_WALK() {
    while (Top != nullptr) Pop();
}

// Top changes only after both allocations succeeded, so a failure leaves the stack as it was. The
// {} zeroes Sector, Index and Steps.
RC DIR_WALK::Push(uint32_t first) {
    const FAT_TABLE* t = Volume->Table;
    DIR_CURSOR* c = new (std::nothrow) DIR_CURSOR{};
    if (c == nullptr) return RC_NO_MEMORY;
    void* p = nullptr;
    if (kvGetMemory(t->BytesPerSector, &p) != RC_OK || p == nullptr) {
        delete c;
        return RC_NO_MEMORY;
    }
    c->Buffer = static_cast<uint8_t*>(p);
    c->FirstCluster = first;
    c->Cluster = first;
    c->Parent = Top;
    Top = c;
    Depth++;
    return RC_OK;
}

void DIR_WALK::Pop() {
    DIR_CURSOR* c = Top;
    Top = c->Parent;
    kvFreeMemoryT(&c->Buffer);
    delete c;
    Depth--;
}

bool DIR_WALK::OnPath(uint32_t cluster) const {
    if (cluster == Volume->RootStart()) return true;
    for (const DIR_CURSOR* c = Top; c != nullptr; c = c->Parent)
        if (c->FirstCluster == cluster) return true;
    return false;
}

// Index has already moved past the entry, hence entryIndex_. The result holds while the entry's
// own level and sector are current: in Entry, or in a Fault raised before the push, but not in
// Enter.
DIR_POS DIR_WALK::EntryPos() const { return DIR_POS{Top->Cluster, Top->Sector, entryIndex_}; }

RC DIR_WALK::ReadSector() {
    const FAT_TABLE* t = Volume->Table;
    DIR_CURSOR* c = Top;
    c->Index = 0;
    const uint32_t sector = c->Cluster == 0 ? t->RootDirSector() + c->Sector : t->ClusterToSector(c->Cluster) + c->Sector;
    return Volume->ReadSectors(sector, c->Buffer, 1);
}

RC DIR_WALK::WriteSector() {
    const FAT_TABLE* t = Volume->Table;
    const DIR_CURSOR* c = Top;
    const uint32_t sector = c->Cluster == 0 ? t->RootDirSector() + c->Sector : t->ClusterToSector(c->Cluster) + c->Sector;
    return Volume->WriteSectors(sector, c->Buffer, 1);
}

// Moves the top level to its next sector; at the directory's end (or a
// broken chain the visitor lets pass) the level is left and popped.
RC DIR_WALK::NextSector(DIR_VISITOR* visitor, bool* popped) {
    const FAT_TABLE* t = Volume->Table;
    DIR_CURSOR* c = Top;
    *popped = false;
    bool finished = false;
    RC rc = RC_OK;
    if (c->Cluster == 0) {
        finished = c->Sector + 1 >= t->RootDirSectors();
        if (!finished) c->Sector++;
    } else if (c->Sector + 1 < t->SectsPerCluster) {
        c->Sector++;
    } else {
        uint32_t next = c->Cluster;
        const CHAIN_STEP s = t->Step(&next, &c->Steps);
        if (s == STEP_END) {
            finished = true;
        } else if (s == STEP_LINK && !Walked.IsSet(next)) {
            // Each cluster taken is marked, so a chain that loops or runs into another walked
            // directory finds the mark and goes to Fault as DIR_CHAIN.
            Walked.Set(next);
            c->Cluster = next;
            c->Sector = 0;
        } else {
            rc = visitor->Fault(*this, DIR_CHAIN, nullptr, c->Cluster);
            if (rc != RC_OK) return rc;
            finished = true;
        }
    }
    if (finished) {
        // Leave runs while the level is still on the stack, and Pop follows even when it fails.
        // The parent then resumes at its own Index.
        rc = visitor->Leave(*this);
        Pop();
        *popped = true;
        return rc;
    }
    rc = ReadSector();
    if (rc == RC_OK) rc = visitor->Sector(*this, c->Cluster, c->Buffer, t->BytesPerSector);
    return rc;
}

// The order of the tests matters: the range check comes before the bitmap lookup, and OnPath
// before Walked, because ancestors are marked too and would be reported as crossed. Depth counts
// the root as 1, so at most 2047 levels lie below it. A fault answered with RC_OK goes on in the
// parent.
RC DIR_WALK::Descend(DIR_VISITOR* visitor, const uint8_t* entry) {
    const FAT_TABLE* t = Volume->Table;
    const uint32_t start = DirEntryStart(t, entry);
    if (!t->IsCluster(start)) return visitor->Fault(*this, DIR_BAD_START, entry, start);
    if (OnPath(start)) return visitor->Fault(*this, DIR_ANCESTOR, entry, start);
    if (Walked.IsSet(start)) return visitor->Fault(*this, DIR_CROSSED, entry, start);
    if (Depth >= DIR_MAX_DEPTH) return visitor->Fault(*this, DIR_TOO_DEEP, entry, start);
    Walked.Set(start);
    RC rc = Push(start);
    if (rc == RC_OK) rc = visitor->Enter(*this, entry);
    if (rc == RC_OK) rc = ReadSector();
    if (rc == RC_OK) rc = visitor->Sector(*this, start, Top->Buffer, t->BytesPerSector);
    return rc;
}

RC DIR_WALK::Run(FAT_VOLUME* v, DIR_VISITOR* visitor) {
    while (Top != nullptr) Pop();
    Depth = 0;
    Volume = v;
    const FAT_TABLE* t = v->Table;
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    RC rc = Walked.Create(uint64_t(t->MaxCluster()) + 1);
    if (rc != RC_OK) return rc;
    const uint32_t root = v->RootStart();
    if (root != 0) Walked.Set(root);
    rc = Push(root);
    if (rc == RC_OK) rc = ReadSector();
    if (rc == RC_OK) rc = visitor->Sector(*this, root, Top->Buffer, t->BytesPerSector);
    const uint32_t perSector = t->BytesPerSector / DIRENT_SIZE;
    while (rc == RC_OK && Top != nullptr) {
        DIR_CURSOR* c = Top;
        if (c->Index >= perSector) {
            bool popped;
            rc = NextSector(visitor, &popped);
            continue;
        }
        uint8_t* e = c->Buffer + c->Index * DIRENT_SIZE;
        entryIndex_ = c->Index;
        // The end mark closes the whole directory: its remaining sectors are not read.
        if (e[0] == DIRENT_END) {
            rc = visitor->Leave(*this);
            Pop();
            continue;
        }
        // Advanced before the callbacks, because Descend may put a new level on top; once that is
        // popped, this one goes on with the next entry.
        c->Index++;
        if (e[0] == DIRENT_FREE) continue;
        uint32_t descend = IsSubdirectoryEntry(e) ? 1 : 0;
        rc = visitor->Entry(*this, e, &descend);
        if (rc == RC_OK && descend) rc = Descend(visitor, e);
    }
    while (Top != nullptr) Pop();
    // After an error the remaining levels were popped without Leave, so a visitor cannot rely on a
    // Leave for each Enter.
    return rc;
}
