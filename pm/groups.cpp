// PARTITION_GROUP and OPTIONS_GROUP.
#include "pm/groups.h"

#include <QAbstractButton>
#include <QKeyEvent>

#include "pm/diskgraph.h"
#include "pm/programevents.h"

// Routes input for two group boxes. The partition group hands the menu-popup event to its disk
// graph. The options group filters its buttons' events: a focus-in records the current button, and
// an arrow key focuses another one, which comes back as a focus-in and updates the record.
PARTITION_GROUP::PARTITION_GROUP(const char* id, const QString& title, QWidget* parent) : QGroupBox(title, parent) {
    setObjectName(QString::fromLatin1(id));
}

bool PARTITION_GROUP::event(QEvent* e) {
    if (int(e->type()) == EV_MENU_POPUP) {
        if (auto* graph = findChild<DISK_GRAPH*>(QStringLiteral("PARTITION_FRAME"))) {
            auto* pe = static_cast<PROGRAM_EVENT*>(e);
            // Position is relative to the group, so it is mapped into the graph's coordinates
            // first.
            graph->OpenPopupMenu(graph->mapFrom(this, pe->Position));
        }
        return true;
    }
    return QGroupBox::event(e);
}

OPTIONS_GROUP::OPTIONS_GROUP(const char* id, const QString& title, QWidget* parent) : QGroupBox(title, parent) {
    setObjectName(QString::fromLatin1(id));
}

void OPTIONS_GROUP::AddButton(QAbstractButton* button) {
    buttons_.emplace_back(button);
    button->installEventFilter(this);
    if (!current_) current_ = button;
}

QAbstractButton* OPTIONS_GROUP::CurrentButton() const {
    if (current_ && current_->isEnabled()) return current_;
    // A deleted button stays in the list as a null pointer, hence the test of each entry.
    for (const QPointer<QAbstractButton>& b : buttons_)
        if (b && b->isEnabled()) return b;
    return nullptr;
}

void OPTIONS_GROUP::Step(QAbstractButton* from, bool forward) {
    const int n = int(buttons_.size());
    int at = 0;
    while (at < n && buttons_[size_t(at)] != from) at++;
    if (at == n) return;
    for (int k = 1; k < n; k++) {
        // With four buttons, stepping back from index 0 tries (0 + 4 - 1) % 4 = 3, then 2 and 1; k
        // stays below n, so the start is not tried again.
        QAbstractButton* b = buttons_[size_t((at + (forward ? k : n - k)) % n)];
        if (b && b->isEnabled()) {
            b->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

bool OPTIONS_GROUP::eventFilter(QObject* watched, QEvent* e) {
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button && e->type() == QEvent::FocusIn) current_ = button;
    if (button && e->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Right:
        // The key is consumed even when no other button can take the focus, so the button's own
        // arrow handling does not run.
        case Qt::Key_Down: Step(button, true); return true;
        case Qt::Key_Left:
        case Qt::Key_Up: Step(button, false); return true;
        default: break;
        }
    }
    return QGroupBox::eventFilter(watched, e);
}
