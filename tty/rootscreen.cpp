// The root-directory capacity: the question the root resize and the FAT
// properties screens share, and the root resize screen.
#include <string>

#include "engine/ops/enops.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/sizeprompts.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

// Asks for a new root-directory capacity and carries out the resize. ResizeRootScreen loads the
// partition's FAT limits, lets ChooseRootCapacity turn a typed number into an entry count, has it
// confirmed, stores it in the limits object and hands that object to the engine. A cancel at any
// prompt returns RC_OK before the limits object or the partition is changed.
constexpr uint32_t MSG_ROOT_TITLE = 924;
constexpr uint32_t MSG_USED = 931;
constexpr uint32_t MSG_CAPACITY = 927;
constexpr uint32_t MSG_RANGE = 1310;
constexpr uint32_t MSG_INCREMENT = 1312;
constexpr uint32_t MSG_PROMPT_OWN = 1178;
constexpr uint32_t MSG_PROMPT_EMBEDDED = 1199;
constexpr uint32_t MSG_INVALID = 1309;
constexpr uint32_t MSG_SAME = 1311;
constexpr uint32_t MSG_CANCELLED = 1303;
constexpr uint32_t MSG_CONFIRM_TITLE = 1307;
constexpr uint32_t MSG_NEW_CAPACITY = 1305;
constexpr uint32_t MSG_BEGIN = 1304;
constexpr uint32_t MSG_BEGIN_INVALID = 1306;
constexpr uint32_t MSG_PROGRESS_TITLE = 912;
constexpr uint32_t MSG_RESIZING = 1308;

// The typed value rounded up onto the grid offset + k x step; 64 bits, so
// that a value near the top of 32 bits stays out of range instead of
// wrapping into it.
uint64_t OntoGrid(uint32_t value, uint32_t offset, uint32_t step) {
    if (value <= offset) return offset;
    const uint64_t above = value - offset;
    if (above % step == 0) return value;
    // With offset 8 and step 16, a value of 500 gives above = 492; 492 / 16 is 30 with a
    // remainder, so the result is 8 + 16 x 31 = 504.
    return offset + uint64_t(step) * (above / step + 1);
}

}  // namespace

int ChooseRootCapacity(FAT_LIMITS* limits, uint32_t* count, bool embedded) {
    const uint32_t used = limits->GetUsedRootEntries();
    const uint32_t current = limits->GetRootEntries();
    const uint32_t minimum = limits->GetMinRootEntries();
    const uint32_t maximum = limits->GetMaxRootEntries();
    uint32_t step = limits->GetRootEntryStep();
    // A zero step would divide by zero in the remainder below and in OntoGrid; 1 makes every count
    // a grid point.
    if (step == 0) step = 1;
    // Anchors the grid on the present capacity, which need not be a multiple of the step: 520 with
    // step 16 gives offset 8, so 504, 520 and 536 are grid points.
    const uint32_t offset = current % step;

    if (!embedded) TitleFrame(MSG_ROOT_TITLE);
    PrintFormat("%s ", {MessageText(MSG_USED)});
    PrintFormat("%lu entries", {used});
    PrintAndLog("\n");
    PrintFormat("%s ", {MessageText(MSG_CAPACITY)});
    PrintFormat("%lu entries", {current});
    PrintAndLog("\n");
    PrintFormat("%s %lu - %lu\n", {MessageText(MSG_RANGE), minimum, maximum});
    PrintMessage(MSG_INCREMENT, {step});
    PrintAndLog("\n\n");

    PrintAndLog(MessageText(embedded ? MSG_PROMPT_EMBEDDED : MSG_PROMPT_OWN));
    LoadAnswerKeys(MSG_INVALID);
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return 1;
        if (AnswerIs(g_Answer, 1)) return 1;
        // Tested before the parse, which would judge the empty line as a number. This is the one
        // path that hands back the present capacity; the test below refuses it.
        if (embedded && g_Answer[0] == 0) {
            *count = current;
            return 0;
        }
        uint32_t typed = 0;
        // An unreadable answer becomes 0, which OntoGrid turns into the offset, and is then judged
        // like a typed number.
        if (!ParseUnsigned(g_Answer, &typed)) typed = 0;
        const uint64_t value = OntoGrid(typed, offset, step);
        // The range is tested after rounding: with minimum 512, offset 0 and step 16, a typed 500
        // becomes 512 and passes, while a number that rounds past the maximum is refused.
        if (value != current && value >= minimum && value <= maximum) {
            *count = uint32_t(value);
            return 0;
        }
        PrintAndLog(StripAnswerTags(value == current ? MSG_SAME : MSG_INVALID));
    }
}

RC ResizeRootScreen() {
    PARTITION_INFO* pi = nullptr;
    FAT_LIMITS* limits = nullptr;
    // Its destructor releases the limits object on every return below, so `limits` is only
    // borrowed from it.
    HELD_LIMITS held;
    RC rc = LoadScreenFatLimits(&held, &pi, &limits);
    if (rc != RC_OK) return rc;
    const uint32_t old = limits->GetRootEntries();

    uint32_t count = 0;
    if (ChooseRootCapacity(limits, &count, false) != 0) return ScreenCancelled(MSG_CANCELLED);

    TitleFrame(MSG_CONFIRM_TITLE);
    PrintAndLog(MessageText(MSG_NEW_CAPACITY));
    PrintFormat("%lu entries\n\n", {count});

    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return ScreenCancelled(MSG_CANCELLED);
    // Set before the in-use check, whose resume prompt belongs to the running operation.
    SetRunningOperation(TTYOP_ROOT);
    if (!AskRetryWhileInUse(pi)) return ScreenCancelled(MSG_CANCELLED);

    if (limits->GetRootEntries() == count) {
        DisplayError(RC_SAME_VALUE);
        return RC_OK;
    }
    limits->SetRootEntries(count);
    // The limits object refuses a count it cannot lay out; then nothing changes.
    if (limits->GetRootEntries() == old) {
        DisplayError(RC_SAME_VALUE);
        return RC_OK;
    }
    TitleFrame(MSG_PROGRESS_TITLE);
    PrintMessage(MSG_RESIZING, {old, limits->GetRootEntries()});
    SetCurrentPartition(pi);
    const uint32_t flags = ScreenFlags(true);
    // Copied before the engine call, after which the list may be rebuilt and pi stale;
    // UpdateCurrentPartition searches by this sector and only compares pi.
    const uint32_t start = pi->StartSect;
    rc = enResize(pi, limits, flags);
    if (rc != RC_OK) DisplayError(rc);
    // Reached after a failed resize too; `limits` must not be used past this point.
    held.Clear();
    UpdateCurrentPartition(pi, start);
    return rc;
}
