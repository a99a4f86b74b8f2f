// INFO_WINDOW: the window of the information notebook and of the check
// window, which the collecting callbacks fill with the check's progress and
// its errors. The notebook's window holds the partition's details and the
// file-system statistics fetched while it is open.
#pragma once
#include <cstdint>

#include "engine/ops/enops.h"
#include "pm/modaldialog.h"

class INFO_WINDOW : public MODAL_DIALOG {
    Q_OBJECT
public:
    using MODAL_DIALOG::MODAL_DIALOG;

    // The page being viewed shows check data: its progress is drawn.
    bool ProgressFlag = false;

    PARTITION_DETAILS Details{};
    CHECK_STATISTICS Stats{};
    bool FetchWanted = false;
    bool FetchRunning = false;
    bool FetchDone = false;

protected:
    bool event(QEvent* e) override;
};
