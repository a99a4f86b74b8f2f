// GUI_CALLBACK's progress display: the first report shows the attached
// progress window, later ones move its bars and step texts, 100 % leaves it
// with OK for the user, and a cancel is answered with 7 at a report that
// allows cancelling (the window stays up until then).
#include <QLabel>
#include <QPushButton>

#include "engine/core/progress.h"
#include "engine/messages/messages.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/percentbar.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t NOT_SHOWN = 0xFFFFFFFFu;
const char* const STEP_PROMPTS[PROGRESS_BARS] = {"P_PROG1", "P_PROG2", "P_PROG3", "P_PROG4"};
const char* const STEP_BARS[PROGRESS_BARS] = {"PROGRESS_1", "PROGRESS_2", "PROGRESS_3", "PROGRESS_4"};

// Shared by all reports: the step texts shown, and whether Cancel is enabled.
struct PROGRESS_DISPLAY {
    uint32_t Step[PROGRESS_BARS] = {NOT_SHOWN, NOT_SHOWN, NOT_SHOWN, NOT_SHOWN};
    bool CancelEnabled = false;
} g_display;

void SetBar(QWidget* w, const char* id, int32_t percent) {
    if (auto* bar = FindControl<PERCENT_BAR>(w, id)) bar->SetPercent(percent);
}

void SetCancel(QWidget* w, bool enabled) {
    if (g_display.CancelEnabled == enabled) return;
    g_display.CancelEnabled = enabled;
    if (auto* cancel = FindControl<QPushButton>(w, "B_PROGRESS_CANCEL")) cancel->setEnabled(enabled);
}

void ShowWaiting(QWidget* w, bool waiting) {
    if (auto* pw = qobject_cast<PROGRESS_WINDOW*>(w)) pw->ShowCancelWaiting(waiting);
}

}  // namespace

RC GUI_CALLBACK::EndDisplay(uint32_t mode) {
    if (MODAL_DIALOG* w = Window) {
        w->SetLocked(false);
        DetachWindow();
        CloseAfterEngineCall(w);
    }
    State = GUI_FINISHED;
    return (mode & PROGRESS_MODE_CANCEL) ? RC_CANCELLED : RC_OK;
}

void GUI_CALLBACK::FinishDisplay(MODAL_DIALOG* w) {
    if (auto* ok = FindControl<QPushButton>(w, "B_PROGRESS_OK")) {
        ok->setEnabled(true);
        ok->setDefault(true);
        ok->setFocus(Qt::OtherFocusReason);
    }
    SetCancel(w, false);
    ShowWaiting(w, false);
    State = GUI_FINISHED;
    w->SetLocked(false);
    SetBar(w, "PROGRESS_ALL", 100);
    for (const char* id : STEP_BARS)
        if (QWidget* bar = FindControl(w, id)) bar->hide();
    if (auto* pw = qobject_cast<PROGRESS_WINDOW*>(w)) pw->ShowCompletion();
    w->update();
}

RC GUI_CALLBACK::ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) {
    if (State == GUI_IDLE || !block) return RC_OK;
    const PROGRESS_BLOCK b = *block;
    if (State == GUI_STARTING)
        for (uint32_t& step : g_display.Step) step = NOT_SHOWN;
    int32_t stepPercent[PROGRESS_BARS];
    for (uint32_t i = 0; i < PROGRESS_BARS; i++)
        stepPercent[i] = b.StepMessage[i] == 0 ? PERCENT_BAR::HIDDEN : b.StepPercent[i];

    MODAL_DIALOG* w = Window;
    if (!w) {
        // A display that has ended (OK closed it) asks nothing of the engine;
        // a cancel waits for a report that allows it.
        if (State == GUI_FINISHED) return RC_OK;
        if (State == GUI_CANCEL && !(mode & PROGRESS_MODE_CANCEL)) return RC_OK;
        return EndDisplay(mode);
    }
    for (uint32_t i = 0; i < PROGRESS_BARS; i++) {
        if (b.StepMessage[i] == g_display.Step[i]) continue;
        if (auto* prompt = FindControl<QLabel>(w, STEP_PROMPTS[i]))
            prompt->setText(b.StepMessage[i] ? MessageString(b.StepMessage[i]) : QStringLiteral(" "));
        g_display.Step[i] = b.StepMessage[i];
    }
    if (State == GUI_CANCEL) {
        // A cancel ends the display at a report that allows it; the last
        // report (100 %: the work is done) and the others go on showing.
        if (b.Overall != 100 && (mode & PROGRESS_MODE_CANCEL)) return EndDisplay(mode);
        if (b.Overall == 100) State = GUI_RUNNING;
        else ShowWaiting(w, true);
    }
    if (State == GUI_FINISHED) return RC_OK;

    if (State == GUI_STARTING) {
        g_display.CancelEnabled = false;
        w->SetLocked(true);
        PumpEvents();
        w->show();
        w->raise();
        w->activateWindow();
        CloseOperationDialogs();
        if (State == GUI_STARTING) State = GUI_RUNNING;
        PumpEvents();
        w = Window;
        if (!w) return EndDisplay(mode);
    }
    SetCancel(w, (mode & PROGRESS_MODE_CANCEL) && State != GUI_CANCEL);
    if (mode & PROGRESS_MODE_REDRAW) {
        SetBar(w, "PROGRESS_ALL", b.Overall);
        for (uint32_t i = 0; i < PROGRESS_BARS; i++) SetBar(w, STEP_BARS[i], stepPercent[i]);
    }
    if (b.Overall == 100) {
        FinishDisplay(w);
        PumpEvents();
        if (State == GUI_CANCEL) State = GUI_FINISHED;
        return RC_OK;
    }
    PumpEvents();
    if (State != GUI_CANCEL) return RC_OK;
    if (mode & PROGRESS_MODE_CANCEL) return EndDisplay(mode);
    if (Window) {
        SetCancel(Window, false);
        ShowWaiting(Window, true);
    }
    return RC_OK;
}
