// The Boot Manager screens: install it in a free space, its start-up delay
// and mode, and the current partition's entry on its menu (add, rename, make
// default, remove). Every screen reports the engine's result.
#include "tty/bootmgrscreens.h"

#include <cstring>
#include <string>

#include "engine/bootmgr/bootmanager.h"
#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

// Runs the Boot Manager dialogues on the current partition. Each screen first finds the partition,
// then asks its questions if it has any, and calls one engine function. Afterwards it passes the
// partition and its earlier start sector to UpdateCurrentPartition and shows a failure through
// Report. Leaving a question early returns RC_OK with nothing changed. Typed answers pass through
// the shared g_Answer buffer, and the answer slots must be loaded before AnswerIs is asked about
// them.
constexpr uint32_t MSG_INSTALL_TITLE = 711;
constexpr uint32_t MSG_INSTALL_WHERE = 1025;
constexpr uint32_t MSG_INSTALL_INVALID = 1132;
constexpr uint32_t MSG_CURRENT_PREFS = 1022;
constexpr uint32_t MSG_DELAY = 857;
constexpr uint32_t MSG_INDEFINITE = 858;
constexpr uint32_t MSG_MODE = 859;
constexpr uint32_t MSG_NONE = 860;
constexpr uint32_t MSG_NORMAL = 861;
constexpr uint32_t MSG_ADVANCED = 855;
constexpr uint32_t MSG_DEFAULT_PARTITION = 856;
constexpr uint32_t MSG_NO_DEFAULT = 862;
constexpr uint32_t MSG_TIMED = 864;
constexpr uint32_t MSG_CHANGE_PREFS = 1029;
constexpr uint32_t MSG_CHANGE_PREFS_INVALID = 1035;
constexpr uint32_t MSG_SET_PREFS = 865;
constexpr uint32_t MSG_DELAY_CHOICE = 1031;
constexpr uint32_t MSG_DELAY_CHOICE_INVALID = 1033;
constexpr uint32_t MSG_DELAY_RANGE = 1039;
constexpr uint32_t MSG_DELAY_PROMPT = 1032;
constexpr uint32_t MSG_DELAY_INVALID = 1038;
constexpr uint32_t MSG_MODE_CHOICE = 1036;
constexpr uint32_t MSG_MODE_CHOICE_INVALID = 1037;
constexpr uint32_t MSG_CONFIRM_TITLE = 1030;
constexpr uint32_t MSG_SAVE_PREFS = 1027;
constexpr uint32_t MSG_SAVE_PREFS_INVALID = 1028;
constexpr uint32_t MSG_ADD_TITLE = 387;
constexpr uint32_t MSG_ADD_TEXT_1 = 384;
constexpr uint32_t MSG_ADD_TEXT_2 = 385;
constexpr uint32_t MSG_ADD_PROMPT = 386;
constexpr uint32_t MSG_NAME_INVALID = 1134;
constexpr uint32_t MSG_RENAME_TITLE = 462;
constexpr uint32_t MSG_CURRENT_NAME = 460;
constexpr uint32_t MSG_RENAME_PROMPT = 1023;

constexpr uint32_t MAX_DELAY_SECONDS = 999;
constexpr size_t NAME_MAX = BM_NAME_SIZE;
// More records than any disk's list holds: the bound of every walk here.
constexpr uint32_t MAX_WALK = 1u << 16;

std::string Message(uint32_t number) { return GetMessageText(number); }

// A name that fills the whole field may have no terminating zero, so the length is bounded by the
// field size.
std::string NameOf(const PARTITION_INFO* pi) {
    return std::string(pi->BmName, strnlen(pi->BmName, NAME_MAX));
}

// Only the letters a to z change, for example 'a' (97) to 'A' (65). Accented letters of code page
// 850 stay as typed.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return text;
}

// A screen's engine result: shown when it is a failure.
RC Report(RC rc) {
    if (rc != RC_OK) DisplayError(rc);
    return rc;
}

