// Setting a volume label: through the system when the partition has a drive
// letter and the system takes it, else written into the file system itself.
#include <cstring>
#include <new>

#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "engine/core/sysnotify.h"
#include "engine/volumes/volumefactory.h"
#include "engine/volumes/volume.h"
#include "platform/os2.h"

namespace {

constexpr uint32_t LABEL_CHARS = 11;

bool HasLetter(const PARTITION_INFO* pi) { return pi->Letter >= 'A' && pi->Letter <= 'Z'; }

// The label as the interfaces gave it, cut to 11 characters (NUL-terminated,
// in their character set; UTF-16 units for set 3).
struct LabelText {
    union {
        char bytes[2 * (LABEL_CHARS + 1)];
        uint16_t units[LABEL_CHARS + 1];
    };
    char oem[LABEL_CHARS + 1];  // the same in the OEM code page
};

void MakeLabel(const char* label, LabelText* out) {
    memset(out, 0, sizeof *out);
    if (!label) return;
    int set = int(g_Start.CharSet);
    uint32_t size = set == CS_UTF16 ? sizeof out->units : LABEL_CHARS + 1;
    ConvertString(set, out->bytes, set, label, size);
    ConvertString(CS_OEM, out->oem, set, out->bytes, sizeof out->oem);
}

// The record keeps the label in the interfaces' set (16 bytes).
void CopyToRecord(PARTITION_INFO* pi, const LabelText& text) {
    memset(pi->Label, 0, sizeof pi->Label);
    int set = int(g_Start.CharSet);
    ConvertString(set, pi->Label, set, text.bytes, sizeof pi->Label);
}

RC SetLabelThroughSystem(PARTITION_INFO* pi, const LabelText& text) {
    VOLUMELABEL vl{};
    memcpy(vl.szVolLabel, text.oem, sizeof text.oem);
    vl.cch = UCHAR(strlen(vl.szVolLabel));
    APIRET err = DosSetFSInfo(ULONG(pi->Letter - 'A' + 1), FSIL_VOLSER, &vl, sizeof vl);
    return err == NO_ERROR ? RC_OK : RC_ILLEGAL;
}

}  // namespace

RC SetVolumeLabel(PARTITION_INFO* pi, const char* label) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc) return rc;
    LabelText text;
    MakeLabel(label, &text);
    if (HasLetter(pi) && SetLabelThroughSystem(pi, text) == RC_OK) {
        CopyToRecord(pi, text);
    } else if (HasVolumeClass(pi->Kind)) {
        // Written into the file system, which keeps the record's label.
        VOLUME* v = nullptr;
        rc = CreateVolume(pi, nullptr, &v);
        if (rc == RC_OK) rc = v->WriteLabel(text.bytes);
        delete v;
    } else {
        rc = RC_WRONG_KIND;
    }
    CloseSlot(slot);
    return rc;
}
