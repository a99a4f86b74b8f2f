// The state of one walk of the check, shared by its directory and
// allocation parts.
#pragma once
#include <cstdint>

#include "engine/core/bitmap.h"
#include "engine/core/resultcodes.h"
#include "hpfs/hpfsstruct.h"

class PROGRESS_NODE;

// Bounds of the walks over on-disk links.
constexpr uint32_t MAX_DIR_DEPTH = 1024;       // directories within directories
constexpr uint32_t MAX_DIRBLK_DEPTH = 64;      // DIRBLKs below a directory's top block
constexpr uint32_t MAX_ALSEC_DEPTH = 8;

// A text that grows as the path does.
class PATH_TEXT {
public:
    PATH_TEXT() = default;
    ~PATH_TEXT() { delete[] text_; }
    PATH_TEXT(const PATH_TEXT&) = delete;
    PATH_TEXT& operator=(const PATH_TEXT&) = delete;
    RC Append(const char* bytes, uint32_t length);
    void Cut(uint32_t length);
    uint32_t Length() const { return length_; }
    const char* Text() const { return text_ ? text_ : ""; }

private:
    char* text_ = nullptr;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
};

struct WALK {
    int slot = -1;
    uint32_t trace = 0;
    BITMAP met;                 // DIRBLKs, directory FNODEs and ALSECs met so far
    PATH_TEXT path;
    uint32_t dirDepth = 0;
    PROGRESS_NODE* node = nullptr;

    // Notes a structure at lsn; `code` when it was met before.
    RC Meet(uint32_t lsn, RC code);
    RC Read(uint32_t lsn, void* buffer, uint32_t count, RC code);
};

// The sectors are recorded as used; `code` otherwise.
RC TestUsed(uint32_t first, uint32_t count, RC code);

// The directory tree from the root FNODE (hpfscheckdir.cpp).
RC WalkTree(WALK& w);
// The EAs of an FNODE and the allocation of a file (hpfscheckalloc.cpp).
RC CheckFnodeEas(WALK& w, const HPFS_FNODE* fnode, uint32_t lsn);
RC CheckFileAllocation(WALK& w, const HPFS_FNODE* fnode, uint32_t lsn, uint32_t fileSize);
// The allocation header of an FNODE (node: 12 entries, else 8) or an ALSEC
// (60 or 40) is consistent.
bool AllocHeaderValid(const ALLOC_HEADER& h, bool alsec);
