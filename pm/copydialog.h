// The copy of a partition into free space ("COPY_WIN"): the other end is
// chosen in the dialog's own drive selector, disk graph and partition list,
// where only the records the engine marked as copy targets can be chosen.
#pragma once

class MODAL_DIALOG;

// The disk (from 1) and row of the record chosen in the dialog.
extern int g_CopyDisk;
extern int g_CopyPartition;

// Marks the copy targets for the current record and builds the dialog,
// centred, not yet shown; null (the engine's refusal shown) when none.
MODAL_DIALOG* OpenCopyWindow();
// The menu item and button.
void CopyItemCallback();
