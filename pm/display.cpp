// OpenDisplay.
#include "pm/display.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

// Creates the QApplication under a message handler that turns a fatal Qt message during
// construction into one line on standard error and exit status 1. OpenDisplay raises g_opening
// around the constructor alone; the handler stays installed afterwards and hands each message on
// through Pass.
constexpr int NO_DISPLAY_STATUS = 1;

bool g_opening = false;
QtMessageHandler g_previous = nullptr;

void Pass(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_previous) g_previous(type, context, text);
    else fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// A fatal message while the display opens means that there is none.
void WhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!g_opening || type != QtFatalMsg) {
        Pass(type, context, text);
        return;
    }
    fputs("corvaleo: there is no display to show the program on\n", stderr);
    fflush(stderr);
    // Returning would let Qt abort the process; _Exit ends it at once, without running exit
    // handlers or static destructors around a half-built application.
    std::_Exit(NO_DISPLAY_STATUS);
}

}  // namespace

QApplication* OpenDisplay(int& argc, char** argv) {
    g_opening = true;
    g_previous = qInstallMessageHandler(WhileOpening);
    auto* app = new QApplication(argc, argv);
    g_opening = false;
    return app;
}
