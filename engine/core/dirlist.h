// DIRLIST: the growable name/value list one directory search fills.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

struct DIRLIST_ITEM {
    char* Name;         // heap copy, NUL-terminated
    uint32_t Value;
};

class DIRLIST {
public:
    DIRLIST_ITEM* Items;
    uint32_t Count;
    uint32_t Capacity;

    static constexpr uint32_t GROW_BY = 2048;

    DIRLIST() : Items(nullptr), Count(0), Capacity(0) {}
    ~DIRLIST();
    DIRLIST(const DIRLIST&) = delete;
    DIRLIST& operator=(const DIRLIST&) = delete;

    // 3 when out of memory; the entry is then not counted.
    RC Add(const char* name, uint32_t value);

    // 2 when index is not below the count. Otherwise copies the name into
    // destination (length bytes including the terminator; a longer name is
    // cut), zero-fills the rest, gives the value and returns 0.
    RC Get(uint32_t index, char* destination, uint32_t length, uint32_t* value) const;
};
