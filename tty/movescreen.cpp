// The move screen: a partition moved left or right into the free space
// beside it, by an amount in megabytes.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/messages/messages.h"
#include "engine/move/move.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/sizeprompts.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

// Moves the current partition by choosing a new start sector for it. MoveScreen works out the
// lowest and highest aligned start that the neighbouring free space allows, asks for a direction
// if both sides have room, and turns a typed amount in megabytes into a target between those
// limits. Sizes are kept in sectors and become megabytes only for display and for checking the
// answer. Each cancelled question returns before enMove is called.
constexpr uint32_t MSG_TITLE_RIGHT = 1257;
constexpr uint32_t MSG_TITLE_LEFT = 1252;
constexpr uint32_t MSG_FREE_BEFORE = 598;
constexpr uint32_t MSG_FREE_AFTER = 596;
constexpr uint32_t MSG_BOTH_SIDES = 1246;
constexpr uint32_t MSG_BOTH_SIDES_LAST = 1249;
constexpr uint32_t MSG_DIRECTION = 1253;
constexpr uint32_t MSG_DIRECTION_INVALID = 1254;
constexpr uint32_t MSG_CANCELLED = 1256;
constexpr uint32_t MSG_RANGE = 1344;
constexpr uint32_t MSG_AMOUNT = 1174;
constexpr uint32_t MSG_AMOUNT_INVALID = 1251;
constexpr uint32_t MSG_CONFIRM_TITLE = 1250;
constexpr uint32_t MSG_SPACE_BEFORE = 1220;
constexpr uint32_t MSG_SPACE_AFTER = 1219;
constexpr uint32_t MSG_BEGIN = 1245;
constexpr uint32_t MSG_BEGIN_INVALID = 1237;
constexpr uint32_t MSG_PROGRESS_TITLE = 771;

// Converts the typed amount: 1.5 MB becomes 3072 sectors.
constexpr uint32_t SECTORS_PER_MB = 2048;
// The range is printed with one decimal, so a limit below 0.05 would appear as 0.0.
constexpr double SMALLEST_SHOWN = 0.1;

RC Cancelled() { return ScreenCancelled(MSG_CANCELLED, "\n%s\n"); }

// The direction question with free space on both sides: 'L', 'R', or 0
// after Esc or C.
char AskDirection() {
    PrintFormat("\n%s\n", {MessageText(MSG_BOTH_SIDES)});
    // Relies on the message numbers being consecutive: 1246 is printed above, then 1247 to 1249
    // here.
    for (uint32_t m = MSG_BOTH_SIDES + 1; m <= MSG_BOTH_SIDES_LAST; m++) PrintFormat("%s\n", {MessageText(m)});
    LoadAnswerKeys(MSG_DIRECTION);
    PrintFormat("\n%s", {std::string(StripAnswerTags(MSG_DIRECTION))});
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return 0;
        if (AnswerIs(g_Answer, 1)) return 'L';
        if (AnswerIs(g_Answer, 2)) return 'R';
        if (AnswerIs(g_Answer, 3)) return 0;
        PrintFormat("\n%s", {std::string(StripAnswerTags(MSG_DIRECTION_INVALID))});
        // Loads the question's keys again, so that the next answer is matched against the question
        // and not the complaint.
        LoadAnswerKeys(MSG_DIRECTION);
    }
}

}  // namespace

