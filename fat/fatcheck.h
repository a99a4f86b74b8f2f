// The FAT check's figures as the information pages read them: the FAT layout
// of the check statistics record.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct FAT_STATISTICS {
    uint32_t FileBytes;         // clusters allocated to files x cluster bytes
    uint32_t DirBytes;          // clusters of directory chains x cluster bytes
    uint32_t SlackBytes;
    uint32_t UsedBytes;         // used clusters (bad and reserved included) x cluster bytes
    uint32_t FreeBytes;
    uint32_t BadBytes;
    uint32_t TotalBytes;        // cluster count x cluster bytes
    uint16_t UsedClusters;      // the four cluster counts keep their low 16 bits
    uint16_t FreeClusters;
    uint16_t BadClusters;
    uint16_t ClusterCount;
    uint32_t Files;
    uint32_t HiddenFiles;
    uint32_t Dirs;
    uint32_t HiddenDirs;
    uint32_t EaFileBytes;       // 0 when the EA file was not opened
    uint32_t FilesWithEas;
    uint32_t DirsWithEas;
    uint32_t LongNameBytes;     // long-name entries x 32
    uint32_t LongNameEntries;
    uint32_t Last;              // 0
};
#pragma pack(pop)
static_assert(sizeof(FAT_STATISTICS) == 76);
