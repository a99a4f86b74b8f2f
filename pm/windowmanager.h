// The desktop as the program sees it: its main window, the windows shown by
// identifier, the front window that owns message boxes, and the controls of
// a window found by their identifiers.
#pragma once
#include <QString>
#include <QWidget>

// The main window while it exists; null before it is built and after it is
// gone.
QWidget* MainWindow();
void SetMainWindow(QWidget* window);

// The shown top-level window with this identifier, or null.
QWidget* FindWindow(const char* id);
// The window that owns a box shown now: the active modal window, else the
// active window, else the main window (null when there is none).
QWidget* FrontWindow();
// Centres a window on its screen.
void CentreWindow(QWidget* window);
// Closes a window from the event queue (after what is queued before).
void PostClose(QWidget* window);

// Puts a text into a prompt, a text field or a read-only text box; a
// prompt shows it as plain text, never as markup.
void SetControlText(QWidget* control, const QString& text);
// The text a prompt or text field shows.
QString ControlText(const QWidget* control);

// The control of a window with this identifier, null when it holds none.
template <class T = QWidget>
T* FindControl(const QWidget* window, const char* id) {
    return window ? window->findChild<T*>(QString::fromLatin1(id)) : nullptr;
}
