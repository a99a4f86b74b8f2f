// The engine heap: one memory object, reserved once and sub-allocated; every
// block carries a header with a signature and its size. The global new and
// delete come here, and the window kit calls them from threads of its own, so
// every entry point holds one lock. Nothing inside allocates (the trace
// included), so the lock is never taken twice by one thread.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "platform/os2.h"

namespace {

// Hands out blocks from one memory object that opens itself on first use. kvGetMemory puts a
// header before the caller's bytes, and kvFreeMemory steps back to it to check the signature and
// learn the size. Both keep a running estimate of the free space, which Available corrects by
// probing. Public functions take the lock, and the helpers that touch the heap state expect it to
// be held.
constexpr uint32_t SIGNATURE = 0x3153564B;  // "KVS1" in memory
constexpr uint32_t HEADER = 8;
// Already includes HEADER, so a block takes its rounded size plus SLACK: a request for 13 bytes is
// rounded to 16 and takes 40.
constexpr uint32_t SLACK = 24;              // header + 16 unused bytes
constexpr uint32_t MIN_AVAILABLE = 131072;

struct HEAP_BLOCK_HEADER {
    uint32_t Signature;
    uint32_t Size;
};
static_assert(sizeof(HEAP_BLOCK_HEADER) == HEADER);

// An estimate of 0 means not known yet; Available and kvGetMemory then start from the size of the
// object.
struct HeapState {
    bool open;
    uint8_t* base;
    uint32_t size;
    uint32_t estimate;
};
HeapState g_heap;
// Constant-initialised and trivially destroyed: usable before and after the
// program's own constructors and destructors run.
std::mutex g_heapLock;

ULONG QueryValue(ULONG which, bool* ok) {
    ULONG v = 0;
    *ok = DosQuerySysInfo(which, which, &v, sizeof v) == NO_ERROR;
    return v;
}

#ifdef CORVALE_SYSTEM_MALLOC
// Blocks come from the C library, so sanitizers and valgrind see each one;
// the figures still describe a memory object of the configured size.
uint64_t g_outstanding = 0;
// malloc gives 16-aligned memory, and LEAD plus HEADER add 16: raw 0x1000 gives block 0x1008 and
// caller's bytes at 0x1010.
constexpr uint32_t LEAD = 8;  // keeps the caller's bytes 16-aligned

RC SubAlloc(uint32_t bytes, uint8_t** out) {
    if (g_outstanding + bytes > g_heap.size) return RC_NO_MEMORY;
    auto* raw = static_cast<uint8_t*>(malloc(size_t(bytes) + LEAD));
    if (!raw) return RC_NO_MEMORY;
    g_outstanding += bytes;
    *out = raw + LEAD;
    return RC_OK;
}
bool SubFree(uint8_t* block, uint32_t bytes) {
    free(block - LEAD);
    g_outstanding -= bytes;
    return true;
}
bool Probe(uint32_t bytes) { return g_outstanding + bytes <= g_heap.size; }
#else
RC SubAlloc(uint32_t bytes, uint8_t** out) {
    void* p = nullptr;
    if (DosSubAllocMem(g_heap.base, &p, bytes) != NO_ERROR || !p) return RC_NO_MEMORY;
    *out = static_cast<uint8_t*>(p);
    return RC_OK;
}
bool SubFree(uint8_t* block, uint32_t bytes) { return DosSubFreeMem(g_heap.base, block, bytes) == NO_ERROR; }
// Takes and returns a real block, so the answer counts only space that is free in one piece.
bool Probe(uint32_t bytes) {
    uint8_t* p = nullptr;
    if (SubAlloc(bytes, &p) != RC_OK) return false;
    SubFree(p, bytes);
    return true;
}
#endif

// Lowers the estimate by a sixteenth at a time until a block of that size can be had. The result
// is thus near the largest single block, not the sum of all free space.
uint32_t Available() {
    uint32_t estimate = g_heap.estimate ? g_heap.estimate : g_heap.size - 64;
    while (estimate != 0) {
        if (Probe(estimate)) break;
        uint32_t delta = estimate / 16;
        // Below 16 the step is 0, and the loop would not end.
        if (delta == 0) break;
        kvTrace("kvQueryCoreAvail: ulEstimate = %lu failed. Decrease by ulDelta = %lu\n", (unsigned long)estimate,
                (unsigned long)delta);
        estimate -= delta;
    }
    // A stored estimate of 0 stays 0, so that kvGetMemory can still set it from the position of
    // the first block.
    if (estimate != 0 && estimate < g_heap.estimate) g_heap.estimate = estimate;
    return estimate;
}

}  // namespace

