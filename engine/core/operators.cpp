// The global new and delete of every program: blocks from the engine heap.
// A failed allocation gives null (the build checks new's result), never an
// exception. The system-malloc build leaves them to the C++ library, so that
// sanitizers and valgrind see every block.
#ifndef CORVALE_SYSTEM_MALLOC
#include <cstdlib>
#include <new>

#include "engine/core/heap.h"

namespace {
void* Get(std::size_t size) {
    if (size > 0xFFFFFFF0u) return nullptr;
    void* p = nullptr;
    (void)kvGetMemory(uint32_t(size ? size : 1), &p);   // a failure leaves p null
    return p;
}
void Put(void* p) {
    if (!p) return;
    void* copy = p;
    kvFreeMemoryT(&copy);
}
void* GetAligned(std::size_t size, std::align_val_t align) {
    void* p = nullptr;
    if (posix_memalign(&p, std::size_t(align), size ? size : 1) != 0) return nullptr;
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return Get(size); }
void* operator new[](std::size_t size) { return Get(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Get(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Get(size); }
void operator delete(void* p) noexcept { Put(p); }
void operator delete[](void* p) noexcept { Put(p); }
void operator delete(void* p, std::size_t) noexcept { Put(p); }
void operator delete[](void* p, std::size_t) noexcept { Put(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Put(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Put(p); }

// Over-aligned objects come from the C library (the heap aligns to 16).
void* operator new(std::size_t size, std::align_val_t a) { return GetAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return GetAligned(size, a); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }
#endif
