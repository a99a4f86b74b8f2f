// CORVALEO's test support and the tests' main.
#include "tests/pm/guifixture.h"

#include <QApplication>
#include <QDialog>
#include <cstdio>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "engine/core/callback.h"
#include "pm/windowmanager.h"

// Lets the GUI tests act from inside the event loop, read pixels and start each test on a fresh
// callback object. Actions are queued or polled on qApp, so main has to create the application
// before the tests run. They then fire while the code under test pumps events, and Drain settles
// what is left over.
void Later(std::function<void()> f) { QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection); }

// Must be set up before the call that opens the box, since that call blocks; the 5 ms poll then
// runs inside the box's loop.
void WithNextModal(std::function<void(QWidget*)> f) {
    auto* timer = new QTimer(qApp);
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, waited, f] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && waited->elapsed() < 2000) return;
        timer->stop();
        timer->deleteLater();
        delete waited;
        if (!modal) {
            ADD_FAILURE() << "no modal window came up";
            return;
        }
        QApplication::setActiveWindow(modal);
        f(modal);
        // A box the test failed to answer must not hang the test.
        QPointer<QWidget> box = modal;
        // The QPointer turns null if the box is deleted within the five seconds, so the late check
        // never touches a dead widget.
        QTimer::singleShot(5000, qApp, [box] {
            if (!box || !box->isVisible()) return;
            ADD_FAILURE() << "the modal window was not answered";
            if (auto* dialog = qobject_cast<QDialog*>(box.data())) dialog->done(QDialog::Rejected);
            else box->close();
        });
    });
    timer->start(5);
}

void Drain() {
    // Handling an event may post further ones, hence several passes; the fixed count keeps
    // self-renewing events from looping forever.
    for (int i = 0; i < 3; i++) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QImage Grab(QWidget* w) {
    QCoreApplication::processEvents();
    return w->grab().toImage();
}

QColor PixelAt(const QImage& image, QPoint logical) {
    const qreal ratio = image.devicePixelRatio();
    // Aims at the middle of the logical pixel: at ratio 2, x = 3 gives 3 * 2 + 1 = 7.
    return image.pixelColor(int(logical.x() * ratio + ratio / 2), int(logical.y() * ratio + ratio / 2));
}

bool SameColour(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

void GuiTest::SetUp() {
    cb = std::make_unique<GUI_CALLBACK>(&prefs);
    SetGuiCallback(cb.get());
}

void GuiTest::TearDown() {
    cb.reset();
    std::vector<QPointer<QWidget>> windows;
    // Deleting a window also deletes the dialogs it owns, whose QPointers then turn null and make
    // their own delete harmless.
    for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
    for (QPointer<QWidget>& w : windows) delete w.data();
    SetMainWindow(nullptr);
    Drain();
}

namespace {
// The headless platform says what it cannot do (raise a window, pass size
// hints on); that is no finding of a test.
void QuietPlatform(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("This plugin does not support"))) return;
    if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}
}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietPlatform);
    ::testing::InitGoogleTest(&argc, argv);
    // The platform plugin is chosen in the QApplication constructor, so the variable must be set
    // before it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
