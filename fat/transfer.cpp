// TRANSFER_LIST: the batched sector transfers of a relocation. Nodes own
// cluster buffers; a pass reads every queued source, or writes every queued
// destination, in one direction across the disk.
#include "fat/relocate.h"

#include <cstring>

#include "engine/core/heap.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"

namespace {

// Progress counts are scaled so that done x 100 stays in 32 bits.
void Scaled(uint64_t done, uint64_t total, uint32_t* d, uint32_t* t) {
    // Halving both counts together keeps their ratio. The largest total let through, 0x00FFFFFF,
    // times 100 is 1,677,721,500, which fits 32 bits; a total of 0x02000000 is halved twice, to
    // 0x00800000.
    while (total > 0x00FFFFFFu) {
        done >>= 1;
        total >>= 1;
    }
    *d = uint32_t(done);
    *t = uint32_t(total);
}

// A stable merge sort of a singly linked list by a key.
template <typename KEY>
TRANSFER_NODE* MergeSort(TRANSFER_NODE* head, KEY key) {
    if (head == nullptr || head->Next == nullptr) return head;
    TRANSFER_NODE* slow = head;
    // The fast pointer starts one node ahead so that two nodes split one and one. Started at head,
    // it would leave the second half empty, and the recursion on the same two nodes would not end.
    TRANSFER_NODE* fast = head->Next;
    while (fast != nullptr && fast->Next != nullptr) {
        slow = slow->Next;
        fast = fast->Next->Next;
    }
    TRANSFER_NODE* second = slow->Next;
    // Cuts the first half off; otherwise it would still run on into the second.
    slow->Next = nullptr;
    TRANSFER_NODE* a = MergeSort(head, key);
    TRANSFER_NODE* b = MergeSort(second, key);
    TRANSFER_NODE out{};
    TRANSFER_NODE* tail = &out;
    while (a != nullptr && b != nullptr) {
        // Strictly less: on equal keys the node of the earlier half goes first, which keeps the
        // sort stable.
        if (key(b) < key(a)) {
            tail->Next = b;
            b = b->Next;
        } else {
            tail->Next = a;
            a = a->Next;
        }
        tail = tail->Next;
    }
    tail->Next = a != nullptr ? a : b;
    return out.Next;
}

}  // namespace

TRANSFER_LIST::TRANSFER_LIST()
    : FreeNodes(nullptr), IdleNodes(nullptr), QueuedNodes(nullptr), Nodes(nullptr), Sort(0), NodeCount(0) {}

TRANSFER_LIST::~TRANSFER_LIST() { Destroy(); }

void TRANSFER_LIST::Destroy() {
    // Frees the node array alone; the buffers given to AddBuffer stay with their owner.
    if (Nodes != nullptr) kvFreeMemoryT(&Nodes);
    Nodes = nullptr;
    FreeNodes = IdleNodes = QueuedNodes = idleTail_ = nullptr;
    NodeCount = 0;
}

RC TRANSFER_LIST::Create(uint32_t n) {
    Destroy();
    if (n == 0) return RC_NO_MEMORY;
    if (kvGetMemoryT(n, &Nodes) != RC_OK || Nodes == nullptr) {
        Nodes = nullptr;
        return RC_NO_MEMORY;
    }
    std::memset(Nodes, 0, sizeof(TRANSFER_NODE) * n);
    NodeCount = n;
    // Counting down while pushing at the head leaves node 0 first on the free list, so successive
    // AddBuffer calls fill the array in ascending order.
    for (uint32_t i = n; i-- > 0;) {
        Nodes[i].Index = i;
        Nodes[i].Result = -1;
        Nodes[i].Next = FreeNodes;
        FreeNodes = &Nodes[i];
    }
    return RC_OK;
}

bool TRANSFER_LIST::AddBuffer(uint8_t* buffer, uint32_t bytes) {
    TRANSFER_NODE* node = FreeNodes;
    if (node == nullptr) return false;
    FreeNodes = node->Next;
    node->Buffer = buffer;
    node->BufferBytes = bytes;
    // Count 0 marks a node as without work; Reset relies on it to tell which nodes are idle.
    node->Source = node->Dest = node->Count = 0;
    // Idle nodes stay in array order, so that consecutive transfers use
    // consecutive memory and can share a request. Buffers come in array
    // order, so a node normally goes at the end.
    if (IdleNodes == nullptr || (idleTail_ != nullptr && idleTail_->Index < node->Index)) {
        node->Next = nullptr;
        if (IdleNodes == nullptr) IdleNodes = node;
        else idleTail_->Next = node;
        idleTail_ = node;
        return true;
    }
    TRANSFER_NODE** p = &IdleNodes;
    while (*p != nullptr && (*p)->Index < node->Index) p = &(*p)->Next;
    node->Next = *p;
    *p = node;
    if (node->Next == nullptr) idleTail_ = node;
    return true;
}

TRANSFER_NODE* TRANSFER_LIST::TakeIdle() {
    TRANSFER_NODE* node = IdleNodes;
    if (node != nullptr) {
        // The node is now on no list. If it is not queued and its Count stays 0, the next Reset
        // picks it up again.
        IdleNodes = node->Next;
        node->Next = nullptr;
        if (IdleNodes == nullptr) idleTail_ = nullptr;
    }
    return node;
}