// Only RC_PARTITION_INVALID is shown here; other failures go back to the caller without a report.
// The screens return on every code but RC_OK, so they use the record only after it was found.
RC FindOrReport(PARTITION_INFO** pi) {
    RC rc = FindCurrentPartition(pi);
    if (rc == RC_PARTITION_INVALID) DisplayError(rc);
    return rc;
}

// Keeps the values to be saved together with the text that describes them, so the confirmation
// page shows the same delay that is written to the preferences.
struct DELAY {
    uint8_t WaitForever;
    uint16_t Seconds;
    std::string Text;
};

// The wait flag wins over the seconds, which are carried along unchanged. With the flag clear, 30
// seconds gives the timed text with 30, and 0 gives the text for no delay.
DELAY DelayOf(const BOOT_MANAGER_PREFS& p) {
    if (p.WaitForever) return {1, p.Seconds, Message(MSG_INDEFINITE)};
    if (p.Seconds) return {0, p.Seconds, FormatText("%s %d seconds", {Message(MSG_TIMED), p.Seconds})};
    return {0, 0, Message(MSG_NONE)};
}

// Only 1 counts as Advanced; any other stored value is shown as Normal.
std::string ModeText(uint8_t mode) { return Message(mode == 1 ? MSG_ADVANCED : MSG_NORMAL); }

void DefaultLine() {
    PrintAndLog(Message(MSG_DEFAULT_PARTITION));
    PrintAndLog(" ");
    PARTITION_INFO* d = FindDefaultEntry();
    PrintAndLog(d ? NameOf(d) : Message(MSG_NO_DEFAULT));
    PrintAndLog("\n\n");
}

// Reads a menu name for the add and rename screens: at most 8 characters
// that pass the name check (which shows what is wrong). false after Esc.
bool ReadName() {
    if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return false;
    // The check also cuts trailing blanks in g_Answer itself, so a line of blanks comes out empty.
    // The callers give that a meaning: the add screen takes the partition's label, the rename
    // screen leaves.
    while (ValidateBootManagerName(g_Answer, true) != RC_OK || strlen(g_Answer) > NAME_MAX) {
        PrintFormat("%s ", {Message(MSG_NAME_INVALID)});
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return false;
    }
    return true;
}

// The delay question; false when the screen ends.
bool AskDelay(DELAY* delay) {
    LoadAnswerKeys(MSG_DELAY_CHOICE);
    PrintAndLog(StripAnswerTags(MSG_DELAY_CHOICE));
    // An answer that fits no slot prints the invalid text and reads again. The slots stay as
    // loaded above, so the same keys remain valid.
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return false;
        if (!g_Answer[0]) return true;   // the delay stays
        if (AnswerIs(g_Answer, 1)) {
            // The wait flag alone: the time-out in seconds stays as it was.
            *delay = {1, delay->Seconds, Message(MSG_INDEFINITE)};
            return true;
        }
        if (AnswerIs(g_Answer, 2)) {
            *delay = {0, 0, Message(MSG_NONE)};
            return true;
        }
        if (AnswerIs(g_Answer, 3)) break;
        PrintFormat("\n%s", {StripAnswerTags(MSG_DELAY_CHOICE_INVALID)});
    }
    auto range = [] {
        PrintAndLog("\n");
        PrintMessage(MSG_DELAY_RANGE, {"0", "999"});
        PrintAndLog("\n");
    };
    range();
    // The slots are loaded again because slot 1 changes its meaning: above it chose the endless
    // wait, from here on it leaves the screen.
    LoadAnswerKeys(MSG_DELAY_PROMPT);
    PrintAndLog(StripAnswerTags(MSG_DELAY_PROMPT));
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY) || AnswerIs(g_Answer, 1)) return false;
        double seconds = -1;
        // Fractions are cut off, not rounded: 999.9 passes the test and becomes 999, while 1000 is
        // refused. The range is tested before the conversion, so the value fits 16 bits.
        if (ParseDecimal(g_Answer, &seconds) && seconds >= 0 && seconds < MAX_DELAY_SECONDS + 1) {
            uint16_t whole = uint16_t(seconds);
            *delay = {0, whole, FormatText("%s %d seconds", {Message(MSG_TIMED), whole})};
            return true;
        }
        range();
        PrintAndLog("\n");
        PrintAndLog(StripAnswerTags(MSG_DELAY_INVALID));
    }
}

}  // namespace

