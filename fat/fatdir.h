// FAT directories: the 32-byte entry, short and long names, reading one
// directory sector by sector, the depth-first walk over the whole tree, and
// the table of all directory clusters.
#pragma once
#include <cstddef>
#include <cstdint>
#include "engine/core/bitmap.h"
#include "engine/core/resultcodes.h"

class FAT_TABLE;
class FAT_VOLUME;

#pragma pack(push, 1)
struct FAT_DIRENT {
    uint8_t Name[8];            // blank-padded; first byte 0 = end, 0xE5 = free
    uint8_t Ext[3];
    uint8_t Attr;
    uint8_t Unused[8];          // left as read
    uint16_t StartHigh;         // FAT32: high word of the start; else the OS/2 EA handle
    uint16_t Time;
    uint16_t Date;
    uint16_t StartLow;
    uint32_t Size;
};
#pragma pack(pop)
static_assert(sizeof(FAT_DIRENT) == 32);

constexpr uint32_t DIRENT_SIZE = 32;
constexpr uint32_t SHORT_NAME_CHARS = 11;
enum : uint32_t {
    DE_NAME = offsetof(FAT_DIRENT, Name),
    DE_EXT = offsetof(FAT_DIRENT, Ext),
    DE_ATTR = offsetof(FAT_DIRENT, Attr),
    DE_START_HIGH = offsetof(FAT_DIRENT, StartHigh),
    DE_EA_HANDLE = offsetof(FAT_DIRENT, StartHigh),
    DE_TIME = offsetof(FAT_DIRENT, Time),
    DE_DATE = offsetof(FAT_DIRENT, Date),
    DE_START_LOW = offsetof(FAT_DIRENT, StartLow),
    DE_SIZE = offsetof(FAT_DIRENT, Size),
};

enum : uint8_t {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_LABEL = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
    ATTR_LONG_NAME = 0x0F,      // exactly this byte marks a long-name entry
};
constexpr uint8_t DIRENT_END = 0x00;
constexpr uint8_t DIRENT_FREE = 0xE5;
constexpr uint8_t DIRENT_KANJI_E5 = 0x05;       // a name whose first byte is 0xE5

// Long-name entries: byte 0 the sequence number, 13 UTF-16 characters.
constexpr uint8_t LFN_LAST = 0x40;              // the entry first on disk, last part of the name
constexpr uint8_t LFN_SEQUENCE_MASK = 0x3F;
constexpr uint32_t LFN_CHARS = 13;
constexpr uint32_t LFN_MAX_ENTRIES = 20;        // 255 characters
constexpr uint32_t LFN_TYPE = 12;
constexpr uint32_t LFN_CHECKSUM = 13;

inline bool IsLongNameEntry(const uint8_t* e) { return e[DE_ATTR] == ATTR_LONG_NAME; }
// A subdirectory the walk enters: the directory bit without the label bit,
// a name not beginning with ".".
bool IsSubdirectoryEntry(const uint8_t* e);
bool IsDotEntry(const uint8_t* e);              // "." or ".."

// The start-cluster rule: label entries have none; on FAT32 the high word
// counts, elsewhere the low word alone (the high word holds the EA handle).
uint32_t DirEntryStart(const FAT_TABLE* t, const uint8_t* e);
// Writes a start cluster by the same rule.
void SetDirEntryStart(const FAT_TABLE* t, uint8_t* e, uint32_t cluster);
inline uint32_t DirEntrySize(const uint8_t* e);

// The 11-byte name of one path component: blanks, then the characters in
// upper case, a "." moving on to the extension. False when the component
// does not fit 11 positions (a name or extension that would run past the
// field), is empty, or holds a second ".".
bool BuildShortName(const char* component, uint32_t length, uint8_t name[SHORT_NAME_CHARS]);
// True when 11 name bytes compare equal ignoring the case of A-Z.
bool SameShortName(const uint8_t* a, const uint8_t* b);
// The name as "NAME.EXT" (no "." without an extension); returns the length.
// The destination takes at least 13 bytes.
uint32_t FormatName83(char* dst, const uint8_t* e);
// The checksum of an 8.3 name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t* name11);

