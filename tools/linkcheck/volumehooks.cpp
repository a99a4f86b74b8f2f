// The table of file-system classes for the link checks of the layers below
// it: every kind gets the base class and no property.
#include <new>

#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

VOLUME* NewVolume(PARTITION_INFO* pi, uint8_t) { return new (std::nothrow) VOLUME(pi); }

bool HasVolumeClass(uint8_t) { return false; }
bool KindGetsDriveLetter(uint8_t) { return false; }
bool KindStaysBelowCylinderLimit(uint8_t) { return false; }
bool KindMovesUnreadable(uint8_t) { return false; }
bool KindHoldsBootIni(uint8_t) { return false; }
const char* KindLockName(uint8_t) { return "FAT"; }
uint32_t KindCreateLimit(uint8_t) { return 0; }
uint8_t ConversionKind() { return FS_OTHER; }
