// Error display: every engine result code that CORVALEO shows goes through
// DisplayError. A code with a help topic, once the main window is up, gets
// the program's error dialog with OK and Help and two alarms; any other
// error the kit's standard box with one alarm.
#pragma once
#include <QString>
#include <cstdint>

#include "engine/core/resultcodes.h"

// Shows the code's text ("Error #%d \r\n%s", message 946), filled as the
// kind says: 0 plain, 1 with the text, 2 with one number, 3 with two. A text
// whose conversions are not those of its kind is shown as it stands.
void DisplayError(RC code, uint8_t kind, const char* text, uint32_t number1, uint32_t number2);

class GUI_ERROR_SYSTEM {
public:
    static constexpr uint32_t WANT_ANSWER = 0x20;

    uint32_t LastCode = 0;

    // 0, or 32 when the flags ask for an answer and the dialog was left with OK.
    int ReportError(uint32_t flags, const QString& text, const QString& title, RC code);
};

// The process-wide error system.
GUI_ERROR_SYSTEM& ErrorSystem();

// The desktop's alarms.
enum : int {
    ALARM_ERROR = 1,
    ALARM_WARNING = 2,
};
using ALARM_SOUNDER = void (*)(int kind);
void SoundAlarm(int kind);
// Replaces what sounds the alarms; returns the one before.
ALARM_SOUNDER SetAlarmSounder(ALARM_SOUNDER sounder);
