// The engine's entry points for both programs: start and stop, and the small
// queries and rounding services.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

enum : uint8_t { ENGINE_OPT_NBS = 0x04 };
extern uint8_t g_EngineOptions;

RC enStartEngine(uint32_t mode, const char* programPath, uint32_t argc, char** argv, uint32_t charSet,
                 void** out, uint32_t unused);
RC enStopEngine();
RC enReboot(const char* text);
int enCheckRebootDevice();
RC enCheckUserBreak();
RC enGetFirstDisk(DISK_INFO** out);
const char* enGetTypeName(PARTITION_INFO* pi);
RC enMarkCopyTargets(PARTITION_INFO* pi);
uint32_t enAlignSize(PARTITION_INFO* pi, uint32_t value, uint32_t mode);
uint32_t enAlignStart(PARTITION_INFO* pi, uint32_t value, uint32_t mode);
uint32_t enGetCylinderSize(PARTITION_INFO* pi);
RC enCheckInUse(PARTITION_INFO* pi);
RC CheckLockable(PARTITION_INFO* pi);

// "C:LABEL" or "partition at N", in one buffer the next call overwrites.
const char* PartitionText(const PARTITION_INFO* pi);

struct TIME_RECORD {
    uint8_t Years;       // since 1970
    uint8_t Month;       // 0-11
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    uint8_t Zero;
};
void TimeRecord(TIME_RECORD* out, int64_t time);

// The start's count of one record: usage and label of a volume (an
// unreadable one is marked), operation flags, the volume table's line.
void CountVolume(PARTITION_INFO* pi);

// Recounts a partition's used and free sectors by its file system.
RC GetPartitionUsage(PARTITION_INFO* pi);
// Fills the boot manager names and flags of every record.
RC LoadBootManagerNames();