// Collects a long name from the long-name entries before an 8.3 entry.
class LONG_NAME {
public:
    uint16_t Name[LFN_MAX_ENTRIES * LFN_CHARS + 1];    // UTF-16, NUL-terminated
    uint32_t Length;
    uint32_t Entries;           // long-name entries of the sequence seen so far

    LONG_NAME() { Reset(); }
    void Reset();
    // Feeds one long-name entry.
    void Add(const uint8_t* e);
    // For the 8.3 entry that follows: true when a complete sequence with its
    // checksum stands before it. The tracker is reset in every case, the
    // name and entry count kept for the caller.
    bool Finish(const uint8_t* shortEntry);

private:
    uint8_t expected_;
    uint8_t checksum_;
    bool complete_;
};

// A place of one entry: its directory cluster (0 for the fixed root area),
// the sector within it and the entry within the sector.
struct DIR_POS {
    uint32_t Cluster;
    uint32_t Sector;
    uint32_t Index;
};

// Reads one directory a sector at a time: the fixed root area of FAT12/16
// (first cluster 0) or a cluster chain, the chain followed through the one
// chain-step helper. Owns a one-sector buffer.
class DIR_READER {
public:
    FAT_VOLUME* Volume;
    uint32_t First;             // 0: the fixed root area
    uint32_t Cluster;           // the cluster of the sector in Buffer (0 in the root area)
    uint32_t Sector;            // within the cluster or the root area
    uint32_t Steps;
    uint32_t Done;              // 1 once the directory has no further sector
    uint8_t* Buffer;
    uint32_t BufferBytes;

    DIR_READER();
    ~DIR_READER();
    DIR_READER(const DIR_READER&) = delete;
    DIR_READER& operator=(const DIR_READER&) = delete;

    // Reads the first sector of the directory that starts at `first`. On
    // FAT32, 0 stands for the root cluster. 2004 for a first cluster that is
    // no cluster number; 2019 without a table.
    RC Start(FAT_VOLUME* v, uint32_t first);
    // Reads the next sector; sets Done (and returns 0) at the directory's
    // end. 2002 when its chain is broken, leads to a bad cluster or loops.
    RC Next();
    // Reads the sector at a place (used to come back to an entry).
    RC Seek(const DIR_POS& pos);
    // The entries per sector and the buffer's entry i.
    uint32_t EntriesPerSector() const { return BufferBytes / DIRENT_SIZE; }
    uint8_t* EntryAt(uint32_t i) { return Buffer + i * DIRENT_SIZE; }
    DIR_POS Pos(uint32_t index) const { return DIR_POS{Cluster, Sector, index}; }
    // Writes the buffer back to its sector.
    RC Write();
    // The volume sector of the buffer.
    uint32_t VolumeSector() const;

private:
    RC Read();
};

// One level of the walk.
struct DIR_CURSOR {
    DIR_CURSOR* Parent;
    uint32_t FirstCluster;      // 0 for the fixed root area
    uint32_t Cluster;           // current cluster; 0 in the fixed root area
    uint32_t Sector;            // within the cluster or the root area
    uint32_t Index;             // next entry of the sector
    uint32_t Steps;             // chain steps taken
    uint8_t* Buffer;            // one sector; owned
};

// What can stop the walk from entering a directory or reading on in one.
enum DIR_FAULT : uint8_t {
    DIR_BAD_START,      // a subdirectory's start is no cluster number (default 2004)
    DIR_ANCESTOR,       // a subdirectory is the root or one of its ancestors (default 500)
    DIR_CROSSED,        // a subdirectory's first cluster was walked already (default 501)
    DIR_CHAIN,          // a directory's chain is broken, bad, cyclic or crosses another (default 2002)
    DIR_TOO_DEEP,       // more levels than DIR_MAX_DEPTH (default 500)
};
constexpr uint32_t DIR_MAX_DEPTH = 2048;

class DIR_WALK;

