// The check window.
#include "pm/checkwindow.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include "engine/core/callback.h"
#include "engine/messages/messages.h"
#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/cellgrid.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/errorcontrols.h"
#include "pm/errorsystem.h"
#include "pm/guiinfocallback.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/infowindow.h"
#include "pm/listrefresh.h"
#include "pm/partitionrows.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Runs a file system check on one partition while a window shows its progress and errors.
// RunPartitionCheck puts a temporary GUI_CHECK_CALLBACK in g_Callback, attaches the window to it,
// makes the engine call and then puts the former callback back. The buttons only set a state on
// the attached callback and close the window, so the window may be gone before the engine call
// returns.
constexpr uint32_t MSG_TITLE = 459;
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_CANCEL = 435;
constexpr uint32_t MSG_HELP = 605;
constexpr uint32_t MSG_HALTED = 456;
constexpr int COLUMNS = 58;
constexpr int ROWS = 17;
constexpr int BUTTON_WIDTH = 12;

// OK and Cancel: a running check stops at its next report; the window goes
// (after the engine call, while one runs).
void CloseCheckWindow(INFO_WINDOW* w) {
    if (w->AttachedTo) w->AttachedTo->State = GUI_CANCEL;
    w->close();
}

INFO_WINDOW* OpenCheckWindow() {
    auto* w = new INFO_WINDOW;
    w->setObjectName(QStringLiteral("CHECK_WIN"));
    w->setWindowTitle(MessageString(MSG_TITLE));
    CELL_GRID grid(w, COLUMNS, ROWS);
    AddErrorControls(grid, 3, 43);
    AddStatusControls(grid, "ERR_PROG", 3, 12);
    QPushButton* ok = grid.Button("CHK_OK_BUTN", MSG_OK, 6, 14, BUTTON_WIDTH);
    QPushButton* cancel = grid.Button("CHK_CANCEL_BUTN", MSG_CANCEL, 22, 14, BUTTON_WIDTH);
    QPushButton* help = grid.Button("CHK_HELP_BUTN", MSG_HELP, 38, 14, BUTTON_WIDTH);
    ok->setEnabled(false);
    w->SetCancelButton(cancel);
    ConnectHelpButton(help, HELP_ERRORS);
    QObject::connect(ok, &QPushButton::clicked, w, [w] { CloseCheckWindow(w); });
    QObject::connect(cancel, &QPushButton::clicked, w, [w] { CloseCheckWindow(w); });
    CentreWindow(w);
    return w;
}

}  // namespace

INFO_WINDOW* RunPartitionCheck(PARTITION_INFO* pi) {
    GUI_CALLBACK* main = GuiCallback();
    if (!pi || !main) return nullptr;
    ENGINE_REQUEST request(nullptr);
    if (!request.Granted()) return nullptr;
    ENGINE_CALLBACK* kept = g_Callback;
    // The temporary callback shares the main one's preferences.
    auto* check = new GUI_CHECK_CALLBACK(main->Prefs);
    g_Callback = check;
    // The user can close the window during the run. This pointer turns null when the window is
    // destroyed, so each use after the run tests it first.
    QPointer<INFO_WINDOW> w = OpenCheckWindow();
    w->show();
    w->raise();
    w->activateWindow();
    w->setCursor(Qt::BusyCursor);
    const int disk = DiskNumberOf(pi);
    check->State = GUI_STARTING;
    check->AttachWindow(w);
    const RC rc = request.Run([&] { return enCheckPartition(pi, OperationFlags(disk) & OPERATION_EA_ERRORS); });
    const int row = RowOfRecord(g_CurrentDisk, pi);
    // A row of 0 falls back to the current partition.
    RefreshPartitionList(row ? row : g_CurrentPartition);
    if (w) w->unsetCursor();
    // A cancelled check is the user's own choice and gets no error box.
    if (rc != RC_OK && rc != RC_CANCELLED) {
        DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
        // The status text is set only if the window still exists and is still the one this
        // callback writes to.
        if (w && check->Window == w) check->SetStatusText(GetMessageText(MSG_HALTED));
    }
    // Detaching comes before the delete because CloseCheckWindow writes through the window's
    // AttachedTo, and the window can stay open after the check.
    check->DetachWindow();
    delete check;
    g_Callback = kept;
    return w;
}

void CheckItemCallback() { RunPartitionCheck(CurrentRecord()); }
