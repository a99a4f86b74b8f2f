// CORVALOT's engine callback: errors as console reports (or collected, in
// the information and check variants), progress as one console line per
// step, and the engine's questions answered with typed keys.
#pragma once
#include <cstdint>

#include "engine/core/callback.h"

class LIMITS;
struct DISK_INFO;
struct PARTITION_INFO;

class TTY_CALLBACK : public ENGINE_CALLBACK {
public:
    LIMITS* Limits = nullptr;   // held limits object, owned

    explicit TTY_CALLBACK(PREFERENCES* prefs);
    ~TTY_CALLBACK() override;

    RC ReportError(RC code, int8_t severity) override;
    RC ReportErrorText(RC code, int8_t severity, const char* text) override;
    RC ReportErrorArg(RC code, int8_t severity, uint32_t number) override;
    RC ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) override;
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override;
    RC ShowMessage(uint32_t title, uint32_t text) override;
    // 0 for Ok, 7 for Cancel; 7 at once when input has ended.
    RC AskOkCancel(uint32_t title, uint32_t text) override;
    // 0 for Yes, 7 for No; 7 at once when input has ended.
    RC AskYesNo(uint32_t title, uint32_t text, uint32_t arg) override;

    // Holds the engine's limits object for a resize or FAT screen, deleting
    // the one held before. L is LIMITS or a class derived from it; it is
    // deleted through its virtual destructor.
    template <class L>
    void SetLimits(L* limits) {
        ClearLimits();
        Limits = limits;
        destroyLimits_ = [](LIMITS* p) { delete static_cast<L*>(p); };
    }
    // Deletes the held limits object, if any.
    void ClearLimits();

private:
    void (*destroyLimits_)(LIMITS*) = nullptr;
};

// One collected error.
struct TTY_ERROR {
    RC Code;
    int32_t Severity;
    uint8_t Kind;           // 0 to 3, as in FormatErrorText
    char Text[512];         // empty when none was given
    uint32_t First;
    uint32_t Second;
};

constexpr int32_t TTY_MAX_ERRORS = 30;

// Collects the errors of one information page or statistics run instead of
// showing each at once.
class TTY_INFO_CALLBACK : public TTY_CALLBACK {
public:
    int32_t Count = 0;
    TTY_ERROR Errors[TTY_MAX_ERRORS];

    explicit TTY_INFO_CALLBACK(PREFERENCES* prefs);

    RC ReportError(RC code, int8_t severity) override;
    RC ReportErrorText(RC code, int8_t severity, const char* text) override;
    RC ReportErrorArg(RC code, int8_t severity, uint32_t number) override;
    RC ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) override;

    // Records one error unless its code is already listed or the list is full.
    RC AddError(RC code, int8_t severity, uint8_t kind, const char* text, uint32_t first,
                uint32_t second);
    int32_t ErrorCount() const { return Count; }
    // Lists the collected errors, then waits for a key.
    RC PrintErrors();
};

// The check command's collecting callback.
class TTY_CHECK_CALLBACK : public TTY_INFO_CALLBACK {
public:
    explicit TTY_CHECK_CALLBACK(PREFERENCES* prefs);
    ~TTY_CHECK_CALLBACK() override;
};

// The page that tells that errors were collected (message 672, 1184, 1185).
void ShowErrorNotice();

// ---- Values the operation screens set for the progress display -----------

// Running operation code: 0 none, 1-2 resize, 3-4 conversion, 5 retest,
// 6 root directory resize, 7 cluster-size change, 8-9 create, 10 format,
// 11 delete, 12 move, 13 check and statistics runs, 14 copy.
enum : uint8_t {
    TTYOP_NONE = 0,
    TTYOP_RESIZE = 1,
    TTYOP_RESIZE_LEFT = 2,
    TTYOP_CONVERT = 3,
    TTYOP_CONVERT_2 = 4,
    TTYOP_RETEST = 5,
    TTYOP_ROOT = 6,
    TTYOP_CLUSTER = 7,
    TTYOP_CREATE_START = 8,
    TTYOP_CREATE_END = 9,
    TTYOP_FORMAT = 10,
    TTYOP_DELETE = 11,
    TTYOP_MOVE = 12,
    TTYOP_CHECK = 13,
    TTYOP_COPY = 14,
};
extern uint8_t g_RunningOperation;
// Sets the running operation code just before an engine call, and starts the
// progress display afresh (a display left by a failed operation is dropped).
// A user break still pending from the menus is cleared: it must not cancel
// the operation that follows.
void SetRunningOperation(uint8_t code);

// The partition the last operation screen worked on. The record is kept by
// its disk, start sector and kind, so that the engine's rebuild of the list
// during an operation never leaves a stale pointer: GetCurrentPartition
// finds the record of the current list again (null when it is gone).
void SetCurrentPartition(PARTITION_INFO* pi);
PARTITION_INFO* GetCurrentPartition();

// Back to idle: no step shown, no used figure taken.
void ResetProgressDisplay();
