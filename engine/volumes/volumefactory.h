// CreateVolume: the volume of a partition's file-system kind.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

class VOLUME;

// Copy flag set by CreateVolume: the partition is copied sector by sector.
constexpr uint8_t VF_SECTOR_COPY = 0x01;

// A new volume of the class that serves file-system kind `kind` on `pi`, not
// opened: a plain VOLUME for a kind without an engine. Null when out of
// memory.
VOLUME* NewVolume(PARTITION_INFO* pi, uint8_t kind);
// True when a file-system engine serves the kind (FAT, HPFS, NTFS): its
// volume answers the file-system operations.
bool HasVolumeClass(uint8_t kind);

// Makes and opens the volume of `pi`'s kind. A kind without an engine gets a
// plain VOLUME; one without a file system (or of no known system) also gets
// VF_SECTOR_COPY in *flags. When Open fails the object is deleted, *out stays
// null and the code is returned; 3 when out of memory.
RC CreateVolume(PARTITION_INFO* pi, uint8_t* flags, VOLUME** out);
// As CreateVolume; a volume whose engine refuses its version (1501) is
// carried whole instead: a plain VOLUME with VF_SECTOR_COPY.
RC CreateVolumeOrWhole(PARTITION_INFO* pi, uint8_t* flags, VOLUME** out);
