// The volume labels the engine start puts into the partition records.
#pragma once
#include "engine/tables/partinfo.h"

// Reads the label of a volume its engine serves into the record, in the
// interface's character set; where it cannot be read, the record keeps the
// label of its boot sector.
void ReadVolumeLabel(PARTITION_INFO* pi);
