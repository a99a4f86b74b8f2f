// INSTBM_WIN, ADDBM_WIN, CHGBM_WIN, BMPREFS_WIN and the items that act at once.
#include "pm/bootmgrdialogs.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstring>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/charset.h"
#include "engine/messages/messages.h"
#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "pm/cellgrid.h"
#include "pm/cells.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/errorsystem.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/listrefresh.h"
#include "pm/modaldialog.h"
#include "pm/partitionrows.h"
#include "pm/partitiontexts.h"
#include "pm/programevents.h"
#include "pm/progresswindow.h"
#include "pm/startup.h"
#include "pm/textfield.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds the Boot Manager dialogs for install, add, rename and preferences, and runs remove and
// set default without a dialog. An item callback opens a window and shows it; its OK handler
// obtains an ENGINE_REQUEST, sets the operation type, runs the engine call, closes the window and
// refreshes the partition list. Apart from the preferences, the actions work on whatever
// CurrentRecord returns when they run. Names are OEM bytes in the records and Latin-1 text on the
// screen, so they are converted in both directions and checked in their OEM form.
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_CANCEL = 435;
constexpr uint32_t MSG_HELP = 605;
constexpr uint32_t MSG_INSTALL_TITLE = 711;
constexpr uint32_t MSG_POSITION = 530;
constexpr uint32_t MSG_BEGINNING = 523;
constexpr uint32_t MSG_END = 526;
constexpr uint32_t MSG_ADD_TITLE = 387;
constexpr uint32_t MSG_ADD_LINES[] = {384, 385, 386};
constexpr uint32_t MSG_RENAME_TITLE = 462;
constexpr uint32_t MSG_CURRENT_NAME = 460;
constexpr uint32_t MSG_NEW_NAME = 461;
constexpr uint32_t MSG_PREFS_TITLE = 865;
constexpr uint32_t MSG_DELAY = 857;
constexpr uint32_t MSG_INDEFINITE = 858;
constexpr uint32_t MSG_NONE = 860;
constexpr uint32_t MSG_TIMED = 864;
constexpr uint32_t MSG_SECONDS = 863;
constexpr uint32_t MSG_MODE = 859;
constexpr uint32_t MSG_NORMAL = 861;
constexpr uint32_t MSG_ADVANCED = 855;
constexpr uint32_t MSG_DEFAULT_PARTITION = 856;
constexpr uint32_t MSG_NO_DEFAULT = 862;

constexpr int BUTTON_WIDTH = 12;
constexpr int NAME_FIELD_WIDTH = 15;
constexpr int NAME_CHARACTERS = BM_NAME_SIZE;
// The field takes one more than a name holds, so that the check can say so.
constexpr int NAME_FIELD_CHARACTERS = NAME_CHARACTERS + 1;
// Offered in the spin box when the stored delay is 0 or above MAX_SECONDS.
constexpr int DEFAULT_SECONDS = 30;
constexpr int MAX_SECONDS = 999;
// More records than any disk's list holds: the bound of every walk here.
constexpr uint32_t MAX_WALK = 1u << 16;

// The buttons a dialog may still need to wire up; Help is left out because AddButtons connects it
// completely.
struct BUTTONS {
    QPushButton* Ok;
    QPushButton* Cancel;
};

// OK, Cancel and Help on a row; Cancel closes, Esc presses it.
BUTTONS AddButtons(CELL_GRID& grid, MODAL_DIALOG* w, const char* prefix, int first, int row, uint32_t topic) {
    // The prefix makes the control names unique to a dialog, such as IB_OK_BUTN. Buttons are 12
    // cells wide and start 15 apart, which leaves gaps of 3.
    const QByteArray p(prefix);
    QPushButton* ok = grid.Button(p + "_OK_BUTN", MSG_OK, first, row, BUTTON_WIDTH);
    QPushButton* cancel = grid.Button(p + "_CANCEL_BUTN", MSG_CANCEL, first + 15, row, BUTTON_WIDTH);
    QPushButton* help = grid.Button(p + "_HELP_BUTN", MSG_HELP, first + 30, row, BUTTON_WIDTH);
    ok->setDefault(true);
    w->SetCancelButton(cancel);
    ConnectHelpButton(help, topic);
    QObject::connect(cancel, &QPushButton::clicked, w, [w] { PostClose(w); });
    return {ok, cancel};
}

MODAL_DIALOG* NewDialog(const char* id, uint32_t title) {
    auto* w = new MODAL_DIALOG;
    w->setObjectName(QString::fromLatin1(id));
    w->setWindowTitle(MessageString(title));
    return w;
}

