// Memory objects and sub-allocation. An object is reserved without backing
// (pages are committed as they are touched); a sub-allocated object hands out
// blocks at addresses 8 modulo 16, so that the 8-byte header the engine heap
// puts ahead of each block leaves the caller's bytes 16-byte aligned.
#include <sys/mman.h>

#include <cstring>

#include "platform/os2.h"
#include "platform/plat.h"

#ifndef CORVALE_HEAP_SIZE
// Records mmap regions in a small table of objects and can run a heap inside each. DosSubSetMem
// prepares an object, after which DosSubAllocMem and DosSubFreeMem carve it up. Space from top
// onward is unused; below it, freed blocks wait in bins of one exact size or in an address-ordered
// list of large blocks. The links sit inside the free blocks themselves, and a block in use
// carries no size, so the caller must give the same size back when freeing.
#define CORVALE_HEAP_SIZE 1073741824u
#endif

namespace {

constexpr size_t GRAIN = 16;
constexpr size_t SMALL_LIMIT = 4096;
// One bin per multiple of 16: size 16 uses bin 0, size 4096 uses bin 255.
constexpr int BINS = SMALL_LIMIT / GRAIN;
constexpr int MAX_OBJECTS = 8;

struct FreeSmall {
    FreeSmall* next;
};
struct FreeLarge {
    size_t size;
    FreeLarge* prev;
    FreeLarge* next;
};
constexpr size_t LARGE_MIN = 32;

struct Object {
    uint8_t* base = nullptr;
    size_t size = 0;
    bool sub = false;
    size_t top = 0;      // offset of the untouched rest
    size_t start = 0;    // offset of the first block
    FreeSmall* bins[BINS] = {};
    FreeLarge* large = nullptr;  // address order
};

Object g_objects[MAX_OBJECTS];
uint64_t g_physOverride = 0, g_availOverride = 0;

// Accepts an address anywhere inside an object, while ObjectBase takes only its start.
Object* ObjectAt(const void* p) {
    auto* b = static_cast<const uint8_t*>(p);
    for (Object& o : g_objects)
        if (o.base && b >= o.base && b < o.base + o.size) return &o;
    return nullptr;
}

Object* ObjectBase(void* base) {
    for (Object& o : g_objects)
        if (o.base && o.base == base) return &o;
    return nullptr;
}

// 20 becomes 32. Widening to size_t first keeps a ULONG near its maximum from wrapping to a small
// size.
size_t Round(ULONG cb) { return cb == 0 ? 0 : (size_t(cb) + GRAIN - 1) & ~(GRAIN - 1); }

void InsertLarge(Object& o, uint8_t* p, size_t size) {
    // Merge into the untouched rest when the block ends there.
    if (p + size == o.base + o.top) {
        o.top = size_t(p - o.base);
        // The previous free block may now end at the top too.
        FreeLarge* last = o.large;
        while (last && last->next) last = last->next;
        // One step back is enough: neighbours in the list are merged on insertion, so the block
        // before this one cannot touch it.
        if (last && reinterpret_cast<uint8_t*>(last) + last->size == o.base + o.top) {
            o.top = size_t(reinterpret_cast<uint8_t*>(last) - o.base);
            if (last->prev) last->prev->next = nullptr;
            else o.large = nullptr;
        }
        return;
    }
    auto* blk = reinterpret_cast<FreeLarge*>(p);
    blk->size = size;
    FreeLarge* prev = nullptr;
    FreeLarge* next = o.large;
    // Finds the neighbours by address, which is what lets the merges below look only at prev and
    // next.
    while (next && reinterpret_cast<uint8_t*>(next) < p) {
        prev = next;
        next = next->next;
    }
    blk->prev = prev;
    blk->next = next;
    if (prev) prev->next = blk;
    else o.large = blk;
    if (next) next->prev = blk;
    if (next && p + blk->size == reinterpret_cast<uint8_t*>(next)) {
        blk->size += next->size;
        blk->next = next->next;
        if (blk->next) blk->next->prev = blk;
    }
    // Runs after the merge with next, so blk->size already covers it and three adjoining blocks
    // become one.
    if (prev && reinterpret_cast<uint8_t*>(prev) + prev->size == p) {
        prev->size += blk->size;
        prev->next = blk->next;
        if (prev->next) prev->next->prev = prev;
    }
}

void PutSmall(Object& o, uint8_t* p, size_t size) {
    auto* f = reinterpret_cast<FreeSmall*>(p);
    f->next = o.bins[size / GRAIN - 1];
    o.bins[size / GRAIN - 1] = f;
}

// A small block goes to its bin unmerged, unless it ends at top; then InsertLarge lowers top and
// writes no header into it.
void GiveBack(Object& o, uint8_t* p, size_t size) {
    if (size <= SMALL_LIMIT && p + size != o.base + o.top) PutSmall(o, p, size);
    else InsertLarge(o, p, size);
}

// First fit: the lowest block that is big enough is unlinked and its tail is freed again. Taking
// 5008 from a block of 6000 leaves 992, which goes to a bin.
uint8_t* TakeLarge(Object& o, size_t size) {
    for (FreeLarge* b = o.large; b; b = b->next) {
        if (b->size < size) continue;
        uint8_t* p = reinterpret_cast<uint8_t*>(b);
        size_t rest = b->size - size;
        if (b->prev) b->prev->next = b->next;
        else o.large = b->next;
        if (b->next) b->next->prev = b->prev;
        if (rest >= GRAIN) {
            if (rest <= SMALL_LIMIT) PutSmall(o, p + size, rest);
            else InsertLarge(o, p + size, rest);
        }
        return p;
    }
    return nullptr;
}

}  // namespace

