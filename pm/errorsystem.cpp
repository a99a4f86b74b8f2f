// DisplayError and GUI_ERROR_SYSTEM.
#include "pm/errorsystem.h"

#include <QApplication>
#include <QMessageBox>

#include "engine/messages/messages.h"
#include "pm/errordialog.h"
#include "pm/helptopics.h"
#include "pm/helpwindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_ERROR_TITLE = 944;
constexpr uint32_t MSG_ERROR_LINE = 946;    // "Error #%d \r\n%s"

void Beep(int) { QApplication::beep(); }

// Beep ignores the kind, so every alarm sounds alike until SetAlarmSounder puts another function
// here.
ALARM_SOUNDER g_sounder = Beep;

}  // namespace

void SoundAlarm(int kind) {
    if (g_sounder) g_sounder(kind);
}

// A caller can hand the returned sounder back later to undo its change. Null is accepted and makes
// SoundAlarm silent.
ALARM_SOUNDER SetAlarmSounder(ALARM_SOUNDER sounder) {
    ALARM_SOUNDER before = g_sounder;
    g_sounder = sounder;
    return before;
}

// Built on the first call and kept until the program ends, so LastCode lasts from one error to the
// next.
GUI_ERROR_SYSTEM& ErrorSystem() {
    static GUI_ERROR_SYSTEM system;
    return system;
}

// The text is filled in two steps: the kind's numbers or text first, then the line with the code,
// so code 513 gives "Error #513" and the body on the next line. Flags of 0 ask for no answer.
void DisplayError(RC code, uint8_t kind, const char* text, uint32_t number1, uint32_t number2) {
    std::string body = ErrorTextString(code, kind, text, number1, number2);
    QString full = MessageFormat(MSG_ERROR_LINE, {int32_t(code), body});
    ErrorSystem().ReportError(0, full, MessageString(MSG_ERROR_TITLE), code);
}

int GUI_ERROR_SYSTEM::ReportError(uint32_t flags, const QString& text, const QString& title, RC code) {
    LastCode = code;
    QWidget* main = MainWindow();
    if (HelpTopicForCode(code) == 0 || !main) {
        SoundAlarm(ALARM_ERROR);
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, FrontWindow());
        box.setObjectName(QStringLiteral("ERROR_BOX"));
        // A text may carry names from a disk: it is never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 0;
    }
    SoundAlarm(ALARM_ERROR);
    SoundAlarm(ALARM_WARNING);
    // Both alarms have sounded by now; an empty text only skips the dialog.
    if (text.isEmpty()) return 0;
    ERROR_DIALOG dialog(text, main);
    int answer = dialog.exec();
    if (answer == ERROR_DIALOG::LEFT_WITH_HELP) ShowHelpTopic(HelpTopicForCode(LastCode), main);
    return (flags & WANT_ANSWER) && answer == ERROR_DIALOG::LEFT_WITH_OK ? 32 : 0;
}
