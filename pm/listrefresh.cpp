// The main window's list refresh and row selection.
#include "pm/listrefresh.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "engine/tables/partinfo.h"
#include "pm/diskgraph.h"
#include "pm/mainwindow.h"
#include "pm/menuenabling.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/partitiontexts.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_PARTITION_ERROR = 847;
constexpr int HOT_KEY_ROWS = 9;

// Row 2 with letter D and label DATA gives "&2 D: DATA"; row 10 with '*' and no label gives "10 "
// and the type. A hot key is a single character, so rows from 10 get none. The label goes in last,
// so that a percent sign in it is not taken for a placeholder.
QString ItemText(int row, const ROW_TEXTS& t) {
    const QString hot = row <= HOT_KEY_ROWS ? QStringLiteral("&") : QString();
    const QString label = DoubleAmpersands(t.Label);
    if (t.Letter != '*') return hot + QStringLiteral("%1 %2: %3").arg(row).arg(QChar(t.Letter)).arg(label);
    return hot + QStringLiteral("%1 %2").arg(row).arg(label.isEmpty() ? DoubleAmpersands(t.Type) : label);
}

QAction* PartitionItem(QMenu* menu, int row) {
    return menu ? menu->findChild<QAction*>(QStringLiteral("PART_PUI_%1").arg(row)) : nullptr;
}

}  // namespace

// Appends only, so the caller clears the list and the menu first. A row left out keeps its number:
// the rest are not renumbered.
void FillPartitionList(PARTITION_LIST* list, QMenu* menu, int disk, int current) {
    const int rows = RowCount(disk);
    list->SetRefreshing(true);
    for (int n = 1; n <= rows; n++) {
        PARTITION_INFO* pi = nullptr;
        ROW_TEXTS texts;
        if (!GetPartitionRow(disk, n, &pi, &texts)) continue;
        PARTITION_ROW* row = nullptr;
        if (menu) {
            row = new PARTITION_ROW(n, texts);
        } else {
            row = new PARTITION_FRAME_ROW(n, texts);
            // In a list without a menu only the rows marked as copy targets can be picked; the
            // others are shown greyed.
            if (!(pi->State & PS_COPY_TARGET)) row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        }
        list->addItem(row);
        if (!menu) continue;
        auto* item = new QAction(texts.TableError ? MessageString(MSG_PARTITION_ERROR) : ItemText(n, texts), menu);
        item->setObjectName(QStringLiteral("PART_PUI_%1").arg(n));
        item->setCheckable(true);
        item->setChecked(n == current);
        item->setEnabled(!texts.TableError);
        QObject::connect(item, &QAction::triggered, item, [n] { PartitionItemCallback(n); });
        menu->addAction(item);
    }
    if (PARTITION_ROW* row = list->RowItem(current)) list->setCurrentItem(row);
    list->SetRefreshing(false);
}

void RefreshPartitionList(int row) {
    auto* main = qobject_cast<MAIN_WINDOW*>(MainWindow());
    if (!main) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Set before the list is filled, so that a selection reported for this same row ends at once
    // in MainRowSelected.
    g_CurrentPartition = row;
    main->Graph()->Rebuild();
    PARTITION_LIST* list = main->List();
    QMenu* menu = main->PartitionMenu();
    list->SetRefreshing(true);
    list->clear();
    // actions() returns a copy, so the menu can shrink during the loop; removeAction alone would
    // leave the action alive.
    for (QAction* a : menu->actions()) {
        menu->removeAction(a);
        delete a;
    }
    FillPartitionList(list, menu, g_CurrentDisk, row);
    list->viewport()->update();
    EnableMenuItems(row);
    if (QListWidgetItem* current = list->currentItem()) list->scrollToItem(current);
    QApplication::restoreOverrideCursor();
}

// With rows starting at 63, 1000 and 5000 and sector 1000, row 3 is the first to start beyond it.
// A delete or a plain create then picks row 2, a create at the end row 3. For a plain create at
// sector 500 no row starts exactly there, so the first one beyond it, row 2, is taken.
int RelocateCurrentPartition(const PARTITION_INFO* record, uint32_t sector) {
    const uint8_t type = OperationType();
    const int rows = RowCount(g_CurrentDisk);
    int row = 0;
    if (type == OPTYPE_CREATE || type == OPTYPE_CREATE_AT_END || type == OPTYPE_DELETE) {
        uint32_t previousStart = 0;
        for (int n = 1; n <= rows && row == 0; n++) {
            PARTITION_INFO* pi = nullptr;
            if (!GetPartitionRow(g_CurrentDisk, n, &pi, nullptr)) continue;
            if (pi->StartSect > sector) {
                const bool previous = type == OPTYPE_DELETE || (type == OPTYPE_CREATE && n > 1 && previousStart == sector);
                row = previous ? n - 1 : n;
                if (row < 1) row = 1;
            }
            previousStart = pi->StartSect;
        }
        // No row starts beyond the sector: a create at the end falls back to the first row, the
        // others to the last.
        if (row == 0) row = type == OPTYPE_CREATE_AT_END ? 1 : rows;
    } else {
        row = RowOfRecord(g_CurrentDisk, record);
        if (row == 0) row = 1;
    }
    // Without any rows the search above can end with 0; the answer is still at least 1.
    return row < 1 ? 1 : row;
}

void MainRowSelected(int row) {
    auto* main = qobject_cast<MAIN_WINDOW*>(MainWindow());
    if (!main || row == g_CurrentPartition) return;
    EnableMenuItems(row);
    // The old mark must go before g_CurrentPartition is overwritten, since that variable tells
    // which item carries it.
    if (QAction* old = PartitionItem(main->PartitionMenu(), g_CurrentPartition)) old->setChecked(false);
    if (QAction* now = PartitionItem(main->PartitionMenu(), row)) now->setChecked(true);
    g_CurrentPartition = row;
    main->List()->viewport()->update();
    main->Graph()->SelectBlock(row);
}

void PartitionItemCallback(int row) {
    auto* main = qobject_cast<MAIN_WINDOW*>(MainWindow());
    if (!main) return;
    // The item's own check mark follows the current row, not the click.
    if (QAction* item = PartitionItem(main->PartitionMenu(), row)) item->setChecked(row == g_CurrentPartition);
    PARTITION_LIST* list = main->List();
    list->ChooseRow(row);
    list->setFocus(Qt::OtherFocusReason);
}