namespace plat {
// A figure of 0 brings back CORVALE_HEAP_SIZE in DosQuerySysInfo.
void SetMemoryFigures(uint64_t physical, uint64_t available) {
    g_physOverride = physical;
    g_availOverride = available;
}
}  // namespace plat

APIRET DosAllocMem(PVOID* ppb, ULONG cb, ULONG flags) {
    if (!ppb || cb == 0) return ERROR_INVALID_PARAMETER;
    *ppb = nullptr;
    for (Object& o : g_objects) {
        if (o.base) continue;
        // The flags argument plays no part: pages are readable and writable from the start and get
        // memory when touched.
        void* p = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
        o = Object{};
        o.base = static_cast<uint8_t*>(p);
        o.size = cb;
        *ppb = p;
        return NO_ERROR;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosSubSetMem(PVOID base, ULONG flags, ULONG cb) {
    Object* o = ObjectBase(base);
    if (!o || cb > o->size || cb < 64) return ERROR_INVALID_PARAMETER;
    // Without DOSSUB_INIT the call changes nothing and only confirms that the heap was set up.
    if (!(flags & DOSSUB_INIT)) return o->sub ? NO_ERROR : ERROR_INVALID_PARAMETER;
    o->size = cb;
    o->sub = true;
    // mmap returns a page-aligned base and sizes are multiples of 16, so starting at 8 keeps each
    // block at 8 modulo 16. Initialising again forgets all earlier blocks.
    o->start = 8;
    o->top = o->start;
    memset(o->bins, 0, sizeof o->bins);
    o->large = nullptr;
    return NO_ERROR;
}

APIRET DosSubAllocMem(PVOID base, PVOID* ppb, ULONG cb) {
    if (!ppb) return ERROR_INVALID_PARAMETER;
    *ppb = nullptr;
    Object* o = ObjectBase(base);
    if (!o || !o->sub) return ERROR_INVALID_PARAMETER;
    size_t size = Round(cb);
    if (size == 0) return ERROR_INVALID_PARAMETER;
    uint8_t* p = nullptr;
    // Small requests try their bin, then the space at top, and split a large free block only as a
    // last resort. Large ones search the free list before raising top.
    if (size <= SMALL_LIMIT && o->bins[size / GRAIN - 1]) {
        FreeSmall* f = o->bins[size / GRAIN - 1];
        o->bins[size / GRAIN - 1] = f->next;
        p = reinterpret_cast<uint8_t*>(f);
    } else if (size > SMALL_LIMIT && (p = TakeLarge(*o, size)) != nullptr) {
    } else if (o->size - o->top >= size) {
        p = o->base + o->top;
        o->top += size;
    } else if ((p = TakeLarge(*o, size)) == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ppb = p;
    return NO_ERROR;
}

APIRET DosSubFreeMem(PVOID base, PVOID pb, ULONG cb) {
    Object* o = ObjectBase(base);
    if (!o || !o->sub) return ERROR_INVALID_PARAMETER;
    auto* p = static_cast<uint8_t*>(pb);
    size_t size = Round(cb);
    // Rejects blocks outside the handed-out range or off the 8-modulo-16 grid.
    if (size == 0 || p < o->base + o->start || p + size > o->base + o->top ||
        size_t(p - o->base) % GRAIN != o->start % GRAIN)
        return ERROR_INVALID_PARAMETER;
    GiveBack(*o, p, size);
    return NO_ERROR;
}

APIRET DosQueryMem(PVOID pb, ULONG* pcb, ULONG* pFlag) {
    if (!pcb || !pFlag) return ERROR_INVALID_PARAMETER;
    Object* o = ObjectAt(pb);
    if (!o) {
        *pcb = 0;
        *pFlag = PAG_FREE;
        return NO_ERROR;
    }
    // The size reported runs from pb to the end of the object, and PAG_BASE is set only at its
    // first byte.
    size_t off = size_t(static_cast<uint8_t*>(pb) - o->base);
    *pcb = ULONG(o->size - off);
    *pFlag = PAG_READ | PAG_WRITE | PAG_COMMIT | (off == 0 ? PAG_BASE : 0);
    return NO_ERROR;
}

APIRET DosQuerySysInfo(ULONG first, ULONG last, PVOID buf, ULONG cb) {
    // One ULONG per index: 17 to 19 needs 12 bytes. An unknown index fails the call, though
    // earlier entries are already written.
    if (!buf || last < first || cb < (last - first + 1) * sizeof(ULONG)) return ERROR_INVALID_PARAMETER;
    auto* out = static_cast<ULONG*>(buf);
    // Figures over 4 GiB are reported as 0xFFFFFFFF instead of wrapping.
    auto clamp = [](uint64_t v) { return ULONG(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
    for (ULONG i = first; i <= last; i++) {
        ULONG v = 0;
        switch (i) {
        case QSV_VERSION_MAJOR: v = 20; break;
        case QSV_VERSION_MINOR: v = 45; break;
        case QSV_TOTPHYSMEM: v = clamp(g_physOverride ? g_physOverride : CORVALE_HEAP_SIZE); break;
        case QSV_TOTRESMEM: v = 0; break;
        case QSV_TOTAVAILMEM: v = clamp(g_availOverride ? g_availOverride : CORVALE_HEAP_SIZE); break;
        default: return ERROR_INVALID_PARAMETER;
        }
        out[i - first] = v;
    }
    return NO_ERROR;
}