// After a change of the menu: the record (by its start sector) current again
// and the list refreshed.
void RefreshAfter(const PARTITION_INFO* pi, uint32_t start) {
    // Callers read the start sector before the engine call, so the search does not depend on what
    // the call does to the record.
    RefreshPartitionList(RelocateCurrentPartition(pi, start));
}

QByteArray OemName(const QString& name) {
    // The buffer holds BM_NAME_SIZE characters and a closing zero. A longer name does not fit,
    // which is why CheckBootManagerName tests the length before it converts.
    const QByteArray latin = EngineText(name);
    char oem[NAME_CHARACTERS + 1] = {};
    ConvertString(CS_OEM, oem, CS_LATIN1, latin.constData(), sizeof oem);
    return QByteArray(oem);
}

TEXT_FIELD* NameField(MODAL_DIALOG* w, const char* id, const QString& text) {
    auto* field = new TEXT_FIELD(id, text, NAME_FIELD_CHARACTERS, w);
    field->setMinimumWidth(CellsAcross(w, NAME_FIELD_WIDTH));
    // The check is queued so that it runs after the focus change has finished, as it may show an
    // error and ask for the focus back. With the field as context, Qt drops the call if the field
    // is deleted first.
    QObject::connect(field, &TEXT_FIELD::Left, field, [field] {
        QMetaObject::invokeMethod(field, [field] { BootManagerNameFieldCallback(field); }, Qt::QueuedConnection);
    });
    return field;
}

// The add and rename OK: the name checked, the entry set, the dialog closed.
void NameOkCallback(MODAL_DIALOG* w, const char* fieldId, bool add) {
    auto* field = FindControl<TEXT_FIELD>(w, fieldId);
    PARTITION_INFO* pi = CurrentRecord();
    if (!field || !pi) return;
    const QString name = field->text();
    // A bad name leaves the dialog open, puts the focus back in the field and never reaches the
    // engine.
    if (CheckBootManagerName(name, true) != RC_OK) {
        PostProgramEvent(w, new PROGRAM_EVENT(EV_FIELD_FOCUS, field));
        return;
    }
    ENGINE_REQUEST request(w);
    // Without a grant nothing has changed yet, and the dialog stays open for another try.
    if (!request.Granted()) return;
    SetOperationType(OPTYPE_NONE);
    const QByteArray oem = OemName(name);
    // Saved before the call, for RefreshAfter.
    const uint32_t start = pi->StartSect;
    const RC rc = request.Run([&] {
        return add ? enAddToBootManager(pi, oem.constData()) : enSetBootManagerEntry(pi, oem.constData(), 1);
    });
    // A cancelled call is no error to report. With or without an error, the dialog closes and the
    // list is read again.
    if (rc != RC_OK && rc != RC_CANCELLED) DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
    PostClose(w);
    RefreshAfter(pi, start);
}

// Installs at the place chosen by the radio button. A failure is shown and ends here without a
// refresh; a success updates the Boot Manager flag before the list is refreshed.
void InstallOkCallback(MODAL_DIALOG* w, QRadioButton* beginning) {
    PARTITION_INFO* pi = CurrentRecord();
    if (!pi) return;
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    // The engine takes 0 for the beginning of the disk space and 1 for the end.
    const uint32_t atEnd = beginning->isChecked() ? 0 : 1;
    SetOperationType(OPTYPE_NONE);
    const uint32_t start = pi->StartSect;
    const RC rc = request.Run([&] { return enInstallBootManager(pi, atEnd); });
    if (rc != RC_OK) {
        DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
        PostClose(w);
        return;
    }
    PostClose(w);
    UpdateBootManagerFlag();
    RefreshAfter(pi, start);
}

// Just pointers, so it can be copied into the OK handler; the widgets belong to the dialog. The
// advanced button is not needed, since Normal being off means advanced.
struct PREFS_CONTROLS {
    QRadioButton* Indefinite;
    QRadioButton* None;
    QRadioButton* Timed;
    QSpinBox* Seconds;
    QRadioButton* Normal;
};

