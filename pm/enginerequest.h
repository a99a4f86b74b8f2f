// ENGINE_REQUEST: one operation the user asked for, from its dialog's OK to
// the end of its engine call. One runs at a time: a request made while
// another is active (from inside the event pump, a second OK) is refused and
// must do nothing. While the engine call runs the controls of the dialog and
// of the main window are disabled; windows closed during the call are hidden and closed after
// it, and a limits object released during it is released after it.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

#include "engine/core/resultcodes.h"

class ENGINE_REQUEST {
public:
    explicit ENGINE_REQUEST(QWidget* dialog);
    ~ENGINE_REQUEST();
    ENGINE_REQUEST(const ENGINE_REQUEST&) = delete;
    ENGINE_REQUEST& operator=(const ENGINE_REQUEST&) = delete;

    bool Granted() const { return granted_; }
    // Runs the engine call; a refused request runs nothing and gives 7.
    RC Run(const std::function<RC()>& call);

private:
    bool granted_;
    QPointer<QWidget> dialog_;
};

// Whether an engine call of a request is running now.
bool EngineCallRunning();
// The dialog of the request being served, null when none.
QWidget* RequestDialog();
// Closes the window now, or, while an engine call runs, hides it and closes
// it once the call has returned.
void CloseAfterEngineCall(QWidget* window);
