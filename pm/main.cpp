// CORVALEO, the graphical program: the display opened, then the run.
#include <QApplication>

#include "pm/display.h"
#include "pm/program.h"

int main(int argc, char** argv) {
    QApplication* app = OpenDisplay(argc, argv);
    const int status = RunProgram(argc, argv);
    delete app;
    return status;
}