void PrefsOkCallback(MODAL_DIALOG* w, const PREFS_CONTROLS& c) {
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    BOOT_MANAGER_PREFS prefs{};
    prefs.WaitForever = c.Indefinite->isChecked() ? 1 : 0;
    // The spin box cannot go below 1, so 0 is sent only for no delay. An indefinite wait still
    // sends the number in the disabled box, with WaitForever set beside it.
    prefs.Seconds = c.None->isChecked() ? 0 : uint16_t(c.Seconds->value());
    prefs.Mode = c.Normal->isChecked() ? 0 : 1;
    SetOperationType(OPTYPE_NONE);
    PARTITION_INFO* pi = CurrentRecord();
    // Preferences do not belong to a partition, so they are saved even when no record is current.
    const uint32_t start = pi ? pi->StartSect : 0;
    const RC rc = request.Run([&] { return enSetBootManagerPrefs(&prefs); });
    if (rc != RC_OK && rc != RC_CANCELLED) DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
    PostClose(w);
    RefreshAfter(pi, start);
}

void ShowDialog(MODAL_DIALOG* w) {
    // The open functions return null when there is no current record or the preferences cannot be
    // read; then no window appears.
    if (!w) return;
    // Placed before it is shown, so that it does not jump on the screen.
    CentreWindow(w);
    w->show();
}

// Remove and set default: the engine's call for the current record; a
// failure is shown.
void ActOnEntry(RC (*call)(PARTITION_INFO*)) {
    // The same sequence as the OK handlers, but with no dialog to own the request or to close
    // afterwards.
    PARTITION_INFO* pi = CurrentRecord();
    if (!pi) return;
    ENGINE_REQUEST request(nullptr);
    if (!request.Granted()) return;
    SetOperationType(OPTYPE_NONE);
    const uint32_t start = pi->StartSect;
    const RC rc = request.Run([&] { return call(pi); });
    if (rc != RC_OK && rc != RC_CANCELLED) DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
    RefreshAfter(pi, start);
}

}  // namespace

QString BootManagerName(const PARTITION_INFO* pi) {
    if (!pi) return {};
    char oem[BM_NAME_SIZE + 1] = {};
    // The stored name may fill all BM_NAME_SIZE bytes without a closing zero. strnlen bounds the
    // read, and the zeroed, longer buffer supplies the end.
    memcpy(oem, pi->BmName, strnlen(pi->BmName, BM_NAME_SIZE));
    char latin[BM_NAME_SIZE + 1] = {};
    ConvertString(CS_LATIN1, latin, CS_OEM, oem, sizeof latin);
    return QString::fromLatin1(latin);
}

// Tests the length first, then the characters, and returns the result code; the message appears
// only when `show` is set. An empty name passes.
RC CheckBootManagerName(const QString& name, bool show) {
    RC rc = RC_OK;
    if (name.size() > NAME_CHARACTERS) {
        rc = RC_LABEL_TOO_LONG;
    } else {
        PARTITION_INFO* pi = CurrentRecord();
        const QByteArray oem = OemName(name);
        const QByteArray current = pi ? QByteArray(pi->BmName, int(strnlen(pi->BmName, BM_NAME_SIZE))) : QByteArray();
        // A name equal to the stored one is accepted whatever it contains, so an entry can be kept
        // unchanged. Otherwise control characters are refused. The cast to unsigned matters there:
        // an accented letter such as byte 0x84 could be negative as a plain char and would count
        // as less than a space.
        if (oem != current)
            for (char c : oem)
                if (uint8_t(c) < ' ') rc = RC_LABEL_INVALID_CHARS;
    }
    if (rc != RC_OK && show) DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
    return rc;
}

// Returns 0 when the name is good or there is no field, -1 when it was refused. The focus is
// requested through a posted event instead of being set directly.
int BootManagerNameFieldCallback(TEXT_FIELD* field) {
    if (!field || CheckBootManagerName(field->text(), true) == RC_OK) return 0;
    if (QWidget* w = field->window()) PostProgramEvent(w, new PROGRAM_EVENT(EV_FIELD_FOCUS, field));
    return -1;
}

// Looks through the disks in order for the first record marked BMC_DEFAULT. RC_OK with a null
// result means that there is no default, so callers must test both.
RC FindBootManagerPartition(PARTITION_INFO** out) {
    *out = nullptr;
    DISK_INFO* disk = nullptr;
    const RC rc = enGetFirstDisk(&disk);
    if (rc != RC_OK) return rc;
    // Counted over all disks together and not reset for each one, so the search ends even if a
    // list ran in a circle.
    uint32_t steps = 0;
    for (int d = 0; disk && d < MAX_DISKS; disk = disk->Next, d++)
        for (PARTITION_INFO* pi = disk->FirstPi; pi && steps < MAX_WALK; pi = pi->Next, steps++)
            if (pi->BmCaps & BMC_DEFAULT) {
                *out = pi;
                return RC_OK;
            }
    return RC_OK;
}

