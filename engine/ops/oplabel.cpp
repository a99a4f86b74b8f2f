// Label: an empty text removes the volume label.
#include "engine/core/charset.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/core/sysnotify.h"

RC enSetLabel(PARTITION_INFO* pi, const char* label) {
    if (!pi) return RC_BAD_ARGUMENT;
    bool empty = !label || label[0] == 0;
    // In UTF-16 a character may have one zero byte, as U+0100 does, so only two zero bytes mean an
    // empty text.
    if (label && g_Start.CharSet == CS_UTF16) empty = label[0] == 0 && label[1] == 0;
    return SetVolumeLabel(pi, empty ? nullptr : label);
}
