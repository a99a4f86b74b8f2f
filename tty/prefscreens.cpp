// The Preferences sub-menu's screens: OS/2 EA error checking on FAT, NT 64K
// clusters, the FAT32 mode and bad-sector checking per drive. They change
// the program's PREFERENCES object, which is stored when the program ends.
#include <string>

#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/banner.h"
#include "tty/console.h"
#include "tty/menus.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/tables.h"

namespace {

constexpr uint32_t MSG_RULE = 1156;
// OS/2 EA errors
constexpr uint32_t MSG_EA_ENABLE_TITLE = 1168;
constexpr uint32_t MSG_EA_DISABLE_TITLE = 1167;
constexpr uint32_t MSG_EA_DISABLED = 1165;
constexpr uint32_t MSG_EA_ENABLED = 1166;
constexpr uint32_t MSG_EA_ENABLE_QUESTION = 1170;
constexpr uint32_t MSG_EA_DISABLE_QUESTION = 1169;
// NT 64K clusters
constexpr uint32_t MSG_NT_DISABLE_TITLE = 1004;
constexpr uint32_t MSG_NT_ENABLE_TITLE = 1005;
constexpr uint32_t MSG_NT_ENABLED = 1002;
constexpr uint32_t MSG_NT_DISABLED = 1001;
constexpr uint32_t MSG_NT_DISABLE_QUESTION = 1006;
constexpr uint32_t MSG_NT_ENABLE_QUESTION = 1007;
// Bad-sector checking
constexpr uint32_t MSG_BAD_SECTOR_DRIVES = 1054;
constexpr uint32_t MSG_BAD_SECTOR_TITLE = 1046;
constexpr uint32_t MSG_BAD_SECTOR_ON = 1045;
constexpr uint32_t MSG_BAD_SECTOR_OFF = 1044;
constexpr uint32_t MSG_BAD_SECTOR_TURN_OFF = 1047;
constexpr uint32_t MSG_BAD_SECTOR_TURN_ON = 1048;
// FAT32
constexpr uint32_t MSG_FAT32_ENABLING = 793;
constexpr uint32_t MSG_FAT32_DISABLING = 1193;
constexpr uint32_t MSG_CONTINUE = 1347;
constexpr uint32_t MSG_CONTINUE_INVALID = 1348;
constexpr uint32_t MSG_FAT32_AUTO = 1187;
constexpr uint32_t MSG_FAT32_DISABLED = 1188;
constexpr uint32_t MSG_FAT32_ENABLED = 1189;
constexpr uint32_t MSG_FAT32_CHOICE_ENABLE = 1196;
constexpr uint32_t MSG_FAT32_CHOICE_DISABLE = 1195;
constexpr uint32_t MSG_FAT32_INVALID_ENABLE = 1192;
constexpr uint32_t MSG_FAT32_INVALID_DISABLE = 964;

std::string Message(uint32_t number) { return GetMessageText(number); }

// The state and a Y/N question; true after Yes.
bool AskToggle(uint32_t title, uint32_t state, uint32_t question, std::initializer_list<FMT_ARG> args = {}) {
    TitleFrame(title);
    // The same args fill both the state text and the question, so a caller passes a value such as
    // the drive number once.
    PrintFormat("%s\n\n", {FormatText(GetMessageText(state), args)});
    PrintFormat("%s", {FormatText(GetMessageText(question), args)});
    // Failed input counts as a refusal, so the caller leaves its setting as it was.
    return ReadLine(g_Answer, ANSWER_CAPACITY) && CheckYesNoAnswer(g_Answer) == 1;
}

}  // namespace

// The preference holds whether errors are ignored, while the screen speaks of checking, so the
// sense is reversed: a nonzero value shows checking as disabled and offers to enable it. Yes then
// stores 0.
RC EaCheckingScreen() {
    if (!g_Prefs) return RC_OK;
    const bool ignored = g_Prefs->GetIgnoreOS2EAErrors() != 0;
    if (AskToggle(ignored ? MSG_EA_ENABLE_TITLE : MSG_EA_DISABLE_TITLE, ignored ? MSG_EA_DISABLED : MSG_EA_ENABLED,
                  ignored ? MSG_EA_ENABLE_QUESTION : MSG_EA_DISABLE_QUESTION))
        g_Prefs->SetIgnoreOS2EAErrors(ignored ? 0 : 1);
    return RC_OK;
}

