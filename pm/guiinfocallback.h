// The collecting callbacks of the information notebook (GUI_INFO_CALLBACK)
// and of the check window (GUI_CHECK_CALLBACK): errors go into the window's
// list "ERR_LIST" instead of boxes, and the progress is a bar and "Getting
// Data" on the window, redrawn at most every half second. A command makes
// one for its run, makes it the engine's current callback and attaches its
// window.
#pragma once
#include <cstdint>

#include "pm/guicallback.h"

class QWidget;

class GUI_INFO_CALLBACK : public GUI_CALLBACK {
public:
    int32_t Count = 0;      // errors collected

    explicit GUI_INFO_CALLBACK(PREFERENCES* prefs);
    // The window outlives the object: it is detached, not deleted.
    ~GUI_INFO_CALLBACK() override;

    RC ReportError(RC code, int8_t severity) override;
    RC ReportErrorText(RC code, int8_t severity, const char* text) override;
    RC ReportErrorArg(RC code, int8_t severity, uint32_t number) override;
    RC ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) override;
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override;

    // Chooses the first collected error, or lists "<None Found>".
    virtual void ShowErrorList();
    // Writes the status text of every page, or blanks it and hides the bars.
    virtual void SetStatusText(const char* text);

    // Adds one error to "ERR_LIST"; the first one's text also goes to
    // "ERR_TEXT". Nothing without an attached window that has the list.
    RC AddError(RC code, int8_t severity, uint8_t kind, const char* text, uint32_t number1, uint32_t number2);

protected:
    // Whether the half-second redraw interval has passed (always at 100 %);
    // starts the next interval when it has.
    bool RefreshDue(uint8_t overall);

private:
    int64_t nextRefresh_ = 0;   // milliseconds of a steady clock
};

class GUI_CHECK_CALLBACK : public GUI_INFO_CALLBACK {
public:
    explicit GUI_CHECK_CALLBACK(PREFERENCES* prefs);

    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override;
    void SetStatusText(const char* text) override;
};