MODAL_DIALOG* OpenInstallBootManagerWindow() {
    MODAL_DIALOG* w = NewDialog("INSTBM_WIN", MSG_INSTALL_TITLE);
    CELL_GRID grid(w, 50, 9);
    auto* group = new QGroupBox(MessageString(MSG_POSITION), w);
    group->setObjectName(QStringLiteral("IB_POSITION_GRP"));
    auto* column = new QVBoxLayout(group);
    // Radio buttons with the same parent exclude each other, so reading this one is enough for the
    // OK handler.
    auto* beginning = new QRadioButton(MessageString(MSG_BEGINNING), group);
    beginning->setObjectName(QStringLiteral("IB_BEG_BUTN"));
    auto* end = new QRadioButton(MessageString(MSG_END), group);
    end->setObjectName(QStringLiteral("IB_END_BUTN"));
    column->addWidget(beginning);
    column->addWidget(end);
    beginning->setChecked(true);
    grid.Put(group, 8, 1, 33, 4);
    BUTTONS b = AddButtons(grid, w, "IB", 3, 6, HELP_BM_INSTALL);
    QObject::connect(b.Ok, &QPushButton::clicked, w, [w, beginning] { InstallOkCallback(w, beginning); });
    beginning->setFocus(Qt::OtherFocusReason);
    return w;
}

MODAL_DIALOG* OpenAddToBootManagerWindow() {
    PARTITION_INFO* pi = CurrentRecord();
    if (!pi) return nullptr;
    MODAL_DIALOG* w = NewDialog("ADDBM_WIN", MSG_ADD_TITLE);
    CELL_GRID grid(w, 52, 9);
    // The third line is limited to 16 cells because the name field shares its row: 8 + 16 = 24,
    // and the field starts at 25.
    for (int i = 0; i < 3; i++) grid.Prompt(MSG_ADD_LINES[i], 8, i + 1, nullptr, i == 2 ? 16 : 0);
    // The partition's label is the suggested name, cut to what an entry can hold so that the
    // suggestion passes the length check.
    TEXT_FIELD* field = NameField(w, "AB_ITEM_NAME", RecordLabel(pi).left(NAME_CHARACTERS));
    grid.Put(field, 25, 3, NAME_FIELD_WIDTH);
    BUTTONS b = AddButtons(grid, w, "AB", 4, 6, HELP_BM_ADD);
    QObject::connect(b.Ok, &QPushButton::clicked, w, [w] { NameOkCallback(w, "AB_ITEM_NAME", true); });
    field->setFocus(Qt::OtherFocusReason);
    // Selected, so that typing replaces the suggestion.
    field->selectAll();
    return w;
}

MODAL_DIALOG* OpenChangeBootManagerNameWindow() {
    PARTITION_INFO* pi = CurrentRecord();
    if (!pi) return nullptr;
    MODAL_DIALOG* w = NewDialog("CHGBM_WIN", MSG_RENAME_TITLE);
    CELL_GRID grid(w, 52, 9);
    const QString name = BootManagerName(pi);
    grid.Prompt(MSG_CURRENT_NAME, 8, 2);
    // Doubled ampersands keep a character of the name from being taken for a shortcut mark. The
    // edit field below gets the name as it is.
    grid.Prompt(DoubleAmpersands(name), 25, 2, "CB_CURRENT_NAME");
    QLabel* prompt = grid.Prompt(MSG_NEW_NAME, 8, 3, nullptr, 16);
    TEXT_FIELD* field = NameField(w, "CB_ITEM_NAME", name);
    grid.Put(field, 25, 3, NAME_FIELD_WIDTH);
    // Lets the prompt's shortcut key move the focus to the field.
    prompt->setBuddy(field);
    BUTTONS b = AddButtons(grid, w, "CB", 4, 6, HELP_BM_RENAME);
    QObject::connect(b.Ok, &QPushButton::clicked, w, [w] { NameOkCallback(w, "CB_ITEM_NAME", false); });
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return w;
}

