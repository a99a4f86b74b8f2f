// COPY_WIN.
#include "pm/copydialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/messages/messages.h"
#include "engine/move/move.h"
#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "pm/cellgrid.h"
#include "pm/cells.h"
#include "pm/dialogshared.h"
#include "pm/diskgraph.h"
#include "pm/drivecombo.h"
#include "pm/enginerequest.h"
#include "pm/errorsystem.h"
#include "pm/groups.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/listrefresh.h"
#include "pm/modaldialog.h"
#include "pm/operationsteps.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

// Lets the user pick the other end of a partition copy and starts the copy. The chosen disk and
// row live in two globals whose addresses the graph and the list receive, so the handlers update
// them before touching those views. Opening has the engine mark the targets and then looks for the
// first disk that offers one; a change of drive takes that disk's first target and refills both
// views. OK turns the globals back into a record, checks its mark and works out the direction of
// the copy.
int g_CopyDisk = 1;
int g_CopyPartition = 1;

namespace {

constexpr uint32_t MSG_TITLE = 514;
constexpr uint32_t MSG_SELECT_DESTINATION = 512;
constexpr uint32_t MSG_SELECT_SOURCE = 513;
constexpr uint32_t MSG_PHYSICAL_DRIVES = 851;
constexpr uint32_t MSG_DISK = 552;
constexpr uint32_t MSG_MB = 767;
constexpr uint32_t MSG_PARTITIONS = 846;
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_CANCEL = 435;
constexpr uint32_t MSG_HELP = 605;
constexpr int BUTTON_WIDTH = 12;

// The handlers hold this by value, because the local in OpenCopyWindow is gone when they run. The
// controls belong to the window.
struct COPY_CONTROLS {
    MODAL_DIALOG* Window;
    DISK_GRAPH* Graph;
    PARTITION_LIST* List;
    QPushButton* Ok;
};

// The graph and the list of the copy disk again, the chosen row current.
void ShowCopyDisk(const COPY_CONTROLS& c) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    c.Graph->Rebuild();
    // Clearing a list can change its current row, and the row handler overwrites g_CopyPartition,
    // which is still needed for the filling below; hence the flag around the clear.
    c.List->SetRefreshing(true);
    c.List->clear();
    c.List->SetRefreshing(false);
    FillPartitionList(c.List, nullptr, g_CopyDisk, g_CopyPartition);
    QApplication::restoreOverrideCursor();
    // Row 0 stands for no choice: the list is given no row, the graph gets 0 and OK is disabled.
    if (g_CopyPartition) c.List->ChooseRow(g_CopyPartition);
    c.Graph->SelectBlock(g_CopyPartition);
    c.Ok->setEnabled(g_CopyPartition != 0);
}

void DriveChosen(const COPY_CONTROLS& c, int disk) {
    // Choosing the same drive again returns here, so the row already picked is not reset to the
    // first target.
    if (disk == g_CopyDisk) return;
    g_CopyDisk = disk;
    g_CopyPartition = FirstCopyTargetRow(disk);
    ShowCopyDisk(c);
}

void CopyOkCallback(MODAL_DIALOG* w) {
    PARTITION_INFO* current = CurrentRecord();
    PARTITION_INFO* chosen = nullptr;
    if (!current || !GetPartitionRow(g_CopyDisk, g_CopyPartition, &chosen, nullptr) || !chosen) return;
    // A nonzero row is enough to enable OK, so the mark itself is tested before anything is
    // requested from the engine.
    if (!(chosen->State & PS_COPY_TARGET)) return;
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    // The data goes into the free space whichever end was current: with a free record current, the
    // chosen one is the source; otherwise the current one is. The operation flags follow the
    // target's disk, the in-use retry the source.
    PARTITION_INFO* source = current->Kind == FS_FREE ? chosen : current;
    PARTITION_INFO* target = current->Kind == FS_FREE ? current : chosen;
    const uint32_t flags = OperationFlags(DiskNumberOf(target));
    if (RetryWhileInUse(source) != RC_OK) return;
    const RC rc = RunWithProgress(request, w, OPTYPE_COPY, nullptr, [&] { return kvCopyPartition(source, target, 0, flags); });
    FinishOperation(rc, source, 0);
}

}  // namespace

