// The write-back sector cache: blocks of 7 nodes of one sector each, all
// nodes on one use list, most recently used first.
#include "hpfs/sectorcache.h"

#include <cstring>
#include <new>

#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "hpfs/hpfsstruct.h"

namespace {

// Keeps sectors in memory between the callers and kvLogRead/kvLogWrite. Split cuts a request into
// chunks that fit the cache, Claim finds or frees a node for each sector of a chunk, and ReadChunk
// or WriteChunk then moves the data. A dirty node goes to disk when Claim reuses it or when the
// cache is closed. All state sits in g_Cache, so one slot is cached at a time, and an open must
// come before any transfer: without nodes, Split returns RC_INTERNAL.
constexpr uint32_t EMPTY = 0xFFFFFFFFu;
// Sizes the node arrays in ReadChunk and WriteChunk, so Chunk must not return more than this.
constexpr uint32_t MAX_CHUNK = 50;
// NODE_DIRTY is set only together with NODE_VALID. A claimed node with neither flag has a sector
// number but no data yet.
enum : uint32_t { NODE_VALID = 0x01, NODE_DIRTY = 0x02 };

struct CACHE_BLOCK;

struct CACHE_NODE {
    uint32_t Lsn;
    uint8_t* Data;
    CACHE_NODE* Prev;
    CACHE_NODE* Next;
    uint32_t Flags;
    uint32_t Block;
    uint32_t Index;             // 1-7
    uint32_t Claimed;           // the request that placed it last
};

struct CACHE_BLOCK {
    CACHE_BLOCK* Next;
    uint32_t Number;
    CACHE_NODE Nodes[CACHE_NODES_PER_BLOCK];
    // One allocation shared by the block's nodes, whose Data pointers lead into it; it is freed
    // with the block.
    uint8_t* Data;
};

struct CACHE {
    int Slot = -1;
    uint32_t SectsPerNode = 1;
    uint32_t NodeCount = 0;
    CACHE_BLOCK* First = nullptr;
    CACHE_NODE* Head = nullptr;
    CACHE_NODE* Tail = nullptr;
    uint32_t Request = 0;
};

CACHE g_Cache;

// n must be on the list: the null links of a node already taken out would set both Head and Tail
// to null.
void Unlink(CACHE_NODE* n) {
    if (n->Prev) n->Prev->Next = n->Next;
    else g_Cache.Head = n->Next;
    if (n->Next) n->Next->Prev = n->Prev;
    else g_Cache.Tail = n->Prev;
    n->Prev = n->Next = nullptr;
}

// Puts n right after `after` (null: at the head).
void LinkAfter(CACHE_NODE* n, CACHE_NODE* after) {
    n->Prev = after;
    n->Next = after ? after->Next : g_Cache.Head;
    if (n->Next) n->Next->Prev = n;
    else g_Cache.Tail = n;
    if (after) after->Next = n;
    else g_Cache.Head = n;
}

// The dirty flag goes only after a successful write, so a failed node still holds data that is due
// for the disk.
RC WriteNode(CACHE_NODE* n) {
    if (!(n->Flags & NODE_DIRTY)) return RC_OK;
    RC rc = kvLogWrite(g_Cache.Slot, n->Lsn, n->Data, g_Cache.SectsPerNode);
    if (rc == RC_OK) n->Flags &= ~NODE_DIRTY;
    return rc;
}

CACHE_NODE* FindNode(uint32_t lsn) {
    for (CACHE_NODE* n = g_Cache.Head; n != nullptr; n = n->Next)
        if (n->Lsn == lsn) return n;
    return nullptr;
}

// Nodes for count sectors from lsn, at the head of the list in sector order.
RC Claim(uint32_t lsn, uint32_t count, CACHE_NODE** nodes) {
    // Counted up before use, so the first request is 1 and new nodes, with Claimed 0, do not seem
    // to belong to it.
    const uint32_t request = ++g_Cache.Request;
    // Cached sectors are marked before any node is reused. Otherwise a miss early in the request
    // could evict the node of a later sector in it.
    for (uint32_t i = 0; i < count; i++) {
        nodes[i] = FindNode(lsn + i);
        if (nodes[i]) nodes[i]->Claimed = request;
    }
    CACHE_NODE* placed = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        CACHE_NODE* n = nodes[i];
        if (n == nullptr) {
            // The least recently used node outside this request is reused. The search comes up
            // empty only if count exceeds the number of nodes, which Chunk prevents.
            n = g_Cache.Tail;
            while (n != nullptr && n->Claimed == request) n = n->Prev;
            if (n == nullptr) return RC_INTERNAL;
            // The old sector must be written before Lsn changes, or its data would be lost.
            RC rc = WriteNode(n);
            if (rc != RC_OK) return rc;
            n->Lsn = lsn + i;
            n->Flags = 0;
            n->Claimed = request;
            nodes[i] = n;
        }
        // Hits move too: after a claim of 10, 11 and 12 the list starts 10, 11, 12, whatever their
        // places were before.
        Unlink(n);
        LinkAfter(n, placed);
        placed = n;
    }
    return RC_OK;
}

