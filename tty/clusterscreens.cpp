// The cluster analyser: what every cluster size would use and waste, the
// cluster-size question it shares with the resize and FAT properties
// screens, and the change of the cluster size.
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/callback.h"
#include "engine/ops/enops.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/sizeprompts.h"
#include "tty/startup.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

// Shows what each cluster size would use and waste on a FAT partition, lets the user pick one and
// has the engine change it. The choice travels inside the FAT_LIMITS object: ChooseClusterSize
// stores it there, ClusterAnalyzerScreen reads it back for the confirmation page, and enResize
// receives the same object. The 64 K size is offered only when the preferences allow it.
constexpr uint32_t MSG_TABLE_HEADER = 1087;
constexpr uint32_t MSG_MB = 767;
constexpr uint32_t MSG_NOT_ENABLED = 1078;
constexpr uint32_t MSG_NOT_ALLOWED = 1077;
constexpr uint32_t MSG_CURRENT_CLUSTER = 478;
constexpr uint32_t MSG_CHOOSE_OR_CANCEL = 1081;
constexpr uint32_t MSG_CHOOSE_OR_KEEP = 1086;
constexpr uint32_t MSG_INVALID_CLUSTER = 1076;
constexpr uint32_t MSG_ANALYSIS_TITLE = 911;
constexpr uint32_t MSG_RULE = 1156;
constexpr uint32_t MSG_RECOMMENDED = 1080;
constexpr uint32_t MSG_CLUSTER_CANCELLED = 1070;
constexpr uint32_t MSG_CONFIRM_TITLE = 1074;
constexpr uint32_t MSG_NEW_CLUSTER = 480;
constexpr uint32_t MSG_NEW_TYPE = 1258;
constexpr uint32_t MSG_CURRENT_SIZE = 477;
constexpr uint32_t MSG_NEW_SIZE = 1079;
constexpr uint32_t MSG_BEGIN = 1071;
constexpr uint32_t MSG_BEGIN_INVALID = 1073;
constexpr uint32_t MSG_PROGRESS_TITLE = 910;
constexpr uint32_t MSG_RESIZING_CLUSTERS = 1075;
constexpr uint32_t MSG_NT64K_TITLE = 775;
constexpr uint32_t MSG_NT64K_TEXT = 774;

constexpr uint32_t SMALLEST_CLUSTER = 512;
constexpr uint32_t NT_CLUSTER = 65536;

// Without loaded preferences the 64 K size counts as not allowed.
bool Nt64kAllowed() { return g_Prefs && g_Prefs->GetAllowNT64K(); }

std::string MegabytesWithUnit(uint32_t sectors) { return MegabyteText(sectors) + " " + MessageText(MSG_MB); }

// The allowed cluster sizes in bytes, index i for 2^i sectors.
bool SizeAllowed(FAT_LIMITS* limits, uint32_t bytes) {
    // Bit i of the choices stands for 2^i sectors: with 512-byte sectors, 4096 bytes are 8
    // sectors, so bit 3 decides. The index is checked before the shift, as a shift by the word's
    // width or more is undefined.
    const uint32_t i = limits->ClusterIndex(bytes);
    return i < LIMITS_CLUSTER_SIZES && (limits->GetClusterChoices() >> i & 1u);
}

}  // namespace

void ClusterSplit(uint32_t first, uint32_t second, uint32_t* firstPercent, uint32_t* secondPercent) {
    // Added in 64 bits, since two 32-bit counts can exceed 32 bits together.
    const uint64_t sum = uint64_t(first) + second;
    // Nothing allocated and nothing wasted gives 0 and 0, which avoids a division by zero.
    if (sum == 0) {
        *firstPercent = *secondPercent = 0;
        return;
    }
    uint32_t p1 = uint32_t(std::lround(double(first) / double(sum) * 100.0));
    uint32_t p2 = uint32_t(std::lround(double(second) / double(sum) * 100.0));
    // Two halves both round up and make 101. With 1 and 7 the shares are 12.5 and 87.5, rounded to
    // 13 and 88; the larger one is then set to 100 - 13, giving 13 and 87.
    if (p1 + p2 != 100) {
        if (p1 > p2) p1 = 100 - p2;
        else p2 = 100 - p1;
    }
    *firstPercent = p1;
    *secondPercent = p2;
}

