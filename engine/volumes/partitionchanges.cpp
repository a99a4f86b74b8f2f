// The engine's PARTITION_CHANGES: the table editor and the system notices.
#include "engine/volumes/partitionchanges.h"

#include "engine/core/sysnotify.h"
#include "engine/tables/ptable.h"

// Hands each request of a file-system engine to the table editor or the system notices and returns
// their result unchanged. The class holds no data, so one shared object can serve every volume.
PARTITION_CHANGES::~PARTITION_CHANGES() = default;

RC PARTITION_CHANGES::SetType(PARTITION_INFO* pi, uint8_t type, uint8_t kind) { return SetPiType(pi, type, kind); }

RC PARTITION_CHANGES::SetSize(PARTITION_INFO* pi, uint32_t sectors) { return ResizePi(pi, sectors); }

PARTITION_INFO* PARTITION_CHANGES::RecordInFront(PARTITION_INFO* pi) { return FindEpbrBefore(pi); }

RC PARTITION_CHANGES::ReadBootSector(PARTITION_INFO* pi) { return ProbeBootSector(pi); }

RC PARTITION_CHANGES::NotifyChange(PARTITION_INFO* pi, uint32_t* restart, uint32_t oldStart, uint32_t newStart) {
    return NotifyPartitionChange(pi, restart, oldStart, newStart);
}

RC PARTITION_CHANGES::NotifySize(PARTITION_INFO* pi, const uint8_t* bootSector, uint32_t* restart) {
    return NotifyPartitionSize(pi, bootSector, restart);
}

// The object is built on the first call and lives until the program ends; callers must not delete
// it.
PARTITION_CHANGES* EnginePartitionChanges() {
    static PARTITION_CHANGES changes;
    return &changes;
}
