// The conversion of a FAT partition to HPFS ("CONVERT_HPFS_WIN"): the
// warning, the question, and the conversion with its progress window.
#pragma once

class MODAL_DIALOG;

// Builds the window for the current partition, centred, not yet shown.
MODAL_DIALOG* OpenConvertToHpfsWindow();
// The menu item: only for a FAT partition.
void ConvertItemCallback();