void ClusterTable(FAT_LIMITS* limits) {
    const uint32_t current = limits->GetClusterSize();
    PrintFormat("%s\n\n", {MessageText(MSG_TABLE_HEADER)});
    // Runs through the eight sizes from 512 bytes to 64 K, whatever the sector size, so sizes that
    // cannot be chosen also get a row.
    for (uint32_t bytes = SMALLEST_CLUSTER; bytes <= NT_CLUSTER; bytes *= 2) {
        uint32_t allocated = 0, slack = 0, minimum = 0, maximum = 0;
        limits->GetClusterSizeInfo(bytes, &allocated, &slack, &minimum, &maximum);
        uint32_t used = 0, wasted = 0;
        ClusterSplit(allocated, slack, &used, &wasted);
        const std::string size =
            bytes == SMALLEST_CLUSTER ? FormatText("%3lu", {bytes}) : FormatText("%3lu K", {bytes / 1024});
        std::string range;
        // The preference is tested first, so a 64 K row that is switched off says so, even where
        // the layout itself would allow it.
        if (bytes == NT_CLUSTER && !Nt64kAllowed()) range = MessageText(MSG_NOT_ENABLED);
        else if (SizeAllowed(limits, bytes)) range = MegabyteText(minimum) + " - " + MegabyteText(maximum);
        else range = MessageText(MSG_NOT_ALLOWED);
        // The row of the present size starts with an arrow made of '-' and '>'; the others start
        // with two blanks.
        const bool isCurrent = bytes == current;
        PrintFormat("%c%c%-14s%-11s%-11s%-12s%-s\n",
                    {isCurrent ? '-' : ' ', isCurrent ? '>' : ' ', size, std::to_string(used) + "%",
                     std::to_string(wasted) + "%", MegabytesWithUnit(slack), range});
    }
}

// Returns 0 when the caller may go on, with a new size stored or the old one kept, and 1 when the
// user leaves. With mustChoose an empty answer is invalid; without it, Enter keeps the size.
int ChooseClusterSize(FAT_LIMITS* limits, bool mustChoose, bool compact) {
    const uint32_t current = limits->GetClusterSize();
    if (!compact) PrintAndLog("\n");
    PrintFormat("%s %s", {MessageText(MSG_CURRENT_CLUSTER), ClusterSizeText(current)});
    if (!compact) PrintAndLog("\n");

    PrintAndLog("\n");
    std::vector<uint32_t> listed;
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++) {
        // The shift is done in 64 bits, so a large sector size cannot wrap round to a small value
        // and slip past the 64 K limit.
        const uint64_t bytes = uint64_t(limits->BytesPerSector) << i;
        if (bytes == 0 || bytes > NT_CLUSTER || bytes == current || !(limits->GetClusterChoices() >> i & 1u)) continue;
        if (bytes == NT_CLUSTER && !Nt64kAllowed()) continue;
        // The number shown is the position in this list, not the bit index. If 2 K, 4 K and 8 K
        // are allowed and 4 K is current, the list reads 1 for 2 K and 2 for 8 K, and answer 2
        // picks listed[1].
        listed.push_back(uint32_t(bytes));
        const int number = int(listed.size());
        if (bytes == SMALLEST_CLUSTER) PrintFormat("  %d - 512\n", {number});
        else PrintFormat("  %d - %3u K\n", {number, uint32_t(bytes / 1024)});
    }
    PrintAndLog("\n");

    // Slot 1 is tested only after this question has loaded its own keys; otherwise a key left by
    // an earlier question would count as Cancel. The text for keeping the size loads none, so
    // Cancel works there only after the first invalid answer.
    bool offerCancel = mustChoose;
    if (mustChoose) {
        LoadAnswerKeys(MSG_CHOOSE_OR_CANCEL);
        PrintAndLog(StripAnswerTags(MSG_CHOOSE_OR_CANCEL));
    } else {
        PrintAndLog(MessageText(MSG_CHOOSE_OR_KEEP));
    }
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return 1;
        if (offerCancel && AnswerIs(g_Answer, 1)) return 1;
        if (!mustChoose && g_Answer[0] == 0) return 0;
        uint32_t number = 0;
        if (ParseUnsigned(g_Answer, &number) && number >= 1 && number <= listed.size()) {
            limits->SetClusterSize(listed[number - 1]);
            return 0;
        }
        PrintAndLog("\n");
        PrintAndLog(StripAnswerTags(MSG_INVALID_CLUSTER));
        LoadAnswerKeys(MSG_INVALID_CLUSTER);
        offerCancel = true;
    }
}

