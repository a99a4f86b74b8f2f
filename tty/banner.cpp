// The banner, the reboot notice and its help page, and the FAT32 warning.
#include "tty/banner.h"

#include <string>

#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/screens.h"
#include "tty/tables.h"

namespace {

// Prints fixed pages of catalogue messages through the console's print calls, so they reach the
// screen and an attached log. RebootScreen is the only one that loops: it shows RebootNotice,
// asks, and shows RebootHelp before each repeat.
constexpr uint32_t MSG_BANNER_RULE = 1326;
constexpr uint32_t MSG_PRODUCT = 372;
constexpr uint32_t MSG_REBOOT_TITLE = 909;
constexpr uint32_t MSG_IMPORTANT = 710;
constexpr uint32_t MSG_HELP_TITLE = 1284;
constexpr uint32_t MSG_ERROR_FILE_TEXT = 966;
constexpr uint32_t MSG_REBOOT_PROMPT = 1293;
constexpr uint32_t MSG_REBOOT_INVALID = 1272;

// The message goes in as an argument, not as the format, so a percent sign in its text is printed
// as it stands.
void Line(const char* format, uint32_t message) { PrintFormat(format, {std::string(GetMessageText(message))}); }

}  // namespace

void Banner() {
    PrintAndLog("\n\n\n\n\n");
    PrintAndLog(GetMessageText(MSG_BANNER_RULE));
    Line("               %s\n", MSG_PRODUCT);
    PrintAndLog("\n");
    PrintAndLog("\n");
    PrintAndLog(GetMessageText(MSG_BANNER_RULE));
}

void RebootNotice() {
    TitleFrame(MSG_REBOOT_TITLE);
    for (uint32_t m = 1285; m <= 1287; m++) Line("  %s", m);
    Line("  %s\n", 1288);
    PrintAndLog("\n\n\n\n\n");
    Line("    %s", MSG_IMPORTANT);
    Line("  %s\n", 826);
    Line("    %s\n", 827);
    Line("    %s\n", 828);
    PrintAndLog("\n\n");
}

void RebootHelp() {
    PrintAndLog("\n\n\n\n\n\n\n");
    TitleFrame(MSG_HELP_TITLE);
    Line("%s\n", 1270);
    Line("%s\n", 1271);
    PrintAndLog("\n\n");
    Line("%s\n", 1273);
    for (uint32_t m = 1275; m <= 1278; m++) Line("    %s\n", m);
    Line("    %s\n\n", 1279);
    Line("%s\n", 1281);
    // These numbers do not follow one another, so the order of the lines is spelled out instead of
    // counted.
    for (uint32_t m : {1282u, 1283u, 1274u, MSG_ERROR_FILE_TEXT}) Line("    %s\n", m);
    PrintAndLog("\n\n");
    WaitForKey();
}

void RebootScreen() {
    PrintAndLog("\n\n\n\n\n\n\n");
    // An answer of 0 leaves at once, and anything else leads through the help page back to the
    // notice.
    for (;;) {
        RebootNotice();
        if (AskBeginOrCancel(MSG_REBOOT_PROMPT, MSG_REBOOT_INVALID) == 0) break;
        // At the end of input every question answers as Cancel, so without this test the loop
        // would never finish.
        if (ConsoleInputEnded()) break;
        RebootHelp();
    }
    ConsoleFlush();
}

void Fat32Warning() {
    Line("%s\n", 794);
    Line("%s\n", 795);
    Line("%s\n", 796);
    Line("%s\n\n", 797);
}
