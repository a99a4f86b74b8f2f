// GUI_INFO_CALLBACK and GUI_CHECK_CALLBACK.
#include "pm/guiinfocallback.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>

#include "engine/core/progress.h"
#include "engine/messages/messages.h"
#include "pm/errorlist.h"
#include "pm/infowindow.h"
#include "pm/percentbar.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Collects errors and shows progress inside an attached window instead of opening boxes. Each
// error becomes a row of the window's list. Each progress report checks for a cancel, pumps
// events, redraws the percentage if the refresh interval allows, and at 100 % completes the list
// and marks the run finished. The notebook version draws on the page in view, while the check
// version draws on the window itself and also switches its buttons at the end. Controls are looked
// up by name each time, and a missing one is skipped.
constexpr uint32_t MSG_GETTING_DATA = 744;
constexpr uint32_t MSG_NONE_FOUND = 670;
constexpr int64_t REFRESH_MS = 500;
constexpr int64_t CLOCK_GRAIN_MS = 10;
constexpr int32_t NONE_FOUND_WIDTH = 20;    // cells

const char* const STATUS_PROMPTS[] = {"IFAT_PROG", "IHPFS_PROG", "INTFS_PROG", "ICLST_PROG", "ERR_PROG"};
const char* const STATUS_PAGES[] = {"FAT_PAGE", "HPFS_PAGE", "NTFS_PAGE", "CLUSTWASTE_PAGE", "ERROR_PAGE"};

int64_t NowMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed, so the refresh interval
    // stays true.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The page of the notebook being viewed; the window itself without a notebook.
QWidget* CurrentPage(QWidget* w) {
    if (auto* notebook = FindControl<QTabWidget>(w, "INFO_NOTEBOOK"))
        if (QWidget* page = notebook->currentWidget()) return page;
    return w;
}

QLabel* StatusPrompt(QWidget* page) {
    // A page is expected to hold one of these names; the first one found is used.
    for (const char* id : STATUS_PROMPTS)
        if (auto* prompt = FindControl<QLabel>(page, id)) return prompt;
    return nullptr;
}

// "Getting Data " and the overall percentage on a page.
void ShowGettingData(QWidget* page, uint8_t overall) {
    if (QLabel* prompt = StatusPrompt(page)) {
        const QString text = MessageString(MSG_GETTING_DATA);
        // The label is set only when its text differs, which spares a repaint on each report.
        if (prompt->text() != text) prompt->setText(text);
    }
    if (auto* bar = FindControl<PERCENT_BAR>(page, "PROGRESS_ALL")) bar->SetPercent(overall);
}

void SetStatus(QWidget* page, const char* text) {
    QLabel* prompt = StatusPrompt(page);
    // A null text means blank: the prompt becomes a space and the bar is hidden. With a text the
    // bar is left as it is.
    if (text) {
        if (prompt) prompt->setText(DisplayText(text));
        return;
    }
    if (prompt) prompt->setText(QStringLiteral(" "));
    if (auto* bar = FindControl<PERCENT_BAR>(page, "PROGRESS_ALL")) bar->SetPercent(PERCENT_BAR::HIDDEN);
}

}  // namespace

GUI_INFO_CALLBACK::GUI_INFO_CALLBACK(PREFERENCES* prefs) : GUI_CALLBACK(prefs) {}

// The base destructor deletes a window that is still attached. It runs after this one, so
// detaching here lets the window live on.
GUI_INFO_CALLBACK::~GUI_INFO_CALLBACK() { DetachWindow(); }

RC GUI_INFO_CALLBACK::ReportError(RC code, int8_t severity) {
    return AddError(code, severity, ERROR_KIND_PLAIN, nullptr, 0, 0);
}

RC GUI_INFO_CALLBACK::ReportErrorText(RC code, int8_t severity, const char* text) {
    return AddError(code, severity, ERROR_KIND_TEXT, text, 0, 0);
}

RC GUI_INFO_CALLBACK::ReportErrorArg(RC code, int8_t severity, uint32_t number) {
    return AddError(code, severity, ERROR_KIND_NUMBER, nullptr, number, 0);
}

RC GUI_INFO_CALLBACK::ReportErrorArgs(RC code, int8_t severity, uint32_t first, uint32_t second) {
    return AddError(code, severity, ERROR_KIND_NUMBERS, nullptr, first, second);
}

