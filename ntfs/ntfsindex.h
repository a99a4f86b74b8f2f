// NTFS_INDEX: the file-name index ("$I30") of a directory record: find an
// entry by name, list the entries, write back the buffer kept by a lookup.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class NTFS_FRS;
class NTFS_ATTRIBUTE;
class DIRLIST;

// Index root value and index header.
enum : uint32_t {
    IR_TYPE = 0x00, IR_COLLATION = 0x04, IR_BUFFER_BYTES = 0x08, IR_CLUSTERS = 0x0C, IR_HEADER = 0x10,
    IH_FIRST_ENTRY = 0x00, IH_LENGTH = 0x04, IH_ALLOCATED = 0x08, IH_FLAGS = 0x0C,
    IB_VCN = 0x10, IB_HEADER = 0x18, IB_USA = 0x28,
};
// Index entry.
enum : uint32_t {
    IE_REFERENCE = 0x00, IE_SEQUENCE = 0x06, IE_LENGTH = 0x08, IE_KEY_LENGTH = 0x0A, IE_FLAGS = 0x0C,
    IE_KEY = 0x10, IE_MIN = 0x10,
};
enum : uint16_t { IEF_SUBNODE = 0x01, IEF_LAST = 0x02 };
enum : uint8_t { NI_OPEN = 0x01, NI_ROOT_OWNED = 0x02, NI_BUFFER_HELD = 0x04 };
constexpr uint32_t INDEX_MAX_DEPTH = 32;
constexpr uint32_t INDEX_BUFFER_MIN = 512, INDEX_BUFFER_MAX = 65536;
// $I30 as UTF-16.
extern const uint16_t I30_NAME[4];

// Listing modes.
enum : int { LIST_ALL = 0, LIST_WIN32 = 1, LIST_DOS = 2 };

// Checks one entry at `offset` of a node whose entries end at `bound`.
RC CheckIndexEntry(const uint8_t* node, uint32_t offset, uint32_t bound);
// Checks a buffer size given by a root against the boot sector's.
RC CheckIndexBufferSize(uint32_t bytes, uint32_t bootBytes);

class NTFS_INDEX {
public:
    NTFS_FRS* Record = nullptr;
    NTFS_ATTRIBUTE* Root = nullptr;
    NTFS_ATTRIBUTE* Allocation = nullptr;
    uint8_t* Kept = nullptr;
    uint8_t* RootCopy = nullptr;
    uint32_t RootLength = 0;
    uint8_t Flags = 0;
    uint64_t KeptVcn = 0;
    // Asked before a child buffer is read: 0 to descend, 1 to pass it by,
    // any other value ends the walk with that code.
    RC (*Descend)(void* context, uint64_t vcn) = nullptr;
    void* DescendContext = nullptr;

    NTFS_INDEX() = default;
    ~NTFS_INDEX() { (void)Close(); }   // the first failure is the result
    NTFS_INDEX(const NTFS_INDEX&) = delete;
    NTFS_INDEX& operator=(const NTFS_INDEX&) = delete;

    RC Open(NTFS_FRS* record, int how);
    RC Close();
    RC Find(uint32_t nameLength, const uint16_t* name, uint8_t** entry);
    RC List(int mode, DIRLIST* list);
    RC WriteKeptBuffer();
    uint32_t BufferBytes() const;

    // The walk shared by Find and List: `visit` is called for each entry
    // with a key; a non-zero return stops the walk (1 = found).
    typedef int (*VISIT)(void* context, uint8_t* entry, RC* rc);
    RC Walk(VISIT visit, void* context, bool keepFound);

private:
    RC WalkChild(uint64_t vcn, uint32_t depth, uint64_t* path, VISIT visit, void* context, bool keepFound,
                 bool* stop);
    RC WalkNode(uint8_t* node, uint32_t first, uint32_t bound, uint32_t depth, uint64_t* path, VISIT visit,
                void* context, bool keepFound, bool* stop);
};
