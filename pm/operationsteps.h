// The steps every operation dialog takes around its engine call: the retry
// while files on the partition are in use, the end of the operation (the
// list refreshed, the error shown, the progress window's end), and the
// Cancel of a dialog that holds a limits object.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"

struct PARTITION_INFO;
class QWidget;

// 0 when no file on the partition is in use, 7 when the user gave up
// closing them, another code (already shown) when the check failed.
RC RetryWhileInUse(PARTITION_INFO* pi);
// After the engine call: the partition to be current is found (from the
// record and start sector, by the operation type) and the list refreshed;
// a result other than 0 and 7 is shown; the progress window goes unless it
// waits for its OK.
void FinishOperation(RC result, const PARTITION_INFO* pi, uint32_t startSector);
// Cancel of a dialog that holds a limits object: the dialog closes and the
// limits object goes.
void DialogCancelCallback(QWidget* dialog);
