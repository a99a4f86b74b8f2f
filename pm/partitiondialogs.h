// The dialogs of the operations that need no graph: create a partition in a
// free space, delete one, format one (after its label was typed to
// confirm), change the root-directory entries of a FAT volume, set the
// active partition, retest bad sectors, hide and unhide. Each works on a
// partition record and ends in one engine entry point; each builder returns
// the dialog, or null when it showed why there is none.
#pragma once
#include <QString>
#include <cstdint>

#include "engine/core/resultcodes.h"

class MODAL_DIALOG;
struct PARTITION_INFO;

MODAL_DIALOG* OpenCreateWindow(PARTITION_INFO* freeSpace);
MODAL_DIALOG* OpenDeleteWindow(PARTITION_INFO* pi);
// "FORMAT_CONF_WIN": the label typed to confirm.
MODAL_DIALOG* OpenFormatConfirmWindow(PARTITION_INFO* pi);
// "FORMAT_WIN", holding the confirmation window when there is one (it goes
// with the format dialog).
MODAL_DIALOG* OpenFormatWindow(PARTITION_INFO* pi, MODAL_DIALOG* confirmation);
MODAL_DIALOG* OpenRootWindow(PARTITION_INFO* pi);
MODAL_DIALOG* OpenSetActiveWindow(PARTITION_INFO* pi);
MODAL_DIALOG* OpenRetestWindow(PARTITION_INFO* pi);
MODAL_DIALOG* OpenHideWindow(PARTITION_INFO* pi);
MODAL_DIALOG* OpenShowWindow(PARTITION_INFO* pi);

// After the create dialog is shown: the notice that FAT partitions end
// before cylinder 1024, when the size field starts in its FAT range.
void ShowCreateNotice(MODAL_DIALOG* create);

// File-system choices of the create and format lists.
enum : uint32_t {
    CHOICE_FAT = 1,
    CHOICE_HPFS = 2,
    CHOICE_EXTENDED = 3,
    CHOICE_UNFORMATTED = 4,
    CHOICE_NTFS = 5,
};
// The file-system kind the engine takes for a choice.
uint8_t KindOfChoice(uint32_t choice);