MODAL_DIALOG* OpenCopyWindow() {
    PARTITION_INFO* pi = CurrentRecord();
    if (!pi) return nullptr;
    // The marking comes before the search for a first row, and CopyOkCallback later relies on the
    // PS_COPY_TARGET state.
    const RC rc = enMarkCopyTargets(pi);
    if (rc != RC_OK) {
        DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
        return nullptr;
    }
    // Disk 1, row 1 remains when no disk returns a target row. If disk 1 returns 0 and disk 2
    // returns 3, the loop stops with disk 2, row 3.
    g_CopyDisk = 1;
    g_CopyPartition = 1;
    const int disks = DiskCount();
    for (int d = 1; d <= disks; d++)
        if (const int row = FirstCopyTargetRow(d)) {
            g_CopyDisk = d;
            g_CopyPartition = row;
            break;
        }

    auto* w = new MODAL_DIALOG;
    w->setObjectName(QStringLiteral("COPY_WIN"));
    w->setWindowTitle(MessageString(MSG_TITLE));
    CELL_GRID grid(w, 68, 16);
    grid.Prompt(pi->Kind == FS_FREE ? MSG_SELECT_SOURCE : MSG_SELECT_DESTINATION, 3, 0, "COPY_PROMPT");
    grid.Prompt(MSG_PHYSICAL_DRIVES, 5, 2);
    auto* combo = new DRIVE_COMBO(nullptr, w);
    for (int d = 1; d <= disks; d++)
        combo->AddDisk(MessageFormat(MSG_DISK, {d, DiskSizeMB(d), GetMessageText(MSG_MB)}), d);
    // This happens before DiskChosen is connected, so it does not run DriveChosen. The lookup goes
    // by the disk number stored with the item, not by its index.
    combo->setCurrentIndex(combo->findData(g_CopyDisk));
    grid.Put(combo, 22, 2, 30);

    auto* group = new PARTITION_GROUP("G_PARTITIONS", MessageString(MSG_PARTITIONS), w);
    auto* column = new QVBoxLayout(group);
    auto* graph = new DISK_GRAPH(&g_CopyDisk, &g_CopyPartition, "PARTITION_FRAME", true, group);
    graph->setMinimumSize(CellsAcross(w, 56), CellsOf(w).Height * 2);
    auto* title = new PARTITION_LIST_TITLE(true, group);
    auto* list = new PARTITION_LIST(&g_CopyPartition, group);
    list->setMinimumHeight(CellsOf(w).Height * 4);
    // The graph and the list are given each other's pointers, so both have to exist first.
    list->SetGraph(graph);
    graph->SetList(list);
    group->setFocusProxy(list);
    column->addWidget(graph);
    column->addWidget(title);
    column->addWidget(list);
    grid.Put(group, 5, 4, 58, 8);

    QPushButton* ok = grid.Button("COPY_OK_BUTN", MSG_OK, 12, 13, BUTTON_WIDTH);
    QPushButton* cancel = grid.Button("COPY_CANCEL_BUTN", MSG_CANCEL, 27, 13, BUTTON_WIDTH);
    QPushButton* help = grid.Button("COPY_HELP_BUTN", MSG_HELP, 42, 13, BUTTON_WIDTH);
    ok->setDefault(true);
    w->SetCancelButton(cancel);
    ConnectHelpButton(help, HELP_COPY);
    const COPY_CONTROLS c{w, graph, list, ok};
    list->SetRowSelected([c](int row) {
        g_CopyPartition = row;
        c.Graph->SelectBlock(row);
        c.Ok->setEnabled(row != 0);
    });
    QObject::connect(combo, &DRIVE_COMBO::DiskChosen, w, [c](int disk) { DriveChosen(c, disk); });
    QObject::connect(ok, &QPushButton::clicked, w, [w] { CopyOkCallback(w); });
    QObject::connect(cancel, &QPushButton::clicked, w, [w] { PostClose(w); });
    // The first filling takes the same path as a change of drive, which also gives OK its initial
    // state.
    ShowCopyDisk(c);
    list->setFocus(Qt::OtherFocusReason);
    CentreWindow(w);
    return w;
}

void CopyItemCallback() {
    if (MODAL_DIALOG* w = OpenCopyWindow()) w->show();
}
