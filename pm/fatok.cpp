// The FAT properties dialog's OK: the label check, nothing changed, the
// label alone after its question, or the resize with its progress window
// and the label after it.
#include <QPointer>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/dialogparts.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/fatwindow.h"
#include "pm/guicallback.h"
#include "pm/labelcheck.h"
#include "pm/operationsteps.h"
#include "pm/progresswindow.h"
#include "pm/rootentriesfield.h"
#include "pm/textfield.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_RESIZING_FROM = 925;
constexpr uint32_t MSG_LABEL_TITLE = 777;
constexpr uint32_t MSG_LABEL_ONLY = 776;
constexpr uint32_t MSG_64K_TITLE = 775;
constexpr uint32_t MSG_64K = 774;
constexpr uint32_t NT_CLUSTER_BYTES = 65536;

// The engine call that sets the label; the caller keeps the text.
auto LabelCall(PARTITION_INFO* pi, const QByteArray& text) {
    return [pi, &text] { return enSetLabel(pi, text.constData()); };
}

// The label alone, without the in-use check; the list keeps the partition
// current.
void ChangeLabelOnly(FAT_WINDOW* w, ENGINE_REQUEST& request, PARTITION_INFO* pi, const QString& label) {
    GUI_CALLBACK* cb = GuiCallback();
    if (!cb || cb->AskYesNo(MSG_LABEL_TITLE, MSG_LABEL_ONLY, 0) != RC_OK) return;
    const QByteArray text = EngineText(label);
    const RC rc = RunWithoutProgress(request, OPTYPE_NONE, LabelCall(pi, text));
    w->ReleaseLimits();
    // The result's box comes first: the dialog closes after it.
    FinishOperation(rc, pi, 0);
    PostClose(w);
}

}  // namespace

void FatOkCallback(FAT_WINDOW* w) {
    PARTITION_INFO* pi = w->Partition();
    FAT_LIMITS* limits = w->FatLimits();
    GUI_CALLBACK* cb = GuiCallback();
    if (!pi || !pi->Disk || !limits || !cb || !w->LabelField()) return;
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    // What was typed last counts, also when Enter came before leaving the field.
    if (ROOT_ENTRIES_FIELD* root = w->RootField(); root && root->isEnabled()) root->Commit();
    QString label = w->LabelField()->text();
    // A refused label was shown when its field was left.
    if (CheckLabel(&label, false) != RC_OK) return;
    const bool labelChanged = !LabelMatches(label, PartitionLabel(pi));
    if (!limits->IsChanged()) {
        if (!labelChanged) return ShowError(RC_SAME_VALUE);
        return ChangeLabelOnly(w, request, pi, label);
    }

    const uint32_t size = limits->GetNewSize();
    const QString prompt = size != pi->NumSects ? MessageWithTexts(MSG_RESIZING_FROM, MegabytesText(pi->NumSects),
                                                                   MegabytesText(size))
                                                : QString(10, QChar(' '));
    const bool nt64k = limits->GetClusterSize() == NT_CLUSTER_BYTES;
    if (RetryWhileInUse(pi) != RC_OK) return;
    if (nt64k && cb->AskYesNo(MSG_64K_TITLE, MSG_64K, 0) != RC_OK) return;

    const uint32_t flags = OperationFlags(pi, true);
    const uint16_t disk = pi->Disk->Number;
    const uint32_t start = pi->StartSect;
    const QPointer<FAT_WINDOW> alive(w);
    RC result = RunWithProgress(
        request, w, OPTYPE_RESIZE, pi, [pi, limits, flags] { return enResize(pi, limits, flags); }, prompt);
    if (alive) alive->ReleaseLimits();
    if (result == RC_OK && labelChanged) {
        // The lists were built again: the partition is found by its start.
        PARTITION_INFO* again = FindPartitionRecord(disk, start);
        const QByteArray text = EngineText(label);
        result = again ? request.Run(LabelCall(again, text)) : RC_PARTITION_INVALID;
        if (again) pi = again;
    }
    FinishOperation(result, pi, 0);
}