uint32_t Chunk() { return g_Cache.NodeCount < MAX_CHUNK ? g_Cache.NodeCount : MAX_CHUNK; }

// Valid nodes are copied out, and each run of missing ones is read with a single call. With 5
// sectors of which 0 and 3 are cached, the reads are 1-2 and 4.
RC ReadChunk(uint32_t lsn, uint8_t* buffer, uint32_t count) {
    CACHE_NODE* nodes[MAX_CHUNK];
    RC rc = Claim(lsn, count, nodes);
    if (rc != RC_OK) return rc;
    const uint32_t bytes = HPFS_SECTOR * g_Cache.SectsPerNode;
    for (uint32_t i = 0; i < count;) {
        if (nodes[i]->Flags & NODE_VALID) {
            std::memcpy(buffer + i * bytes, nodes[i]->Data, bytes);
            i++;
            continue;
        }
        uint32_t run = 1;
        while (i + run < count && !(nodes[i + run]->Flags & NODE_VALID)) run++;
        rc = kvLogRead(g_Cache.Slot, lsn + i, buffer + i * bytes, run * g_Cache.SectsPerNode);
        if (rc != RC_OK) return rc;
        for (uint32_t k = i; k < i + run; k++) {
            std::memcpy(nodes[k]->Data, buffer + k * bytes, bytes);
            // Set only after the data is in place, so a failed read leaves the nodes invalid and a
            // later request reads them again.
            nodes[k]->Flags = NODE_VALID;
        }
        i += run;
    }
    return RC_OK;
}

// Nodes are replaced whole, so nothing is read from the disk first.
RC WriteChunk(uint32_t lsn, const uint8_t* buffer, uint32_t count) {
    CACHE_NODE* nodes[MAX_CHUNK];
    RC rc = Claim(lsn, count, nodes);
    if (rc != RC_OK) return rc;
    const uint32_t bytes = HPFS_SECTOR * g_Cache.SectsPerNode;
    for (uint32_t i = 0; i < count; i++) {
        std::memcpy(nodes[i]->Data, buffer + i * bytes, bytes);
        nodes[i]->Flags = NODE_VALID | NODE_DIRTY;
    }
    return RC_OK;
}

// A request longer than a chunk: the leading part first, then whole chunks.
template <typename BUF, typename FN>
RC Split(uint32_t lsn, BUF* buffer, uint32_t count, FN fn) {
    // With a chunk of 50, a count of 120 recurses with 70 and then 20, so fn runs for 20, 50 and
    // 50 sectors at lsn, lsn + 20 and lsn + 70.
    const uint32_t chunk = Chunk();
    if (chunk == 0) return RC_INTERNAL;
    if (count <= chunk) return fn(lsn, buffer, count);
    const uint32_t lead = count - chunk;
    RC rc = Split(lsn, buffer, lead, fn);
    if (rc != RC_OK) return rc;
    return fn(lsn + lead, buffer + uint64_t(lead) * HPFS_SECTOR * g_Cache.SectsPerNode, chunk);
}

