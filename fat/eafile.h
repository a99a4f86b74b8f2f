// The OS/2 extended-attribute file of a FAT volume, "EA DATA. SF": a header
// of group offsets, an allocation table of one entry per handle, and the EA
// sets, each starting on a cluster boundary. Offsets are in clusters.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

struct PARTITION_INFO;

constexpr char EA_FILE_PATH[] = "EA DATA. SF";
constexpr char EA_FILE_NAME83[] = "EA DATA  SF";   // as stored in the root

constexpr uint32_t EA_GROUPS = 240;
constexpr uint32_t EA_PAGE_ENTRIES = 128;          // handles per group, entries per page
constexpr uint32_t EA_MAX_HANDLES = EA_GROUPS * EA_PAGE_ENTRIES;   // 30720
constexpr uint32_t EA_MAX_PAGES = 256;
constexpr uint16_t EA_UNUSED = 0xFFFF;              // free handle, group not in use
constexpr uint32_t EA_RECORD_BUFFER = 65536;        // one EA set as the check reads it
constexpr uint32_t EA_MAX_DEPTH = 20;               // nesting of multi-value EAs

#pragma pack(push, 1)
struct EA_FILE_HEADER {
    char Signature[2];          // "ED"
    uint8_t Unused[30];
    uint16_t Groups[EA_GROUPS]; // cluster offset of each group's records
};
struct EA_RECORD_HEAD {
    char Signature[2];          // "EA"
    uint8_t Unused[24];
    uint32_t ListSize;          // bytes of the EA list, these four included
};
struct EA_ENTRY_HEAD {
    uint8_t Flags;              // 0, or EA_CRITICAL
    uint8_t NameLength;         // the name and its NUL follow
    uint16_t ValueLength;       // the value follows the name
};
#pragma pack(pop)
static_assert(sizeof(EA_FILE_HEADER) == 512);
static_assert(sizeof(EA_RECORD_HEAD) == 30);
static_assert(sizeof(EA_ENTRY_HEAD) == 4);

constexpr uint32_t EA_LIST_SIZE_OFFSET = 26;        // the list size lies here in a record
constexpr uint32_t EA_FIRST_ENTRY = sizeof(EA_RECORD_HEAD);
constexpr uint8_t EA_CRITICAL = 0x80;

// EA value types.
enum : uint16_t {
    EAT_BINARY = 0xFFFE,
    EAT_ASCII = 0xFFFD,
    EAT_BITMAP = 0xFFFB,
    EAT_METAFILE = 0xFFFA,
    EAT_ICON = 0xFFF9,
    EAT_EA = 0xFFEE,
    EAT_MVMT = 0xFFDF,          // multi-value, multi-type
    EAT_MVST = 0xFFDE,          // multi-value, single type
};

// Examines one EA value of `size` bytes (its type word included) at nesting
// level `depth` (1 for a value of the list); *used receives the bytes it
// takes. 0, or 2024 with its trace line.
RC CheckEaValue(const uint8_t* value, uint32_t size, uint32_t depth, uint32_t* used);

// A temporary FAT volume on the partition, opened and its EA file checked.
RC CheckEaFileForPi(PARTITION_INFO* pi);
