// The reboot window.
#include "pm/rebootwindow.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "pm/cells.h"
#include "pm/colouredprompt.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/palettes.h"
#include "pm/queryexit.h"
#include "pm/texts.h"

namespace {

// Builds the restart window and the button that ends the program. QueryExit opens and shows the
// window, ties the program's exit to its destruction and then sets the reboot flag. A press of the
// button with Shift or Alt clears that flag before the click is delivered; the click itself
// unlocks the window and closes it. The flag, kept in queryexit.cpp, is the only state the button
// shares with the end of the program.
constexpr uint32_t MSG_TITLE = 909;
constexpr uint32_t MSG_LINES[] = {904, 905, 906, 907};
constexpr uint32_t MSG_IMPORTANT = 710;
constexpr uint32_t MSG_NOTE[] = {826, 827, 828};
constexpr uint32_t MSG_REBOOT = 899;
constexpr uint32_t MSG_HELP = 605;
constexpr int COLUMNS = 70;
constexpr int BUTTON_WIDTH = 12;

COLOURED_PROMPT* Black(QWidget* parent, uint32_t message) {
    return new COLOURED_PROMPT(MessageString(message), PAL_TEXT_LIGHT, false, parent);
}

}  // namespace

REBOOT_BUTTON::REBOOT_BUTTON(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setObjectName(QStringLiteral("REBOOT_BUTTON"));
}

// Can only clear the flag: a press without Shift or Alt leaves it as QueryExit set it. Either of
// the two keys is enough.
void REBOOT_BUTTON::NoteModifiers(Qt::KeyboardModifiers modifiers) {
    if (modifiers & (Qt::ShiftModifier | Qt::AltModifier)) SetRebootFlag(false);
}

void REBOOT_BUTTON::mouseReleaseEvent(QMouseEvent* e) {
    // Noted before the base class runs, because that emits clicked, whose handler closes the
    // window. A release outside the button gives no click, so it must leave the flag alone.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) NoteModifiers(e->modifiers());
    QPushButton::mouseReleaseEvent(e);
}

void REBOOT_BUTTON::keyPressEvent(QKeyEvent* e) {
    // A push button that is the default answers Return and Enter on the press, so the modifiers
    // are read here and not at the release.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) NoteModifiers(e->modifiers());
    QPushButton::keyPressEvent(e);
}

void REBOOT_BUTTON::keyReleaseEvent(QKeyEvent* e) {
    // Space clicks when the key is let go. The releases that auto-repeat produces while it is held
    // are passed over.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) NoteModifiers(e->modifiers());
    QPushButton::keyReleaseEvent(e);
}

// The window has no parent: QueryExit deletes the main window once this one is shown, and a child
// would be deleted with it.
MODAL_DIALOG* OpenRebootWindow() {
    auto* w = new MODAL_DIALOG;
    w->setObjectName(QStringLiteral("W_REBOOT"));
    w->setWindowTitle(MessageString(MSG_TITLE));
    w->setWindowFlag(Qt::WindowCloseButtonHint, false);
    // The lock stays until RebootButtonCallback lifts it; the missing close button in the frame is
    // only the visible half.
    w->SetLocked(true);
    auto* column = new QVBoxLayout(w);
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(CellsAcross(w, 6), 0, CellsAcross(w, 2), 0);
    lines->setSpacing(0);
    for (uint32_t m : MSG_LINES) lines->addWidget(Black(w, m));
    column->addLayout(lines);
    column->addSpacing(CellsDown(w, 1));
    auto* note = new QGridLayout;
    note->setContentsMargins(CellsAcross(w, 6), 0, CellsAcross(w, 2), 0);
    note->setHorizontalSpacing(CellsAcross(w, 1));
    note->setVerticalSpacing(0);
    note->addWidget(new QLabel(MessageString(MSG_IMPORTANT), w), 0, 0);
    note->addWidget(Black(w, MSG_NOTE[0]), 0, 1);
    // The second and third note lines span both columns, so they begin under the label and not
    // under the first line's text.
    note->addWidget(Black(w, MSG_NOTE[1]), 1, 0, 1, 2);
    note->addWidget(Black(w, MSG_NOTE[2]), 2, 0, 1, 2);
    column->addLayout(note);
    column->addSpacing(CellsDown(w, 1));
    auto* buttons = new QHBoxLayout;
    auto* reboot = new REBOOT_BUTTON(MessageString(MSG_REBOOT), w);
    reboot->setMinimumWidth(CellsAcross(w, BUTTON_WIDTH));
    reboot->setDefault(true);
    auto* help = new QPushButton(MessageString(MSG_HELP), w);
    help->setObjectName(QStringLiteral("REBOOT_HELP_BUTN"));
    help->setMinimumWidth(CellsAcross(w, BUTTON_WIDTH));
    // With auto-default off, Help does not become the default button when it gets the focus, so
    // Reboot keeps that role.
    help->setAutoDefault(false);
    ConnectHelpButton(help, HELP_REBOOT);
    buttons->addStretch(1);
    buttons->addWidget(reboot);
    buttons->addSpacing(CellsAcross(w, 8));
    buttons->addWidget(help);
    buttons->addStretch(1);
    column->addLayout(buttons);
    w->setMinimumWidth(CellsAcross(w, COLUMNS));
    QObject::connect(reboot, &QPushButton::clicked, w, [w] { RebootButtonCallback(w); });
    return w;
}

void RebootButtonCallback(MODAL_DIALOG* window) {
    // Unlocked first, or the close on the next line would be refused.
    window->SetLocked(false);
    window->close();
}
