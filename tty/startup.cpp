// The switch check of CORVALOT's command line, the log file, the error-code
// file and the end of a run: the engine stopped and the reboot notice.
#include "tty/startup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "platform/files.h"
#include "tty/banner.h"
#include "tty/console.h"

// Reads the command line at the start of a run and closes the run at its end. ParseCommandLine
// records the switches in the globals here and opens the log and the error file; EndRun takes its
// result, settles the error file, saves the preferences, stops the engine and restarts the machine
// if that is wanted and allowed. The log is attached to the console, so it has to be detached
// before it is closed. ResetStartupState brings back the starting values except g_Prefs, which it
// leaves alone.
PREFERENCES* g_Prefs = nullptr;
uint16_t g_CurrentDisk = 1;
uint16_t g_CurrentPartition = 1;
uint8_t g_RebootAllowed = 1;

namespace {

constexpr uint32_t MSG_CANNOT_REBOOT = 903;

std::string g_errorFileName;
bool g_hasErrorFile = false;
FILE* g_logFile = nullptr;

// Compares at most n characters and folds only a to z. Reaching the zero in both strings together
// ends the comparison as equal, so nothing is read beyond it.
bool EqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
    return true;
}

bool IsWhole(const char* text, const char* name) {
    return strlen(text) == strlen(name) && EqualNoCase(text, name, strlen(name));
}

// "NAME=" with its value after the first four characters.
bool IsValued(const char* text, const char* name, std::string* value) {
    // The name must be exactly four characters long, as in "LOG=". "log=run.txt" gives "run.txt",
    // and "LOG=" alone matches with an empty value.
    if (strlen(text) < 4 || !EqualNoCase(text, name, 4)) return false;
    *value = text + 4;
    return true;
}

}  // namespace

RC ParseCommandLine(int argc, char** argv) {
    RC result = RC_OK;
    bool ignoreInvalid = false;
    bool noRunFile = false;
    std::string logName;
    bool hasLog = false;
    for (int i = 1; i < argc && argv; i++) {
        const char* arg = argv[i] ? argv[i] : "";
        if (arg[0] != '/' && arg[0] != '-') {
            DisplayError(RC_INVALID_PARAMETER);
            // A bad argument does not end the loop: later ones are still read and reported, and
            // the last failure is the one kept.
            result = RC_INVALID_PARAMETER;
            continue;
        }
        const char* text = arg + 1;
        std::string value;
        if (IsWhole(text, "NRB")) {
            g_RebootAllowed = 0;
        } else if (IsWhole(text, "PAM") || IsWhole(text, "MUP") || IsWhole(text, "IPE") || IsWhole(text, "IEB") ||
                   IsWhole(text, "NBS") || IsWhole(text, "SCO")) {
            // the engine reads these itself
        } else if (IsWhole(text, "IIS")) {
            ignoreInvalid = true;
        } else if (IsValued(text, "LOG=", &value)) {
            logName = value;
            hasLog = true;
        } else if (IsValued(text, "NRF=", &value)) {
            if (plat::NameExists(value)) {
                DisplayError(RC_NO_RUN_FILE);
                result = RC_NO_RUN_FILE;
                noRunFile = true;
            }
        } else if (IsValued(text, "ERR=", &value)) {
            g_errorFileName = value;
            g_hasErrorFile = true;
        } else {
            DisplayError(RC_UNKNOWN_PARAMETER);
            result = RC_UNKNOWN_PARAMETER;
        }
    }
    if (result == RC_INVALID_PARAMETER || result == RC_UNKNOWN_PARAMETER) {
        // Decided after the loop, so IIS works wherever it stands on the line. Returning here also
        // means that no log is opened for a refused command line.
        if (!ignoreInvalid) return result;
        // A no-run file stays in force whatever came after it.
        result = noRunFile ? RC_NO_RUN_FILE : RC_OK;
    }
    if (hasLog) {
        FILE* log = plat::OpenLogFile(logName);
        if (!log) {
            DisplayError(RC_LOG_FILE);
            return RC_LOG_FILE;
        }
        g_logFile = log;
        ConsoleAttachLog(log);
    }
    if (g_hasErrorFile) {
        // Created and closed at once to find out early whether the file can be written;
        // FinishErrorFile later replaces or removes it.
        FILE* file = plat::CreateFreshFile(g_errorFileName);
        if (!file) {
            DisplayError(RC_ERROR_FILE);
            return RC_ERROR_FILE;
        }
        fclose(file);
    }
    return result;
}

// Success removes the file, so its presence after the run signals a failure, with the code as one
// decimal line. If the file cannot be written, RC_ERROR_FILE takes the place of the original
// failure.
RC FinishErrorFile(RC failure) {
    if (!g_hasErrorFile) return failure;
    if (failure == RC_OK) {
        plat::RemoveRegularFile(g_errorFileName);
        return RC_OK;
    }
    FILE* file = plat::CreateFreshFile(g_errorFileName);
    if (!file) {
        DisplayError(RC_ERROR_FILE);
        return RC_ERROR_FILE;
    }
    fprintf(file, "%u\n", unsigned(failure));
    // Buffered text may reach the disk only now, so a full disk can show up first in this result.
    if (fclose(file) != 0) {
        DisplayError(RC_ERROR_FILE);
        return RC_ERROR_FILE;
    }
    return failure;
}

void CloseLogFile() {
    FILE* log = ConsoleDetachLog();
    // Closes only the file opened by ParseCommandLine. As g_logFile is null afterwards, a repeated
    // call cannot close it twice, which EndRun relies on.
    if (log && log == g_logFile) fclose(log);
    g_logFile = nullptr;
}

RC EndRun(RC switchResult) {
    RC result = FinishErrorFile(switchResult);
    if (switchResult == RC_OK && g_Prefs) (void)g_Prefs->Save();   // the run ends without them
    RC stop = enStopEngine();
    // With NRB given, a reboot request falls to the other branch and is shown as a message
    // instead.
    if (stop == RC_REBOOT && g_RebootAllowed) {
        RebootScreen();
        // The engine shows this text itself when the restart request cannot
        // be made; the log holds it only then.
        std::string text = GetMessageText(MSG_CANNOT_REBOOT);
        // The text has to be logged before CloseLogFile, and both log and console are closed
        // before the restart, which may not return.
        if (enCheckRebootDevice() != 0) PrintLog(text.c_str());
        CloseLogFile();
        ConsoleClose();
        (void)enReboot(text.c_str());   // it shows the text itself when it cannot
    } else if (stop != RC_OK) {
        DisplayError(stop);
    }
    CloseLogFile();
    // An earlier failure outranks the engine's stop code, which is returned only when the switches
    // and the error file were in order.
    return result != RC_OK ? result : stop;
}

int ExitStatus(RC code) { return code == RC_OK ? 0 : 1; }

void ResetStartupState() {
    CloseLogFile();
    g_errorFileName.clear();
    g_hasErrorFile = false;
    g_RebootAllowed = 1;
    g_CurrentDisk = 1;
    g_CurrentPartition = 1;
}