uint64_t QueryCorePhys() {
    bool ok;
    ULONG v = QueryValue(QSV_TOTPHYSMEM, &ok);
    return ok ? v : 0;
}

namespace {

// The caller holds g_heapLock. It must not be taken again here, because std::mutex is not
// recursive.
RC OpenLocked() {
    bool okPhys, okAvail, okRes;
    ULONG phys = QueryValue(QSV_TOTPHYSMEM, &okPhys);
    ULONG avail = QueryValue(QSV_TOTAVAILMEM, &okAvail);
    ULONG res = QueryValue(QSV_TOTRESMEM, &okRes);
    kvTrace("LibOpenMem: QSV_TOTPHYSMEM = %lu\n", (unsigned long)phys);
    kvTrace("LibOpenMem: QSV_TOTAVAILMEM = %lu\n", (unsigned long)avail);
    if (okRes) kvTrace("LibOpenMem: QSV_TOTRESMEM = %lu\n", (unsigned long)res);
    // A repeated open only traces the current memory figures.
    if (g_heap.open) return RC_OK;
    if (avail < MIN_AVAILABLE) return RC_NO_MEMORY;
    uint32_t size = phys;
    // Leaves 64 KiB to the rest of the system. The MIN_AVAILABLE test above means that at least
    // 65536 bytes remain for the heap.
    if (phys > avail) size = avail - 65536;

    void* base = nullptr;
    APIRET err = DosAllocMem(&base, size, PAG_READ | PAG_WRITE);
    if (err != NO_ERROR) {
        kvTrace("LibOpenMem: DosAllocMem failed, rc = %d\n", int(err));
        return RC_NO_MEMORY;
    }
    // The object was reserved without PAG_COMMIT; the sparse flag makes the suballocator commit
    // pages as blocks need them.
    err = DosSubSetMem(base, DOSSUB_INIT | DOSSUB_SPARSE_OBJ, size);
    if (err != NO_ERROR) {
        kvTrace("LibOpenMem: DosSubSetMem failed, rc = %d\n", int(err));
        return RC_NO_MEMORY;
    }
    g_heap.base = static_cast<uint8_t*>(base);
    g_heap.size = size;
    g_heap.estimate = 0;
    g_heap.open = true;
    kvTrace("LibOpenMem: QueryCorePhys    = %lu\n", (unsigned long)QueryCorePhys());
    // Available probes the heap, so base and size have to be set before this call.
    uint32_t usable = Available();
    kvTrace("LibOpenMem: kvQueryCoreAvail = %lu\n", (unsigned long)usable);
    kvTrace("LibOpenMem: kvQueryCoreOpt   = %lu\n", (unsigned long)(usable - usable / 4));
    return RC_OK;
}

}  // namespace

RC LibOpenMem() {
    std::lock_guard<std::mutex> hold(g_heapLock);
    return OpenLocked();
}

// The heap stays open, so blocks can still be freed after this call, for example by destructors
// that run at exit.
RC LibCloseMem() { return RC_OK; }

void HeapForgetForTests() {
    std::lock_guard<std::mutex> hold(g_heapLock);
    g_heap = HeapState{};
}