RC ValidateBootManagerName(char* text, bool showErrors) {
    RC rc = RC_OK;
    // The length is taken before trailing blanks are cut, so eight letters and one blank count as
    // nine characters and are refused.
    const size_t length = strlen(text);
    if (length > NAME_MAX) {
        rc = RC_LABEL_TOO_LONG;
    } else {
        PARTITION_INFO* pi = nullptr;
        (void)FindPartition(g_CurrentDisk, g_CurrentPartition, &pi, nullptr);   // not found: pi stays null
        // The name the partition already has may be typed again even if it holds control
        // characters. The comparison below is unsigned, since accented letters have codes above
        // 127 and could otherwise count as negative and be refused.
        if (!pi || NameOf(pi) != text)
            for (size_t i = 0; i < length; i++)
                if (uint8_t(text[i]) < ' ') rc = RC_LABEL_INVALID_CHARS;
    }
    // A refused text is returned unchanged; only a valid one is shortened in place.
    if (rc != RC_OK) {
        if (showErrors) DisplayError(rc);
        return rc;
    }
    size_t n = length;
    while (n > 0 && text[n - 1] == ' ') n--;
    text[n] = 0;
    return RC_OK;
}

PARTITION_INFO* FindDefaultEntry() {
    DISK_INFO* disk = nullptr;
    if (enGetFirstDisk(&disk) != RC_OK) return nullptr;
    // The count runs on across all disks, so the whole search visits at most 65536 records and
    // ends even if a list loops back on itself.
    uint32_t steps = 0;
    for (int d = 0; disk && d < MAX_DISKS; disk = disk->Next, d++)
        for (PARTITION_INFO* pi = disk->FirstPi; pi && steps < MAX_WALK; pi = pi->Next, steps++)
            if (pi->BmCaps & BMC_DEFAULT) return pi;
    return nullptr;
}

RC InstallBootManagerScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindOrReport(&pi);
    if (rc != RC_OK) return rc;
    TitleFrame(MSG_INSTALL_TITLE);
    LoadAnswerKeys(MSG_INSTALL_WHERE);
    PrintFormat("\n%s ", {StripAnswerTags(MSG_INSTALL_WHERE)});
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return RC_OK;
        // Enter alone means the same as slot 1. An empty answer matches no slot, so it must be
        // tested separately.
        if (!g_Answer[0] || AnswerIs(g_Answer, 1) || AnswerIs(g_Answer, 2)) break;
        PrintAndLog("\n");
        PrintMessage(MSG_INSTALL_INVALID);
    }
    // Slot 2 gives 1; slot 1 and the empty answer both give 0.
    const uint32_t atEnd = AnswerIs(g_Answer, 2) ? 1 : 0;
    PrintAndLog("\n");
    SetRunningOperation(TTYOP_NONE);
    SetCurrentPartition(pi);
    // Read before the engine call, which may move the partition, because UpdateCurrentPartition is
    // given the start from before the change.
    const uint32_t start = pi->StartSect;
    rc = enInstallBootManager(pi, atEnd);
    UpdateCurrentPartition(pi, start);
    return Report(rc);
}