void TRANSFER_LIST::Queue(TRANSFER_NODE* node) {
    // Pushing at the head reverses the order of queueing. Without Sort, 8-sector nodes queued for
    // sectors 100 and 108 are passed as 108, 100 and do not share a request.
    node->Next = QueuedNodes;
    QueuedNodes = node;
}

void TRANSFER_LIST::Reset() {
    for (TRANSFER_NODE* n = QueuedNodes; n != nullptr; n = n->Next) {
        n->Source = n->Dest = n->Count = 0;
        n->Result = -1;
    }
    QueuedNodes = nullptr;
    // The idle list is rebuilt in array order.
    IdleNodes = idleTail_ = nullptr;
    TRANSFER_NODE** tail = &IdleNodes;
    for (uint32_t i = 0; i < NodeCount; i++) {
        TRANSFER_NODE* n = &Nodes[i];
        // Nodes without a buffer are still linked in the free list, so their Next must not be
        // touched. A Count left over here belongs to a node that was taken and filled but not
        // queued.
        if (n->Buffer == nullptr || n->Count != 0) continue;
        *tail = n;
        tail = &n->Next;
        idleTail_ = n;
    }
    *tail = nullptr;
}

uint32_t TRANSFER_LIST::QueuedCount() const {
    uint32_t n = 0;
    for (const TRANSFER_NODE* p = QueuedNodes; p != nullptr; p = p->Next) n++;
    return n;
}

TRANSFER_NODE* TRANSFER_LIST::FindByDestination(uint32_t sector) const {
    for (TRANSFER_NODE* n = QueuedNodes; n != nullptr; n = n->Next) {
        if (n->Dest == 0 || n->Count == 0) continue;
        // Subtracting after the comparison avoids overflow in Dest + Count. With Dest 200 and
        // Count 8, sector 207 gives 7 and matches, 208 gives 8 and does not.
        if (sector >= n->Dest && sector - n->Dest < n->Count) return n;
    }
    return nullptr;
}

void TRANSFER_LIST::SortBySource() {
    QueuedNodes = MergeSort(QueuedNodes, [](const TRANSFER_NODE* n) { return n->Source; });
}

void TRANSFER_LIST::SortByDestination() {
    QueuedNodes = MergeSort(QueuedNodes, [](const TRANSFER_NODE* n) { return n->Dest; });
}

RC TRANSFER_LIST::ReadAll(int slot, PROGRESS_NODE* progress) { return Pass(slot, progress, false); }

RC TRANSFER_LIST::WriteAll(int slot, PROGRESS_NODE* progress) { return Pass(slot, progress, true); }

RC TRANSFER_LIST::Pass(int slot, PROGRESS_NODE* progress, bool write) {
    if (Sort) {
        if (write) SortByDestination();
        else SortBySource();
    }
    uint64_t total = 0;
    // Results are cleared before the first request, so after an early end a node still at -1 had
    // no transfer in this pass.
    for (TRANSFER_NODE* n = QueuedNodes; n != nullptr; n = n->Next) {
        n->Result = -1;
        if ((write ? n->Dest : n->Source) != 0) total += n->Count;
    }
    uint64_t done = 0;
    TRANSFER_NODE* n = QueuedNodes;
    while (n != nullptr) {
        const uint32_t sector = write ? n->Dest : n->Source;
        if (sector == 0 || n->Count == 0) {
            n = n->Next;
            continue;
        }
        // Neighbours on disk whose buffers also follow each other go in one request.
        const uint32_t sectorBytes = n->BufferBytes / n->Count;
        uint32_t count = n->Count;
        TRANSFER_NODE* last = n;
        while (last->Next != nullptr) {
            TRANSFER_NODE* m = last->Next;
            const uint32_t next = write ? m->Dest : m->Source;
            // The 64-bit sum cannot wrap at the top of the sector range. Both buffers must be
            // exactly filled at the same bytes per sector, since one request covers the memory
            // without gaps. With 4096-byte buffers of 8 sectors, adjacent in memory, sectors 100
            // and 108 merge into 16 sectors at 100; a third node at 120 starts a new request.
            if (next == 0 || m->Count == 0 || uint64_t(sector) + count != next ||
                m->Buffer != last->Buffer + last->BufferBytes || m->BufferBytes != m->Count * sectorBytes ||
                last->BufferBytes != last->Count * sectorBytes)
                break;
            count += m->Count;
            last = m;
        }
        const RC rc = write ? kvLogWriteFsSectors(slot, sector, n->Buffer, count)
                            : kvLogReadFsSectors(slot, sector, n->Buffer, count);
        // A merged request has one code, which goes to each node it covered.
        for (TRANSFER_NODE* p = n;; p = p->Next) {
            p->Result = int32_t(rc);
            if (p == last) break;
        }
        if (rc != RC_OK) return rc;
        done += count;
        if (progress != nullptr) {
            uint32_t d, t;
            Scaled(done, total, &d, &t);
            // A cancel is noticed between requests, when the nodes just transferred already carry
            // their result.
            const RC answer = progress->Report(d, t);
            if (answer != RC_OK) return answer;
        }
        n = last->Next;
    }
    return RC_OK;
}
