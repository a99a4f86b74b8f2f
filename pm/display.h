// The display the program's windows go to.
#pragma once

class QApplication;

// Opens the display and makes the application on it. Without a display the
// program says so on standard error and ends with status 1.
QApplication* OpenDisplay(int& argc, char** argv);
