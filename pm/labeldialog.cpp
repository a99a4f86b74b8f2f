// LABEL_WIN.
#include "pm/labeldialog.h"

#include <QLabel>
#include <QPushButton>

#include "engine/messages/messages.h"
#include "engine/ops/enops.h"
#include "pm/cellgrid.h"
#include "pm/cells.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/errorsystem.h"
#include "pm/guicallback.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/labelcheck.h"
#include "pm/modaldialog.h"
#include "pm/operationsteps.h"
#include "pm/programevents.h"
#include "pm/progresswindow.h"
#include "pm/textfield.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_TITLE = 752;
constexpr uint32_t MSG_CURRENT = 750;
constexpr uint32_t MSG_NEW = 528;
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_CANCEL = 435;
constexpr uint32_t MSG_HELP = 605;
constexpr int COLUMNS = 52;
constexpr int ROWS = 9;
constexpr int VALUE_COLUMN = 25;
constexpr int FIELD_WIDTH = 15;
constexpr int BUTTON_WIDTH = 12;
// The field takes more than a label holds, so that the check can say so.
constexpr int FIELD_CHARACTERS = 32;

// Set while the field has just been left with an invalid label: the OK
// press that left it is then ignored once.
bool g_labelFailed = false;

// Clicking OK takes the focus from the field first, so this runs before LabelOkCallback. The flag
// is set at once, for that press to see, while the box waits in the queue; a later valid label
// clears it again.
void LabelFieldLeft(TEXT_FIELD* field) {
    QString text = field->text();
    g_labelFailed = CheckLabel(&text, false) != RC_OK;
    if (!g_labelFailed) return;
    // The box comes from the queue: it must not open inside the focus change.
    QMetaObject::invokeMethod(field, [field] { LabelFieldCallback(field); }, Qt::QueuedConnection);
}

// Works through its tests in order, and each that fails returns with the dialog still open. Once
// enSetLabel has run, the dialog closes whatever result came back.
void LabelOkCallback(MODAL_DIALOG* w) {
    if (g_labelFailed) {
        g_labelFailed = false;
        return;
    }
    auto* field = FindControl<TEXT_FIELD>(w, "LABEL");
    PARTITION_INFO* pi = CurrentRecord();
    if (!field || !pi) return;
    QString text = field->text();
    // The check also cuts trailing blanks from text, so the comparison and the engine below get
    // the shortened label: "DATA " counts as the same as a current "DATA".
    if (CheckLabel(&text, true) != RC_OK) {
        PostProgramEvent(w, new PROGRAM_EVENT(EV_FIELD_FOCUS, field));
        return;
    }
    if (text == RecordLabel(pi)) {
        DisplayError(RC_SAME_VALUE, ERROR_KIND_PLAIN, nullptr, 0, 0);
        return;
    }
    ENGINE_REQUEST request(w);
    // Refused, the press ends here, before the operation type or the callback's state is touched.
    if (!request.Granted()) return;
    SetOperationType(OPTYPE_NONE);
    if (GUI_CALLBACK* cb = GuiCallback()) cb->State = GUI_IDLE;
    // Kept in a named variable because the engine gets only a bare pointer into it, which must
    // hold until Run returns.
    const QByteArray label = EngineText(text);
    const RC rc = request.Run([&] { return enSetLabel(pi, label.constData()); });
    // The result's box comes first: the dialog, which owns it, closes after.
    FinishOperation(rc, pi, 0);
    PostClose(w);
}

}  // namespace

MODAL_DIALOG* OpenLabelWindow() {
    PARTITION_INFO* pi = CurrentRecord();
    if (!pi) return nullptr;
    // The flag outlives a dialog, so one left set by an earlier dialog would swallow the first OK
    // press here.
    g_labelFailed = false;
    auto* w = new MODAL_DIALOG;
    w->setObjectName(QStringLiteral("LABEL_WIN"));
    w->setWindowTitle(MessageString(MSG_TITLE));
    CELL_GRID grid(w, COLUMNS, ROWS);
    const QString current = RecordLabel(pi);
    grid.Prompt(MSG_CURRENT, 4, 2);
    grid.Prompt(current, VALUE_COLUMN, 2, "LBL_CURRENT");
    QLabel* prompt = grid.Prompt(MSG_NEW, 4, 3);
    auto* field = new TEXT_FIELD("LABEL", current, FIELD_CHARACTERS, w);
    field->setMinimumWidth(CellsAcross(w, FIELD_WIDTH));
    grid.Put(field, VALUE_COLUMN, 3, FIELD_WIDTH);
    // A mnemonic in the prompt's text now moves the focus to the field.
    prompt->setBuddy(field);
    QPushButton* ok = grid.Button("LBL_OK_BUTN", MSG_OK, 4, 6, BUTTON_WIDTH);
    QPushButton* cancel = grid.Button("LBL_CANCEL_BUTN", MSG_CANCEL, 19, 6, BUTTON_WIDTH);
    QPushButton* help = grid.Button("LBL_HELP_BUTN", MSG_HELP, 34, 6, BUTTON_WIDTH);
    ok->setDefault(true);
    w->SetCancelButton(cancel);
    ConnectHelpButton(help, HELP_LABEL);
    // Connected here and not through WatchLabelField, since the OK press also needs g_labelFailed;
    // using both would run the visible check twice.
    QObject::connect(field, &TEXT_FIELD::Left, field, [field] { LabelFieldLeft(field); });
    QObject::connect(field, &TEXT_FIELD::Selected, field, [field] { LabelFieldLeft(field); });
    QObject::connect(ok, &QPushButton::clicked, w, [w] { LabelOkCallback(w); });
    QObject::connect(cancel, &QPushButton::clicked, w, [w] { PostClose(w); });
    field->setFocus(Qt::OtherFocusReason);
    // With the old label selected, the first character typed replaces it.
    field->selectAll();
    CentreWindow(w);
    return w;
}

void LabelItemCallback() {
    if (MODAL_DIALOG* w = OpenLabelWindow()) w->show();
}
