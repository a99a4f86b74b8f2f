// The engine-to-interface contract: every report, progress display and
// question of the engine goes through the current ENGINE_CALLBACK object.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class PREFERENCES;
struct PROGRESS_BLOCK;

// Severities of an error report.
enum : int8_t {
    SEV_ERROR = 0,
    SEV_INFO = 1,
    SEV_WARNING = 2,
    SEV_CRITICAL = 3,
};

// ShowProgress modes: bit 0 the user may cancel now, bit 1 redraw the bars.
enum : uint32_t {
    PROGRESS_MODE_CANCEL = 0x01,
    PROGRESS_MODE_REDRAW = 0x02,
    PROGRESS_NO_CANCEL = PROGRESS_MODE_REDRAW,                           // 2
    PROGRESS_CANCEL_ALLOWED = PROGRESS_MODE_REDRAW | PROGRESS_MODE_CANCEL, // 3
};

// Implemented by each program; the interface owns the object, the engine
// never creates or deletes one.
class ENGINE_CALLBACK {
public:
    PREFERENCES* Prefs;     // the engine reads preferences only through it
    uint32_t Reserved;      // 0 at construction; the engine does not read it

    explicit ENGINE_CALLBACK(PREFERENCES* prefs = nullptr) : Prefs(prefs), Reserved(0) {}
    ENGINE_CALLBACK(const ENGINE_CALLBACK&) = delete;
    ENGINE_CALLBACK& operator=(const ENGINE_CALLBACK&) = delete;

    // Slot order is part of the contract.
    virtual ~ENGINE_CALLBACK();                                                         // 0
    virtual RC ReportError(RC code, int8_t severity) = 0;                               // 1
    virtual RC ReportErrorText(RC code, int8_t severity, const char* text) = 0;         // 2
    virtual RC ReportErrorArg(RC code, int8_t severity, uint32_t number) = 0;           // 3
    virtual RC ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) = 0; // 4
    virtual RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) = 0;                  // 5: 0 go on
    virtual RC ShowMessage(uint32_t title, uint32_t text) = 0;                          // 6
    virtual RC AskOkCancel(uint32_t title, uint32_t text) = 0;                          // 7: 0 OK
    virtual RC AskYesNo(uint32_t title, uint32_t text, uint32_t arg) = 0;               // 8: 0 Yes
};

// The current callback object; the interface sets it at start-up and may swap
// it for one command. The engine reads it at every call and keeps no copy.
extern ENGINE_CALLBACK* g_Callback;
