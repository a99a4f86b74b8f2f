// FAT_FILE: an open file or directory of a FAT volume whose FAT is loaded.
// Made by FAT_VOLUME::OpenFile, freed by its user with delete; the file
// operations themselves are FAT_VOLUME's (fatvolume.h).
#pragma once
#include <cstdint>
#include "fat/fatdir.h"

class FAT_VOLUME;

// ClusterIndex after a seek that did not reach its cluster.
constexpr uint32_t SEEK_FAILED_INDEX = 0xFFFF;

class FAT_FILE {
public:
    FAT_VOLUME* Volume;         // not owned
    uint8_t Entry[DIRENT_SIZE]; // copy of the directory entry; written back by WriteEntry
    uint32_t CurrentCluster;    // the cluster of the current position
    uint32_t ClusterIndex;      // its index in the chain, 0 = the start cluster
    uint32_t Position;          // byte offset
    uint32_t ParentCluster;     // start of the directory holding the entry (0: FAT12/16 root)
    uint32_t EntryCluster;      // the cluster of that directory holding the entry (0: fixed root)
    uint32_t EntrySector;       // the sector within that cluster or root area
    uint32_t EntryIndex;        // the entry within that sector
    DIR_POS LongNamePos;        // the first long-name entry of the entry's name
    uint32_t LongNameEntries;   // 0 when the entry has no long name

    explicit FAT_FILE(FAT_VOLUME* v);
    FAT_FILE(const FAT_FILE&) = delete;
    FAT_FILE& operator=(const FAT_FILE&) = delete;

    uint32_t StartCluster() const;
    void SetStartCluster(uint32_t cluster);
    uint32_t Size() const { return DirEntrySize(Entry); }
    void SetSize(uint32_t size);
    uint8_t Attributes() const { return Entry[DE_ATTR]; }
    // Directories and labels have no size; file writes refuse them.
    bool IsFile() const { return (Entry[DE_ATTR] & (ATTR_DIRECTORY | ATTR_LABEL)) == 0; }
    DIR_POS EntryPos() const { return DIR_POS{EntryCluster, EntrySector, EntryIndex}; }
};
