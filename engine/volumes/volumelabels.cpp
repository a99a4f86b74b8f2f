#include "engine/volumes/volumelabels.h"

#include <cstring>

#include "engine/core/charset.h"
#include "engine/core/kvlib.h"
#include "engine/ops/switches.h"
#include "engine/volumes/volumefactory.h"
#include "fat/fatvolume.h"

namespace {

// The file-system engines' label readers; false when the kind's engine has
// none (yet) and the record keeps the label of its boot sector.
bool FatLabel(PARTITION_INFO* pi, char label[12]) { return FatGetLabel(pi, label) == RC_OK; }
bool NtfsLabel(PARTITION_INFO* pi, uint16_t name[257]) {
    VOLUME* v = nullptr;
    RC rc = CreateVolume(pi, nullptr, &v);
    if (rc == RC_OK) rc = v->ReadLabel(name, 257);
    delete v;
    return rc == RC_OK;
}

}  // namespace

void ReadVolumeLabel(PARTITION_INFO* pi) {
    if (pi->Kind == FS_FAT) {
        char label[12] = {};
        if (!FatLabel(pi, label)) return;
        TrimTrailingBlanks(label);
        memset(pi->Label, 0, sizeof pi->Label);
        ConvertString(int(g_Start.CharSet), pi->Label, CS_OEM, label, sizeof pi->Label);
    } else if (pi->Kind == FS_NTFS) {
        uint16_t name[257] = {};
        if (!NtfsLabel(pi, name)) return;
        memset(pi->Label, 0, sizeof pi->Label);
        ConvertString(int(g_Start.CharSet), pi->Label, CS_UTF16, name, sizeof pi->Label);
    }
}