RC ClusterAnalyzerScreen() {
    PARTITION_INFO* pi = nullptr;
    FAT_LIMITS* limits = nullptr;
    HELD_LIMITS held;
    RC rc = LoadScreenFatLimits(&held, &pi, &limits);
    if (rc != RC_OK) return rc;
    // No layout of any cluster size fits: the screen says so.
    if (limits->GetMinimum() == limits->GetMaximum()) {
        DisplayError(RC_NO_SPACE_FOR_CLUSTERS);
        return RC_NO_SPACE_FOR_CLUSTERS;
    }

    const std::string rule = MessageText(MSG_RULE);
    PrintFormat("\n\n\n%s\n\n", {rule});
    PrintFormat("  --- %s ---\n", {FormatText(GetMessageText(MSG_ANALYSIS_TITLE), {PartitionDescription(pi)})});
    PrintFormat("%s\n\n", {rule});
    ClusterTable(limits);
    PrintFormat("%s\n\n", {rule});
    PrintFormat("              %s %-6s",
                {MessageText(MSG_RECOMMENDED), ClusterSizeText(limits->GetRecommendedClusterSize())});

    if (ChooseClusterSize(limits, true, true) != 0) return ScreenCancelled(MSG_CLUSTER_CANCELLED);
    // CurrentClusterSize still holds the size before the change, while GetClusterSize now returns
    // the chosen one. If they are equal, the engine is not called.
    const uint32_t oldSize = limits->CurrentClusterSize;
    const uint32_t newSize = limits->GetClusterSize();
    if (newSize == oldSize) {
        DisplayError(RC_SAME_VALUE);
        return RC_OK;
    }

    // Read after the choice, so it describes the limits with the new size set. Every other case is
    // shown simply as FAT.
    const bool fat32 = g_Prefs && g_Prefs->GetFAT32Enabled() && limits->GetFatKind() == LIMITS_FAT32;
    TitleFrame(MSG_CONFIRM_TITLE);
    PrintFormat("%s %s", {MessageText(MSG_NEW_CLUSTER), ClusterSizeText(newSize) + "\n"});
    PrintFormat("%s%s\n", {MessageText(MSG_NEW_TYPE), fat32 ? "FAT32" : "FAT"});
    PrintFormat("%s %s\n", {MessageText(MSG_CURRENT_SIZE), MegabytesWithUnit(pi->NumSects)});
    PrintFormat("%s %s\n\n", {MessageText(MSG_NEW_SIZE), MegabytesWithUnit(limits->GetNewSize())});

    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return ScreenCancelled(MSG_CLUSTER_CANCELLED);
    SetRunningOperation(TTYOP_CLUSTER);
    if (!AskRetryWhileInUse(pi)) return ScreenCancelled(MSG_CLUSTER_CANCELLED);

    TitleFrame(MSG_PROGRESS_TITLE);
    PrintMessage(MSG_RESIZING_CLUSTERS, {ClusterSizeText(oldSize), ClusterSizeText(newSize)});
    PrintAndLog("\n");
    SetCurrentPartition(pi);
    const uint32_t flags = ScreenFlags(true);
    // The 64 K size needs one more Yes. Without a callback there is nobody to ask, which counts as
    // No, and the screen ends before the engine is called.
    if (newSize == NT_CLUSTER && (!g_Callback || g_Callback->AskYesNo(MSG_NT64K_TITLE, MSG_NT64K_TEXT, 0) != RC_OK))
        return RC_OK;
    const uint32_t start = pi->StartSect;
    rc = enResize(pi, limits, flags);
    if (rc != RC_OK) DisplayError(rc);
    // The limits are not used after this point. Clearing them and updating the partition also
    // happen when the resize failed.
    held.Clear();
    UpdateCurrentPartition(pi, start);
    return rc;
}
