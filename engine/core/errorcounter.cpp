// The error counter of the file-system checks.
#include "engine/core/errorcounter.h"

#include "engine/core/callback.h"

// Passes each finding to the current callback, if there is one, and then lets Count decide whether
// the check goes on. The callback's answer is dropped, so only severity and the limits matter.
// SetLimits must run first: with the zero limits set here, Count stops at the first report.
ERROR_COUNTER g_ErrorCounterInstance = {0, 0, 0, 0};
ERROR_COUNTER* g_ErrorCounter = &g_ErrorCounterInstance;

void ERROR_COUNTER::SetLimits(uint32_t reportLimit, uint32_t errorLimit) {
    ReportLimit = reportLimit;
    ErrorLimit = errorLimit;
    Reports = 0;
    Errors = 0;
}

// The display's answer to a report is not asked: the counter's limits
// decide whether the operation goes on.
RC ERROR_COUNTER::ReportError(RC code, int8_t severity) {
    if (g_Callback) (void)g_Callback->ReportError(code, severity);
    return Count(code, severity);
}

RC ERROR_COUNTER::ReportErrorText(RC code, int8_t severity, const char* text) {
    if (g_Callback) (void)g_Callback->ReportErrorText(code, severity, text);
    return Count(code, severity);
}

RC ERROR_COUNTER::ReportErrorArg(RC code, int8_t severity, uint32_t number) {
    if (g_Callback) (void)g_Callback->ReportErrorArg(code, severity, number);
    return Count(code, severity);
}

RC ERROR_COUNTER::ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) {
    if (g_Callback) (void)g_Callback->ReportErrorArgs(code, severity, first, second);
    return Count(code, severity);
}

RC ERROR_COUNTER::Count(RC code, int8_t severity) {
    Reports++;
    // Tested before the limits, so a critical error gives RC_CANCELLED even when a limit is
    // reached too.
    if (severity == SEV_CRITICAL) {
        Errors++;
        return RC_CANCELLED;
    }
    if (severity == SEV_ERROR) Errors++;
    // Both counts are already raised, so an error limit of 1 stops at the first error, and a
    // report limit of 100 at the hundredth report.
    if (Errors >= ErrorLimit || Reports >= ReportLimit) return RC_TOO_MANY_ERRORS;
    return RC_OK;
}
