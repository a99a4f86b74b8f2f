// RunProgram.
#include "pm/program.h"

#include <QApplication>
#include <QPointer>
#include <vector>

#include "engine/core/charset.h"
#include "engine/messages/messages.h"
#include "engine/ops/engine.h"
#include "engine/ops/switches.h"
#include "engine/prefs/preferences.h"
#include "pm/artwork.h"
#include "pm/endsignals.h"
#include "pm/errorsystem.h"
#include "pm/guicallback.h"
#include "pm/queryexit.h"
#include "pm/startup.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_CANNOT_REBOOT = 903;

// Closes every window the run left, before the engine's objects go.
void DeleteWindows() {
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
    for (QPointer<QWidget>& w : windows) delete w.data();
    SetMainWindow(nullptr);
}

}  // namespace

int RunProgram(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("corvaleo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvaleo"));
    QApplication::setWindowIcon(ProgramIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    auto* prefs = new PREFERENCES;
    auto* cb = new GUI_CALLBACK(prefs);
    SetGuiCallback(cb);
    int status = STATUS_OK;
    // A signal ends the run from here on, also one that comes while a box
    // says why the engine did not start.
    END_SIGNALS endSignals;
    void* interrupted = nullptr;
    const RC started = enStartEngine(START_HAS_ARGV, nullptr, uint32_t(argc), argv, CS_LATIN1, &interrupted, 2);
    endSignals.TakeBack();
    if (started != RC_OK) {
        DisplayError(started, ERROR_KIND_PLAIN, nullptr, 0, 0);
        status = STATUS_FAILED;
    } else {
        SetEngineStarted(true);
        (void)prefs->Load();   // the defaults cover every failure
        UpdateBootManagerFlag();
        STARTUP_SEQUENCE sequence(!HasSwitch("NSS", argc, argv));
        QObject::connect(&sequence, &STARTUP_SEQUENCE::NothingToShow, qApp, [] { QCoreApplication::exit(0); });
        sequence.Start();
        // The loop ends when the main window closes (QueryExit agreed), the
        // reboot window closes, the start-up window goes before there is a
        // main window, or a signal asks.
        QApplication::exec();
        if (sequence.BuildResult() != RC_OK) status = STATUS_FAILED;
        bool stoppedNow = false;
        const RC stop = EndEngineRun(&stoppedNow);
        if (stoppedNow && stop == RC_REBOOT) SetRebootFlag(true);
        else if (stoppedNow && stop != RC_OK) DisplayError(stop, ERROR_KIND_PLAIN, nullptr, 0, 0);
        if (EngineStopFailed()) status = STATUS_FAILED;
    }
    DeleteWindows();
    // The engine shows the text itself when the restart cannot be made.
    if (RebootFlag()) (void)enReboot(GetMessageText(MSG_CANNOT_REBOOT));
    SetGuiCallback(nullptr);
    delete cb;
    delete prefs;
    return status;
}
