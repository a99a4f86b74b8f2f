// FAT_MOVER: carries out a move map pass by pass. Each pass moves every
// cluster whose destination is free, batch by batch through a bounded set
// of buffers: the data first, then three FAT writes (destination chains,
// links into them, sources freed) with the directory entries and the root
// pointer rewritten between the last two.
#include "fat/relocate.h"

#include <cstring>
#include <new>

#include "engine/core/bitmap.h"
#include "engine/core/callback.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "fat/fatbuffer.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t MIN_MEMORY = 0x24FFF;
constexpr uint32_t MEMORY_KEPT = 10240;
constexpr uint32_t BLOCK_BYTES = 65536;
// The buffers of one batch. A pass takes as many batches as its moves need,
// so more memory would save no FAT write.
constexpr uint32_t MAX_BATCH_BYTES = 4u << 20;
constexpr int32_t KEEP_NODE = -2;

}  // namespace

RC WriteFatWithoutReservations(FAT_VOLUME* v) {
    FAT_TABLE* t = v->Table;
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    const uint32_t high = t->MaxCluster() < t->EntryCount ? t->MaxCluster() : t->EntryCount - 1;
    BITMAP held;
    uint32_t count = 0;
    for (uint32_t c = 2; c <= high; c++) count += t->Get(c) == FAT_RESERVED;
    if (count != 0) {
        if (held.Create(uint64_t(high) + 1) != RC_OK) return RC_NO_MEMORY;
        for (uint32_t c = 2; c <= high; c++) {
            if (t->Get(c) != FAT_RESERVED) continue;
            held.Set(c);
            t->Set(c, FAT_FREE);
        }
    }
    const RC rc = v->WriteFat(0);
    if (count != 0)
        for (uint32_t c = held.NextSet(2); c <= high; c = held.NextSet(c + 1)) t->Set(c, FAT_RESERVED);
    return rc;
}

FAT_MOVER::FAT_MOVER()
    : Volume(nullptr), Map(nullptr), List(nullptr), HeadMoved(0), Progress(nullptr), Blocks(nullptr),
      BlockCount(0) {}

FAT_MOVER::~FAT_MOVER() { Release(); }

void FAT_MOVER::FreeWork() {
    if (moves_ != nullptr) kvFreeMemoryT(&moves_);
    if (carried_ != nullptr) kvFreeMemoryT(&carried_);
    if (batchTo_ != nullptr) kvFreeMemoryT(&batchTo_);
    if (links_ != nullptr) kvFreeMemoryT(&links_);
    moves_ = carried_ = nullptr;
    batchTo_ = nullptr;
    links_ = nullptr;
    linkCount_ = 0;
    dests_.Free();
    movedRows_.Free();
    pendingRows_.Free();
    moveCapacity_ = carriedCount_ = 0;
}

void FAT_MOVER::Release() {
    FreeWork();
    delete List;
    List = nullptr;
    if (Progress != nullptr) {
        (void)Progress->Finish();   // the display only, at the end
        delete Progress;
        Progress = nullptr;
    }
    for (uint32_t i = 0; Blocks != nullptr && i < BlockCount; i++)
        if (Blocks[i] != nullptr) kvFreeMemoryT(&Blocks[i]);
    if (Blocks != nullptr) kvFreeMemoryT(&Blocks);
    Blocks = nullptr;
    BlockCount = 0;
}

