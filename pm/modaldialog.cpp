// MODAL_DIALOG.
#include "pm/modaldialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>

#include "engine/volumes/limits.h"
#include "pm/createsizefield.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/programevents.h"
#include "pm/windowmanager.h"

namespace {
// Gives the program's dialogs their common handling of events, closing, Esc and Tab. Esc enters
// through reject, which presses the cancel button or calls close; closeEvent then refuses,
// postpones or accepts. An accepted close gives back the limits object and lets Qt delete the
// dialog, whose destructor detaches it from the callback object. The limits pointer is kept both
// here and in the callback object, and the two are compared before anything is cleared.
constexpr uint32_t MSG_CYLINDER_1023_TITLE = 791;
constexpr uint32_t MSG_NOT_BOOTABLE = 790;
}  // namespace

MODAL_DIALOG::MODAL_DIALOG(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::ApplicationModal);
    // An accepted close deletes the dialog, so it has to be created with new, and code that
    // outlives the close must not keep a plain pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
}

MODAL_DIALOG::~MODAL_DIALOG() {
    // Covers destruction without a close, for instance by the parent; after closeEvent the pointer
    // is already null and this does nothing.
    ReleaseLimits();
    if (AttachedTo && AttachedTo->Window == this) AttachedTo->DetachWindow();
}

void MODAL_DIALOG::SetKeyboardOrder(std::vector<const char*> commitFields, std::vector<KEYBOARD_RULE> next,
                                    std::vector<KEYBOARD_RULE> previous) {
    commitFields_ = std::move(commitFields);
    nextRules_ = std::move(next);
    previousRules_ = std::move(previous);
}

void MODAL_DIALOG::HoldLimits(LIMITS* limits) {
    GUI_CALLBACK* cb = GuiCallback();
    // Ownership passes to this call in either case: with no callback object to hold the limits
    // they are deleted here, so the caller must not use them afterwards.
    if (!cb) {
        delete limits;
        return;
    }
    cb->SetLimits(limits);
    limits_ = limits;
}

LIMITS* MODAL_DIALOG::HeldLimits() const {
    GUI_CALLBACK* cb = GuiCallback();
    // Compares identity, because the callback object may by now hold another dialog's limits,
    // which this dialog must not clear.
    return cb && limits_ && cb->Limits == limits_ ? limits_ : nullptr;
}

void MODAL_DIALOG::ReleaseLimits() {
    if (HeldLimits()) GuiCallback()->ClearLimits();
    limits_ = nullptr;
}

void MODAL_DIALOG::RefreshFatControls(const std::vector<uint32_t>&) {}
void MODAL_DIALOG::ChooseClusterBar(uint32_t) {}
bool MODAL_DIALOG::TakeLimitsSize() { return false; }
void MODAL_DIALOG::EngineCallReturned() {}

void MODAL_DIALOG::FocusField(QWidget* field) {
    // A null subject, or a widget that is not inside this dialog, is ignored.
    if (!field || !isAncestorOf(field)) return;
    field->setFocus(Qt::OtherFocusReason);
    update();
}

bool MODAL_DIALOG::event(QEvent* e) {
    switch (int(e->type())) {
    case EV_FIELD_FOCUS: {
        auto* pe = static_cast<PROGRAM_EVENT*>(e);
        FocusField(qobject_cast<QWidget*>(pe->Subject.data()));
        return true;
    }
    case EV_CYLINDER_1023:
        if (GUI_CALLBACK* cb = GuiCallback()) (void)cb->ShowMessage(MSG_CYLINDER_1023_TITLE, MSG_NOT_BOOTABLE);   // a notice
        return true;
    case EV_CREATE_SIZE: {
        auto* pe = static_cast<PROGRAM_EVENT*>(e);
        if (auto* field = FindControl<CREATE_SIZE_FIELD>(this, CREATE_SIZE_FIELD_ID)) field->SetSectors(pe->Value);
        return true;
    }
    case EV_FAT_REFRESH:
        RefreshFatControls(static_cast<PROGRAM_EVENT*>(e)->Words);
        return true;
    default: return QDialog::event(e);
    }
}

void MODAL_DIALOG::closeEvent(QCloseEvent* e) {
    if (locked_) {
        e->ignore();
        return;
    }
    if (EngineCallRunning()) {
        // The engine may be writing into this window: it goes out of sight,
        // the operation is asked to stop, and the window is closed after the
        // call has returned.
        if (AttachedTo && AttachedTo->Window == this) {
            // A finished state is kept, so that a late close does not turn a completed operation
            // into a cancelled one.
            if (AttachedTo->State != GUI_FINISHED) AttachedTo->State = GUI_CANCEL;
            CloseAfterEngineCall(this);
            e->ignore();
            return;
        }
        // Here the close is only refused: nothing is scheduled, and the dialog stays open until it
        // is closed again.
        if (RequestDialog() == this) {
            e->ignore();
            return;
        }
    }
    // Accepted as it stands: QDialog's own handling would reject() again.
    e->accept();
    // Gives the limits back at once rather than when Qt later destroys the dialog.
    ReleaseLimits();
}

void MODAL_DIALOG::reject() {
    // With a cancel button set, its click handler alone decides what Esc does; if the button is
    // disabled or hidden, Esc has no effect.
    if (cancelButton_) {
        if (cancelButton_->isEnabled() && cancelButton_->isVisible()) cancelButton_->click();
        return;
    }
    if (locked_) return;
    close();
}

QWidget* MODAL_DIALOG::NamedAncestor(QWidget* w, const std::vector<const char*>& names) const {
    // Focus may sit on an inner child of a named control, so the parents are searched too,
    // stopping before the dialog itself.
    for (; w && w != this; w = w->parentWidget())
        for (const char* name : names)
            if (w->objectName() == QLatin1String(name)) return w;
    return nullptr;
}

bool MODAL_DIALOG::focusNextPrevChild(bool next) {
    QWidget* focus = focusWidget();
    // Committing comes before the rules, so that a target enabled or disabled by the new value is
    // judged in its new state.
    if (QWidget* field = NamedAncestor(focus, commitFields_))
        if (auto* commit = dynamic_cast<COMMIT_FIELD*>(field)) commit->Commit();
    for (const KEYBOARD_RULE& rule : next ? nextRules_ : previousRules_) {
        if (!NamedAncestor(focus, {rule.From})) continue;
        QWidget* target = FindControl(this, rule.To);
        // A target that is missing, disabled or hidden does not end the search; later rules are
        // tried, then Qt's own order.
        if (target && target->isEnabled() && target->isVisible()) {
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QDialog::focusNextPrevChild(next);
}
