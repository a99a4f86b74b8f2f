// The console progress display: one line per step, rewritten in place with a
// carriage return, the overall percentage, and at the end the disk space the
// operation freed. The progress lines go to the screen only; the completion
// text reaches the log too.
#include <cstring>
#include <string>

#include "engine/core/kvlib.h"
#include "engine/messages/messages.h"
#include "engine/tables/partinfo.h"
#include "engine/core/progress.h"
#include "tty/console.h"
#include "tty/ttycallback.h"

uint8_t g_RunningOperation = TTYOP_NONE;

namespace {

constexpr uint32_t MSG_ENTIRE_PROCESS = 561;
constexpr uint32_t MSG_BYTES_RECOVERED = 870;
constexpr uint32_t MSG_COMPLETED = 884;
constexpr uint32_t SECTOR_BYTES = 512;
// More records than any disk's list can hold: the bound of a list walk.
constexpr uint32_t MAX_LIST_RECORDS = 4096;

enum : uint8_t {
    STATE_IDLE = 0,         // 1 to 4: the bar whose step is shown
    STATE_STEP_ENDED = 50,
    STATE_OVERALL = 100,    // only the overall line is shown
    STATE_OPEN_OVERALL = 105,
};

constexpr size_t LABEL_CAPACITY = 80;
const char BLANK_LABEL[] = " ";

struct DISPLAY {
    uint8_t State = STATE_IDLE;
    char Label[LABEL_CAPACITY] = " ";
    uint64_t UsedAtStart = 0;   // bytes; 0 when not taken
} g_display;

// The current partition, kept by what finds it again after a rebuild.
struct CURRENT {
    bool Set = false;
    PARTITION_INFO* Pi = nullptr;
    DISK_INFO* Disk = nullptr;
    uint32_t Start = 0;
    uint8_t Kind = 0;
} g_current;

uint64_t UsedBytes(const PARTITION_INFO* pi) { return uint64_t(pi->UsedSects) * SECTOR_BYTES; }

void ShowLine(bool newLine, const std::string& body) {
    PrintScreen((newLine ? "\n" : "\r") + body);
    ConsoleFlush();
}

void Completion() {
    PrintAndLog("\n");
    ConsoleFlush();
    PARTITION_INFO* pi = GetCurrentPartition();
    if (pi) {
        uint64_t now = UsedBytes(pi);
        if (now < g_display.UsedAtStart) {
            PrintAndLog("\n");
            std::string digits = std::to_string(g_display.UsedAtStart - now);
            PrintMessage(MSG_BYTES_RECOVERED, {FormatThousands(digits.c_str())});
        } else {
            PrintMessage(MSG_COMPLETED);
        }
    }
    PrintAndLog("\n");
    ConsoleFlush();
    ResetProgressDisplay();
    if (g_RunningOperation != TTYOP_CHECK) {
        PrintAndLog("\n");
        WaitForKey();
    }
}

}  // namespace

void ResetProgressDisplay() {
    g_display.State = STATE_IDLE;
    CopyBounded(g_display.Label, BLANK_LABEL, sizeof g_display.Label);
    g_display.UsedAtStart = 0;
}

void SetRunningOperation(uint8_t code) {
    g_RunningOperation = code;
    ResetProgressDisplay();
    ConsoleDiscardBreak();
}

void SetCurrentPartition(PARTITION_INFO* pi) {
    g_current = CURRENT();
    if (!pi) return;
    g_current.Set = true;
    g_current.Pi = pi;
    g_current.Disk = pi->Disk;
    g_current.Start = pi->StartSect;
    g_current.Kind = pi->Kind;
}

PARTITION_INFO* GetCurrentPartition() {
    if (!g_current.Set) return nullptr;
    if (!g_current.Disk) return g_current.Pi;   // a record outside every list
    PARTITION_INFO* p = g_current.Disk->FirstPi;
    for (uint32_t n = 0; p && n < MAX_LIST_RECORDS; n++, p = p->Next)
        if (p->StartSect == g_current.Start && p->Kind == g_current.Kind) return p;
    return nullptr;
}

RC TTY_CALLBACK::ShowProgress(PROGRESS_BLOCK* b, uint32_t mode) {
    if (g_RunningOperation == TTYOP_NONE || !b) return RC_OK;
    bool anyMessage = false;
    for (uint32_t i = 0; i < PROGRESS_BARS; i++) anyMessage |= b->StepMessage[i] != 0;
    if (b->Overall == 0 && !anyMessage) return RC_OK;

    if (strcmp(g_display.Label, BLANK_LABEL) == 0 && g_display.UsedAtStart == 0)
        if (PARTITION_INFO* pi = GetCurrentPartition()) g_display.UsedAtStart = UsedBytes(pi);

    // A completion report prints nothing while nothing was shown since the
    // last one; after a step that ended before the whole did, it still
    // brings the completion text.
    const bool stepShown = strcmp(g_display.Label, BLANK_LABEL) != 0;
    if (!(g_display.State == STATE_IDLE && b->Overall == 100 && !stepShown)) {
        if (g_display.State == STATE_IDLE || g_display.State == STATE_OVERALL) {
            uint8_t chosen = 0;
            for (uint32_t i = 0; i < PROGRESS_BARS && !chosen; i++)
                if (b->StepMessage[i] != 0 && b->StepPercent[i] < 100) chosen = uint8_t(i + 1);
            if (chosen) g_display.State = chosen;
            else if (g_display.State == STATE_IDLE && b->Overall != 0) g_display.State = STATE_OPEN_OVERALL;
        }
        if (mode & PROGRESS_MODE_REDRAW) {
            uint32_t stepPercent = 100;
            bool newLine = false;
            uint8_t state = g_display.State;
            if (state >= 1 && state <= PROGRESS_BARS) {
                uint32_t bar = state - 1u;
                if (b->StepMessage[bar] == 0 || b->StepPercent[bar] >= 100) {
                    g_display.State = STATE_STEP_ENDED;
                } else {
                    stepPercent = b->StepPercent[bar];
                    const char* text = GetMessageText(b->StepMessage[bar]);
                    if (strncmp(text, g_display.Label, sizeof g_display.Label - 1) != 0) {
                        CopyBounded(g_display.Label, text, sizeof g_display.Label);
                        newLine = true;
                    }
                }
            }
            std::string overall = GetMessageText(MSG_ENTIRE_PROCESS);
            state = g_display.State;
            if ((state >= 1 && state <= PROGRESS_BARS) || state == STATE_STEP_ENDED) {
                ShowLine(newLine, FormatText("%s: %u%c %s %u%c", {g_display.Label, stepPercent, '%',
                                                                  overall, b->Overall, '%'}));
                if (state == STATE_STEP_ENDED) g_display.State = STATE_IDLE;
            } else if (state == STATE_OPEN_OVERALL) {
                ShowLine(true, FormatText("%s %u%c", {overall, b->Overall, '%'}));
                g_display.State = STATE_OVERALL;
            } else if (state == STATE_OVERALL) {
                ShowLine(false, FormatText("%s %u%c", {overall, b->Overall, '%'}));
            }
        }
        if (b->Overall == 100) Completion();
    }
    return kvTestUserBreak();
}