RC FAT_MOVER::Init(FAT_VOLUME* volume, uint32_t pending) {
    Release();
    Volume = volume;
    if (volume == nullptr || volume->Table == nullptr) return RC_FAT_NOT_LOADED;
    const uint32_t clusterBytes = volume->Table->ClusterBytes();
    if (clusterBytes == 0 || clusterBytes > BLOCK_BYTES) return RC_FAT_CLUSTER_TOO_BIG;
    List = new (std::nothrow) TRANSFER_LIST;
    Progress = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (List == nullptr || Progress == nullptr) return RC_NO_MEMORY;
    List->Sort = 1;
    const uint32_t estimate = kvQueryCoreAvail();
    if (estimate <= MIN_MEMORY) return RC_NO_MEMORY;
    uint64_t bytes = estimate / 2 - MEMORY_KEPT;
    if (bytes > MAX_BATCH_BYTES) bytes = MAX_BATCH_BYTES;
    const uint64_t wanted = (uint64_t(pending) * clusterBytes + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES;
    if (wanted != 0 && wanted < bytes) bytes = wanted;
    if (bytes < BLOCK_BYTES) bytes = BLOCK_BYTES;
    RC rc = List->Create(uint32_t(bytes / clusterBytes));
    if (rc != RC_OK) return rc;
    const uint32_t blocks = uint32_t(bytes / BLOCK_BYTES);
    if (kvGetMemoryT(blocks, &Blocks) != RC_OK || Blocks == nullptr) {
        Blocks = nullptr;
        return RC_NO_MEMORY;
    }
    std::memset(Blocks, 0, sizeof(uint8_t*) * blocks);
    BlockCount = blocks;
    uint32_t buffers = 0;
    for (uint32_t i = 0; i < blocks; i++) {
        void* p = nullptr;
        if (kvGetMemory(BLOCK_BYTES, &p) != RC_OK || p == nullptr) continue;   // a block that fails is skipped
        Blocks[i] = static_cast<uint8_t*>(p);
        for (uint32_t off = 0; off + clusterBytes <= BLOCK_BYTES; off += clusterBytes) {
            if (!List->AddBuffer(Blocks[i] + off, clusterBytes)) break;
            buffers++;
        }
    }
    return buffers != 0 ? RC(RC_OK) : RC(RC_NO_MEMORY);
}

bool FAT_MOVER::Free(uint32_t c) const {
    const int32_t v = Volume->Table->Get(c);
    return v == FAT_FREE || v == FAT_RESERVED;
}

RC FAT_MOVER::Validate() {
    const FAT_TABLE* t = Volume->Table;
    RC rc = CheckMoveMap(t, Map);
    if (rc != RC_OK) return rc;
    if (dests_.Create(t->EntryCount) != RC_OK) return RC_NO_MEMORY;
    for (uint32_t c = 2; c < t->EntryCount; c++)
        if (Map[c] != 0) dests_.Set(Map[c]);
    return RC_OK;
}

uint32_t FAT_MOVER::FindSpare() {
    FAT_TABLE* t = Volume->Table;
    const uint32_t high = t->MaxCluster();
    for (uint32_t pass = 0; pass < 2; pass++) {
        for (uint32_t c = pass == 0 ? spareHint_ : 2; c <= high && c < t->EntryCount; c++) {
            if (t->Get(c) != FAT_FREE) continue;
            spareHint_ = c + 1;
            return c;
        }
    }
    return 0;
}

bool FAT_MOVER::AddMove(uint32_t from, uint32_t to, TRANSFER_NODE* node, uint32_t toSpare, bool read,
                        uint32_t* count) {
    const FAT_TABLE* t = Volume->Table;
    if (*count >= moveCapacity_) {
        // The moves of a pass outgrow one batch: the record grows.
        const uint64_t capacity = uint64_t(moveCapacity_) * 2 + 1024;
        MOVE* grown = nullptr;
        if (capacity > 0xFFFFFFFFull / sizeof(MOVE) || kvGetMemoryT(uint32_t(capacity), &grown) != RC_OK ||
            grown == nullptr)
            return false;
        if (moves_ != nullptr) {
            std::memcpy(grown, moves_, sizeof(MOVE) * *count);
            kvFreeMemoryT(&moves_);
        }
        moves_ = grown;
        moveCapacity_ = uint32_t(capacity);
    }
    node->Source = read ? t->ClusterToSector(from) : 0;
    node->Dest = t->ClusterToSector(to);
    node->Count = t->SectsPerCluster;
    List->Queue(node);
    moves_[(*count)++] = MOVE{from, to, node, toSpare};
    batchTo_[from] = to;
    return true;
}

RC FAT_MOVER::PlanBatch(uint32_t* count, bool* full) {
    FAT_TABLE* t = Volume->Table;
    const uint32_t high = t->MaxCluster();
    const uint32_t before = *count;
    *full = false;
    // Data a spare received last pass go on from the buffer that holds them.
    for (uint32_t i = 0; i < carriedCount_; i++) {
        MOVE& m = carried_[i];
        const uint32_t s = m.To, f = Map[s];
        if (f != 0 && Free(f) && batchTo_[s] == 0 && AddMove(s, f, m.Node, 0, false, count)) continue;
        m.Node->Source = m.Node->Dest = m.Node->Count = 0;
        List->Queue(m.Node);    // back to idle at the next reset
    }
    carriedCount_ = 0;
    // Direct moves: the destination is free.
    for (uint32_t c = scanFrom_; c <= high; c++) {
        const uint32_t d = Map[c];
        if (d == 0 || batchTo_[c] != 0 || !Free(d)) continue;
        TRANSFER_NODE* node = List->TakeIdle();
        if (node == nullptr) {
            scanFrom_ = c;
            *full = true;
            return RC_OK;
        }
        if (!AddMove(c, d, node, 0, true, count)) {
            List->Queue(node);
            return *count != before ? RC(RC_OK) : RC(RC_NO_MEMORY);
        }
    }
    scanFrom_ = high + 1;
    // Occupants whose own destination is occupied go to a spare cluster, so
    // that the next pass finds their place free.
    noSpare_ = false;
    for (uint32_t c = 2; c <= high; c++) {
        const uint32_t d = Map[c];
        if (d == 0 || batchTo_[c] != 0 || Free(d)) continue;
        const uint32_t e = Map[d];
        if (e == 0 || batchTo_[d] != 0 || Free(e)) continue;
        if (List->IdleNodes == nullptr) {
            *full = true;
            return RC_OK;
        }
        const uint32_t s = FindSpare();
        if (s == 0) {
            noSpare_ = true;
            break;
        }
        TRANSFER_NODE* node = List->TakeIdle();
        if (!AddMove(d, s, node, 1, true, count)) {
            List->Queue(node);
            return *count != before ? RC(RC_OK) : RC(RC_NO_MEMORY);
        }
        t->Set(s, FAT_RESERVED);
        Map[s] = e;
        Map[d] = s;
    }
    return RC_OK;
}

RC FAT_MOVER::MovePass(uint32_t* count) {
    *count = 0;
    batches_ = 0;
    scanFrom_ = 2;
    bool full = true, retried = false;
    RC rc = RC_OK;
    while (rc == RC_OK && full) {
        const uint32_t before = *count;
        rc = PlanBatch(count, &full);
        if (rc == RC_OK && *count == 0 && full && !retried) {
            // Every buffer was kept for data that cannot go on: they serve again.
            List->Reset();
            retried = true;
            continue;
        }
        if (rc != RC_OK || *count == before) break;
        batches_++;
        uint32_t low = uint32_t((uint64_t(done_) + before) * 100 / total_);
        uint32_t high = uint32_t((uint64_t(done_) + *count) * 100 / total_);
        if (high > 100) high = 100;
        if (low > high) low = high;
        Progress->SetRange(low, (low + high) / 2);
        rc = List->ReadAll(Volume->Slot, Progress);
        Progress->SetRange((low + high) / 2, high);
        if (rc == RC_OK) rc = List->WriteAll(Volume->Slot, Progress);
        if (rc != RC_OK || !full) break;
        // The buffers serve the next batch; what this one carried is on disk.
        List->Reset();
        for (uint32_t i = before; i < *count; i++) moves_[i].Node = nullptr;
    }
    if (rc != RC_OK || *count != 0) return rc;
    // Nothing can move: the map cannot be carried out, never a pass without progress.
    return noSpare_ ? RC_FAT_NO_SPACE : RC_FAT_ALIGNMENT_MAP;
}

// Entry 0 keeps the media byte through every intermediate write: readers
// refuse a FAT whose first entry does not match the boot sector's media.
RC FAT_MOVER::WriteFatStep() { return WriteFatWithoutReservations(Volume); }

RC FAT_MOVER::UpdateRow(uint32_t key, bool root) {
    FAT_TABLE* t = Volume->Table;
    uint32_t first, count;
    if (root) {
        first = t->RootDirSector();
        count = t->RootDirSectors();
    } else {
        if (!t->IsCluster(key)) return RC_OK;
        first = t->ClusterToSector(key);
        count = t->SectsPerCluster;
    }
    FAT_BUFFER buf(t->BytesPerSector);
    if (!buf.Ok()) return RC_NO_MEMORY;
    const uint32_t perSector = t->BytesPerSector / DIRENT_SIZE;
    uint32_t changed = 0;
    for (uint32_t s = 0; s < count; s++) {
        RC rc = Volume->ReadSectors(first + s, buf.Data(), 1);
        if (rc != RC_OK) return rc;
        bool dirty = false, end = false;
        for (uint32_t i = 0; i < perSector && !end; i++) {
            uint8_t* e = buf.Data() + i * DIRENT_SIZE;
            if (e[0] == DIRENT_END) {
                end = true;
                break;
            }
            if (e[0] == DIRENT_FREE || IsLongNameEntry(e)) continue;
            const uint32_t start = DirEntryStart(t, e);
            if (!t->IsCluster(start) || batchTo_[start] == 0) continue;
            SetDirEntryStart(t, e, batchTo_[start]);
            dirty = true;
            changed++;
        }
        if (dirty) {
            rc = Volume->WriteSectors(first + s, buf.Data(), 1);
            if (rc != RC_OK) return rc;
        }
        if (end) break;
    }
    if (changed == 0) {
        if (root) {
            kvTrace("Unexpected end of ROOT\r\n");
            return RC_FAT_INVALID_ENTRIES;
        }
        kvTrace("Unexpected end of dir\r\n");
    }
    return RC_OK;
}

RC FAT_MOVER::UpdateDirectories() {
    FAT_TABLE* t = Volume->Table;
    DIR_TABLE* dt = Volume->DirTable;
    if (dt == nullptr || dt->Count == 0) return RC_OK;
    if (!rowsPlanned_) {
        // Rows follow the clusters they stand for; the rows with moved
        // children wait for their sectors to be written.
        if (movedRows_.Create(dt->Count) != RC_OK || pendingRows_.Create(dt->Count) != RC_OK) return RC_NO_MEMORY;
        for (uint32_t r = 0; r < dt->Count; r++) {
            DIR_TABLE_ROW& row = dt->Rows[r];
            if (!t->IsCluster(row.Key) || batchTo_[row.Key] == 0) continue;
            row.Key = batchTo_[row.Key];
            movedRows_.Set(r);
        }
        for (uint32_t r = 0; r < dt->Count; r++) {
            DIR_TABLE_ROW& row = dt->Rows[r];
            for (uint32_t i = 0; i < row.Children; i++) {
                const uint32_t s = row.Starts[i];
                if (!t->IsCluster(s) || batchTo_[s] == 0) continue;
                row.Starts[i] = batchTo_[s];
                pendingRows_.Set(r);
            }
        }
        rowsPlanned_ = true;
    }
    // Entries in moved directory clusters first: nothing reaches those
    // copies yet, so a directory's "." is right before its parent names it.
    const bool fixedRoot = t->Kind != FAT_KIND_32;
    for (uint32_t pass = 0; pass < 2; pass++) {
        for (uint32_t r = 0; r < dt->Count; r++) {
            if ((movedRows_.IsSet(r) != 0) != (pass == 0) || !pendingRows_.IsSet(r)) continue;
            const DIR_TABLE_ROW& row = dt->Rows[r];
            const RC rc = UpdateRow(row.Key, fixedRoot && row.Key == 0);
            if (rc != RC_OK && !undoing_) return rc;
            if (rc == RC_OK) pendingRows_.Clear(r);
        }
    }
    return RC_OK;
}

RC FAT_MOVER::UndoPass(uint32_t count, uint32_t root, RC failure) {
    FAT_TABLE* t = Volume->Table;
    kvTrace("FAT_MOVER: the pass is taken back after %lu\n", (unsigned long)failure);
    // The directory entries and the root pointer name the sources again.
    if (rowsPlanned_) {
        for (uint32_t i = 0; i < count; i++) {
            batchTo_[moves_[i].From] = 0;
            batchTo_[moves_[i].To] = moves_[i].From;
        }
        rowsPlanned_ = false;
        undoing_ = true;
        // Undoing after a failure, which stays the result.
        (void)UpdateDirectories();
        undoing_ = false;
        for (uint32_t i = 0; i < count; i++) {
            batchTo_[moves_[i].To] = 0;
            batchTo_[moves_[i].From] = moves_[i].To;
        }
    }
    if (t->RootCluster != root) {
        t->RootCluster = root;
        (void)WriteRootPointer();   // undoing; the failure stays the result
    }
    // The links lead to the sources, the destinations are free again.
    for (uint32_t i = 0; i < linkCount_; i++) t->Set(links_[2 * i], int32_t(links_[2 * i + 1]));
    for (uint32_t i = 0; i < count; i++) t->Set(moves_[i].To, FAT_RESERVED);
    (void)WriteFatStep();   // undoing; the failure stays the result
    HeadMoved = 0;
    linkCount_ = 0;
    return failure;
}

RC FAT_MOVER::WriteRootPointer() { return Volume->Table->Kind == FAT_KIND_32 ? Volume->WriteBootSector() : RC(RC_OK); }

RC FAT_MOVER::Retried(RC (FAT_MOVER::*step)(), RC* failure) {
    RC rc = (this->*step)();
    if (rc == RC_OK || rc == RC_NO_MEMORY) return rc;
    kvTrace("FAT_MOVER: a write of the pass failed (%lu); it is made once more\n", (unsigned long)rc);
    if (*failure == RC_OK) *failure = rc;
    return (this->*step)();
}

RC FAT_MOVER::ApplyPass(uint32_t count) {
    FAT_TABLE* t = Volume->Table;
    // The destination chains, linked as the sources are; nothing reaches them yet.
    for (uint32_t i = 0; i < count; i++) {
        const MOVE& m = moves_[i];
        int32_t v = t->Get(m.From);
        if (t->IsCluster(uint32_t(v)) && batchTo_[v] != 0) v = int32_t(batchTo_[v]);
        t->Set(m.To, v);
    }
    // A failed write is made once more and the pass goes on, so that a
    // passing fault leaves it complete; the failure stays its result. When
    // the second try fails too, the pass is taken back.
    RC failure = RC_OK;
    linkCount_ = 0;
    rowsPlanned_ = false;
    const uint32_t root = t->RootCluster;
    RC rc = Retried(&FAT_MOVER::WriteFatStep, &failure);
    if (rc != RC_OK) return UndoPass(count, root, failure);
    // The links into the moved clusters now lead to their copies.
    for (uint32_t i = 0; i < count; i++) {
        const MOVE& m = moves_[i];
        const uint32_t p = t->PrevCluster(m.From);
        if (p == 0) {
            HeadMoved = 1;
        } else if (batchTo_[p] == 0) {
            links_[2 * linkCount_] = p;
            links_[2 * linkCount_ + 1] = m.From;
            linkCount_++;
            t->Set(p, int32_t(m.To));
        }
    }
    rc = Retried(&FAT_MOVER::WriteFatStep, &failure);
    if (rc != RC_OK) return UndoPass(count, root, failure);
    // Directory entries and the root pointer follow their start clusters.
    rc = Retried(&FAT_MOVER::UpdateDirectories, &failure);
    if (rc != RC_OK) return UndoPass(count, root, failure);
    HeadMoved = 0;
    if (t->IsCluster(root) && batchTo_[root] != 0) {
        t->RootCluster = batchTo_[root];
        rc = Retried(&FAT_MOVER::WriteRootPointer, &failure);
        if (rc != RC_OK) return UndoPass(count, root, failure);
    }
    // The sources are free; one that is still a destination stays promised.
    uint32_t completed = 0;
    for (uint32_t i = 0; i < count; i++) {
        const MOVE& m = moves_[i];
        t->Set(m.From, dests_.IsSet(m.From) ? FAT_RESERVED : FAT_FREE);
        Map[m.From] = 0;
        if (!m.ToSpare) {
            dests_.Clear(m.To);
            completed++;
        }
    }
    rc = Retried(&FAT_MOVER::WriteFatStep, &failure);
    if (rc != RC_OK) return rc;
    done_ += completed;
    // Spare moves whose buffers can deliver the data next pass are kept out
    // of the reset; a directory cluster is read again, since its entries may
    // have changed on disk.
    for (uint32_t i = 0; i < count; i++) {
        const MOVE& m = moves_[i];
        if (!m.ToSpare || m.Node == nullptr || Volume->DirTable == nullptr || Volume->DirTable->Find(m.To) != nullptr)
            continue;
        m.Node->Result = KEEP_NODE;
        carried_[carriedCount_++] = m;
    }
    TRANSFER_NODE** p = &List->QueuedNodes;
    while (*p != nullptr) {
        TRANSFER_NODE* n = *p;
        if (n->Result != KEEP_NODE) {
            p = &n->Next;
            continue;
        }
        *p = n->Next;
        n->Next = nullptr;
        n->Result = -1;
    }
    List->Reset();
    for (uint32_t i = 0; i < count; i++) batchTo_[moves_[i].From] = 0;
    return failure;
}

RC FAT_MOVER::Run(uint32_t* map) {
    Map = map;
    FAT_TABLE* t = Volume != nullptr ? Volume->Table : nullptr;
    if (t == nullptr || !t->Loaded() || List == nullptr) return RC_FAT_NOT_LOADED;
    RC rc = Volume->DirTable != nullptr ? RC(RC_OK) : Volume->BuildDirectoryTable();
    if (rc != RC_OK) return rc;
    t->FreePrevLinks();
    rc = Validate();
    if (rc != RC_OK) return rc;
    total_ = 0;
    for (uint32_t c = 2; c < t->EntryCount; c++) {
        if (map[c] == 0) continue;
        total_++;
        // Free destinations are promised, so that no spare lands on them.
        if (t->Get(map[c]) == FAT_FREE) t->Set(map[c], FAT_RESERVED);
    }
    done_ = 0;
    HeadMoved = 0;
    spareHint_ = 2;
    if (total_ == 0) return Progress->Finish();
    moveCapacity_ = List->NodeCount;
    if (kvGetMemoryT(moveCapacity_, &moves_) != RC_OK || kvGetMemoryT(List->NodeCount, &carried_) != RC_OK ||
        kvGetMemoryT(t->EntryCount, &batchTo_) != RC_OK || kvGetMemoryT(2 * moveCapacity_, &links_) != RC_OK ||
        moves_ == nullptr || carried_ == nullptr || batchTo_ == nullptr || links_ == nullptr) {
        FreeWork();
        return RC_NO_MEMORY;
    }
    std::memset(batchTo_, 0, sizeof(uint32_t) * t->EntryCount);
    carriedCount_ = 0;
    // Every pass completes a move or sends an occupant to a spare whose move
    // the next pass can complete; more passes than that means no progress.
    const uint64_t bound = uint64_t(total_) * 2 + 4;
    uint64_t passes = 0;
    for (;;) {
        uint32_t pending = 0;
        for (uint32_t c = 2; c < t->EntryCount && pending == 0; c++) pending = map[c] != 0;
        if (!pending) break;
        if (++passes > bound) {
            rc = RC_FAT_ALIGNMENT_MAP;
            break;
        }
        rc = t->BuildPrevLinks();
        uint32_t count = 0;
        if (rc == RC_OK) rc = MovePass(&count);
        if (rc == RC_OK) {
            kvTrace("FAT_MOVER::Run: pass %lu, %lu moves in %lu batches\n", (unsigned long)passes, (unsigned long)count,
                    (unsigned long)batches_);
            rc = ApplyPass(count);
        }
        t->FreePrevLinks();
        if (rc != RC_OK) break;
    }
    if (rc == RC_OK) {
        t->Set(0, t->MediaEntry());
        t->Set(1, FAT_EOC_LAST);
        rc = WriteFatWithoutReservations(Volume);
    }
    FreeWork();
    if (rc == RC_OK) rc = Progress->Finish();
    return rc;
}
