// The resize screen: a new size for the end of a partition, or a new left
// boundary for an extended partition; for FAT also the cluster size.
#include <algorithm>
#include <string>

#include "engine/core/callback.h"
#include "engine/ops/enops.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/messages/messages.h"
#include "engine/move/move.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/sizeprompts.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

constexpr uint32_t MSG_TITLE_LEFT = 917;
constexpr uint32_t MSG_TITLE = 923;
constexpr uint32_t MSG_CURRENT_BEFORE = 1143;
constexpr uint32_t MSG_CURRENT_AFTER = 1142;
constexpr uint32_t MSG_RANGE = 1345;
constexpr uint32_t MSG_SIZE_PROMPT = 1176;
constexpr uint32_t MSG_SIZE_INVALID = 1266;
constexpr uint32_t MSG_CANCELLED = 1299;
constexpr uint32_t MSG_CONFIRM_TITLE = 1296;
constexpr uint32_t MSG_NEW_SIZE = 1260;
constexpr uint32_t MSG_FREE_BEFORE = 1220;
constexpr uint32_t MSG_FREE_AFTER = 1219;
constexpr uint32_t MSG_CLUSTER_SIZE = 1072;
constexpr uint32_t MSG_PARTITION_TYPE = 534;
constexpr uint32_t MSG_BEGIN = 1294;
constexpr uint32_t MSG_BEGIN_INVALID = 1239;
constexpr uint32_t MSG_NT64K_TITLE = 775;
constexpr uint32_t MSG_NT64K_TEXT = 774;
constexpr uint32_t MSG_PROGRESS_TITLE = 919;
constexpr uint32_t MSG_RESIZING = 925;

constexpr uint32_t NT_CLUSTER = 65536;

// The left boundary of an extended partition moves with the move engine.
RC MoveLeftBoundary(PARTITION_INFO* pi, uint32_t newStart, uint32_t flags) { return enMove(pi, newStart, flags); }

