// OpenInfoNotebook, the page change and FetchFsStatistics.
#include "pm/infonotebook.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/core/callback.h"
#include "engine/messages/messages.h"
#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/errorsystem.h"
#include "pm/guiinfocallback.h"
#include "pm/infopages.h"
#include "pm/infowindow.h"
#include "pm/partitiontexts.h"
#include "pm/programevents.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_TITLE = 717;

// OK posts the close only once per notebook.
bool g_closing = false;

// OK, the hidden CLOSE button and Esc: a running fetch stops at its next
// report; the window closes now, or while the fetch runs it is hidden and
// closed once the engine call has returned.
void InfoOkCallback(INFO_WINDOW* w) {
    // Done on every press, ahead of the g_closing test, because the cancel goes to the running
    // fetch while the close is only posted once.
    if (w->AttachedTo) w->AttachedTo->State = GUI_CANCEL;
    if (g_closing) return;
    g_closing = true;
    if (EngineCallRunning()) CloseAfterEngineCall(w);
    else PostClose(w);
}

// FAT, HPFS and NTFS volumes whose pages show check data.
bool FetchesStatistics(const INFO_WINDOW* w, const PARTITION_INFO* pi) {
    return w->Details.HasFsDetails && (pi->Kind == FS_FAT || pi->Kind == FS_HPFS || pi->Kind == FS_NTFS);
}

}  // namespace

INFO_NOTEBOOK::INFO_NOTEBOOK(QWidget* parent) : QTabWidget(parent) {
    setObjectName(QStringLiteral("INFO_NOTEBOOK"));
    connect(this, &QTabWidget::currentChanged, this, [this] {
        // Goes to the window as an event; INFO_WINDOW::event then reads the current page itself.
        if (QWidget* w = window()) PostProgramEvent(w, new PROGRAM_EVENT(EV_NOTEBOOK_PAGE, this));
    });
}

bool INFO_WINDOW::event(QEvent* e) {
    if (int(e->type()) != EV_NOTEBOOK_PAGE) return MODAL_DIALOG::event(e);
    auto* notebook = FindControl<QTabWidget>(this, "INFO_NOTEBOOK");
    QWidget* page = notebook ? notebook->currentWidget() : nullptr;
    ProgressFlag = page && PageShowsCheckData(page);
    // The three flags let a page change start the fetch only if OpenInfoNotebook's own attempt did
    // not get to run. FetchDone is set after a failure or cancel as well, so there is no second
    // try.
    if (ProgressFlag && FetchWanted && !FetchRunning && !FetchDone) FetchFsStatistics(this, CurrentRecord());
    return true;
}

void FetchFsStatistics(INFO_WINDOW* window, PARTITION_INFO* pi) {
    GUI_CALLBACK* main = GuiCallback();
    if (!window || !pi || !main || !FetchesStatistics(window, pi)) return;
    ENGINE_REQUEST request(nullptr);
    // Leaving here changes no flag and no callback, so a later page change can still start the
    // fetch.
    if (!request.Granted()) return;
    // The window may be gone after the engine call, so it is tested before each use from then on.
    QPointer<INFO_WINDOW> w = window;
    ENGINE_CALLBACK* kept = g_Callback;
    auto* info = new GUI_INFO_CALLBACK(main->Prefs);
    // The fetch reports to its own callback; the previous one is kept and put back at the end, so
    // no return may be added between these points.
    g_Callback = info;
    info->State = GUI_STARTING;
    info->AttachWindow(w);
    w->FetchRunning = true;
    w->setCursor(Qt::BusyCursor);
    const uint32_t flags = OperationFlags(DiskNumberOf(pi)) & OPERATION_EA_ERRORS;
    const RC rc = request.Run([&] { return enGetFsStatistics(pi, &w->Stats, flags); });
    if (w) {
        w->unsetCursor();
        w->FetchRunning = false;
        w->FetchDone = true;
    }
    if (rc == RC_OK) {
        if (w) FillInfoPages(w);
    } else {
        // A cancel is the user's own doing, by OK or Esc, and shows no error.
        if (rc != RC_CANCELLED) DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
        if (w && info->Window == w) info->SetStatusText(nullptr);
    }
    info->DetachWindow();
    delete info;
    g_Callback = kept;
}

INFO_WINDOW* OpenInfoNotebook() {
    // Lets the new notebook post a close of its own.
    g_closing = false;
    PARTITION_INFO* pi = CurrentRecord();
    GUI_CALLBACK* cb = GuiCallback();
    if (!pi || !cb) return nullptr;
    auto* w = new INFO_WINDOW;
    w->setObjectName(QStringLiteral("INFO_WIN"));
    cb->State = GUI_IDLE;
    // Has to come before AddInfoPages, which picks and fills the pages from w->Details. The window
    // has not been shown yet, so on failure it is simply deleted.
    const RC rc = enGetPartitionInfo(pi, &w->Details);
    if (rc != RC_OK) {
        DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
        delete w;
        return nullptr;
    }
    w->setWindowTitle(MessageWithText(MSG_TITLE, PartitionDescription(pi, false)));
    w->setWindowFlags(w->windowFlags() | Qt::WindowMinimizeButtonHint);
    auto* column = new QVBoxLayout(w);
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* notebook = new INFO_NOTEBOOK(w);
    {
        // Adding tabs and choosing the current one would post page events; they are blocked, and
        // ProgressFlag is set directly further down.
        const QSignalBlocker quiet(notebook);
        AddInfoPages(w, notebook, pi);
    }
    column->addWidget(notebook);
    // Esc presses the CLOSE button, which takes no room and no focus.
    auto* close = new QPushButton(w);
    close->setObjectName(QStringLiteral("CLOSE"));
    close->setAutoDefault(false);
    close->setFocusPolicy(Qt::NoFocus);
    close->setFixedSize(0, 0);
    close->setFlat(true);
    column->addWidget(close);
    w->SetCancelButton(close);
    QObject::connect(close, &QPushButton::clicked, w, [w] { InfoOkCallback(w); });
    CentreWindow(w);
    w->show();
    w->raise();
    w->activateWindow();
    if (QWidget* page = notebook->currentWidget())
        if (QWidget* ok = FindControl(page, "INFO_OK_BUTN")) ok->setFocus(Qt::OtherFocusReason);
    // Taken before the fetch, during which the window can go; the caller then gets null instead of
    // a dangling pointer.
    QPointer<INFO_WINDOW> kept = w;
    w->FetchWanted = true;
    w->ProgressFlag = notebook->currentWidget() && PageShowsCheckData(notebook->currentWidget());
    if (FetchesStatistics(w, pi)) FetchFsStatistics(w, pi);
    return kept;
}

void InfoItemCallback() { OpenInfoNotebook(); }