RC MoveScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindScreenPartition(&pi);
    if (rc != RC_OK) return rc;
    ADJACENT_SPACE space = {};
    rc = enGetAdjacentSpace(pi, &space);
    if (rc != RC_OK) {
        DisplayError(rc);
        return rc;
    }
    const uint32_t start = pi->StartSect;
    // The comparison keeps the unsigned subtraction from wrapping: a start of 1000 with 1500 free
    // sectors before it gives 0. With no space the limit is the present start.
    const uint32_t lowest = space.Before ? enAlignStart(pi, space.Before <= start ? start - space.Before : 0, 0) : start;
    // This is the highest start, not the end of the space. The sum is made in 64 bits and capped,
    // since start plus space can exceed 32 bits.
    const uint32_t highest =
        space.After ? enAlignStart(pi, uint32_t(std::min<uint64_t>(uint64_t(start) + space.After, UINT32_MAX)), 1)
                    : start;
    // Alignment may carry a limit past the present start; that counts as no room on this side.
    const uint32_t before = start > lowest ? start - lowest : 0;
    const uint32_t after = highest > start ? highest - start : 0;
    // Free space can be too small to hold another aligned start. The user is told, but nothing has
    // failed, so the result is RC_OK.
    if (before == 0 && after == 0) {
        DisplayError(RC_GRANULARITY);
        return RC_OK;
    }

    // With room on both sides no title fits yet; it follows once the direction is known.
    if (before == 0) TitleFrame(MSG_TITLE_RIGHT);
    else if (after == 0) TitleFrame(MSG_TITLE_LEFT);
    PrintFormat("%s %s MB  ", {MessageText(MSG_FREE_BEFORE), MegabyteText(before)});
    PrintAndLog("\n");
    PrintFormat("%s %s MB\n", {MessageText(MSG_FREE_AFTER), MegabyteText(after)});

    bool right = before == 0;
    if (before != 0 && after != 0) {
        const char direction = AskDirection();
        if (!direction) return Cancelled();
        right = direction == 'R';
        TitleFrame(right ? MSG_TITLE_RIGHT : MSG_TITLE_LEFT);
    }

    const uint32_t cylinder = enGetCylinderSize(pi);
    const double smallest = std::max(MegabyteValue(cylinder), SMALLEST_SHOWN);
    const uint32_t largest = right ? after : before;
    char smallestText[32];
    snprintf(smallestText, sizeof smallestText, "%.1f", smallest);
    PrintMessage(MSG_RANGE, {std::string(FormatThousands(smallestText)), MegabyteText(largest)});
    PrintAndLog("\n\n");

    LoadAnswerKeys(MSG_AMOUNT);
    PrintAndLog(StripAnswerTags(MSG_AMOUNT));
    uint32_t target = start;
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return Cancelled();
        if (AnswerIs(g_Answer, 1)) return Cancelled();
        double value = 0;
        // The amount as shown in the range, and sectors that fit 32 bits.
        bool valid = ParseDecimal(g_Answer, &value) && value >= smallest && value <= MegabyteValue(largest) &&
                     value * SECTORS_PER_MB <= double(UINT32_MAX);
        if (valid) {
            // The fraction of a sector is dropped. From start 10000, an answer of 2 gives 4096
            // sectors, so 14096 to the right or 5904 to the left before limits and alignment.
            const uint32_t amount = uint32_t(value * SECTORS_PER_MB);
            if (right) target = uint32_t(std::min<uint64_t>(uint64_t(start) + amount, highest));
            else target = amount <= start ? start - amount : lowest;
            target = enAlignStart(pi, target, 2);
            // Alignment can shift the target, so it is tested again: still inside the limits and
            // at least one cylinder from the start. The sums use 64 bits so that they cannot wrap.
            valid = right ? uint64_t(target) >= uint64_t(start) + cylinder && target <= highest
                          : target >= lowest && uint64_t(target) + cylinder <= start;
        }
        if (valid) break;
        PrintAndLog(StripAnswerTags(MSG_AMOUNT_INVALID));
    }

    SetRunningOperation(TTYOP_MOVE);
    // The confirmation subtracts unsigned numbers on both sides of the target, so it must lie
    // between the limits.
    target = std::clamp(target, lowest, highest);
    if (target == start) {
        DisplayError(RC_GRANULARITY);
        return RC_OK;
    }

    TitleFrame(MSG_CONFIRM_TITLE);
    PrintMessage(MSG_SPACE_BEFORE, {MegabyteText(target - lowest)});
    PrintAndLog("\n");
    PrintMessage(MSG_SPACE_AFTER, {MegabyteText(highest - target)});
    PrintAndLog("\n\n");
    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return Cancelled();
    if (!AskRetryWhileInUse(pi)) return Cancelled();

    if (pi->Kind != FS_EXTENDED && pi->Kind != FS_NO_FS) TitleFrame(MSG_PROGRESS_TITLE);
    SetCurrentPartition(nullptr);
    const uint32_t flags = ScreenFlags(true);
    rc = enMove(pi, target, flags);
    if (rc != RC_OK) DisplayError(rc);
    // The record is looked for at its new start only if the move succeeded, otherwise at the old
    // one.
    UpdateCurrentPartition(pi, rc == RC_OK ? target : start);
    return rc;
}
