// What every operation screen shares: the in-use retry before the engine
// call and the current partition number kept right after the engine has
// rebuilt its lists.
#include <string>

#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

constexpr uint32_t MSG_CLOSE_APPS_TITLE = 782;
constexpr uint32_t MSG_CLOSE_APPS_FIRST = 778;
constexpr uint32_t MSG_CLOSE_APPS_LAST = 781;
constexpr uint32_t MSG_RESUME_RESIZE = 1066;
constexpr uint32_t MSG_RESUME_CONVERSION = 1060;
constexpr uint32_t MSG_RESUME_DELETION = 1061;
constexpr uint32_t MSG_RESUME_FORMAT = 1062;
constexpr uint32_t MSG_RESUME_INVALID = 1063;
constexpr uint32_t MSG_RESUME_MOVE = 1064;
constexpr uint32_t MSG_RESUME_CLUSTERS = 1065;
constexpr uint32_t MSG_RESUME_ROOT = 1067;

// More records than any disk's list holds: the bound of every walk here.
constexpr uint32_t MAX_WALK = 1u << 16;

// Both resize codes share one prompt, and so do both conversion codes. A result of 0 makes
// AskRetryWhileInUse skip the question and keep the keys it already loaded.
uint32_t ResumePrompt(uint8_t operation) {
    switch (operation) {
    case TTYOP_RESIZE:
    case TTYOP_RESIZE_LEFT: return MSG_RESUME_RESIZE;
    case TTYOP_CONVERT:
    case TTYOP_CONVERT_2: return MSG_RESUME_CONVERSION;
    case TTYOP_ROOT: return MSG_RESUME_ROOT;
    case TTYOP_CLUSTER: return MSG_RESUME_CLUSTERS;
    case TTYOP_FORMAT: return MSG_RESUME_FORMAT;
    case TTYOP_DELETE: return MSG_RESUME_DELETION;
    case TTYOP_MOVE: return MSG_RESUME_MOVE;
    default: return 0;
    }
}

// Calls f(number, record) for the counted records of the current disk.
template <class F>
void WalkCurrentDisk(F f) {
    DISK_INFO* disk = DiskOfNumber(g_CurrentDisk);
    uint16_t number = 0;
    uint32_t steps = 0;
    for (PARTITION_INFO* pi = disk ? disk->FirstPi : nullptr; pi && steps < MAX_WALK; pi = pi->Next, steps++) {
        // Extended boot record links get no number, the same rule as Counted in queries.cpp. With
        // another rule here, g_CurrentPartition would lead FindPartition to a different record.
        if (pi->Kind == FS_EPBR) continue;
        if (number == UINT16_MAX) break;
        f(++number, pi);
    }
}

}  // namespace

// Returns 1 only when the last check gave RC_OK and the user did not decline; a declined retry,
// the end of input or another engine error gives 0.
int AskRetryWhileInUse(PARTITION_INFO* pi) {
    LoadAnswerKeys(MSG_RESUME_RESIZE);
    // Starting with the retry key lets the first pass run and makes a partition that is not in use
    // return 1 without a question.
    char last = AnswerKey(1);
    RC rc = enCheckInUse(pi);
    while (rc == RC_IN_USE && last == AnswerKey(1)) {
        TitleFrame(MSG_CLOSE_APPS_TITLE);
        for (uint32_t m = MSG_CLOSE_APPS_FIRST; m <= MSG_CLOSE_APPS_LAST; m++)
            PrintFormat("  %s\n", {std::string(GetMessageText(m))});
        if (uint32_t prompt = ResumePrompt(g_RunningOperation)) {
            LoadAnswerKeys(prompt);
            PrintFormat("\n%s", {std::string(StripAnswerTags(prompt))});
        }
        for (;;) {
            if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return 0;
            if (AnswerIs(g_Answer, 1) || AnswerIs(g_Answer, 2)) break;
            PrintMessage(MSG_RESUME_INVALID);
        }
        last = AnswerIs(g_Answer, 1) ? AnswerKey(1) : AnswerKey(2);
        // This check also runs after answer 2, but the loop then ends and the result stays 0.
        rc = enCheckInUse(pi);
    }
    if (rc != RC_OK && rc != RC_IN_USE) {
        DisplayError(rc);
        return 0;
    }
    return last == AnswerKey(1) ? 1 : 0;
}

// Only the address of r is compared; the record is not read. If nothing matches, the current
// partition stays 0.
void UpdateCurrentPartition(const PARTITION_INFO* r, uint32_t oldStart) {
    g_CurrentPartition = 0;
    const uint8_t op = g_RunningOperation;
    if (op == TTYOP_CREATE_START || op == TTYOP_CREATE_END || op == TTYOP_DELETE) {
        bool havePrevious = false, found = false;
        uint32_t previous = 0;
        uint16_t last = 0;
        WalkCurrentDisk([&](uint16_t n, PARTITION_INFO* pi) {
            last = n;
            if (found) return;
            // Example: the list now starts at 63, 1000 and 5000, and oldStart is 1000. Record 3 is
            // the first one beyond it, so a delete selects 2, TTYOP_CREATE_START also selects 2
            // because record 2 starts at oldStart, and TTYOP_CREATE_END selects 3.
            if (pi->StartSect > oldStart) {
                found = true;
                uint16_t number = n;
                if (op == TTYOP_DELETE) number--;
                else if (op == TTYOP_CREATE_START && havePrevious && previous == oldStart) number--;
                g_CurrentPartition = number;
            }
            previous = pi->StartSect;
            havePrevious = true;
        });
        // Nothing starts beyond oldStart, so the last record is the one wanted, except after
        // TTYOP_CREATE_END, which leaves 0.
        if (!found && op != TTYOP_CREATE_END) g_CurrentPartition = last;
        return;
    }
    uint16_t byStart = 0, itself = 0;
    WalkCurrentDisk([&](uint16_t n, PARTITION_INFO* pi) {
        // Several records may start at the same sector: the first one counts unless r itself
        // starts there.
        if (pi->StartSect == oldStart && (byStart == 0 || pi == r)) byStart = n;
        if (pi == r && itself == 0) itself = n;
    });
    g_CurrentPartition = byStart ? byStart : itself;
}
