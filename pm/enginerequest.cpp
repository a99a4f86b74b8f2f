// ENGINE_REQUEST.
#include "pm/enginerequest.h"

#include <vector>

#include "engine/core/callback.h"
#include "pm/guicallback.h"
#include "pm/modaldialog.h"
#include "pm/windowmanager.h"

namespace {

// Admits one user operation at a time and keeps the windows' controls disabled during its engine
// call. The constructor claims g_requestActive and the destructor gives it back, so the object
// must live as long as the operation, while g_callRunning covers the call alone. Windows to be
// closed meanwhile wait in g_closeAfterCall. Guarded pointers are used because the call may pump
// events in which widgets are destroyed.
bool g_requestActive = false;
bool g_callRunning = false;
QPointer<QWidget> g_requestDialog;
std::vector<QPointer<QWidget>> g_closeAfterCall;

// Disables the controls of a window, not the windows it owns: a box the
// engine shows during the call, owned by the main window, stays usable.
void Disable(QWidget* window, std::vector<QPointer<QWidget>>* disabled) {
    if (!window) return;
    for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && w->isEnabled()) {
            // Only controls that were enabled are noted, so Run doesn't enable one that was
            // already disabled before the call.
            w->setEnabled(false);
            disabled->emplace_back(w);
        }
}

void AfterCall(GUI_CALLBACK* cb) {
    if (!cb) return;
    cb->ReleasePendingLimits();
    if (cb->Window) cb->Window->EngineCallReturned();
}

}  // namespace

ENGINE_REQUEST::ENGINE_REQUEST(QWidget* dialog) : granted_(!g_requestActive), dialog_(dialog) {
    if (!granted_) return;
    g_requestActive = true;
    g_requestDialog = dialog;
}

ENGINE_REQUEST::~ENGINE_REQUEST() {
    // A refused request must not release the claim held by the active one.
    if (!granted_) return;
    g_requestActive = false;
    g_requestDialog = nullptr;
}

RC ENGINE_REQUEST::Run(const std::function<RC()>& call) {
    // The second test refuses a nested Run on the same granted request.
    if (!granted_ || g_callRunning) return RC_CANCELLED;
    std::vector<QPointer<QWidget>> disabled;
    Disable(dialog_, &disabled);
    Disable(MainWindow(), &disabled);
    g_callRunning = true;
    RC rc = call();
    g_callRunning = false;
    for (QPointer<QWidget>& w : disabled)
        if (w) w->setEnabled(true);
    std::vector<QPointer<QWidget>> closing;
    // The list is moved out first, so a close handler can't change it while it is walked.
    closing.swap(g_closeAfterCall);
    for (QPointer<QWidget>& w : closing)
        if (w) w->close();
    GUI_CALLBACK* main = GuiCallback();
    AfterCall(main);
    // The engine's callback may be a different object from the main one; each is finished once.
    if (auto* current = dynamic_cast<GUI_CALLBACK*>(g_Callback); current && current != main) AfterCall(current);
    return rc;
}

bool EngineCallRunning() { return g_callRunning; }

QWidget* RequestDialog() { return g_requestActive ? g_requestDialog.data() : nullptr; }

void CloseAfterEngineCall(QWidget* window) {
    if (!window) return;
    if (!g_callRunning) {
        window->close();
        return;
    }
    window->hide();
    // A window asked to close twice during the call is listed once.
    for (QPointer<QWidget>& w : g_closeAfterCall)
        if (w == window) return;
    g_closeAfterCall.emplace_back(window);
}