// The block joins the chain only once both allocations have succeeded, so a failure leaves the
// cache as it was.
RC AddBlock() {
    CACHE_BLOCK* b = new (std::nothrow) CACHE_BLOCK{};
    if (b == nullptr) return RC_NO_MEMORY;
    const uint32_t bytes = HPFS_SECTOR * g_Cache.SectsPerNode;
    b->Data = new (std::nothrow) uint8_t[uint64_t(bytes) * CACHE_NODES_PER_BLOCK];
    if (b->Data == nullptr) {
        delete b;
        return RC_NO_MEMORY;
    }
    uint32_t number = 0;
    CACHE_BLOCK** tail = &g_Cache.First;
    while (*tail) {
        tail = &(*tail)->Next;
        number++;
    }
    *tail = b;
    b->Number = number;
    for (uint32_t i = 0; i < CACHE_NODES_PER_BLOCK; i++) {
        CACHE_NODE* n = &b->Nodes[i];
        n->Lsn = EMPTY;
        n->Data = b->Data + i * bytes;
        n->Block = number;
        n->Index = i + 1;
        // New nodes go to the tail, where Claim looks first for one to reuse.
        LinkAfter(n, g_Cache.Tail);
    }
    g_Cache.NodeCount += CACHE_NODES_PER_BLOCK;
    return RC_OK;
}

}  // namespace

RC SectorCacheOpen(int slot, uint32_t minimum, uint32_t sectsPerNode) {
    (void)SectorCacheClose();   // releases memory only
    // Set after the close, which still needs the old slot for dirty nodes and then resets g_Cache.
    // SectsPerNode must be known before AddBlock sizes its buffers.
    g_Cache.Slot = slot;
    g_Cache.SectsPerNode = sectsPerNode ? sectsPerNode : 1;
    if (minimum == 0) minimum = 1;
    while (g_Cache.NodeCount < minimum) {
        // Running out of memory is an error only if no block was obtained; a smaller cache still
        // works, in shorter chunks.
        if (AddBlock() != RC_OK) return g_Cache.NodeCount ? RC_OK : RC_NO_MEMORY;
    }
    return RC_OK;
}

RC SectorCacheOpenDefault(int slot) { return SectorCacheOpen(slot, CACHE_DEFAULT_NODES, 1); }

RC SectorCacheRead(uint32_t lsn, void* buffer, uint32_t count) {
    return Split(lsn, static_cast<uint8_t*>(buffer), count, ReadChunk);
}

RC SectorCacheWrite(uint32_t lsn, const void* buffer, uint32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    // A directory block should carry its own sector number at 0x10. A mismatch is only traced, and
    // the write goes on.
    if (count > 0) {
        uint32_t sig, self;
        std::memcpy(&sig, p, 4);
        std::memcpy(&self, p + 0x10, 4);
        if (sig == DIRBLK_SIG && self != lsn) kvTrace("Sector %ld is corrupt!\n", long(lsn));
    }
    return Split(lsn, p, count, WriteChunk);
}

RC SectorCacheClose() {
    RC first = RC_OK;
    // Goes on after a failure so that the other nodes still reach the disk. The cache is freed in
    // either case.
    for (CACHE_NODE* n = g_Cache.Head; n != nullptr; n = n->Next) {
        RC rc = WriteNode(n);
        if (first == RC_OK) first = rc;
    }
    SectorCacheDiscard();
    return first;
}

void SectorCacheDiscard() {
    while (g_Cache.First != nullptr) {
        CACHE_BLOCK* b = g_Cache.First;
        g_Cache.First = b->Next;
        delete[] b->Data;
        delete b;
    }
    // The nodes were freed with their blocks, so Head and Tail must be reset as well; this also
    // sets the node count to 0.
    g_Cache = CACHE{};
}

uint32_t SectorCacheNodes() { return g_Cache.NodeCount; }
