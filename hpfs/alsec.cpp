// ALSEC images and file allocation trees.
#include "hpfs/alsec.h"

#include <cstring>

#include "hpfs/allocator.h"
#include "hpfs/sectorcache.h"

namespace {

// Stands as the key of the last entry, so that a lookup past the final run still ends in the
// rightmost child.
constexpr uint32_t LAST_KEY = 0xFFFFFFFFu;

// Runs a subtree holds with `levels` levels of nodes above its leaves.
uint64_t Capacity(uint32_t levels) {
    uint64_t n = ALSEC_LEAVES;
    // Each level of nodes multiplies the runs by ALSEC_NODES; 0 levels is a single leaf sector.
    for (uint32_t i = 0; i < levels; i++) n *= ALSEC_NODES;
    return n;
}

// Nodes splits a range of runs among children and Subtree writes one ALSEC for each, calling Nodes
// again until level 0 holds the runs themselves. The runs belong to the caller, and count is that
// of the whole file, so that Key can tell the rightmost path at every level.
struct TREE_WRITER {
    const ALLOC_LEAF* runs;
    uint32_t count;
    uint8_t flags;

    // The key of the node entry over runs [first, end): the sector after
    // them, or LAST_KEY on the rightmost path.
    uint32_t Key(uint32_t end) const {
        // A last run with Logical 100 and Length 20 gives key 120, the first file sector the child
        // does not cover.
        return end == count ? LAST_KEY : runs[end - 1].Logical + runs[end - 1].Length;
    }

    // Node entries over runs [first, first + n), each child a subtree with
    // `levels` levels of nodes.
    RC Nodes(ALLOC_NODE* nodes, uint32_t slots, uint32_t first, uint32_t n, uint32_t levels, uint32_t self,
             bool fromFnode, uint32_t* used) {
        const uint64_t chunk = Capacity(levels);
        *used = 0;
        // Every child but the last is filled completely. The index is 64-bit so that adding a
        // large chunk cannot wrap.
        for (uint64_t f = first; f < uint64_t(first) + n; f += chunk) {
            if (*used == slots) return RC_HPFS_ALLOCATION_COUNT;
            const uint32_t m = uint32_t(uint64_t(first) + n - f < chunk ? uint64_t(first) + n - f : chunk);
            uint32_t child = 0;
            RC rc = Subtree(uint32_t(f), m, levels, self, fromFnode, &child);
            if (rc != RC_OK) return rc;
            nodes[(*used)++] = ALLOC_NODE{Key(uint32_t(f) + m), child};
        }
        return RC_OK;
    }

    // An ALSEC over runs [first, first + n) with `levels` levels of nodes
    // below it, under `parent`.
    RC Subtree(uint32_t first, uint32_t n, uint32_t levels, uint32_t parent, bool parentIsFnode, uint32_t* lsn) {
        // The sector is taken before its children are built, because they record it as their
        // parent. It is written after them, because its entries hold their LSNs.
        RC rc = HpfsAllocate(lsn, 1, flags);
        if (rc != RC_OK) return rc;
        HPFS_ALSEC a;
        InitAlsec(&a, *lsn, parent, parentIsFnode ? ALF_FNODE_PARENT : 0);
        if (levels == 0) {
            std::memcpy(a.Leaf, runs + first, sizeof(ALLOC_LEAF) * n);
            a.Alloc.Free = uint8_t(ALSEC_LEAVES - n);
            a.Alloc.Used = uint8_t(n);
            // The offset of the next free entry, counted from the start of the allocation header.
            a.Alloc.FirstFree = uint16_t(sizeof(ALLOC_HEADER) + sizeof(ALLOC_LEAF) * n);
        } else {
            uint32_t used = 0;
            rc = Nodes(a.Node, ALSEC_NODES, first, n, levels - 1, *lsn, false, &used);
            if (rc != RC_OK) return rc;
            // InitAlsec has set the header up as an empty leaf, so the node flag and the node
            // counts replace that here.
            a.Alloc.Flags |= ALF_NODE;
            a.Alloc.Free = uint8_t(ALSEC_NODES - used);
            a.Alloc.Used = uint8_t(used);
            a.Alloc.FirstFree = uint16_t(sizeof(ALLOC_HEADER) + sizeof(ALLOC_NODE) * used);
        }
        return SectorCacheWrite(*lsn, &a, 1);
    }
};

}  // namespace

// Clears the whole sector first, so Used is 0 and unused entries hold no stale bytes.
void InitAlsec(HPFS_ALSEC* a, uint32_t self, uint32_t parent, uint8_t flags) {
    std::memset(a, 0, sizeof *a);
    a->Signature = ALSEC_SIG;
    a->lsnSelf = self;
    a->lsnParent = parent;
    a->Alloc.Flags = flags;
    a->Alloc.Free = ALSEC_LEAVES;
    a->Alloc.FirstFree = sizeof(ALLOC_HEADER);
}

RC WriteFileAllocation(HPFS_FNODE* f, uint32_t fnodeLsn, const ALLOC_LEAF* runs, uint32_t count, uint8_t allocFlags) {
    ALLOC_HEADER& h = f->Alloc;
    std::memset(f->Leaf, 0, sizeof f->Leaf);
    if (count <= FNODE_LEAVES) {
        h.Flags = 0;
        h.Free = uint8_t(FNODE_LEAVES - count);
        h.Used = uint8_t(count);
        h.FirstFree = uint16_t(sizeof(ALLOC_HEADER) + sizeof(ALLOC_LEAF) * count);
        // An empty file still gets an end mark in its first leaf, although Used is 0.
        if (count == 0) f->Leaf[0].Logical = LAST_KEY;
        else std::memcpy(f->Leaf, runs, sizeof(ALLOC_LEAF) * count);
        return RC_OK;
    }
    // Looks for the lowest tree: levels grows until FNODE_NODES children of Capacity(levels) runs
    // each can hold count, so the top entries fit the FNODE.
    uint32_t levels = 0;
    while (Capacity(levels) * FNODE_NODES < count) levels++;
    TREE_WRITER w{runs, count, allocFlags};
    uint32_t used = 0;
    RC rc = w.Nodes(f->Node, FNODE_NODES, 0, count, levels, fnodeLsn, true, &used);
    if (rc != RC_OK) return rc;
    // The header is switched to nodes only after the whole tree is built; on an error it keeps its
    // former values.
    h.Flags = ALF_NODE;
    h.Free = uint8_t(FNODE_NODES - used);
    h.Used = uint8_t(used);
    h.FirstFree = uint16_t(sizeof(ALLOC_HEADER) + sizeof(ALLOC_NODE) * used);
    return RC_OK;
}
