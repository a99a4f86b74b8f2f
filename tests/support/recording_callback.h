// A callback for tests: records every call the engine makes and answers with
// scripted values. Constructing one makes it the current callback; destroying
// it puts the previous one back.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/callback.h"
#include "engine/core/progress.h"

struct PROGRESS_CALL {
    PROGRESS_BLOCK Block;   // copy of the block as the interface saw it
    uint32_t Mode;
};

struct ERROR_CALL {
    int Slot;               // 1 ReportError .. 4 ReportErrorArgs
    RC Code;
    int8_t Severity;
    std::string Text;       // slot 2
    uint32_t First;         // slots 3 and 4
    uint32_t Second;        // slot 4
};

struct QUESTION_CALL {
    int Slot;               // 6 ShowMessage, 7 AskOkCancel, 8 AskYesNo
    uint32_t Title;
    uint32_t Text;
    uint32_t Arg;           // slot 8
};

class RECORDING_CALLBACK : public ENGINE_CALLBACK {
public:
    std::vector<PROGRESS_CALL> Progress;
    std::vector<ERROR_CALL> Errors;
    std::vector<QUESTION_CALL> Messages;    // ShowMessage
    std::vector<QUESTION_CALL> Questions;   // AskOkCancel and AskYesNo, in order

    explicit RECORDING_CALLBACK(bool install = true);
    ~RECORDING_CALLBACK() override;

    // The k-th ShowProgress (counted from 1) answers `answer`; with `sticky`
    // every later one does too.
    void CancelAtProgress(uint32_t k, RC answer = RC_CANCELLED, bool sticky = false);
    // The n-th question (AskOkCancel or AskYesNo, counted from 1) answers `answer`.
    void AnswerQuestion(uint32_t n, RC answer = RC_CANCELLED);

    // Overall percentages of the recorded progress calls, in order.
    std::vector<int> Overall() const;
    const PROGRESS_BLOCK& LastBlock() const { return Progress.back().Block; }

    RC ReportError(RC code, int8_t severity) override;
    RC ReportErrorText(RC code, int8_t severity, const char* text) override;
    RC ReportErrorArg(RC code, int8_t severity, uint32_t number) override;
    RC ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) override;
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override;
    RC ShowMessage(uint32_t title, uint32_t text) override;
    RC AskOkCancel(uint32_t title, uint32_t text) override;
    RC AskYesNo(uint32_t title, uint32_t text, uint32_t arg) override;

private:
    RC Ask(int slot, uint32_t title, uint32_t text, uint32_t arg);

    ENGINE_CALLBACK* previous_;
    bool installed_;
    uint32_t cancelAt_ = 0;
    RC cancelAnswer_ = RC_CANCELLED;
    bool cancelSticky_ = false;
    std::map<uint32_t, RC> answers_;
};
