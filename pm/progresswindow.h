// The progress window of every long operation: the operation's title, an
// overall bar and up to four step bars with the engine's step names, Cancel
// while the engine allows it, and OK once the operation is complete. Built
// before the engine call, shown by the first progress report (guiprogress.cpp).
#pragma once
#include <cstdint>

#include "pm/ownerdialog.h"

struct PARTITION_INFO;
class QLabel;

// Operation types (process-wide, read by the list refresh after an operation).
enum : uint8_t {
    OPTYPE_NONE = 0,
    OPTYPE_RESIZE = 1,
    OPTYPE_TO_FAT = 2,
    OPTYPE_TO_HPFS = 3,
    OPTYPE_RETEST = 4,
    OPTYPE_ROOT = 5,
    OPTYPE_CLUSTERS = 6,
    OPTYPE_CREATE = 7,
    OPTYPE_CREATE_AT_END = 8,
    OPTYPE_FORMAT = 9,
    OPTYPE_DELETE = 10,
    OPTYPE_MOVE = 12,
    OPTYPE_COPY = 15,
};
uint8_t OperationType();
void SetOperationType(uint8_t type);

class PROGRESS_WINDOW : public OWNER_DIALOG {
    Q_OBJECT
public:
    // The window for an operation type, holding the operation's dialog; the
    // partition's used bytes are noted now (none without a record).
    PROGRESS_WINDOW(uint8_t type, QWidget* operationDialog, const PARTITION_INFO* pi);
    ~PROGRESS_WINDOW() override;

    // The completion text in "P_PROG2": the disk space the operation freed on
    // the partition (found again by its disk and start sector), or that it
    // completed.
    void ShowCompletion();
    // The note that the cancel waits for a point where it can be honoured.
    void ShowCancelWaiting(bool waiting);

    void EngineCallReturned() override;

protected:
    void reject() override;

private:
    void OkPressed();
    void CancelPressed();

    bool forPartition_ = false;
    uint16_t disk_ = 0;
    uint32_t start_ = 0;
    uint64_t usedBytes_ = 0;
};

// Builds the window, centred and not yet shown. The caller attaches it to
// the callback object, fills its operation prompt where it has one, sets the
// callback state to 1 and calls the engine.
PROGRESS_WINDOW* OpenProgressWindow(uint8_t type, QWidget* operationDialog, const PARTITION_INFO* pi);

// The record on a disk (by its number) that starts at a sector, in the
// engine's current lists; null when there is none.
PARTITION_INFO* FindPartitionRecord(uint16_t disk, uint32_t start);
