// What the benchmarks share: timing, medians, and a callback that shows
// nothing and asks nothing.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/core/callback.h"

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Counts the error reports it is given; every question is answered yes.
class QUIET_CALLBACK : public ENGINE_CALLBACK {
public:
    uint32_t Findings = 0;
    explicit QUIET_CALLBACK(PREFERENCES* prefs = nullptr) : ENGINE_CALLBACK(prefs) {}
    RC ReportError(RC, int8_t) override { return ++Findings, RC_OK; }
    RC ReportErrorText(RC, int8_t, const char*) override { return ++Findings, RC_OK; }
    RC ReportErrorArg(RC, int8_t, uint32_t) override { return ++Findings, RC_OK; }
    RC ReportErrorArgs(RC, int8_t, uint32_t, uint32_t) override { return ++Findings, RC_OK; }
    RC ShowProgress(PROGRESS_BLOCK*, uint32_t) override { return RC_OK; }
    RC ShowMessage(uint32_t, uint32_t) override { return RC_OK; }
    RC AskOkCancel(uint32_t, uint32_t) override { return RC_OK; }
    RC AskYesNo(uint32_t, uint32_t, uint32_t) override { return RC_OK; }
};

}  // namespace bench
