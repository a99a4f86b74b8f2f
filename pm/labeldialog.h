// The label dialog "LABEL_WIN": the current label and the new one; OK sets
// it on the current partition.
#pragma once

class MODAL_DIALOG;

// Builds the dialog for the current partition, centred, not yet shown;
// null when there is no current partition.
MODAL_DIALOG* OpenLabelWindow();
// The menu item: opens the dialog.
void LabelItemCallback();
