// The rows of a disk as the main window and the copy dialog list them: the
// disks and partition records found by number in the engine's lists, and
// the texts of one row. Rows count from 1 in list order and leave out the
// extended boot record links; disks count from 1. Nothing here keeps an
// engine record: every caller asks again after a change.
#pragma once
#include <QString>
#include <cstdint>

#include "engine/tables/partinfo.h"

// The current disk and the current partition (its row), both from 1.
extern int g_CurrentDisk;
extern int g_CurrentPartition;

// What one row shows.
struct ROW_TEXTS {
    uint8_t Logical = 0;        // 1 inside the extended partition
    char Letter = '*';          // '*' when none
    QString Label;
    QString Type;               // TypeText
    QString Check;              // "Primary" or "Logical", or "Check Failed"
    QString Size;               // megabytes with one decimal, the user's separators
    QString Used;
    QString Free;
    uint32_t TableError = 0;    // the code of an unusable table's placeholder, else 0
    uint32_t FlagsWord = 0;     // flags, state, operations and more operations, low to high
    QString TypeColumn;         // "Primary" or "Logical"
    QString Status;             // "*" for the Boot Manager's default, then the status word
};

// The disk of that number, null past the last.
DISK_INFO* DiskRecord(int disk);
int DiskCount();
// Cylinders x heads x sectors per track / 2048; 0 past the last disk or for
// a disk whose table is unusable.
uint32_t DiskSizeMB(int disk);
int RowCount(int disk);
// Fills the record and the texts of row `row` of disk `disk` (either may be
// null); false, with nothing filled, when there is no such row. An engine
// failure while walking is shown.
bool GetPartitionRow(int disk, int row, PARTITION_INFO** record, ROW_TEXTS* texts);
// The row of a record on its disk, 0 when the disk does not hold it.
int RowOfRecord(int disk, const PARTITION_INFO* record);
// The cylinder size of the current partition, 0 when there is none.
uint32_t CurrentCylinderSize();
// The first row whose record is a copy target, 0 when none.
int FirstCopyTargetRow(int disk);
