// The operation dialogs' shared helpers.
#include "pm/dialogshared.h"

#include <cstring>
#include <string>

#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/partitionrows.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"

// Gives the operation dialogs the current record, their option flags, and text converted to and
// from the engine's encoding, and starts an engine call behind a progress window. CurrentRecord
// looks up the shared disk and partition numbers on each call, so its result follows the
// selection, and a failed lookup gives null.
PARTITION_INFO* CurrentRecord() {
    PARTITION_INFO* pi = nullptr;
    return GetPartitionRow(g_CurrentDisk, g_CurrentPartition, &pi, nullptr) ? pi : nullptr;
}

uint32_t OperationFlags(int disk) {
    GUI_CALLBACK* cb = GuiCallback();
    const PREFERENCES* prefs = cb ? cb->Prefs : nullptr;
    // Without a callback object or preferences both bits stay clear.
    uint32_t flags = 0;
    if (prefs && prefs->GetBadSectorCheck(uint32_t(disk))) flags |= OPERATION_TEST_SECTORS;
    if (prefs && !prefs->GetIgnoreOS2EAErrors()) flags |= OPERATION_EA_ERRORS;
    return flags;
}

// The record counts disks from 0, so a stored 0 gives 1, and a result of 0 means no record or no
// disk.
int DiskNumberOf(const PARTITION_INFO* pi) { return pi && pi->Disk ? pi->Disk->Number + 1 : 0; }

QString RecordLabel(const PARTITION_INFO* pi) {
    // A label that fills its field may have no ending null, so strnlen stops at the field's size.
    return pi ? DisplayText(std::string(pi->Label, strnlen(pi->Label, sizeof pi->Label))) : QString();
}

QByteArray EngineText(const QString& text) { return text.toLatin1(); }

RC RunWithProgress(ENGINE_REQUEST& request, QWidget* dialog, uint8_t type, const PARTITION_INFO* pi,
                   const std::function<RC()>& call) {
    GUI_CALLBACK* cb = GuiCallback();
    if (cb) {
        cb->AttachWindow(OpenProgressWindow(type, dialog, pi));
        cb->State = GUI_STARTING;
    }
    return request.Run(call);
}
