// QueryExit and the end of the engine's run.
#include "pm/queryexit.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include "engine/ops/engine.h"
#include "engine/prefs/preferences.h"
#include "pm/enginerequest.h"
#include "engine/messages/messages.h"
#include "pm/errorsystem.h"
#include "pm/guicallback.h"
#include "pm/menuenabling.h"
#include "pm/partitiontexts.h"
#include "pm/rebootwindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_NO_ACTIVE = 383;
constexpr uint32_t MSG_NO_ACTIVE_TEXT = 813;
constexpr uint32_t MSG_NO_ACTIVE_TITLE = 814;

bool g_engineStarted = false;
bool g_prefsSaved = false;
bool g_engineStopped = false;
RC g_stopResult = RC_OK;
bool g_reboot = false;

}  // namespace

void SetEngineStarted(bool started) { g_engineStarted = started; }

RC EndEngineRun(bool* stoppedNow) {
    if (stoppedNow) *stoppedNow = false;
    if (!g_engineStarted) return RC_OK;
    if (!g_prefsSaved) {
        g_prefsSaved = true;
        if (GUI_CALLBACK* cb = GuiCallback(); cb && cb->Prefs) (void)cb->Prefs->Save();   // the exit goes on without them
    }
    if (!g_engineStopped) {
        g_engineStopped = true;
        g_stopResult = enStopEngine();
        SetEngineClosed(true);
        if (stoppedNow) *stoppedNow = true;
    }
    return g_stopResult;
}

bool EngineStopFailed() { return g_engineStopped && g_stopResult != RC_OK && g_stopResult != RC_REBOOT; }

bool RebootFlag() { return g_reboot; }
void SetRebootFlag(bool on) { g_reboot = on; }

void ResetExitState() {
    g_engineStarted = false;
    g_prefsSaved = false;
    g_engineStopped = false;
    g_stopResult = RC_OK;
    g_reboot = false;
    SetEngineClosed(false);
}

int QueryExit() {
    // The engine stopped already: the reboot window is up, or the run ends.
    if (g_reboot || g_engineStopped) return EXIT_END;
    // Not while the engine works on a partition: it is stopped after the call.
    if (EngineCallRunning()) return EXIT_GO_ON;
    GUI_CALLBACK* cb = GuiCallback();
    QString active;
    (void)ActivePartitionText(&active, 1, nullptr);   // it fills the text in every case
    if (active == MessageString(MSG_NO_ACTIVE) && cb &&
        cb->AskYesNo(MSG_NO_ACTIVE_TITLE, MSG_NO_ACTIVE_TEXT, 0) != RC_OK)
        return EXIT_GO_ON;
    const RC stop = EndEngineRun();
    if (stop == RC_REBOOT) {
        if (QWidget* reboot = OpenRebootWindow()) {
            QWidget* main = MainWindow();
            SetMainWindow(nullptr);
            // Its close (the Reboot button) ends the program.
            QObject::connect(reboot, &QObject::destroyed, qApp, [] { QCoreApplication::exit(0); });
            CentreWindow(reboot);
            reboot->show();
            reboot->activateWindow();
            if (main) {
                main->hide();
                main->deleteLater();
            }
        }
        g_reboot = true;
        return EXIT_GO_ON;
    }
    if (stop != RC_OK) DisplayError(stop, ERROR_KIND_PLAIN, nullptr, 0, 0);
    return EXIT_END;
}
