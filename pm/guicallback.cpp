// GUI_CALLBACK: errors, questions, the attached window, the limits object
// and the event pump. The progress display is in guiprogress.cpp.
#include "pm/guicallback.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "engine/messages/formattext.h"
#include "engine/messages/messages.h"
#include "engine/volumes/limits.h"
#include "pm/enginerequest.h"
#include "pm/errorsystem.h"
#include "pm/modaldialog.h"
#include "pm/programevents.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Puts the engine's errors and questions on screen as modal boxes and turns the answers into
// return codes. The callback object also owns the attached window and the limits object, and both
// may have to outlast a running engine call, so replacing a window or clearing the limits can be
// put off until that call is over. PumpEvents lets the windows react in the meantime; State
// carries a cancel from them back to the engine's next report.
constexpr int PUMP_PASSES = 200;

GUI_CALLBACK* g_guiCallback = nullptr;

// Receives the pump's marker: everything queued before it has been handled.
class PUMP_MARKER : public QObject {
public:
    bool Seen = false;
    bool event(QEvent* e) override {
        // The marker is posted last, so its arrival shows that earlier events of the same priority
        // have been delivered.
        if (int(e->type()) != EV_PUMP_MARKER) return QObject::event(e);
        Seen = true;
        return true;
    }
};

// A message box owned by the front window; true when the first button was
// chosen (Enter chooses it, Esc the second).
bool Ask(uint32_t title, uint32_t text, QMessageBox::Icon icon, QMessageBox::StandardButton first,
         QMessageBox::StandardButton second) {
    QMessageBox box(icon, MessageString(title), DisplayText(AssembledMessage(text)),
                    second == QMessageBox::NoButton ? first : QMessageBox::StandardButtons(first | second),
                    FrontWindow());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(first);
    // With a single button, Esc must give that button too.
    box.setEscapeButton(second == QMessageBox::NoButton ? first : second);
    return box.exec() == first;
}

const char* const OPERATION_DIALOGS[] = {
    "COPY_WIN",   "FAT_WIN",     "MOVE_WIN",      "RESIZE_WIN",  "CONVERT_HPFS_WIN", "CONVERT_FAT_WIN", "CREATE_WIN",
    "FORMAT_WIN", "RECLUSTER_WIN", "REROOT_WIN", "BSTEST_WIN", "W_INTERRUPT",      "W_CLOSEAPP",
};

}  // namespace

GUI_CALLBACK* GuiCallback() { return g_guiCallback; }

void SetGuiCallback(GUI_CALLBACK* callback) {
    g_guiCallback = callback;
    g_Callback = callback;
}

GUI_CALLBACK::GUI_CALLBACK(PREFERENCES* prefs) : ENGINE_CALLBACK(prefs) {}

GUI_CALLBACK::~GUI_CALLBACK() {
    // The local copy is needed because DetachWindow clears Window. The back pointer goes before
    // the window does, so the window is not destroyed while still pointing at this object.
    if (MODAL_DIALOG* w = Window) {
        DetachWindow();
        delete w;
    }
    delete SecondWindow.data();
    delete Limits;
    // Another callback may have been made current since, so each global is cleared only if it
    // still points here.
    if (g_guiCallback == this) g_guiCallback = nullptr;
    if (g_Callback == this) g_Callback = nullptr;
}

RC GUI_CALLBACK::ReportError(RC code, int8_t) {
    // The error is shown and then counts as handled: the engine gets RC_OK whatever the code or
    // severity.
    DisplayError(code, ERROR_KIND_PLAIN, nullptr, 0, 0);
    return RC_OK;
}

RC GUI_CALLBACK::ReportErrorText(RC code, int8_t, const char* text) {
    DisplayError(code, ERROR_KIND_TEXT, text, 0, 0);
    return RC_OK;
}

RC GUI_CALLBACK::ReportErrorArg(RC code, int8_t, uint32_t number) {
    DisplayError(code, ERROR_KIND_NUMBER, nullptr, number, 0);
    return RC_OK;
}

RC GUI_CALLBACK::ReportErrorArgs(RC code, int8_t, uint32_t first, uint32_t second) {
    DisplayError(code, ERROR_KIND_NUMBERS, nullptr, first, second);
    return RC_OK;
}

RC GUI_CALLBACK::ShowMessage(uint32_t title, uint32_t text) {
    Ask(title, text, QMessageBox::Information, QMessageBox::Ok, QMessageBox::NoButton);
    return RC_OK;
}

RC GUI_CALLBACK::AskOkCancel(uint32_t title, uint32_t text) {
    return Ask(title, text, QMessageBox::Question, QMessageBox::Ok, QMessageBox::Cancel) ? RC_OK : RC_CANCELLED;
}

RC GUI_CALLBACK::AskYesNo(uint32_t title, uint32_t text, uint32_t) {
    return Ask(title, text, QMessageBox::Question, QMessageBox::Yes, QMessageBox::No) ? RC_OK : RC_CANCELLED;
}

void GUI_CALLBACK::AttachWindow(MODAL_DIALOG* window) {
    MODAL_DIALOG* before = Window;
    // Attaching the same window again must not close it.
    if (before == window) return;
    DetachWindow();
    if (before) {
        before->SetLocked(false);
        // The old window is already detached here, so its closing no longer concerns this object.
        // A null argument closes the old window and attaches none.
        CloseAfterEngineCall(before);
    }
    Window = window;
    if (window) window->AttachedTo = this;
}

void GUI_CALLBACK::DetachWindow() {
    // The window may have been attached to another callback since; that newer link is left alone.
    if (Window && Window->AttachedTo == this) Window->AttachedTo = nullptr;
    Window = nullptr;
}

void GUI_CALLBACK::SetLimits(LIMITS* limits) {
    // Without this test, passing the held object again would delete it and keep a dangling
    // pointer.
    if (limits == Limits) return;
    delete Limits;
    Limits = limits;
    // A release put off earlier was meant for the old object and must not hit the new one.
    limitsReleasePending_ = false;
}

void GUI_CALLBACK::ClearLimits() {
    // The running call may still use the limits, so only the wish is noted; ReleasePendingLimits
    // carries it out later.
    if (EngineCallRunning()) {
        limitsReleasePending_ = true;
        return;
    }
    delete Limits;
    Limits = nullptr;
    limitsReleasePending_ = false;
}

void GUI_CALLBACK::ReleasePendingLimits() {
    if (limitsReleasePending_ && !EngineCallRunning()) ClearLimits();
}

void GUI_CALLBACK::PumpEvents() {
    // A cancel chosen in this pump ends it; one that waits from before (for
    // a phase that allows it) does not stop the windows from living.
    const bool waiting = State == GUI_CANCEL;
    // The marker lives on the stack. If the loop ends before it is delivered, the QObject
    // destructor removes its posted event from the queue.
    PUMP_MARKER marker;
    QCoreApplication::postEvent(&marker, new PROGRAM_EVENT(EV_PUMP_MARKER));
    for (int pass = 0; pass < PUMP_PASSES && !marker.Seen && (waiting || State != GUI_CANCEL); pass++)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CloseOperationDialogs() {
    for (const char* id : OPERATION_DIALOGS)
        if (QWidget* w = FindWindow(id)) {
            // The dialog is only hidden, not closed or deleted, and the search ends there, so one
            // call takes away one window at most.
            w->hide();
            return;
        }
}
