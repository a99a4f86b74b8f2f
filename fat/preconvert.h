// The check and directory walk of a FAT12/16 volume that the conversion to
// HPFS runs on: it works on FAT_INFO and the partition's slot, collects its
// errors itself and calls the conversion's handler for every entry.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

struct PARTITION_INFO;
struct FAT_INFO;

// FatCheckDisk's figures, in order.
struct PRECHECK_STATISTICS {
    uint32_t DirSectors;            // directory sectors read
    uint32_t DirClusters;
    uint32_t FileBytes;
    uint32_t FileClustersBySize;
    uint32_t FileClustersByChain;
    uint32_t ClustersInAll;         // highest cluster - 1
    uint32_t BadClusters;
    uint32_t UsedClusters;
    uint32_t Dirs;
    uint32_t HiddenDirs;
    uint32_t DirsWithEas;
    uint32_t Files;                 // not hidden
    uint32_t FilesWithEas;
    uint32_t FilesWithLongNames;
    uint32_t LongNameEntries;
    uint32_t EaFileBytes;
    uint32_t HiddenFiles;
    uint32_t BytesPerSector;
    uint32_t ClusterBytes;
    uint32_t SectsPerCluster;
    uint32_t DirCountdown;          // progress every 5 directories
    uint32_t FileCountdown;         // or 450 files
};

// FatCheckDisk flags.
enum : uint32_t {
    FCD_TRACE_PATHS = 0x0001,
    FCD_STOP_AT_FIRST = 0x0002,
    FCD_TRACE_ENTRIES = 0x0004,
    FCD_KEEP_FAT = 0x0100,          // keep the FAT and the cluster map after success
    FCD_HANDLER = 0x0200,
    FCD_QUIET = 0x0400,             // no phase traces, FAT comparison, entry validation, lost clusters
    FCD_LOADED = 0x0800,            // the FAT_INFO is loaded already (implies FCD_KEEP_FAT)
    FCD_EAS = 0x4000,               // the EA map, handle release, lost EAs, CheckEas
};

// FAT_INFO::Unused bit: the walk met long names.
constexpr uint32_t FAT_INFO_LONG_NAMES = 0x01;

constexpr uint32_t CLUSTER_MAP_BYTES = 8192;
constexpr uint32_t EA_MAP_BYTES = 3840;
constexpr uint32_t MAX_CHECK_ERRORS = 30;

// The conversion's per-entry call: the slot, the record, the full path, the
// 32-byte entry and a word kept per directory level; non-zero ends the walk.
typedef RC (*FAT_ENTRY_HANDLER)(int slot, FAT_INFO* info, const char* path, const uint8_t* entry,
                                uint32_t* levelWord);

// The collected errors of the last check; cleared by the caller.
struct CHECK_ERRORS {
    uint32_t Count;
    RC Codes[MAX_CHECK_ERRORS];
};
extern CHECK_ERRORS g_CheckErrors;
void ClearCheckErrors();

RC FatCheckDisk(PARTITION_INFO* pi, FAT_INFO* info, PRECHECK_STATISTICS* stats, uint32_t flags,
                FAT_ENTRY_HANDLER handler);
// Collects a code; returns it at once with FCD_STOP_AT_FIRST, else 0 until
// the thirtieth.
RC ReportCheckError(RC code, uint32_t flags);
RC ReportEntryError(const uint8_t* entry, RC code, uint32_t flags);
// Traces a failure with the file clusters by size; returns the code.
RC PrintCheckError(RC code, const PRECHECK_STATISTICS* stats);