// Subtraction that stops at 0, since an unsigned difference below zero would wrap to a huge size.
uint32_t Less(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

// A nonzero left moves the start of the partition and keeps its end; otherwise the start stays and
// the end moves. Every question is asked before the engine call, so cancelling at any of them
// leaves the partition as it was.
RC ResizeScreen(int left) {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindScreenPartition(&pi);
    if (rc != RC_OK) return rc;
    LIMITS* made = nullptr;
    rc = enGetLimits(pi, &made, nullptr);
    HELD_LIMITS held(made);
    if (rc != RC_OK || !made) {
        // Success without a limits object is treated as a partition of a kind that cannot be
        // resized.
        if (rc == RC_OK) rc = RC_WRONG_KIND;
        DisplayError(rc);
        return rc;
    }
    LIMITS* limits = held.Get();
    FAT_LIMITS* fat = pi->Kind == FS_FAT ? held.Fat() : nullptr;
    // The mode must be set before the minimum and maximum are read, as they are taken for the
    // boundary that moves.
    if (left) limits->SetLeftBoundaryMode();
    // Neither a smaller nor a larger size is possible: the screen says so.
    if (limits->GetMinimum() == limits->GetMaximum()) {
        DisplayError(RC_NO_SPACE_TO_RESIZE);
        return RC_NO_SPACE_TO_RESIZE;
    }

    const uint32_t minimum = limits->GetMinimum();
    const uint32_t maximum = limits->GetMaximum();
    const uint32_t current = pi->NumSects;
    const uint32_t start = pi->StartSect;

    TitleFrame(left ? MSG_TITLE_LEFT : MSG_TITLE);
    PrintMessage(left ? MSG_CURRENT_BEFORE : MSG_CURRENT_AFTER,
                 {MegabyteText(current), MegabyteText(Less(maximum, current))});
    PrintAndLog("\n");
    PrintMessage(MSG_RANGE, {MegabyteText(minimum), MegabyteText(maximum)});
    PrintAndLog("\n\n");

    LoadAnswerKeys(MSG_SIZE_PROMPT);
    PrintAndLog(StripAnswerTags(MSG_SIZE_PROMPT));
    uint32_t typed = 0;
    for (;;) {
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return ScreenCancelled(MSG_CANCELLED, "\n%s\n");
        if (AnswerIs(g_Answer, 1)) return ScreenCancelled(MSG_CANCELLED, "\n%s\n");
        if (TypedMegabytes(g_Answer, minimum, maximum, &typed)) break;
        PrintAndLog(StripAnswerTags(MSG_SIZE_INVALID));
        // The repeated prompt is a different message with its own keys, and the next answer is
        // compared with these.
        LoadAnswerKeys(MSG_SIZE_INVALID);
    }
    // The comparison is in megabyte values, not sectors, so typing the displayed size again counts
    // as no change. The message is shown, but the screen still returns RC_OK.
    if (MegabyteValue(typed) == MegabyteValue(current)) {
        DisplayError(RC_SAME_VALUE);
        return RC_OK;
    }
    // The code tells growing from shrinking and does not follow the left argument. It must be set
    // before AskRetryWhileInUse, which picks its question by the running operation.
    SetRunningOperation(typed >= current ? TTYOP_RESIZE : TTYOP_RESIZE_LEFT);

    limits->SetNewSize(typed);
    // Read back instead of using the typed value, because the limits object may settle on another
    // size.
    uint32_t newSize = limits->GetNewSize();
    uint32_t newStart = start;
    if (left) {
        // The end stays fixed, so the start is the old end less the new size: start 10000, size
        // 50000 and new size 40000 give 60000 - 40000 = 20000. The sum is made in 64 bits and
        // capped so that it cannot wrap.
        newStart = uint32_t(Less(uint32_t(std::min<uint64_t>(uint64_t(start) + current, UINT32_MAX)), newSize));
        // After rounding the boundary may be back where it was, and then there is nothing to move.
        if (newStart == start) {
            DisplayError(RC_GRANULARITY);
            return RC_OK;
        }
    }

    std::string clusterText;
    if (fat) {
        PrintAndLog("\n");
        ChooseClusterSize(fat, false, false);   // Esc or C keeps the cluster size
        // The size is read again because the cluster choice can alter it, and the confirmation
        // below must show the final value.
        newSize = limits->GetNewSize();
        clusterText = ClusterSizeText(fat->GetClusterSize());
    }
    // Asked about the cluster size the user ended with.
    const bool ntDue = fat && fat->GetClusterSize() == NT_CLUSTER;

    TitleFrame(MSG_CONFIRM_TITLE);
    PrintMessage(MSG_NEW_SIZE, {MegabyteText(newSize)});
    PrintAndLog("\n");
    PrintMessage(left ? MSG_FREE_BEFORE : MSG_FREE_AFTER, {MegabyteText(Less(maximum, newSize))});
    PrintAndLog(left ? "\n\n" : "\n");
    if (fat) {
        PrintFormat("%s%s", {MessageText(MSG_CLUSTER_SIZE), clusterText});
        PrintAndLog("\n");
        if (fat->GetFatKind() == LIMITS_FAT32) PrintFormat("%s %s\n", {MessageText(MSG_PARTITION_TYPE), "FAT32"});
    }
    PrintAndLog("\n");

    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return ScreenCancelled(MSG_CANCELLED, "\n%s\n");
    // Checked only after the user has agreed to begin, just before the work starts.
    if (!AskRetryWhileInUse(pi)) return ScreenCancelled(MSG_CANCELLED, "\n%s\n");
    // Without a callback nobody can agree to 64K clusters, so that counts as a refusal.
    if (ntDue && (!g_Callback || g_Callback->AskYesNo(MSG_NT64K_TITLE, MSG_NT64K_TEXT, 0) != RC_OK))
        return ScreenCancelled(MSG_CANCELLED, "\n%s\n");

    const bool container = pi->Kind == FS_EXTENDED;
    if (!container && pi->Kind != FS_NO_FS) {
        TitleFrame(MSG_PROGRESS_TITLE);
        PrintMessage(MSG_RESIZING, {MegabyteText(current), MegabyteText(newSize)});
        PrintAndLog("\n\n");
    }
    SetCurrentPartition(container ? nullptr : pi);
    const uint32_t flags = ScreenFlags(true);
    // The left case uses newStart and leaves the limits object aside; the other case takes its new
    // size from that object, so it must still be held here.
    rc = left ? MoveLeftBoundary(pi, newStart, flags) : enResize(pi, limits, flags);
    if (rc != RC_OK) DisplayError(rc);
    held.Clear();
    // The partition is looked up by its start: the new one after success, the old one after a
    // failure. When the end was moved, both are the same.
    UpdateCurrentPartition(pi, rc == RC_OK ? newStart : start);
    return rc;
}
