#include "engine/volumes/volumelabels.h"

#include <cstring>

#include "engine/core/charset.h"
#include "engine/ops/switches.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

constexpr uint32_t LABEL_UNITS = 257;

}  // namespace

// A volume whose engine cannot read its label keeps the one of its boot
// sector.
void ReadVolumeLabel(PARTITION_INFO* pi) {
    if (!HasVolumeClass(pi->Kind)) return;
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (v == nullptr) return;
    uint16_t name[LABEL_UNITS] = {};
    const RC rc = v->ReadLabel(name, LABEL_UNITS);
    delete v;
    if (rc != RC_OK) return;
    memset(pi->Label, 0, sizeof pi->Label);
    ConvertString(int(g_Start.CharSet), pi->Label, CS_UTF16, name, sizeof pi->Label);
}
