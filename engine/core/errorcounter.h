// ERROR_COUNTER: the file-system checks report their findings through it, and
// it stops a check that found too many.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

struct ERROR_COUNTER {
    uint32_t ReportLimit;
    uint32_t ErrorLimit;
    uint32_t Reports;
    uint32_t Errors;

    // Sets both limits and zeroes both counts; done before every check.
    void SetLimits(uint32_t reportLimit, uint32_t errorLimit);

    // Each calls the current callback's matching slot, then Count.
    RC ReportError(RC code, int8_t severity);
    RC ReportErrorText(RC code, int8_t severity, const char* text);
    RC ReportErrorArg(RC code, int8_t severity, uint32_t number);
    RC ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second);

    // 0 go on, 7 after a critical error, 983 at a limit.
    RC Count(RC code, int8_t severity);
};

// Limits a resize sets before each of its checks, and a partition check.
constexpr uint32_t RESIZE_REPORT_LIMIT = 100, RESIZE_ERROR_LIMIT = 1;
constexpr uint32_t CHECK_REPORT_LIMIT = 100, CHECK_ERROR_LIMIT = 30;

extern ERROR_COUNTER g_ErrorCounterInstance;
extern ERROR_COUNTER* g_ErrorCounter;
