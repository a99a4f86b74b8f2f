// PARTITION_CHANGES: what a file-system engine may change of its partition's
// record and table entry, and the system notices of such a change. The
// engine hands one to every volume (VOLUME::Changes); the file-system
// engines reach the table editor and the notices only through it.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"

class PARTITION_CHANGES {
public:
    virtual ~PARTITION_CHANGES();
    // The record's type byte and kind, written into its table entry.
    virtual RC SetType(PARTITION_INFO* pi, uint8_t type, uint8_t kind);
    // The record's size, written into its table entry (and the extended
    // records that follow it).
    virtual RC SetSize(PARTITION_INFO* pi, uint32_t sectors);
    // The extended boot record in front of a logical partition; null when
    // there is none.
    virtual PARTITION_INFO* RecordInFront(PARTITION_INFO* pi);
    // The record takes what the partition's boot sector now tells (its
    // kind, label, serial and sector size).
    virtual RC ReadBootSector(PARTITION_INFO* pi);
    // The system learns of the partition's new start or size (*restart 1
    // when only a restart makes it see the change) ...
    virtual RC NotifyChange(PARTITION_INFO* pi, uint32_t* restart, uint32_t oldStart, uint32_t newStart);
    // ... or of the new size its boot sector gives.
    virtual RC NotifySize(PARTITION_INFO* pi, const uint8_t* bootSector, uint32_t* restart);
};

// The engine's own: the table editor and the system notices.
PARTITION_CHANGES* EnginePartitionChanges();
