// The program's own events.
#include "pm/programevents.h"

#include <QCoreApplication>

// Builds numbered events and queues them through Qt. The event must come from new, and without a
// receiver it is deleted at once, so callers must not touch it after posting.
PROGRAM_EVENT::PROGRAM_EVENT(int number, QObject* subject) : QEvent(QEvent::Type(number)), Subject(subject) {}

void PostProgramEvent(QObject* receiver, PROGRAM_EVENT* event) {
    if (!receiver) {
        delete event;
        return;
    }
    QCoreApplication::postEvent(receiver, event);
}
