/*
 * Puts itself in g_Callback, stores the arguments of each engine call and returns RC_OK unless an
 * answer was scripted for that call. Scripted answers go by position, and the position is the size
 * of the Progress or Questions vector after the new entry is added. A test that clears one of
 * these vectors therefore starts its count again at 1.
 */
#include "tests/support/recording_callback.h"

RECORDING_CALLBACK::RECORDING_CALLBACK(bool install) : previous_(g_Callback), installed_(install) {
    if (install) g_Callback = this;
}

RECORDING_CALLBACK::~RECORDING_CALLBACK() {
    // Restores only while this object is still the current one, so a callback set later is not
    // displaced. Nested recorders must be destroyed in reverse order.
    if (installed_ && g_Callback == this) g_Callback = previous_;
}

// A k of 0 cancels nothing. With k = 3 the third call gets the answer, and with sticky the fourth
// and later ones too.
void RECORDING_CALLBACK::CancelAtProgress(uint32_t k, RC answer, bool sticky) {
    cancelAt_ = k;
    cancelAnswer_ = answer;
    cancelSticky_ = sticky;
}

void RECORDING_CALLBACK::AnswerQuestion(uint32_t n, RC answer) { answers_[n] = answer; }

std::vector<int> RECORDING_CALLBACK::Overall() const {
    std::vector<int> out;
    for (const PROGRESS_CALL& c : Progress) out.push_back(c.Block.Overall);
    return out;
}

RC RECORDING_CALLBACK::ReportError(RC code, int8_t severity) {
    Errors.push_back({1, code, severity, {}, 0, 0});
    return RC_OK;
}

RC RECORDING_CALLBACK::ReportErrorText(RC code, int8_t severity, const char* text) {
    // A null text is recorded as an empty string.
    Errors.push_back({2, code, severity, text ? text : "", 0, 0});
    return RC_OK;
}

RC RECORDING_CALLBACK::ReportErrorArg(RC code, int8_t severity, uint32_t number) {
    Errors.push_back({3, code, severity, {}, number, 0});
    return RC_OK;
}

RC RECORDING_CALLBACK::ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) {
    Errors.push_back({4, code, severity, {}, first, second});
    return RC_OK;
}

RC RECORDING_CALLBACK::ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) {
    // Copies the block, so later changes by the engine do not alter the record.
    Progress.push_back({*block, mode});
    uint32_t k = uint32_t(Progress.size());
    if (cancelAt_ != 0 && (k == cancelAt_ || (cancelSticky_ && k > cancelAt_))) return cancelAnswer_;
    return RC_OK;
}

RC RECORDING_CALLBACK::ShowMessage(uint32_t title, uint32_t text) {
    Messages.push_back({6, title, text, 0});
    return RC_OK;
}

RC RECORDING_CALLBACK::Ask(int slot, uint32_t title, uint32_t text, uint32_t arg) {
    Questions.push_back({slot, title, text, arg});
    auto it = answers_.find(uint32_t(Questions.size()));
    return it == answers_.end() ? RC_OK : it->second;
}

RC RECORDING_CALLBACK::AskOkCancel(uint32_t title, uint32_t text) { return Ask(7, title, text, 0); }

RC RECORDING_CALLBACK::AskYesNo(uint32_t title, uint32_t text, uint32_t arg) {
    return Ask(8, title, text, arg);
}
