// The name/value list of a directory search.
#include "engine/core/dirlist.h"

#include <cstring>

#include "engine/core/heap.h"

// Keeps a growing array of values with heap copies of their names, and hands entries out by index.
// Add enlarges the array when it is full, copies the name and only then counts the entry. Get
// reads only counted entries, and the destructor frees their names before the array that points to
// them.
DIRLIST::~DIRLIST() {
    for (uint32_t i = 0; i < Count; i++) {
        void* name = Items[i].Name;
        kvFreeMemoryT(&name);
    }
    if (Items != nullptr) {
        void* p = Items;
        kvFreeMemoryT(&p);
    }
}

RC DIRLIST::Add(const char* name, uint32_t value) {
    if (Count >= Capacity) {
        uint64_t capacity = uint64_t(Capacity) + GROW_BY;
        uint64_t bytes = capacity * sizeof(DIRLIST_ITEM);
        // The heap takes a 32-bit byte count, so a larger array is refused before the cast can cut
        // it.
        if (bytes > 0xFFFFFFFFull) return RC_NO_MEMORY;
        void* p = nullptr;
        if (kvGetMemory(uint32_t(bytes), &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
        std::memset(p, 0, size_t(bytes));
        if (Items != nullptr) {
            std::memcpy(p, Items, size_t(Count) * sizeof(DIRLIST_ITEM));
            void* old = Items;
            kvFreeMemoryT(&old);
        }
        Items = static_cast<DIRLIST_ITEM*>(p);
        Capacity = uint32_t(capacity);
    }
    size_t length = std::strlen(name);
    if (length >= 0xFFFFFFFFu) return RC_NO_MEMORY;
    void* copy = nullptr;
    if (kvGetMemory(uint32_t(length + 1), &copy) != RC_OK || copy == nullptr) return RC_NO_MEMORY;
    std::memcpy(copy, name, length + 1);
    Items[Count].Name = static_cast<char*>(copy);
    Items[Count].Value = value;
    // Raised last, so a failed name copy leaves the list's entries as they were, though a grown
    // array is kept.
    Count++;
    return RC_OK;
}

RC DIRLIST::Get(uint32_t index, char* destination, uint32_t length, uint32_t* value) const {
    if (index >= Count) return RC_ILLEGAL;
    if (length != 0) {
        const char* name = Items[index].Name;
        size_t n = std::strlen(name);
        // One byte is kept for the terminator: with length 8 a 10-character name gives n = 7 and
        // one zero byte. The test for length 0 above keeps length - 1 from wrapping.
        if (n > length - 1) n = length - 1;
        std::memcpy(destination, name, n);
        std::memset(destination + n, 0, length - n);
    }
    if (value != nullptr) *value = Items[index].Value;
    return RC_OK;
}
