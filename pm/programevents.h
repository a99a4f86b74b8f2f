// The program's own events, carried through Qt's event queue to the window
// that handles them. An event owns its values and holds a guarded pointer
// to the object it is about: a field or window gone by the time the event
// is handled is skipped. Events posted to a window that is destroyed first
// are dropped with it.
#pragma once
#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <vector>

enum : int {
    EV_MENU_POPUP = 17500,       // partition list, disk graph: open the pop-up menu at Position
    EV_PUMP_MARKER = 17502,      // the event pump: everything queued before has been handled
    EV_CLOSE_CHECKING = 17503,   // the check window: close "W_CHECKING"
    EV_FIELD_FOCUS = 17504,      // a field with an invalid text: the focus goes back to it
    EV_CYLINDER_1023 = 17505,    // the create size field: the partition will not be bootable
    EV_CREATE_SIZE = 17506,      // the create dialog's size (Value, sectors) for its size field
    EV_FAT_REFRESH = 17507,      // the resize and FAT windows: refresh the FAT controls
    EV_CLUSTER_WINDOW = 17510,   // the cluster window's own event
    EV_NOTEBOOK_PAGE = 17570,    // the information notebook: the page changed
};

class PROGRAM_EVENT : public QEvent {
public:
    explicit PROGRAM_EVENT(int number, QObject* subject = nullptr);

    int Number() const { return int(type()); }

    QPointer<QObject> Subject;     // what the event is about, when anything
    uint32_t Value = 0;            // a size in sectors (17506)
    std::vector<uint32_t> Words;   // a record of values (17507: word 0 is 14 for "FAT_WIN")
    QPoint Position;               // a click position (17500)
};

// Queues the event for the receiver (the event pump and the main loop
// deliver it); the queue owns it from here.
void PostProgramEvent(QObject* receiver, PROGRAM_EVENT* event);
