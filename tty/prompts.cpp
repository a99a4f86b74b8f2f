// The begin-or-cancel prompt of the operation screens and the reboot page.
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/screens.h"

int AskBeginOrCancel(uint32_t prompt, uint32_t invalid) {
    LoadAnswerKeys(prompt);
    PrintAndLog(StripAnswerTags(prompt));
    for (;;) {
        if (ReadLine(g_Answer, ANSWER_CAPACITY) == 0) return 1;
        if (AnswerIs(g_Answer, 1)) return 0;
        if (AnswerIs(g_Answer, 2)) return 1;
        PrintAndLog(GetMessageText(invalid));
    }
}