// Here the preference and the texts have the same sense: a nonzero value shows the clusters as
// enabled and offers to disable them. A refusal still returns RC_OK, so the caller cannot tell it
// from a change.
RC Nt64kScreen() {
    if (!g_Prefs) return RC_OK;
    const bool allowed = g_Prefs->GetAllowNT64K() != 0;
    if (AskToggle(allowed ? MSG_NT_DISABLE_TITLE : MSG_NT_ENABLE_TITLE, allowed ? MSG_NT_ENABLED : MSG_NT_DISABLED,
                  allowed ? MSG_NT_DISABLE_QUESTION : MSG_NT_ENABLE_QUESTION))
        g_Prefs->SetAllowNT64K(allowed ? 0 : 1);
    return RC_OK;
}

RC BadSectorCheckScreen() {
    if (!g_Prefs) return RC_OK;
    const uint16_t drive = SelectDrive(true);
    // Drive 0 means that none was chosen; the preference is kept under the drive number, so there
    // is nothing to read or change.
    if (drive == 0) return RC_OK;
    std::string rule = Message(MSG_RULE);
    PrintFormat("%s\n", {rule});
    PrintFormat("  --- %s ---\n", {Message(MSG_BAD_SECTOR_DRIVES)});
    PrintFormat("%s\n", {rule});
    const bool on = g_Prefs->GetBadSectorCheck(drive) != 0;
    // The drive number goes into both the state text and the question, and Yes changes the setting
    // of this drive alone.
    if (AskToggle(MSG_BAD_SECTOR_TITLE, on ? MSG_BAD_SECTOR_ON : MSG_BAD_SECTOR_OFF,
                  on ? MSG_BAD_SECTOR_TURN_OFF : MSG_BAD_SECTOR_TURN_ON, {drive}))
        g_Prefs->SetBadSectorCheck(drive, on ? 0 : 1);
    return RC_OK;
}

// Offers three answers: 1 switches between enabled and disabled, 2 selects the automatic mode and
// 3 leaves the setting alone. The preference changes only at the SetFAT32Mode call near the end,
// so each earlier return leaves it untouched.
RC Fat32Screen() {
    if (!g_Prefs) return RC_OK;
    const bool enabled = g_Prefs->GetFAT32Enabled() != 0;
    // The warning and its confirmation come only on the way to enabling; a user who already has
    // FAT32 enabled goes straight to the state and the choice.
    if (!enabled) {
        TitleFrame(MSG_FAT32_ENABLING);
        Fat32Warning();
        if (AskBeginOrCancel(MSG_CONTINUE, MSG_CONTINUE_INVALID) != 0) return RC_OK;
        PrintAndLog("\n");
    } else {
        TitleFrame(MSG_FAT32_DISABLING);
    }
    // The mode is read apart from the enabled flag because it has three values. The flag decides
    // which choice is offered, the mode which state is shown, and a mode that is neither automatic
    // nor enabled is shown as disabled.
    const uint8_t mode = g_Prefs->GetFAT32Mode();
    uint32_t state = mode == FAT32_MODE_AUTOMATIC ? MSG_FAT32_AUTO
                     : mode == FAT32_MODE_ENABLED ? MSG_FAT32_ENABLED
                                                  : MSG_FAT32_DISABLED;
    PrintFormat("%s\n\n", {Message(state)});
    const uint32_t choice = enabled ? MSG_FAT32_CHOICE_DISABLE : MSG_FAT32_CHOICE_ENABLE;
    // The keys must be loaded after AskBeginOrCancel, which loads those of its own prompt;
    // otherwise the answers below would be compared with the wrong keys.
    LoadAnswerKeys(choice);
    PrintAndLog(StripAnswerTags(choice));
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return RC_OK;
        if (AnswerIs(g_Answer, 1) || AnswerIs(g_Answer, 2) || AnswerIs(g_Answer, 3)) break;
        PrintFormat("\n%s", {Message(enabled ? MSG_FAT32_INVALID_DISABLE : MSG_FAT32_INVALID_ENABLE)});
    }
    if (AnswerIs(g_Answer, 3)) return RC_OK;
    // Answer 2 gives the automatic mode whatever the flag says. Answer 1 depends on the flag read
    // at the start: enabled becomes FAT32_MODE_DISABLED, not enabled becomes FAT32_MODE_ENABLED.
    uint8_t next = AnswerIs(g_Answer, 2) ? FAT32_MODE_AUTOMATIC
                   : enabled             ? FAT32_MODE_DISABLED
                                         : FAT32_MODE_ENABLED;
    // Unlike the other setters used here, this one can report an error, which is shown and also
    // handed to the caller.
    RC rc = g_Prefs->SetFAT32Mode(next);
    if (rc != RC_OK) DisplayError(rc);
    return rc;
}
