// CONVERT_HPFS_WIN.
#include "pm/convertdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/cells.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/modaldialog.h"
#include "pm/operationsteps.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds a warning window from nested layouts and, on OK, converts the current partition to HPFS.
// The window keeps no record pointer: the menu callback tests the record before opening, and the
// OK handler fetches the current one again. From there control passes through the engine request,
// the in-use retry and the progress run to FinishOperation, and a refusal before the run ends the
// handler without converting.
constexpr uint32_t MSG_TITLE = 493;
constexpr uint32_t MSG_WARNING[] = {500, 501, 502, 503, 504, 505};
constexpr uint32_t MSG_QUESTION = 506;
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_CANCEL = 435;
constexpr uint32_t MSG_HELP = 605;
constexpr int BUTTON_WIDTH = 120;       // minicells

QPushButton* Button(QWidget* w, const char* id, uint32_t text) {
    auto* b = new QPushButton(MessageString(text), w);
    b->setObjectName(QString::fromLatin1(id));
    b->setMinimumWidth(MinicellsAcross(w, BUTTON_WIDTH));
    // In a QDialog a focused auto-default button takes over Enter; with this off, the key stays
    // with the button made default.
    b->setAutoDefault(false);
    return b;
}

void ConvertToHpfsOkCallback(MODAL_DIALOG* w) {
    ENGINE_REQUEST request(w);
    PARTITION_INFO* pi = CurrentRecord();
    if (!request.Granted() || !pi) return;
    // The lambda passes the address of this local to the engine, so it has to outlive the
    // RunWithProgress call.
    const CONVERT_REQUEST convert{FS_HPFS, 0};
    if (RetryWhileInUse(pi) != RC_OK) return;
    const RC rc = RunWithProgress(request, w, OPTYPE_TO_HPFS, pi, [&] { return enConvert(pi, &convert); });
    FinishOperation(rc, pi, 0);
}

}  // namespace

MODAL_DIALOG* OpenConvertToHpfsWindow() {
    auto* w = new MODAL_DIALOG;
    w->setObjectName(QStringLiteral("CONVERT_HPFS_WIN"));
    w->setWindowTitle(MessageString(MSG_TITLE));
    auto* column = new QVBoxLayout(w);
    // The window follows the layout's size hint and cannot be resized by the user, so longer
    // message texts enlarge it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setSpacing(0);
    column->setContentsMargins(MinicellsAcross(w, 70), MinicellsDown(w, 7), MinicellsAcross(w, 40), MinicellsDown(w, 10));
    for (size_t i = 0; i < std::size(MSG_WARNING); i++) {
        // The gap before index 3 splits the warning into two groups, 500 to 502 and 503 to 505.
        if (i == 3) column->addSpacing(MinicellsDown(w, 7));
        column->addWidget(new QLabel(MessageString(MSG_WARNING[i]), w));
    }
    column->addSpacing(MinicellsDown(w, 7));
    auto* question = new QHBoxLayout;
    question->addSpacing(MinicellsAcross(w, 25));
    question->addWidget(new QLabel(MessageString(MSG_QUESTION), w));
    column->addLayout(question);
    column->addSpacing(MinicellsDown(w, 15));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(MinicellsAcross(w, 40));
    buttons->addSpacing(MinicellsAcross(w, 25));
    QPushButton* ok = Button(w, "B_CONVERT_OK", MSG_OK);
    QPushButton* cancel = Button(w, "B_CONVERT_CANCEL", MSG_CANCEL);
    QPushButton* help = Button(w, "B_CONVERT_HELP", MSG_HELP);
    for (QPushButton* b : {ok, cancel, help}) buttons->addWidget(b);
    // The stretch takes up spare width, which keeps the three buttons together at the left.
    buttons->addStretch(1);
    column->addLayout(buttons);
    ok->setDefault(true);
    w->SetCancelButton(cancel);
    ConnectHelpButton(help, HELP_CONVERT);
    QObject::connect(ok, &QPushButton::clicked, w, [w] { ConvertToHpfsOkCallback(w); });
    QObject::connect(cancel, &QPushButton::clicked, w, [w] { PostClose(w); });
    ok->setFocus(Qt::OtherFocusReason);
    CentreWindow(w);
    return w;
}

void ConvertItemCallback() {
    PARTITION_INFO* pi = CurrentRecord();
    if (!pi || pi->Kind != FS_FAT) return;
    OpenConvertToHpfsWindow()->show();
}
