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

// What the engine knows of a kind before it has a volume, from the table of
// classes. A kind without a class has none of the properties.
//
// The system gives a visible partition of the kind a drive letter (FAT and
// HPFS; a type 0x07 partition only when its kind has this).
bool KindGetsDriveLetter(uint8_t kind);
// Reached through the BIOS's cylinders: the partition stays below cylinder
// 1024 (FAT).
bool KindStaysBelowCylinderLimit(uint8_t kind);
inline bool StaysBelowCylinderLimit(const PARTITION_INFO* pi) { return KindStaysBelowCylinderLimit(pi->Kind); }
// Still offered the move when its boot sector cannot be read (HPFS).
bool KindMovesUnreadable(uint8_t kind);
// Windows NT's boot menu "\BOOT.INI" may stand on a volume of the kind (FAT,
// NTFS): the repair renumbers it there.
bool KindHoldsBootIni(uint8_t kind);
// The file-system name a drive of the kind is locked with for a change;
// "FAT" for a kind without a class.
const char* KindLockName(uint8_t kind);
// The largest partition, in sectors, the create screens offer for the kind
// (FAT_CREATE_LIMIT for FAT); 0 when there is none.
uint32_t KindCreateLimit(uint8_t kind);
// The kind the conversions make (HPFS): its class finishes or undoes one
// cut short. FS_OTHER when no class converts.
uint8_t ConversionKind();

// Makes and opens the volume of `pi`'s kind. A kind without an engine gets a
// plain VOLUME; one without a file system (or of no known system) also gets
// VF_SECTOR_COPY in *flags. When Open fails the object is deleted, *out stays
// null and the code is returned; 3 when out of memory.
RC CreateVolume(PARTITION_INFO* pi, uint8_t* flags, VOLUME** out);
// As CreateVolume; a volume whose engine refuses its version (1501) is
// carried whole instead: a plain VOLUME with VF_SECTOR_COPY.
RC CreateVolumeOrWhole(PARTITION_INFO* pi, uint8_t* flags, VOLUME** out);
