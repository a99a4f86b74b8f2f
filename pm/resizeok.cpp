// The resize dialog's OK: the checks of the new size and cluster size, the
// questions, the in-use retry, then the resize with its progress window.
#include <QPointer>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/clustersizecombo.h"
#include "pm/dialogparts.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/moveresizegraph.h"
#include "pm/operationsteps.h"
#include "pm/progresswindow.h"
#include "pm/resizewindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Takes the resize dialog from OK to the finished operation. The new size comes from the graph,
// the cluster size from the combo and the limits object; both are checked before the user is asked
// anything. Only when each question is agreed to and the partition is not in use does enResize
// run, with the same limits object the dialog has been changing. The request taken at the start
// covers the whole road and is handed on to the progress run.
constexpr uint32_t MSG_RESIZING_FROM = 925;
constexpr uint32_t MSG_NO_SIZE_CHANGE_TITLE = 816;
constexpr uint32_t MSG_NO_SIZE_CHANGE = 815;
constexpr uint32_t MSG_64K_TITLE = 775;
constexpr uint32_t MSG_64K = 774;
constexpr uint32_t NT_CLUSTER_BYTES = 65536;
constexpr uint32_t SECTOR_BYTES = 512;
constexpr double SECTORS_PER_MB = 2048.0;

}  // namespace

void ResizeOkCallback(RESIZE_WINDOW* w) {
    PARTITION_INFO* pi = w->Partition();
    MOVE_RESIZE_GRAPH* graph = w->Graph();
    LIMITS* limits = w->Limits();
    GUI_CALLBACK* cb = GuiCallback();
    if (!pi || !graph || !limits || !cb) return;
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;

    // Compared as they are shown, at one decimal.
    const double minimum = ShownMegabytes(graph->MinimumMB);
    const double maximum = ShownMegabytes(graph->MaximumMB);
    const double size = ShownMegabytes(graph->NewSizeMB);
    // For example, 204850 sectors are 100.02 MB and show as 100.0, so a new size of 204800 sectors
    // counts as no change.
    const double current = ShownMegabytes(double(pi->NumSects) / SECTORS_PER_MB);
    const QString prompt = MessageWithTexts(MSG_RESIZING_FROM, MegabytesValueText(current), MegabytesValueText(size));
    if (size < minimum || size > maximum) return ShowError(RC_INVALID_VALUE);

    bool nt64k = false;
    // Other file systems have no cluster size to change here, so an unchanged size leaves nothing
    // to do.
    if (pi->Kind != FS_FAT) {
        if (size == current) return ShowError(RC_SAME_VALUE);
    } else if (auto* fat = dynamic_cast<FAT_LIMITS*>(limits)) {
        // Only remembered here; the question comes after the size checks and the in-use retry.
        nt64k = fat->GetClusterSize() == NT_CLUSTER_BYTES;
        auto* combo = FindControl<CLUSTER_SIZE_COMBO>(w, "RCLST_CLUST_COMBO");
        // In sectors, like ClusterSectors: 4096 bytes give 8. Without a combo the opening value
        // stands in, so only the size can differ.
        const uint32_t chosen = combo ? combo->CurrentBytes() / SECTOR_BYTES : w->ClusterSectors;
        if (size == current && chosen == w->ClusterSectors) return ShowError(RC_SAME_VALUE);
        // Reached with an unchanged size only when another cluster size was chosen; the user
        // confirms that this is what is wanted.
        if (size == current && cb->AskYesNo(MSG_NO_SIZE_CHANGE_TITLE, MSG_NO_SIZE_CHANGE, 0) != RC_OK) return;
    }
    if (RetryWhileInUse(pi) != RC_OK) return;
    if (nt64k && cb->AskYesNo(MSG_64K_TITLE, MSG_64K, 0) != RC_OK) return;

    const uint32_t flags = OperationFlags(pi, true);
    // The window can be destroyed while the engine works, so it is touched afterwards only through
    // this guarded pointer.
    const QPointer<RESIZE_WINDOW> alive(w);
    const RC result = RunWithProgress(
        request, w, OPTYPE_RESIZE, pi, [pi, limits, flags] { return enResize(pi, limits, flags); }, prompt);
    if (alive) alive->ReleaseLimits();
    // Called for a failed result as well as for success.
    FinishOperation(result, pi, 0);
}