// The walk's per-entry rule. Every hook returns 0 to go on or a code that
// ends the walk with it.
class DIR_VISITOR {
public:
    virtual ~DIR_VISITOR() = default;
    // Every sector as it is read; key is its cluster (0 for the fixed root area).
    virtual RC Sector(DIR_WALK& walk, uint32_t key, const uint8_t* sector, uint32_t bytes);
    // Every entry that is neither free nor the end mark, long-name entries,
    // labels, "." and ".." included. *descend is 1 for a subdirectory the walk
    // would enter, else 0; the visitor may clear it. The entry lies in the
    // walk's sector buffer; a visitor that changes it calls WriteSector.
    virtual RC Entry(DIR_WALK& walk, uint8_t* entry, uint32_t* descend);
    // After a subdirectory's level was pushed, before its first sector is read.
    virtual RC Enter(DIR_WALK& walk, const uint8_t* entry);
    // When a directory is finished (the root included), before its level is popped.
    virtual RC Leave(DIR_WALK& walk);
    // A fault; 0 skips the directory (or the rest of it) and goes on. The
    // default answers the fault's code.
    virtual RC Fault(DIR_WALK& walk, DIR_FAULT fault, const uint8_t* entry, uint32_t cluster);
};

// The depth-first walk over the whole directory tree with one sector buffer
// per level. It never enters the root or an ancestor again, never walks a
// directory cluster twice, and follows every chain through the chain-step
// helper, so it ends on any volume.
class DIR_WALK {
public:
    FAT_VOLUME* Volume;
    DIR_CURSOR* Top;
    uint32_t Depth;             // levels on the stack; 1 in the root
    BITMAP Walked;              // directory clusters read so far

    DIR_WALK() : Volume(nullptr), Top(nullptr), Depth(0) {}
    ~DIR_WALK();
    DIR_WALK(const DIR_WALK&) = delete;
    DIR_WALK& operator=(const DIR_WALK&) = delete;

    RC Run(FAT_VOLUME* v, DIR_VISITOR* visitor);

    // The place of the entry last handed to the visitor.
    DIR_POS EntryPos() const;
    // Writes the current sector buffer back (after a visitor changed an entry).
    RC WriteSector();
    // True when `cluster` starts the root or a directory on the current path.
    bool OnPath(uint32_t cluster) const;

private:
    RC Push(uint32_t first);
    void Pop();
    RC ReadSector();
    RC NextSector(DIR_VISITOR* visitor, bool* popped);
    RC Descend(DIR_VISITOR* visitor, const uint8_t* entry);
    uint32_t entryIndex_ = 0;
};

// A row of the directory table: one directory cluster (the fixed root area
// is key 0) and the start clusters and sizes of the entries in it.
struct DIR_TABLE_ROW {
    uint32_t Key;
    uint32_t Children;
    uint32_t* Starts;
    uint32_t* Sizes;
    uint32_t Reserved1;
    uint32_t Reserved2;
};

class DIR_TABLE {
public:
    uint32_t Capacity;
    uint32_t Count;
    DIR_TABLE_ROW* Rows;
    FAT_VOLUME* Volume;

    static constexpr uint32_t GROW_BY = 2048;

    explicit DIR_TABLE(FAT_VOLUME* v) : Capacity(0), Count(0), Rows(nullptr), Volume(v), last_(0) {}
    ~DIR_TABLE() { Release(); }
    DIR_TABLE(const DIR_TABLE&) = delete;
    DIR_TABLE& operator=(const DIR_TABLE&) = delete;

    // Adds a row unless one with that key exists. 3 when memory fails.
    RC AddDirectory(uint32_t key);
    // Adds the live entries of a sector buffer (up to the end mark; free,
    // long-name and label entries, and starts that are no cluster number, left
    // out) to the key's row; a start the row holds already is not added again.
    RC AddEntries(uint32_t key, const uint8_t* sector, uint32_t bytes);
    DIR_TABLE_ROW* Find(uint32_t key);
    void Release();

private:
    uint32_t last_;
};

inline uint32_t DirEntrySize(const uint8_t* e) {
    return uint32_t(e[DE_SIZE]) | (uint32_t(e[DE_SIZE + 1]) << 8) | (uint32_t(e[DE_SIZE + 2]) << 16) |
           (uint32_t(e[DE_SIZE + 3]) << 24);
}
