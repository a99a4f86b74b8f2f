// The switches, the Boot Manager flag and the start-up sequence.
#include "pm/startup.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <cstring>

#include "engine/bootmgr/bootmanager.h"
#include "engine/messages/messages.h"
#include "pm/errorsystem.h"
#include "pm/guicallback.h"
#include "pm/listrefresh.h"
#include "pm/mainwindow.h"
#include "pm/menuenabling.h"
#include "pm/partitionrows.h"
#include "pm/splashwindow.h"
#include "pm/windowmanager.h"

namespace {

// Reads command-line switches, records whether a boot manager exists, and runs the start-up as
// steps of one timer. Start opens the splash window and starts the ticks; Tick builds the main
// window at step 1, counts through 2 to 4 and posts the splash's close at 5. The splash's
// destroyed signal then leads to SplashGone, which shows the main window or emits NothingToShow.
// building_ covers a splash that goes while the build still runs.
constexpr int SPLASH_LEFT = 100;
constexpr int BELOW_SCREEN = 10;

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

void Check(const QString& id) {
    QWidget* main = MainWindow();
    if (QAction* a = main ? main->findChild<QAction*>(id) : nullptr) a->setChecked(true);
}

}  // namespace

bool HasSwitch(const char* name, int argc, char** argv) {
    const size_t nameLength = strlen(name);
    for (int i = 1; i < argc && argv && argv[i]; i++) {
        const char* text = argv[i][0] ? argv[i] + 1 : argv[i];
        const size_t length = strlen(text);
        // A longer argument cannot be the start of the name; skipping it also keeps name[k] below
        // within bounds.
        if (length > nameLength) continue;
        bool same = true;
        for (size_t k = 0; k < length && same; k++) same = Upper(text[k]) == Upper(name[k]);
        if (same) return true;
    }
    return false;
}

void UpdateBootManagerFlag() {
    if (GUI_CALLBACK* cb = GuiCallback()) cb->BootManagerFlag = enIsBootManagerPresent() == RC_OK ? 1 : 0;
}

STARTUP_SEQUENCE::STARTUP_SEQUENCE(bool showSplash, QObject* parent) : QObject(parent), show_(showSplash) {
    timer_.setInterval(show_ ? PICTURE_INTERVAL : QUIET_INTERVAL);
    connect(&timer_, &QTimer::timeout, this, &STARTUP_SEQUENCE::Tick);
}

STARTUP_SEQUENCE::~STARTUP_SEQUENCE() {
    if (splash_) {
        // Disconnected first, so that deleting the splash does not call SplashGone on an object
        // being destroyed.
        disconnect(splash_, nullptr, this, nullptr);
        delete splash_.data();
    }
}

void STARTUP_SEQUENCE::Start() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : 0;
    // The top lies below the screen's edge: a height of 1080 gives 1090. CentreWindow moves the
    // window back when the picture is wanted.
    auto* splash = new SPLASH_WINDOW(SPLASH_LEFT, screenHeight + BELOW_SCREEN, show_);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash_ = splash;
    connect(splash, &QObject::destroyed, this, &STARTUP_SEQUENCE::SplashGone);
    if (show_) {
        CentreWindow(splash);
        splash->show();
    }
    timer_.start();
}

void STARTUP_SEQUENCE::Tick() {
    switch (step_) {
    case 1: {
        // The step goes on first: a box shown while the window is built
        // runs a loop of its own, in which no second tick may build again.
        step_ = 2;
        timer_.stop();
        building_ = true;
        if (!MainWindow() && !BuildMainWindow(&buildResult_) && buildResult_)
            DisplayError(buildResult_, ERROR_KIND_PLAIN, nullptr, 0, 0);
        building_ = false;
        // A splash destroyed during the build made SplashGone return early, so it is called again
        // here, now that building_ is false.
        if (splash_) timer_.start();
        else SplashGone();
        break;
    }
    case 2:
    case 3:
    case 4: step_++; break;
    case 5:
        // Further ticks fall to the default case until the queued close destroys the splash and
        // SplashGone stops the timer.
        step_ = LAST_STEP;
        PostClose(splash_);
        break;
    default: break;
    }
}

void STARTUP_SEQUENCE::SplashGone() {
    timer_.stop();
    // Closed while the main window is built: it is shown once it is complete.
    if (building_) return;
    auto* main = qobject_cast<MAIN_WINDOW*>(MainWindow());
    if (!main) {
        emit NothingToShow();
        return;
    }
    main->show();
    main->raise();
    main->activateWindow();
    Check(QStringLiteral("DRIVE_PUI_%1").arg(g_CurrentDisk));
    Check(QStringLiteral("PART_PUI_%1").arg(g_CurrentPartition));
    EnableMenuItems(g_CurrentPartition);
    emit MainWindowShown();
}
