// The capability-driven enabling of the main window: every operation is
// offered by a main-menu item ("MM_..."), a pop-up item of the disk graph
// ("..._ITEM") and for six operations an option button ("..._BUTN"), each
// enabled when the current partition's operation flags allow it and the
// operation has its callback, greyed otherwise.
#pragma once
#include <cstdint>

#include "pm/operationcommands.h"

class QObject;
class QWidget;

// Makes a menu item or button run the operation when chosen.
void ConnectOperation(QObject* object, OPERATION op);
// The operation an item or button runs now.
OPERATION ObjectOperation(const QObject* object);

// Enables and relabels the operation items and buttons for row `row` of the
// current disk. Nothing once the engine is stopped, or when there is no
// such row.
void EnableMenuItems(int row);

// Finds the item or button by identifier in the window (the main window
// when none is given) and enables it when the condition holds and its
// operation has a callback; one already in that state is left alone.
void EnableItemIf(const char* id, bool condition, QWidget* window = nullptr);
void EnableItemByCapability(const char* id, uint8_t operations, uint8_t mask, QWidget* window = nullptr);
void EnableItemByBootManagerFlags(const char* id, uint32_t capabilities, uint32_t mask, QWidget* window = nullptr);
void EnableItemByKind(const char* id, uint8_t kind, uint8_t wanted, QWidget* window = nullptr);

// Forgets the extended state last shown on the resize and move controls
// (a new main window shows the plain labels).
void ResetExtendedLabels();

// Whether the engine has been stopped (the menus then change no more).
bool EngineClosed();
void SetEngineClosed(bool closed);