RC kvGetMemory(uint32_t size, void** out) {
    *out = nullptr;
    std::lock_guard<std::mutex> hold(g_heapLock);
    // The global new can ask for memory before LibOpenMem has been called, so the first request
    // opens the heap.
    if (!g_heap.open) {
        RC rc = OpenLocked();
        if (rc) return rc;
    }
    // kvGetMemoryT passes 0 when its byte count does not fit 32 bits, so that case is refused here
    // too.
    if (size == 0) {
        kvTrace("kvGetMemory: size = 0\n");
        return RC_NO_MEMORY;
    }
    // A request so large that the rounding or the header would wrap is refused.
    if (size > 0xFFFFFFFFu - 7 - SLACK) return RC_NO_MEMORY;
    uint32_t rounded = (size + 7) & ~7u;
    uint8_t* block = nullptr;
    if (SubAlloc(rounded + SLACK, &block) != RC_OK || !block) return RC_NO_MEMORY;
    // The space from this block to the end of the object is the starting figure; the block itself
    // is taken off below.
    if (g_heap.estimate == 0) {
#ifdef CORVALE_SYSTEM_MALLOC
        g_heap.estimate = g_heap.size;
#else
        g_heap.estimate = g_heap.size - uint32_t(block - g_heap.base);
#endif
    }
    auto* header = reinterpret_cast<HEAP_BLOCK_HEADER*>(block);
    header->Signature = SIGNATURE;
    header->Size = rounded;
    *out = block + HEADER;
    // Stops at 0, since an unsigned difference would wrap to a huge estimate.
    g_heap.estimate = g_heap.estimate > rounded + SLACK ? g_heap.estimate - (rounded + SLACK) : 0;
    return RC_OK;
}

// Returns 0 for a usable address and 1 for a bad one. Asking the system first lets kvFreeMemory
// reject a wild pointer without reading through it.
int CheckPtr(const void* address) {
#ifdef CORVALE_SYSTEM_MALLOC
    return address ? 0 : 1;
#else
    ULONG size = 1, flags = 0;
    APIRET err = DosQueryMem(const_cast<void*>(address), &size, &flags);
    if (err != NO_ERROR) {
        kvTrace("CheckPtr: vPtr = 0x%lX DosQueryMem failed = %lu\n", (unsigned long)(uintptr_t)address,
                (unsigned long)err);
        return 1;
    }
    if ((flags & PAG_FREE) || !(flags & PAG_COMMIT)) return 1;
    if (!(flags & (PAG_READ | PAG_WRITE))) return 1;
    return 0;
#endif
}

// A pointer that fails a check is traced and left unchanged with RC_OK, so callers cannot tell it
// from a freed block by the result. Only a pointer that passes them all is set to null.
RC kvFreeMemory(void** ptr) {
    std::lock_guard<std::mutex> hold(g_heapLock);
    if (!g_heap.open) {
        kvTrace("kvFreeMemory: called before kvGetMemory\n");
        return RC_BAD_POINTER;
    }
    auto* p = static_cast<uint8_t*>(*ptr);
    // Stepping back by HEADER from such a small address would wrap. Null ends here too, without a
    // trace.
    if (uintptr_t(p) < HEADER) {
        if (p) kvTrace("kvFreeMemory error: Bad pointer: 0x%lX\n", (unsigned long)(uintptr_t)p);
        return RC_OK;
    }
    uint8_t* block = p - HEADER;
    if (CheckPtr(block)) {
        kvTrace("kvFreeMemory error: Bad pointer: 0x%lX\n", (unsigned long)(uintptr_t)p);
        return RC_OK;
    }
    auto* header = reinterpret_cast<HEAP_BLOCK_HEADER*>(block);
    if (header->Signature != SIGNATURE) {
        kvTrace("kvFreeMemory error: Bad pointer: 0x%lX (Mem Block signature bad)\n", (unsigned long)(uintptr_t)p);
        return RC_OK;
    }
    // Must give the same total that kvGetMemory asked for, and has to be read before SubFree gives
    // the header away.
    uint32_t bytes = header->Size + SLACK;
    // A second free of the same address then fails the signature test, as long as the memory has
    // not been used again.
    header->Signature = 0;
    if (SubFree(block, bytes)) g_heap.estimate += bytes;
    *ptr = nullptr;
    return RC_OK;
}

uint32_t kvQueryCoreAvail() {
    std::lock_guard<std::mutex> hold(g_heapLock);
    if (!g_heap.open && OpenLocked() != RC_OK) return 0;
    return Available();
}

// Three quarters of the available figure: 1000 gives 750. It takes no lock itself, because
// kvQueryCoreAvail does.
uint32_t kvQueryCoreOpt() {
    uint32_t avail = kvQueryCoreAvail();
    return avail - avail / 4;
}

uint8_t* AllocSectorBuffer() {
    void* p = nullptr;
    (void)kvGetMemory(512, &p);   // a failure leaves p null, which callers test
    return static_cast<uint8_t*>(p);
}

void FreeSectorBuffer(uint8_t** buffer) {
    kvFreeMemoryT(buffer);
}
