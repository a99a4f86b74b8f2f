// The desktop's windows.
#include "pm/windowmanager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>

namespace {
// Keeps the main window's pointer and offers helpers that find, centre, close and fill windows.
// The pointer is a QPointer, so it reads as null once the widget is destroyed, even if nobody
// calls SetMainWindow. FrontWindow falls back on it when Qt reports neither a modal nor an active
// window.
QPointer<QWidget> g_mainWindow;
}

QWidget* MainWindow() { return g_mainWindow; }

void SetMainWindow(QWidget* window) { g_mainWindow = window; }

QWidget* FindWindow(const char* id) {
    const QString name = QString::fromLatin1(id);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

QWidget* FrontWindow() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    return MainWindow();
}

void CentreWindow(QWidget* window) {
    if (!window) return;
    // Sized to its content first, because the position below is computed from the frame's size.
    window->adjustSize();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QSize size = window->frameGeometry().size();
    // A frame 456 pixels wide starts 228 pixels left of the area's centre.
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void PostClose(QWidget* window) {
    if (!window) return;
    // Qt drops the queued call if the window is destroyed before it runs.
    QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

// Tries the widget classes in turn; a null control or one of another class is left as it is.
void SetControlText(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) line->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) plain->setPlainText(text);
    else if (auto* rich = qobject_cast<QTextEdit*>(control)) rich->setPlainText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setText(text);
}

QString ControlText(const QWidget* control) {
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (auto* line = qobject_cast<const QLineEdit*>(control)) return line->text();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(control)) return plain->toPlainText();
    if (auto* rich = qobject_cast<const QTextEdit*>(control)) return rich->toPlainText();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    return QString();
}
