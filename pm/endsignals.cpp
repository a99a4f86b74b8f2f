// END_SIGNALS.
#include "pm/endsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "engine/ops/engine.h"

#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "platform/endsignals.h"

namespace {
// Turns end signals into an orderly exit of the Qt event loop. Arrived and TakeBack record the
// first signal and call EndWhenIdle, which asks a running engine call to cancel and looks again
// every 100 ms until the call has returned.
constexpr int RETRY_MS = 100;
}

END_SIGNALS::END_SIGNALS(QObject* parent) : QObject(parent) {
    retry_.setInterval(RETRY_MS);
    connect(&retry_, &QTimer::timeout, this, &END_SIGNALS::EndWhenIdle);
    const int fd = plat::WatchEndSignals();
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &END_SIGNALS::Arrived);
}

void END_SIGNALS::TakeBack() {
    plat::WatchEndSignals();
    if (enCheckUserBreak() != RC_OK && !received_) {
        received_ = SIGINT;
        EndWhenIdle();
    }
}

void END_SIGNALS::Arrived() {
    // Takes every waiting signal, so none is left to wake the notifier again; the first one stays
    // recorded.
    while (int sig = plat::TakeEndSignal())
        if (!received_) received_ = sig;
    if (received_) EndWhenIdle();
}

void END_SIGNALS::EndWhenIdle() {
    if (EngineCallRunning()) {
        // Other states are left alone, so a retry doesn't overwrite what the operation has reached
        // since.
        if (GUI_CALLBACK* cb = GuiCallback(); cb && (cb->State == GUI_STARTING || cb->State == GUI_RUNNING))
            cb->State = GUI_CANCEL;
        retry_.start();
        return;
    }
    retry_.stop();
    // From the queue: the loop may not run yet.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