MODAL_DIALOG* OpenBootManagerPrefsWindow() {
    BOOT_MANAGER_PREFS prefs{};
    // Read before the window is made, so a failure leaves nothing to clean up.
    if (enGetBootManagerPrefs(&prefs) != RC_OK) return nullptr;
    MODAL_DIALOG* w = NewDialog("BMPREFS_WIN", MSG_PREFS_TITLE);
    CELL_GRID grid(w, 50, 14);
    auto radio = [](QWidget* parent, const char* id, uint32_t text) {
        auto* b = new QRadioButton(MessageString(text), parent);
        b->setObjectName(QString::fromLatin1(id));
        return b;
    };
    auto* delay = new QGroupBox(MessageString(MSG_DELAY), w);
    delay->setObjectName(QStringLiteral("PB_DELAY_GRP"));
    auto* delayGrid = new QGridLayout(delay);
    PREFS_CONTROLS c{};
    c.Indefinite = radio(delay, "PB_INDDELAY_RB", MSG_INDEFINITE);
    c.None = radio(delay, "PB_NODELAY_RB", MSG_NONE);
    c.Timed = radio(delay, "PB_DELAY_RB", MSG_TIMED);
    c.Seconds = new QSpinBox(delay);
    c.Seconds->setObjectName(QStringLiteral("PB_DELAY_BIGNUM"));
    c.Seconds->setRange(1, MAX_SECONDS);
    c.Seconds->setMinimumWidth(CellsAcross(w, 5));
    delayGrid->addWidget(c.Indefinite, 0, 0);
    delayGrid->addWidget(c.None, 1, 0);
    delayGrid->addWidget(c.Timed, 2, 0);
    delayGrid->addWidget(c.Seconds, 2, 1);
    delayGrid->addWidget(new QLabel(MessageString(MSG_SECONDS), delay), 2, 2);
    auto* delayButtons = new QButtonGroup(delay);
    for (QRadioButton* b : {c.Indefinite, c.None, c.Timed}) delayButtons->addButton(b);
    // The indefinite wait wins over a number of seconds. Stored values of 0 and 45 select the
    // timed button with 45 in the box; 0 and 0 select no delay with 30 in a disabled box; 1 and 20
    // select the indefinite wait with 20 kept in a disabled box.
    const bool timed = !prefs.WaitForever && prefs.Seconds;
    (prefs.WaitForever ? c.Indefinite : timed ? c.Timed : c.None)->setChecked(true);
    c.Seconds->setValue(prefs.Seconds && prefs.Seconds <= MAX_SECONDS ? prefs.Seconds : DEFAULT_SECONDS);
    // Set by hand because the button was checked before the signal is connected; from then on the
    // box follows the timed button.
    c.Seconds->setEnabled(timed);
    QObject::connect(c.Timed, &QRadioButton::toggled, c.Seconds, &QSpinBox::setEnabled);
    grid.Put(delay, 2, 1, 46, 5);

    auto* mode = new QGroupBox(MessageString(MSG_MODE), w);
    mode->setObjectName(QStringLiteral("PB_MODE_GRP"));
    auto* modeRow = new QHBoxLayout(mode);
    c.Normal = radio(mode, "PB_NORMAL_BUTN", MSG_NORMAL);
    QRadioButton* advanced = radio(mode, "PB_ADVANCED_BUTN", MSG_ADVANCED);
    modeRow->addWidget(c.Normal);
    modeRow->addWidget(advanced);
    (prefs.Mode == 0 ? c.Normal : advanced)->setChecked(true);
    grid.Put(mode, 2, 6, 46, 2);

    PARTITION_INFO* found = nullptr;
    // A failed search leaves the line out, while a search that finds no default shows the text for
    // none.
    if (FindBootManagerPartition(&found) == RC_OK) {
        const QString name = found ? DoubleAmpersands(BootManagerName(found)) : MessageString(MSG_NO_DEFAULT);
        grid.Prompt(MessageString(MSG_DEFAULT_PARTITION) + name, 5, 9, "PB_DEFAULT");
    }
    BUTTONS b = AddButtons(grid, w, "PB", 3, 11, HELP_BM_PREFERENCES);
    // The controls are captured by value, as `c` is gone by the time OK is clicked.
    QObject::connect(b.Ok, &QPushButton::clicked, w, [w, c] { PrefsOkCallback(w, c); });
    (prefs.WaitForever ? c.Indefinite : timed ? c.Timed : c.None)->setFocus(Qt::OtherFocusReason);
    return w;
}

// Opens even without a current record; the OK handler checks for one.
void BtmnInstItemCallback() { ShowDialog(OpenInstallBootManagerWindow()); }
void BtmnAddItemCallback() { ShowDialog(OpenAddToBootManagerWindow()); }
void BtmnChgItemCallback() { ShowDialog(OpenChangeBootManagerNameWindow()); }
void BtmnPrefItemCallback() { ShowDialog(OpenBootManagerPrefsWindow()); }
// Remove and set default hand the engine's function itself to ActOnEntry, so they act at once and
// ask nothing here.
void BtmnDelItemCallback() { ActOnEntry(enRemoveFromBootManager); }
void BtmnDefaultItemCallback() { ActOnEntry(enSetBootManagerDefault); }
