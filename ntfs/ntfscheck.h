// The NTFS check's working state, shared by its phases.
#pragma once
#include <cstdint>
#include "engine/core/bitmap.h"
#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"

class NTFS_VOLUME;
class NTFS_FRS;
class NTFS_ATTRIBUTE;
class PROGRESS_NODE;

// Where the clusters of an attribute are counted.
enum CHECK_TOTAL { TOTAL_USER, TOTAL_DIRECTORY, TOTAL_SYSTEM, TOTAL_BAD };

// What the entry tests need of the record an index entry names: gathered
// once for each record, while the record walk has it at hand.
struct ENTRY_FACTS {
    bool Gathered = false;
    RC Load = RC_OK;            // loading it as a record in use
    RC Name = RC_OK;            // opening its $FILE_NAME
    RC Stream = RC_OK;          // opening its $DATA, or a directory's index root
    uint16_t Sequence = 0, Links = 0, Flags = 0;
    bool NameNonResident = false, NameIndexed = false;
    uint32_t NameLength = 0;
    uint64_t Parent = 0, Creation = 0;  // of its $FILE_NAME value
    uint32_t NameFlags = 0;
};

// Loads record `number` as a record in use and opens what the entry tests
// look at, as far as the record alone lets them go on.
void GatherEntryFacts(NTFS_VOLUME* v, uint32_t number, ENTRY_FACTS* facts);
// The same for a record already loaded so, with what the loading returned;
// `data`: what opening its unnamed $DATA gave, when that is known.
void GatherEntryFacts(NTFS_FRS* record, RC load, ENTRY_FACTS* facts, const RC* data = nullptr);

struct NTFS_CHECK {
    PARTITION_INFO* Pi = nullptr;
    NTFS_VOLUME* V = nullptr;
    BITMAP Map;                 // the cluster bitmap; claimed clusters are cleared
    BITMAP DirectoryRecords;    // the directories phase 4 walks
    uint32_t Version = 1;
    uint64_t Used = 0;          // set bits of the cluster bitmap
    uint64_t Clusters[4] = {};  // by CHECK_TOTAL
    uint64_t Slack = 0;
    uint32_t UserFiles = 0, SystemRecords = 0, Directories = 1;
    uint8_t* Record0 = nullptr; // copy of record 0 for the mirror test
    ENTRY_FACTS* Facts = nullptr;  // by record number; null when memory is short
    // The record whose unnamed $DATA the attribute tests opened last, and
    // what that gave.
    uint32_t DataOpened = ~0u;
    RC DataOpen = RC_OK;

    // Reports a finding: codes 1600 to 1699 with the record and the
    // attribute type as arguments. 0 to go on.
    RC Report(RC code, int8_t severity, uint32_t record = 0, uint32_t type = 0);
    RC Reserved(PROGRESS_NODE* node);
    RC SystemAttributes(PROGRESS_NODE* node);
    RC UserRecords(PROGRESS_NODE* node);
    RC Orphans();
    RC Indexes(PROGRESS_NODE* node);
    // The attribute check of one base record; its clusters go to `total`.
    RC Attributes(NTFS_FRS* r, CHECK_TOTAL total);
    // The run check of one non-resident attribute; *counted gets its clusters.
    RC Runs(NTFS_ATTRIBUTE* a, uint32_t record, uint64_t* counted);
    RC SystemFile(NTFS_FRS* r, uint32_t number);
};
