// Label: an empty text removes the volume label.
#include "engine/charset.h"
#include "engine/enops.h"
#include "engine/switches.h"
#include "engine/sysnotify.h"

RC enSetLabel(PARTITION_INFO* pi, const char* label) {
    if (!pi) return RC_BAD_ARGUMENT;
    bool empty = !label || label[0] == 0;
    if (label && g_Start.CharSet == CS_UTF16) empty = label[0] == 0 && label[1] == 0;
    return SetVolumeLabel(pi, empty ? nullptr : label);
}
