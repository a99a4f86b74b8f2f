// Cluster relocation: the move map, the batched sector transfers that carry
// it out, and the executor that keeps every chain, directory entry and root
// pointer valid while clusters move.
//
// A move map is an array of cluster count + 2 entries indexed by cluster:
// map[c] = d (not 0) sends the data of cluster c to cluster d; 0 leaves c
// where it is. The executor consumes the map: an entry becomes 0 once its
// move is complete.
//
// Order on disk, pass by pass: the data reach their destinations (free
// clusters) first; then the FAT gains the destination chains (lost clusters
// at worst); then the links into them replace the links to the sources,
// and the directory entries and the root pointer follow; only then are the
// sources freed. An interruption anywhere leaves every file whole.
#pragma once
#include <cstdint>
#include "engine/core/bitmap.h"
#include "engine/core/resultcodes.h"

class FAT_TABLE;
class FAT_VOLUME;
class PROGRESS_NODE;

// One batched transfer: count sectors read from source into the buffer and
// written from it to destination (partition-relative sectors).
struct TRANSFER_NODE {
    TRANSFER_NODE* Next;
    uint32_t Source;            // 0: nothing to read (the buffer holds the data)
    uint32_t Dest;              // 0: nothing to write
    uint32_t Count;
    uint8_t* Buffer;
    uint32_t BufferBytes;
    int32_t Result;             // -1 before the pass, then the transfer's code
    uint32_t Index;             // position in the node array
};

class TRANSFER_LIST {
public:
    TRANSFER_NODE* FreeNodes;   // nodes without a buffer
    TRANSFER_NODE* IdleNodes;   // nodes that own a buffer and wait for work
    TRANSFER_NODE* QueuedNodes;
    TRANSFER_NODE* Nodes;       // the node array
    uint32_t Sort;              // 1: sorted before each read or write pass
    uint32_t NodeCount;

    TRANSFER_LIST();
    ~TRANSFER_LIST();
    TRANSFER_LIST(const TRANSFER_LIST&) = delete;
    TRANSFER_LIST& operator=(const TRANSFER_LIST&) = delete;

    // n nodes, all free. 3 when memory fails.
    RC Create(uint32_t n);
    void Destroy();
    // A free node takes the buffer and becomes idle; false when none is free.
    bool AddBuffer(uint8_t* buffer, uint32_t bytes);
    // The first idle node (taken off the idle list), or null.
    TRANSFER_NODE* TakeIdle();
    // Puts a node at the head of the queued nodes.
    void Queue(TRANSFER_NODE* node);
    // Every queued node goes back to idle with source, destination and count 0.
    void Reset();
    // Reads (writes) every queued node that has a source (destination), in
    // ascending sector order when Sort is set, neighbouring nodes whose
    // sectors and buffers follow each other in one request. Progress goes to
    // `progress` (may be null); the first failure or cancel ends the pass.
    RC ReadAll(int slot, PROGRESS_NODE* progress);
    RC WriteAll(int slot, PROGRESS_NODE* progress);
    // The queued node whose destination range holds the sector, or null.
    TRANSFER_NODE* FindByDestination(uint32_t sector) const;
    // Stable sorts of the queued nodes by ascending sector.
    void SortBySource();
    void SortByDestination();
    uint32_t QueuedCount() const;

private:
    RC Pass(int slot, PROGRESS_NODE* progress, bool write);
    TRANSFER_NODE* idleTail_ = nullptr;
};

// Carries out one move map on a volume whose FAT is loaded.
class FAT_MOVER {
public:
    FAT_VOLUME* Volume;         // not owned
    uint32_t* Map;              // not owned
    TRANSFER_LIST* List;        // owned
    uint32_t HeadMoved;         // a moved cluster had no predecessor
    PROGRESS_NODE* Progress;    // owned; cancel allowed
    uint8_t** Blocks;           // 64 KB transfer blocks; owned
    uint32_t BlockCount;

    FAT_MOVER();
    ~FAT_MOVER();
    FAT_MOVER(const FAT_MOVER&) = delete;
    FAT_MOVER& operator=(const FAT_MOVER&) = delete;

