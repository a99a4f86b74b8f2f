// The start-up of CORVALEO: the switches of its command line, the Boot
// Manager flag, and the sequence a timer drives through the start-up
// window: the main window is built on the first tick and shown when the
// start-up window closes after the fifth.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "engine/core/resultcodes.h"

#include "pm/splashwindow.h"

// Whether an argument after the program name, past its first character,
// reads as the start of the switch's name (letter case aside): "/NSS",
// "-nss" and also "/N" and a lone "/" count as "NSS"; "/NSSX" does not.
bool HasSwitch(const char* name, int argc, char** argv);

// The callback object's Boot Manager flag: 1 when a Boot Manager partition
// exists, else 0.
void UpdateBootManagerFlag();

class STARTUP_SEQUENCE : public QObject {
    Q_OBJECT
public:
    static constexpr int PICTURE_INTERVAL = 1200;   // ms between ticks with the picture shown
    static constexpr int QUIET_INTERVAL = 50;       // ms with NSS
    static constexpr int LAST_STEP = 6;

    explicit STARTUP_SEQUENCE(bool showSplash, QObject* parent = nullptr);
    ~STARTUP_SEQUENCE() override;

    // Creates the start-up window (shown centred, or kept off the screen
    // with NSS) and starts the ticks.
    void Start();
    // One tick of the timer.
    void Tick();

    int Step() const { return step_; }
    // Why the main window could not be built (950: there is no disk), else 0.
    RC BuildResult() const { return buildResult_; }
    SPLASH_WINDOW* Splash() const { return splash_; }
    const QTimer& Timer() const { return timer_; }

signals:
    // The start-up window went before a main window was there: the program
    // has nothing to show and ends.
    void NothingToShow();
    // The main window is on screen.
    void MainWindowShown();

private:
    void SplashGone();

    bool show_;
    int step_ = 1;
    bool building_ = false;
    RC buildResult_ = RC_OK;
    QTimer timer_;
    QPointer<SPLASH_WINDOW> splash_;
};
