// The end signals (SIGTERM, SIGINT) in the event loop: the program ends as
// Exit ends it, without a question. While the engine works the operation is
// asked to stop and the program ends once the engine call has returned.
#pragma once
#include <QObject>
#include <QTimer>

class QSocketNotifier;

class END_SIGNALS : public QObject {
    Q_OBJECT
public:
    explicit END_SIGNALS(QObject* parent = nullptr);

    // Takes the signals back after the engine's start installed its break
    // handler; a break the engine caught meanwhile counts as a signal.
    void TakeBack();

    // The signal that asked the program to end, 0 while none did.
    int Received() const { return received_; }

private:
    void Arrived();
    void EndWhenIdle();

    QSocketNotifier* notifier_ = nullptr;
    QTimer retry_;
    int received_ = 0;
};
