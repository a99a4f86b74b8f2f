// The engine heap: every block of the program comes from one memory object.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

RC LibOpenMem();
RC LibCloseMem();
RC kvGetMemory(uint32_t size, void** out);
RC kvFreeMemory(void** ptr);
int CheckPtr(const void* address);
uint64_t QueryCorePhys();
uint32_t kvQueryCoreAvail();
uint32_t kvQueryCoreOpt();
uint8_t* AllocSectorBuffer();
void FreeSectorBuffer(uint8_t** buffer);

// Tests only: forgets the open heap, so the next use opens a new one under
// the memory figures then in force. Blocks of the old heap stay valid.
void HeapForgetForTests();

// Typed helpers over kvGetMemory / kvFreeMemory.
template <typename T>
inline RC kvGetMemoryT(uint32_t count, T** out) {
    void* p = nullptr;
    RC rc = kvGetMemory(uint32_t(uint64_t(count) * sizeof(T) > 0xFFFFFFFFull ? 0 : count * sizeof(T)), &p);
    *out = static_cast<T*>(p);
    return rc;
}
template <typename T>
inline void kvFreeMemoryT(T** ptr) {
    void* p = *ptr;
    // Dropped: the heap traces a bad pointer itself, and a heap never
    // opened holds nothing to free.
    (void)kvFreeMemory(&p);
    *ptr = static_cast<T*>(p);
}
