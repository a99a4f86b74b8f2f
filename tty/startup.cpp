// The switch check of CORVALOT's command line, the log file, the error-code
// file and the end of a run: the engine stopped and the reboot notice.
#include "tty/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/banner.h"
#include "tty/console.h"

PREFERENCES* g_Prefs = nullptr;
uint16_t g_CurrentDisk = 1;
uint16_t g_CurrentPartition = 1;
uint8_t g_RebootAllowed = 1;

namespace {

constexpr uint32_t MSG_CANNOT_REBOOT = 903;

std::string g_errorFileName;
bool g_hasErrorFile = false;
FILE* g_logFile = nullptr;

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
    if (strlen(text) < 4 || !EqualNoCase(text, name, 4)) return false;
    *value = text + 4;
    return true;
}

// The name exists, whatever it is; nothing is opened.
bool Exists(const std::string& name) {
    struct stat st;
    return !name.empty() && lstat(name.c_str(), &st) == 0;
}

// Removes the name when it is a regular file. false when something else of
// that name stays in the way.
bool RemoveRegular(const std::string& name) {
    struct stat st;
    if (name.empty() || lstat(name.c_str(), &st) != 0) return true;
    if (!S_ISREG(st.st_mode)) return false;
    return unlink(name.c_str()) == 0;
}

// A new regular file of that name, never through a symbolic link; -1 when
// it cannot be made.
int CreateFresh(const std::string& name) {
    if (name.empty() || !RemoveRegular(name)) return -1;
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
}

// The kernel's proc and sys files look regular, but what is written to them
// is no text kept: a command to the kernel, or refused.
bool IsKernelFile(int fd) {
    constexpr unsigned long PROC_FS = 0x9fa0, SYS_FS = 0x62656572;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return true;
    return (unsigned long)fs.f_type == PROC_FS || (unsigned long)fs.f_type == SYS_FS;
}

// The log, opened for appending: never through a symbolic link, created
// private, and only when it is a regular file that takes a write (a write
// of no bytes asks the file system without adding any).
FILE* OpenLog(const std::string& name) {
    if (name.empty()) return nullptr;
    int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsKernelFile(fd) || write(fd, "", 0) != 0) {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* log = fdopen(fd, "a");
    if (!log) close(fd);
    return log;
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
            if (Exists(value)) {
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
        if (!ignoreInvalid) return result;
        // A no-run file stays in force whatever came after it.
        result = noRunFile ? RC_NO_RUN_FILE : RC_OK;
    }
    if (hasLog) {
        FILE* log = OpenLog(logName);
        if (!log) {
            DisplayError(RC_LOG_FILE);
            return RC_LOG_FILE;
        }
        g_logFile = log;
        ConsoleAttachLog(log);
    }
    if (g_hasErrorFile) {
        int fd = CreateFresh(g_errorFileName);
        if (fd < 0) {
            DisplayError(RC_ERROR_FILE);
            return RC_ERROR_FILE;
        }
        close(fd);
    }
    return result;
}

RC FinishErrorFile(RC failure) {
    if (!g_hasErrorFile) return failure;
    if (failure == RC_OK) {
        RemoveRegular(g_errorFileName);
        return RC_OK;
    }
    int fd = CreateFresh(g_errorFileName);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        DisplayError(RC_ERROR_FILE);
        return RC_ERROR_FILE;
    }
    fprintf(file, "%u\n", unsigned(failure));
    if (fclose(file) != 0) {
        DisplayError(RC_ERROR_FILE);
        return RC_ERROR_FILE;
    }
    return failure;
}

void CloseLogFile() {
    FILE* log = ConsoleDetachLog();
    if (log && log == g_logFile) fclose(log);
    g_logFile = nullptr;
}

RC EndRun(RC switchResult) {
    RC result = FinishErrorFile(switchResult);
    if (switchResult == RC_OK && g_Prefs) g_Prefs->Save();
    RC stop = enStopEngine();
    if (stop == RC_REBOOT && g_RebootAllowed) {
        RebootScreen();
        // The engine shows this text itself when the restart request cannot
        // be made; the log holds it only then.
        std::string text = GetMessageText(MSG_CANNOT_REBOOT);
        if (enCheckRebootDevice() != 0) PrintLog(text.c_str());
        CloseLogFile();
        ConsoleClose();
        enReboot(text.c_str());
    } else if (stop != RC_OK) {
        DisplayError(stop);
    }
    CloseLogFile();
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
