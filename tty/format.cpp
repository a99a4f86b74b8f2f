// CORVALOT's formatted output: catalogue texts formatted by FormatText and
// printed to the screen and the log.
#include <string>

#include "engine/messages/formattext.h"
#include "tty/console.h"

void PrintFormat(const char* format, std::initializer_list<FMT_ARG> args) {
    PrintAndLog(FormatText(format, args));
}

void PrintMessage(uint32_t message, std::initializer_list<FMT_ARG> args) {
    PrintAndLog(FormatMessage(message, args));
}
