// The table of file-system classes for the link checks of the layers below
// it: every kind gets the base class.
#include <new>

#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

VOLUME* NewVolume(PARTITION_INFO* pi, uint8_t) { return new (std::nothrow) VOLUME(pi); }

bool HasVolumeClass(uint8_t) { return false; }
