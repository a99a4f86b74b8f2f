// The layout every screen shares: the title frame that heads a page and the
// partition table of the current disk (a header and one row per partition).
#pragma once
#include <cstdint>

#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

// "\n" rule "\n\n", "  --- title ---\n", rule "\n\n".
void TitleFrame(uint32_t message);

// One row of the current disk's table, the header before it when asked.
// Numbered rows begin with "%2u - ", or "%2u @ " when flagged. 0 or the
// code of FindPartition; a number that names no partition writes nothing.
RC PartitionRow(uint16_t partition, bool numbered, bool header, PARTITION_INFO** record, bool flagged);

// Every partition of the current disk, numbered, the header with the first
// row. Marks the partition `flagged` (0 for none) with '@'; with
// copyTargets, every copy target instead.
void PartitionTable(uint16_t flagged, bool copyTargets = false);
