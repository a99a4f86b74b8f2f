// GUI_CALLBACK: CORVALEO's engine callback. Errors become error boxes,
// progress reports drive the attached progress window, questions become
// message boxes, and every progress report pumps the event queue so that the
// windows live and Cancel can be pressed while the engine works. It also
// holds the limits object of the open resize-type dialog until the
// operation ends.
#pragma once
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "engine/core/callback.h"

class LIMITS;
class MODAL_DIALOG;

// The state of one operation's display.
enum : uint8_t {
    GUI_IDLE = 0,       // progress reports are ignored
    GUI_STARTING = 1,   // set by the dialog just before its engine call
    GUI_RUNNING = 2,    // the progress window is shown
    GUI_FINISHED = 3,   // 100 % reached, or the display ended
    GUI_CANCEL = 4,     // the user asked to stop
};

// Dialog kinds the cluster-size combo box reads.
enum : uint8_t {
    DIALOG_KIND_NONE = 0,
    DIALOG_KIND_CLUSTER = 6,    // the cluster window
    DIALOG_KIND_FAT = 14,       // the resize and FAT windows of a FAT partition
};

class GUI_CALLBACK : public ENGINE_CALLBACK {
public:
    uint8_t State = GUI_IDLE;
    uint8_t DialogKind = DIALOG_KIND_NONE;
    QPointer<QWidget> SecondWindow;     // deleted with the object
    uint8_t BootManagerFlag = 0;        // 1 when a Boot Manager partition exists
    LIMITS* Limits = nullptr;           // owned
    QPointer<MODAL_DIALOG> Window;      // the attached window

    explicit GUI_CALLBACK(PREFERENCES* prefs);
    ~GUI_CALLBACK() override;

    RC ReportError(RC code, int8_t severity) override;
    RC ReportErrorText(RC code, int8_t severity, const char* text) override;
    RC ReportErrorArg(RC code, int8_t severity, uint32_t number) override;
    RC ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) override;
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override;
    RC ShowMessage(uint32_t title, uint32_t text) override;
    // 0 for OK (the default button), 7 otherwise.
    RC AskOkCancel(uint32_t title, uint32_t text) override;
    // 0 for Yes (the default button), 7 otherwise.
    RC AskYesNo(uint32_t title, uint32_t text, uint32_t arg) override;

    // Attaches a window, closing the one attached before.
    void AttachWindow(MODAL_DIALOG* window);
    // Forgets the attached window without closing it.
    void DetachWindow();
    // Holds the limits object of the open dialog, deleting the one held before.
    void SetLimits(LIMITS* limits);
    // Deletes the held limits object; while an engine call runs it is
    // deleted once the call has returned.
    void ClearLimits();
    void ReleasePendingLimits();
    // Handles what the event queue holds, at most 200 passes, until the
    // events queued before the call are done or the user asks to stop.
    void PumpEvents();

private:
    RC EndDisplay(uint32_t mode);
    void FinishDisplay(MODAL_DIALOG* window);

    bool limitsReleasePending_ = false;
};

// The program's callback object for the whole run (the variants of the
// information and check commands come and go beside it).
GUI_CALLBACK* GuiCallback();
// Makes the object the program's callback and the engine's current one.
void SetGuiCallback(GUI_CALLBACK* callback);

// The operation dialogs that the first progress report takes away: the first
// one shown is hidden.
void CloseOperationDialogs();
