// The main window's list after a change: the rows and the "&Partitions"
// menu filled from the engine's lists, the partition that is current after
// an operation, and the choice of a row from the list, the graph or the menu.
#pragma once
#include <cstdint>

struct PARTITION_INFO;
class PARTITION_LIST;
class QMenu;

// Fills the list with the rows of disk `disk`, and, with a menu (the main
// window), the menu with one item per row; row `current` is made current.
// A row whose texts cannot be had is left out.
void FillPartitionList(PARTITION_LIST* list, QMenu* menu, int disk, int current);
// After an operation or a disk change: row `row` becomes current, the graph,
// the list and the menu are built again from the engine's lists and the
// operations enabled for the row.
void RefreshPartitionList(int row);
// The row to be current after an operation (by the operation type of the
// last progress window): after a create the new partition, after a delete
// the free space in its place, else the partition operated on.
int RelocateCurrentPartition(const PARTITION_INFO* record, uint32_t sector);
// A row of the main window's list becomes current (from the list, the graph
// or the menu): the operations, the menu's check mark and the graph follow.
void MainRowSelected(int row);
// The "&Partitions" menu's item for a row.
void PartitionItemCallback(int row);
