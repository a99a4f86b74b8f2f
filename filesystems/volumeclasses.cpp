// The one place that knows which class serves which file-system kind, and
// what the engine must know of a kind before it has a volume: an HPFS or
// NTFS engine is one class and one line here.
#include <new>

#include "engine/ops/enops.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "fat/fatvolume.h"
#include "hpfs/hpfsvolume.h"
#include "ntfs/ntfsvolume.h"

namespace {

template <class T>
VOLUME* Make(PARTITION_INFO* pi) {
    return new (std::nothrow) T(pi);
}

struct VOLUME_CLASS {
    uint8_t Kind;
    VOLUME* (*New)(PARTITION_INFO* pi);
    const char* LockName;       // the file-system name a drive is locked with
    uint32_t CreateLimit;       // the largest partition the create screens offer; 0: none
    uint8_t Properties;         // KP_*
};

enum : uint8_t {
    KP_DRIVE_LETTER = 0x01,         // the system gives a visible partition a drive letter
    KP_BELOW_CYLINDER_LIMIT = 0x02, // reached through the BIOS's cylinders
    KP_CONVERSION_TARGET = 0x04,    // conversions make it; its class finishes one cut short
    KP_MOVES_UNREADABLE = 0x08,     // moved even when its boot sector cannot be read
    KP_BOOT_INI = 0x10,             // may hold Windows NT's boot menu
};

constexpr VOLUME_CLASS CLASSES[] = {
    {FS_FAT, Make<FAT_VOLUME>, "FAT", FAT_CREATE_LIMIT, KP_DRIVE_LETTER | KP_BELOW_CYLINDER_LIMIT | KP_BOOT_INI},
    {FS_NTFS, Make<NTFS_VOLUME>, "NTFS", 0, KP_BOOT_INI},
    {FS_HPFS, Make<HPFS_VOLUME>, "HPFS", 0, KP_DRIVE_LETTER | KP_CONVERSION_TARGET | KP_MOVES_UNREADABLE},
};

const VOLUME_CLASS* ClassOf(uint8_t kind) {
    for (const VOLUME_CLASS& c : CLASSES)
        if (c.Kind == kind) return &c;
    return nullptr;
}

bool Has(uint8_t kind, uint8_t property) {
    const VOLUME_CLASS* c = ClassOf(kind);
    return c != nullptr && (c->Properties & property) != 0;
}

}  // namespace

VOLUME* NewVolume(PARTITION_INFO* pi, uint8_t kind) {
    const VOLUME_CLASS* c = ClassOf(kind);
    return c != nullptr ? c->New(pi) : new (std::nothrow) VOLUME(pi);
}

bool HasVolumeClass(uint8_t kind) { return ClassOf(kind) != nullptr; }

bool KindGetsDriveLetter(uint8_t kind) { return Has(kind, KP_DRIVE_LETTER); }

bool KindStaysBelowCylinderLimit(uint8_t kind) { return Has(kind, KP_BELOW_CYLINDER_LIMIT); }

bool KindMovesUnreadable(uint8_t kind) { return Has(kind, KP_MOVES_UNREADABLE); }

bool KindHoldsBootIni(uint8_t kind) { return Has(kind, KP_BOOT_INI); }

const char* KindLockName(uint8_t kind) {
    const VOLUME_CLASS* c = ClassOf(kind);
    return c != nullptr ? c->LockName : "FAT";
}

uint32_t KindCreateLimit(uint8_t kind) {
    const VOLUME_CLASS* c = ClassOf(kind);
    return c != nullptr ? c->CreateLimit : 0;
}

uint8_t ConversionKind() {
    for (const VOLUME_CLASS& c : CLASSES)
        if (c.Properties & KP_CONVERSION_TARGET) return c.Kind;
    return FS_OTHER;
}