RC GUI_INFO_CALLBACK::AddError(RC code, int8_t severity, uint8_t kind, const char* text, uint32_t number1,
                               uint32_t number2) {
    auto* list = FindControl<ERROR_LIST>(Window, "ERR_LIST");
    // Without a list the error is dropped, Count stays as it was and the engine still goes on.
    if (!list) return RC_OK;
    auto* entry = new ERROR_LIST_ENTRY(code, severity, kind, text, number1, number2);
    if (Count == 0) SetControlText(FindControl(list->Holder(), "ERR_TEXT"), entry->FullText());
    // The list widget takes ownership of the entry.
    list->addItem(entry);
    list->update();
    Count++;
    return RC_OK;
}

void GUI_INFO_CALLBACK::ShowErrorList() {
    auto* list = FindControl<ERROR_LIST>(Window, "ERR_LIST");
    if (!list) return;
    if (list->count() > 0) {
        list->setCurrentRow(0);
    } else {
        // Giving the list as parent also adds the row. A further call then finds one row and
        // selects it instead of adding another.
        auto* none = new QListWidgetItem(MessageString(MSG_NONE_FOUND), list);
        none->setSizeHint(QSize(NONE_FOUND_WIDTH * list->fontMetrics().averageCharWidth(),
                                list->fontMetrics().height()));
    }
    list->update();
}

void GUI_INFO_CALLBACK::SetStatusText(const char* text) {
    // Pages that the window does not have are passed over.
    for (const char* id : STATUS_PAGES)
        if (QWidget* page = FindControl(Window, id)) SetStatus(page, text);
}

bool GUI_INFO_CALLBACK::RefreshDue(uint8_t overall) {
    const int64_t now = NowMs();
    // Zero means nothing has been drawn yet, so the first report is due at once.
    if (overall != 100 && nextRefresh_ != 0 && now < nextRefresh_) return false;
    // The time is rounded down to the grain before the interval is added: at 12347 ms the next
    // refresh is due from 12340 + 500 = 12840 ms.
    nextRefresh_ = now / CLOCK_GRAIN_MS * CLOCK_GRAIN_MS + REFRESH_MS;
    return true;
}

RC GUI_INFO_CALLBACK::ShowProgress(PROGRESS_BLOCK* block, uint32_t) {
    if (State == GUI_CANCEL) return RC_CANCELLED;
    PumpEvents();
    // Cancel can be pressed during the pump, so the state is read again before any drawing.
    if (State == GUI_CANCEL) return RC_CANCELLED;
    const uint8_t overall = block ? block->Overall : 0;
    auto* info = qobject_cast<INFO_WINDOW*>(Window.data());
    // RefreshDue starts a new interval when it says yes, so it comes last: a report that is not
    // going to be drawn must not use up the interval.
    if (Window && ((info && info->ProgressFlag) || overall == 100) && RefreshDue(overall))
        ShowGettingData(CurrentPage(Window), overall);
    if (overall == 100) {
        State = GUI_FINISHED;
        ShowErrorList();
    }
    PumpEvents();
    return State == GUI_CANCEL ? RC_CANCELLED : RC_OK;
}

GUI_CHECK_CALLBACK::GUI_CHECK_CALLBACK(PREFERENCES* prefs) : GUI_INFO_CALLBACK(prefs) {}

RC GUI_CHECK_CALLBACK::ShowProgress(PROGRESS_BLOCK* block, uint32_t) {
    if (State == GUI_CANCEL) return RC_CANCELLED;
    PumpEvents();
    if (State == GUI_CANCEL) return RC_CANCELLED;
    const uint8_t overall = block ? block->Overall : 0;
    // The end is handled before the redraw: the list is completed, OK becomes the default button
    // with the focus, Cancel is disabled and the window is unlocked for the user to close.
    if (MODAL_DIALOG* w = Window; w && overall == 100) {
        ShowErrorList();
        if (auto* ok = FindControl<QPushButton>(w, "CHK_OK_BUTN")) {
            ok->setEnabled(true);
            ok->setDefault(true);
            ok->setFocus(Qt::OtherFocusReason);
        }
        if (auto* cancel = FindControl<QPushButton>(w, "CHK_CANCEL_BUTN")) cancel->setEnabled(false);
        State = GUI_FINISHED;
        w->SetLocked(false);
    }
    // There is no ProgressFlag condition here; the interval alone limits the redraws, and 100 %
    // passes it in any case.
    if (Window && RefreshDue(overall)) ShowGettingData(Window, overall);
    PumpEvents();
    return State == GUI_CANCEL ? RC_CANCELLED : RC_OK;
}

void GUI_CHECK_CALLBACK::SetStatusText(const char* text) {
    // The check window carries its prompt and bar itself, so no pages are searched.
    if (Window) SetStatus(Window, text);
}
