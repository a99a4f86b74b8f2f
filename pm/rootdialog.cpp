// The root-directory entries dialog "REROOT_WIN": a new capacity for the
// root directory of a FAT12/16 volume, through the limits object it holds.
#include <QAbstractSpinBox>
#include <QPointer>
#include <QPushButton>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/dialoggrid.h"
#include "pm/dialogparts.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/helptopics.h"
#include "pm/modaldialog.h"
#include "pm/operationsteps.h"
#include "pm/partitiondialogs.h"
#include "pm/progresswindow.h"
#include "pm/rootentriesfield.h"
#include "pm/texts.h"

namespace {

// Lets the user choose a new number of root directory entries for a FAT volume. OpenRootWindow
// makes the FAT limits, gives them to the window and takes the field's start value, range and step
// from them. Each committed entry goes back through those limits, so they carry the wish when OK
// hands them to enResize, the same engine call that changes a partition's size. OK does this only
// when the capacity differs from the one at opening.
constexpr uint32_t MSG_TITLE = 924;
constexpr uint32_t MSG_USED = 931;
constexpr uint32_t MSG_CAPACITY = 927;
constexpr uint32_t MSG_NEW_CAPACITY = 929;
constexpr uint32_t MSG_ENTRIES = 928;

QString Entries(uint32_t count) { return QStringLiteral("%1 %2").arg(count).arg(MessageString(MSG_ENTRIES)); }

class ROOT_WINDOW : public MODAL_DIALOG {
public:
    // Held from construction on, so the callbacks can rely on Limits() as soon as they are
    // connected.
    ROOT_WINDOW(PARTITION_INFO* pi, FAT_LIMITS* limits) : pi_(pi) { HoldLimits(limits); }

    PARTITION_INFO* Partition() const { return pi_; }
    // The static cast holds because the constructor accepts only FAT limits; another kind must
    // never be put in their place.
    FAT_LIMITS* Limits() const { return static_cast<FAT_LIMITS*>(HeldLimits()); }
    // The capacity when the dialog opened: OK compares with it.
    uint32_t OpenedWith = 0;
    // Filled in by OpenRootWindow after construction, hence the null tests in the callbacks.
    ROOT_ENTRIES_FIELD* Field = nullptr;

private:
    PARTITION_INFO* pi_;
};

void RootEntriesChanged(ROOT_WINDOW* w, int typed) {
    // The typed number is not taken as it is: the field sets it by way of the limits object.
    if (w->Limits() && w->Field) w->Field->SetThroughLimits(typed);
}

void RootOkCallback(ROOT_WINDOW* w) {
    PARTITION_INFO* pi = w->Partition();
    FAT_LIMITS* limits = w->Limits();
    if (!pi || !limits || !w->Field) return;
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    // What was typed last counts, also when Enter came before leaving the field.
    w->Field->Commit();
    // Read after the commit, so it is the settled value that counts: opened with 512 and back at
    // 512 is refused as unchanged.
    if (uint32_t(w->Field->value()) == w->OpenedWith) {
        ShowError(RC_SAME_VALUE);
        return;
    }
    // Comes after the comparison, so an unchanged capacity is refused without trying the
    // partition.
    if (RetryWhileInUse(pi) != RC_OK) return;
    const uint32_t flags = OperationFlags(pi, true);
    // The engine call can outlive the window; the limits are released through it only if it still
    // exists.
    const QPointer<ROOT_WINDOW> alive(w);
    const RC result =
        RunWithProgress(request, w, OPTYPE_ROOT, pi, [pi, limits, flags] { return enResize(pi, limits, flags); });
    if (alive) alive->ReleaseLimits();
    FinishOperation(result, pi, 0);
}

}  // namespace

MODAL_DIALOG* OpenRootWindow(PARTITION_INFO* pi) {
    // Null for a missing partition or when no FAT limits can be made; the caller then gets null
    // and no message is shown here.
    FAT_LIMITS* limits = pi ? MakeFatLimits(pi) : nullptr;
    if (!limits) return nullptr;
    auto* w = new ROOT_WINDOW(pi, limits);
    SetUpDialog(w, "REROOT_WIN", MSG_TITLE);
    DIALOG_GRID grid(w, 54, 9);
    // Read before the field can change the limits, since OK needs the original capacity.
    w->OpenedWith = limits->GetRootEntries();
    grid.Prompt(MessageString(MSG_USED), 9, 1);
    grid.Prompt(MessageString(MSG_CAPACITY), 9, 2);
    grid.Prompt(MessageString(MSG_NEW_CAPACITY), 9, 3);
    grid.Prompt(Entries(limits->GetUsedRootEntries()), 34, 1, "RR_USED_VAL");
    grid.Prompt(Entries(w->OpenedWith), 34, 2, "RR_CURRENT_VAL");
    // The range and the step come from the limits, so the field offers what they allow for this
    // volume.
    w->Field = new ROOT_ENTRIES_FIELD("RR_ROOT_INT", int(w->OpenedWith), int(limits->GetMinRootEntries()),
                                      int(limits->GetMaxRootEntries()), int(limits->GetRootEntryStep()), w);
    w->Field->setAccessibleName(QStringLiteral("RR_ROOT_SPIN"));
    grid.Add(w->Field, 34, 3, 9);
    QObject::connect(w->Field, &ROOT_ENTRIES_FIELD::Committed, w, [w](int typed) { RootEntriesChanged(w, typed); });
    BUTTON_ROW buttons("RR_OK_BUTN", "RR_CANCEL_BUTN", "RR_HELP_BUTN", 6, 5, 20, 35, HELP_ROOT);
    buttons.Ok = [w] { RootOkCallback(w); };
    AddDialogButtons(grid, w, buttons);
    grid.Finish();
    w->Field->setFocus(Qt::OtherFocusReason);
    // With the old number selected, the first digit typed replaces it.
    w->Field->selectAll();
    return w;
}
