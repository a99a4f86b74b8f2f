// ERROR_DIALOG, in the dialog units of its template (a quarter of the
// average character width across, an eighth of the line height down).
#include "pm/errordialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "pm/cells.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Shows an error text in a modal dialog and reports how the user left it. The constructor builds
// the heading, icon, text and buttons, with sizes scaled from the font's cell so that the dialog
// grows with the font. Each button ends the dialog through done() with its own code, and exec()
// centres the window, waits and returns one of the three LEFT_ values. Help is only reported as an
// answer, for the caller to act on.
constexpr uint32_t MSG_ERROR = 944;
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_HELP = 605;

// Multiplies before dividing to keep the precision: 194 units at a cell width of 7 give 1358 / 4 =
// 339, while 7 / 4 first would give only 194.
int UnitsAcross(const QWidget* w, int units) { return units * CellsOf(w).Width / 4; }
int UnitsDown(const QWidget* w, int units) { return units * CellsOf(w).Height / 8; }

}  // namespace

ERROR_DIALOG::ERROR_DIALOG(const QString& text, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ERROR_DIALOG"));
    setWindowTitle(MessageString(MSG_ERROR));
    // With a cell of 8 by 16 pixels this is 388 by 166.
    setMinimumSize(UnitsAcross(this, 194), UnitsDown(this, 83));

    auto* heading = new QLabel(MessageString(MSG_ERROR), this);
    heading->setObjectName(QStringLiteral("ERR_DLG_HEADING"));
    heading->setAlignment(Qt::AlignHCenter);
    heading->setMinimumWidth(UnitsAcross(this, 158));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("ERR_DLG_ICON"));
    // One side, taken from the line height, serves both directions and keeps the icon square: 16
    // units are two lines.
    const int iconSide = UnitsDown(this, 16);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSide, iconSide));
    icon->setMinimumSize(UnitsAcross(this, 20), iconSide);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* message = new QLabel(text, this);
    message->setObjectName(QStringLiteral("ERR_DLG_TEXT"));
    // Shows the text as it stands, so characters such as < in a message aren't read as markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setMinimumSize(UnitsAcross(this, 148), UnitsDown(this, 40));
    message->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* ok = new QPushButton(MessageString(MSG_OK), this);
    ok->setObjectName(QStringLiteral("ERR_DLG_OK"));
    ok->setDefault(true);
    ok->setMinimumWidth(UnitsAcross(this, 34));
    auto* help = new QPushButton(MessageString(MSG_HELP), this);
    help->setObjectName(QStringLiteral("ERR_DLG_HELP"));
    help->setMinimumWidth(UnitsAcross(this, 34));
    // Qt's accept() would end with 1, which here means Help, so the buttons pass their own codes
    // to done().
    connect(ok, &QPushButton::clicked, this, [this] { done(LEFT_WITH_OK); });
    connect(help, &QPushButton::clicked, this, [this] { done(LEFT_WITH_HELP); });

    auto* body = new QHBoxLayout;
    body->addWidget(icon);
    body->addWidget(message, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addSpacing(UnitsAcross(this, 7));
    buttons->addWidget(ok);
    buttons->addSpacing(UnitsAcross(this, 10));
    buttons->addWidget(help);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->addWidget(heading);
    column->addLayout(body, 1);
    column->addLayout(buttons);
    // The focus starts on OK, so Space as well as Enter confirms the message.
    ok->setFocus();
}

int ERROR_DIALOG::exec() {
    // Must come first, because QDialog::exec returns only after the dialog has been left.
    CentreWindow(this);
    int answer = QDialog::exec();
    // Any other result code is folded into LEFT_OTHERWISE, so callers have three cases to handle.
    return answer == LEFT_WITH_OK || answer == LEFT_WITH_HELP ? answer : LEFT_OTHERWISE;
}