    // Releases anything held, then makes the list, the progress node and the transfer buffers: half of the memory estimate
    // less 10 KB, in 64 KB blocks cut into cluster buffers (no more than the
    // `pending` moves can use). 3 when the estimate is 0x24FFF bytes or less
    // or an allocation fails.
    RC Init(FAT_VOLUME* volume, uint32_t pending = 0xFFFFFFFFu);
    void Release();
    // Carries the map out. 2020 for an invalid map (nothing written), 2008
    // when a move needs a spare cluster and none is free, 2002 for a root
    // directory that ends before a moved entry was found; read, write and
    // cancel codes at once, the volume consistent up to the last FAT write.
    // A write of a pass's FATs, directories or root pointer that fails is
    // made once more and the pass completed, or, when it fails again, the
    // pass taken back; the run then ends with the failure.
    RC Run(uint32_t* map);

private:
    struct MOVE {
        uint32_t From;
        uint32_t To;
        TRANSFER_NODE* Node;
        uint32_t ToSpare;       // 1: an occupant sent out of the way
    };
    RC Validate();
    // Queues the next batch of the pass's moves, as many as there are idle
    // buffers; *full when more may follow.
    RC PlanBatch(uint32_t* count, bool* full);
    // Every move of a pass on disk, batch after batch; *count moves made.
    RC MovePass(uint32_t* count);
    bool AddMove(uint32_t from, uint32_t to, TRANSFER_NODE* node, uint32_t toSpare, bool read, uint32_t* count);
    RC ApplyPass(uint32_t count);
    // The directory rows of the pass's moved clusters, planned once per pass;
    // a second call writes the rows the first could not.
    RC UpdateDirectories();
    RC UpdateRow(uint32_t key, bool root);
    RC WriteFatStep();
    RC WriteRootPointer();
    // Takes a pass back after a write that failed twice: directory entries,
    // the root pointer (`root` as before the pass) and links name the
    // sources again, the destinations are free; every write as far as it
    // goes. Answers `failure`.
    RC UndoPass(uint32_t count, uint32_t root, RC failure);
    // Runs a write step; after a failure, once more. The first failure is
    // kept in *failure; the answer is that of the last run.
    RC Retried(RC (FAT_MOVER::*step)(), RC* failure);
    uint32_t FindSpare();
    bool Free(uint32_t cluster) const;
    void FreeWork();

    MOVE* moves_ = nullptr;         // the moves of the current pass
    uint32_t moveCapacity_ = 0;
    MOVE* carried_ = nullptr;       // spare moves whose buffers go on to the final place
    uint32_t carriedCount_ = 0;
    uint32_t* batchTo_ = nullptr;   // per cluster: its destination in this pass, else 0
    BITMAP dests_;                  // destinations of moves still pending
    BITMAP movedRows_;              // directory rows whose cluster moves this pass
    BITMAP pendingRows_;            // directory rows still to be written this pass
    bool rowsPlanned_ = false;
    bool undoing_ = false;          // rows are written as far as they can be
    uint32_t* links_ = nullptr;     // pairs: a cluster whose link this pass redirected, its old link
    uint32_t linkCount_ = 0;
    uint32_t spareHint_ = 2;
    uint32_t scanFrom_ = 2;         // where the pass's search for direct moves goes on
    bool noSpare_ = false;
    uint32_t batches_ = 0;          // of the current pass
    uint32_t total_ = 0;
    uint32_t done_ = 0;
};

// Writes every FAT copy with the in-memory reservations (entry 1) shown as
// free clusters, which is what they are on disk.
RC WriteFatWithoutReservations(FAT_VOLUME* v);

// The evacuation map of a table: every used cluster of [first, last] gets
// the next free cluster outside it (searching up from 2), reserved at once;
// then the range's free clusters are reserved. 2004 when last < first, 2008
// when the clusters outside cannot take the data.
RC BuildEvacuationMapOn(FAT_TABLE* t, uint32_t* map, uint32_t first, uint32_t last);
// Whether the executor can carry a map out on the table: 2020 for a source
// without data, a destination given twice or one whose data stay; 2008 when
// a move must wait for an occupant and no cluster is free for a spare.
RC CheckMoveMap(const FAT_TABLE* t, const uint32_t* map);
