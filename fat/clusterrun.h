// The state of one cluster-size change and its phases, shared by the files
// that carry them out (clusterchange.cpp, critical.cpp, earescale.cpp).
#pragma once
#include <cstdint>
#include "engine/core/badsectors.h"
#include "fat/clusterchange.h"

class CLUSTER_CHANGE {
public:
    // Cleanup states.
    enum : uint32_t {
        CLEANUP_NONE = 0,
        CLEANUP_PAST_RETURN = 2,    // past the point of no return: the type stays 0x3C on failure
        CLEANUP_RESTORE_SIZE = 3,   // the partition entry gets back its size on failure
    };

    FAT_VOLUME* Volume;
    FAT_CHANGE_REQUEST Request;
    uint32_t Flags;
    FAT_TABLE* Old;             // the volume's table (not owned)
    FAT_TABLE* New;             // owned until the volume adopts it
    uint32_t NewSpc;
    uint32_t Shift;             // alignment shift, in old clusters
    uint32_t* Map;              // the move map; owned
    uint32_t StartSize;         // the partition's size at the start
    uint32_t Cleanup;
    uint32_t Locked;
    uint32_t EaCopy;            // the EA work copy exists
    uint32_t BackupCreated;     // "BOOTSECT.F16" was made by this run
    uint32_t PartitionSize;     // the size the partition entry gets
    BAD_SECTOR_LIST NewBad;     // bad sectors found in added space
    uint8_t Fat16Template[512];
    uint8_t* PackedReserve;     // memory for the final FAT write
    uint32_t RootEntriesInUse;
    bool ToFat32, FromFat32;
    CHANGE_TREE Tree;           // the relocated tree: chains and directory sectors
    CHANGE_TREE ZeroSectors;    // sectors of new directory clusters past their chains
    PROGRESS_NODE* Progress;

    CLUSTER_CHANGE(FAT_VOLUME* v, const FAT_CHANGE_REQUEST& request, uint32_t flags);
    ~CLUSTER_CHANGE();
    CLUSTER_CHANGE(const CLUSTER_CHANGE&) = delete;
    CLUSTER_CHANGE& operator=(const CLUSTER_CHANGE&) = delete;

    // The phases, in order; each returns 0 or the first failure.
    RC Plan();                  // the new layout and the checks that need no data moved
    RC Prepare();               // lock, backup boot sector, the EA work copy
    RC Check();                 // a dry run of the relocation and of the new FAT on a copy
    RC Move();                  // the relocation (FAT16 to FAT32: the root leaves the fixed area first)
    RC Grow();                  // the partition enlarged, added sectors tested
    RC Prove();                 // the new FAT built from the relocated tree
    RC PointOfNoReturn();
    RC FixReferences();         // the critical-area rewrite
    RC WriteMetadata();         // EA file, partition entry and type, boot files, notices
    void Finish(RC rc);

    RC Run();

    // Pieces of the phases.
    RC BuildMaps(FAT_TABLE* t, uint32_t* map);
    RC RewriteCriticalArea();
    RC RescaleEaFile(const char* path);
    RC CompactEaFile(const char* path);
    RC CopyFixedRoot();
    RC MakeStaticRoot();
    RC WriteTemplates();
    uint32_t MapStart(uint32_t start) const;
    bool Larger() const;
    bool Smaller() const;
    bool ClusterSizeChanges() const { return NewSpc != OldSpc(); }
    uint32_t OldSpc() const;
};
