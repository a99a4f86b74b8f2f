// The texts the program shows for a partition: its type, its one-line
// description, the selected partition's line and the description of a
// disk's active partition.
#pragma once
#include <QString>
#include <cstdint>

#include "engine/core/resultcodes.h"

struct PARTITION_INFO;

// The type as the list shows it ("FAT", "Hidden HPFS", "Free Space", "Type 9F").
QString TypeText(PARTITION_INFO* pi);
// The type for the information page: "06 (Hex)  FAT16B".
QString TypeTextWithCode(PARTITION_INFO* pi);
// Every '&' written twice, so that the kit shows it rather than taking it
// for a hot-key mark.
QString DoubleAmpersands(const QString& text);
// "C: LABEL (FAT)": the letter when there is one, the label and a blank when
// there is one, the type text in parentheses.
QString PartitionDescription(PARTITION_INFO* pi, bool doubleAmpersands);
// "Selected Partition: C: LABEL (FAT)", with the serial number when asked.
QString SelectedPartitionText(PARTITION_INFO* pi, bool withSerial);
// The description of the disk's active primary partition, else "(No Active
// on Drive)"; on a disk other than the first, without an active partition,
// its first primary partition that can be hidden. `bootManager`, when given,
// tells whether the partition found is the Boot Manager.
RC ActivePartitionText(QString* text, int disk, bool* bootManager);