RC BootManagerPrefsScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindOrReport(&pi);
    if (rc != RC_OK) return rc;
    BOOT_MANAGER_PREFS prefs{};
    // The preferences are read before the first title, so a failure is reported without a
    // half-drawn page.
    rc = enGetBootManagerPrefs(&prefs);
    if (rc != RC_OK) return Report(rc);
    DELAY delay = DelayOf(prefs);
    TitleFrame(MSG_CURRENT_PREFS);
    PrintFormat("%s - %s\n", {Message(MSG_DELAY), delay.Text});
    PrintFormat("%s: %s\n", {Message(MSG_MODE), ModeText(prefs.Mode)});
    DefaultLine();
    if (AskBeginOrCancel(MSG_CHANGE_PREFS, MSG_CHANGE_PREFS_INVALID) != 0) return RC_OK;

    TitleFrame(MSG_SET_PREFS);
    PrintFormat("%s - %s\n\n", {Message(MSG_DELAY), delay.Text});
    // Leaving the delay question ends the screen, whereas an empty answer keeps the present delay
    // and goes on to the mode.
    if (!AskDelay(&delay)) return RC_OK;
    PrintAndLog("\n\n");
    // Normal is slot 1; Advanced, and Esc, the other answer.
    const uint8_t mode = AskBeginOrCancel(MSG_MODE_CHOICE, MSG_MODE_CHOICE_INVALID) == 0 ? 0 : 1;

    TitleFrame(MSG_CONFIRM_TITLE);
    PrintFormat("%s - %s\n", {Message(MSG_DELAY), delay.Text});
    PrintFormat("%s: %s\n", {Message(MSG_MODE), ModeText(mode)});
    DefaultLine();
    // Only these three members are replaced; the rest of the structure goes back to the engine as
    // it was read. The structure is local, so a refusal at the next question saves nothing.
    prefs.WaitForever = delay.WaitForever;
    prefs.Seconds = delay.Seconds;
    prefs.Mode = mode;
    if (AskBeginOrCancel(MSG_SAVE_PREFS, MSG_SAVE_PREFS_INVALID) != 0) return RC_OK;
    SetRunningOperation(TTYOP_NONE);
    const uint32_t start = pi->StartSect;
    rc = enSetBootManagerPrefs(&prefs);
    UpdateCurrentPartition(pi, start);
    return Report(rc);
}

RC AddToBootManagerScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindOrReport(&pi);
    if (rc != RC_OK) return rc;
    TitleFrame(MSG_ADD_TITLE);
    PrintFormat("%s%s\n", {Message(MSG_ADD_TEXT_1), Message(MSG_ADD_TEXT_2)});
    PrintMessage(MSG_ADD_PROMPT);
    if (!ReadName()) return RC_OK;
    // A typed name is stored in capitals, while an empty answer takes the label as it is, cut to
    // the length of a menu name: a label WINDOWS_98 would give WINDOWS_.
    std::string name = g_Answer[0] ? Upper(g_Answer)
                                   : std::string(pi->Label, strnlen(pi->Label, NAME_MAX));
    PrintAndLog("\n");
    SetRunningOperation(TTYOP_NONE);
    const uint32_t start = pi->StartSect;
    rc = enAddToBootManager(pi, name.c_str());
    UpdateCurrentPartition(pi, start);
    return Report(rc);
}

RC ChangeBootManagerNameScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindOrReport(&pi);
    if (rc != RC_OK) return rc;
    TitleFrame(MSG_RENAME_TITLE);
    PrintFormat("%s %s\n", {Message(MSG_CURRENT_NAME), NameOf(pi)});
    PrintMessage(MSG_RENAME_PROMPT);
    // Unlike the add screen, an empty answer here means no change, and the screen ends without
    // calling the engine.
    if (!ReadName() || !g_Answer[0]) return RC_OK;
    // A copy of its own, because g_Answer is shared and the next question overwrites it.
    const std::string name = Upper(g_Answer);
    PrintAndLog("\n");
    SetRunningOperation(TTYOP_NONE);
    const uint32_t start = pi->StartSect;
    rc = enSetBootManagerEntry(pi, name.c_str(), 1);
    UpdateCurrentPartition(pi, start);
    return Report(rc);
}

// Asks nothing: once the partition is found, the engine is called at once and its result reported.
RC SetBootManagerDefaultScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindOrReport(&pi);
    if (rc != RC_OK) return rc;
    SetRunningOperation(TTYOP_NONE);
    const uint32_t start = pi->StartSect;
    rc = enSetBootManagerDefault(pi);
    UpdateCurrentPartition(pi, start);
    return Report(rc);
}

// Removes the entry without a confirmation here, so a caller that wants one has to ask before the
// call.
RC RemoveFromBootManagerScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindOrReport(&pi);
    if (rc != RC_OK) return rc;
    SetRunningOperation(TTYOP_NONE);
    const uint32_t start = pi->StartSect;
    rc = enRemoveFromBootManager(pi);
    UpdateCurrentPartition(pi, start);
    return Report(rc);
}
