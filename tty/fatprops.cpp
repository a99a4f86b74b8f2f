// Advanced FAT Properties: size, cluster size, FAT kind, label and root
// capacity of a FAT volume changed in one go.
#include <string>
#include <vector>

#include "engine/core/callback.h"
#include "engine/core/charset.h"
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

constexpr uint32_t MSG_CURRENT_TITLE = 1203;
constexpr uint32_t MSG_CURRENT_AFTER = 1142;
constexpr uint32_t MSG_CLUSTER = 524;
constexpr uint32_t MSG_PARTITION_TYPE = 534;
constexpr uint32_t MSG_CURRENT_LABEL = 1346;
constexpr uint32_t MSG_NO_NAME = 559;
constexpr uint32_t MSG_ROOT = 583;
constexpr uint32_t MSG_BEGIN = 965;
constexpr uint32_t MSG_BEGIN_INVALID = 1205;
constexpr uint32_t MSG_CANCELLED = 1201;
constexpr uint32_t MSG_TITLE = 584;
constexpr uint32_t MSG_RANGE = 1345;
constexpr uint32_t MSG_SIZE_PROMPT = 1129;
constexpr uint32_t MSG_SIZE_INVALID = 1266;
constexpr uint32_t MSG_KIND_PROMPT = 1204;
constexpr uint32_t MSG_KIND_INVALID = 1207;
constexpr uint32_t MSG_LABEL_PROMPT = 1198;
constexpr uint32_t MSG_LABEL_TITLE = 777;
constexpr uint32_t MSG_LABEL_ONLY = 776;
constexpr uint32_t MSG_CONFIRM_TITLE = 1197;
constexpr uint32_t MSG_SIZE = 1126;
constexpr uint32_t MSG_FREE_AFTER = 1219;
constexpr uint32_t MSG_CLUSTER_SIZE = 1072;
constexpr uint32_t MSG_LABEL = 581;
constexpr uint32_t MSG_CAPACITY = 1202;
constexpr uint32_t MSG_MB = 767;
constexpr uint32_t MSG_NT64K_TITLE = 775;
constexpr uint32_t MSG_NT64K_TEXT = 774;
constexpr uint32_t MSG_PROGRESS_TITLE = 919;
constexpr uint32_t MSG_RESIZING = 925;

constexpr uint32_t NT_CLUSTER = 65536;

// Subtracts but stops at 0, so a size above the maximum shows no free space instead of a wrapped
// number: Less(5, 8) is 0.
uint32_t Less(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

RC Cancelled() { return ScreenCancelled(MSG_CANCELLED, "\n%s\n"); }

bool Fat32Enabled() { return g_Prefs && g_Prefs->GetFAT32Enabled(); }

// FAT32 is named only while the preference allows it; otherwise a FAT32 volume is shown as plain
// FAT.
const char* KindName(FAT_LIMITS* limits) {
    return Fat32Enabled() && limits->GetFatKind() == LIMITS_FAT32 ? "FAT32" : "FAT";
}

// Ignores case, by the rules of the code page, so a label that differs only in case counts as
// unchanged.
bool SameLabel(const std::string& a, const std::string& b) { return CompareNoCase(CS_OEM, a.c_str(), b.c_str()) == 0; }

// The size question: 1 after Esc or C; the empty line keeps everything.
int AskSize(FAT_LIMITS* limits) {
    PrintAndLog(MessageText(MSG_SIZE_PROMPT));
    // The cancel key is tagged in the invalid message, which is therefore loaded although another
    // text is the prompt.
    LoadAnswerKeys(MSG_SIZE_INVALID);
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return 1;
        if (AnswerIs(g_Answer, 1)) return 1;
        // The current size: asking the limits object for it would move the
        // cluster size to its preferred one.
        if (g_Answer[0] == 0) return 0;
        uint32_t sectors = 0;
        // The bounds are read anew for each answer, and a number outside them leads to the invalid
        // message and another read.
        if (TypedMegabytes(g_Answer, limits->GetMinimum(), limits->GetMaximum(), &sectors)) {
            // The new size is kept in the limits object, from which the later questions and the
            // resize take it.
            limits->SetNewSize(sectors);
            return 0;
        }
        PrintAndLog("\n");
        PrintAndLog(StripAnswerTags(MSG_SIZE_INVALID));
    }
}

// The FAT kind question: 1 after Esc or C; the empty line keeps the kind.
int AskKind(FAT_LIMITS* limits) {
    PrintAndLog("\n\n");
    PrintFormat("%d - FAT\n", {1});
    PrintFormat("%d - FAT32\n", {2});
    PrintAndLog("\n");
    PrintAndLog(MessageText(MSG_KIND_PROMPT));
    LoadAnswerKeys(MSG_KIND_INVALID);
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return 1;
        // The cancel key is tested before the number, so a letter never reaches ParseUnsigned as a
        // wrong answer when it means cancel.
        if (AnswerIs(g_Answer, 1)) return 1;
        if (g_Answer[0] == 0) return 0;
        uint32_t number = 0;
        // Only 1 and 2 are taken; the value is tested as well as the syntax, so "3" is asked
        // again.
        if (ParseUnsigned(g_Answer, &number) && (number == 1 || number == 2)) {
            limits->SetFatKind(number == 2 ? LIMITS_FAT32 : LIMITS_FAT16);
            return 0;
        }
        PrintAndLog("\n");
        PrintAndLog(StripAnswerTags(MSG_KIND_INVALID));
    }
}

// The label question: Esc or N alone means no label, the empty line keeps
// the current one; anything else is the new label (a label may begin with N).
std::string AskLabel(const std::string& current) {
    PrintAndLog("\n\n");
    LoadAnswerKeys(MSG_LABEL_PROMPT);
    const char none = AnswerKey(1);
    PrintAndLog(StripAnswerTags(MSG_LABEL_PROMPT));
    std::string label;
    // Esc differs here from the other questions: it does not cancel the screen but gives an empty
    // label.
    if (!ReadLine(g_Answer, ANSWER_CAPACITY) || AnswerIsKeyAlone(g_Answer, none)) label.clear();
    else if (g_Answer[0] == 0) label = current;
    else {
        label = g_Answer;
        // Only a typed label is turned to capitals; a kept one is returned exactly as the record
        // had it.
        for (char& c : label) c = char(IntlToUpper(uint8_t(c)));
    }
    PrintAndLog("\n");
    return label;
}

}  // namespace

RC FatPropertiesScreen() {
    PARTITION_INFO* pi = nullptr;
    FAT_LIMITS* limits = nullptr;
    // Passed to the loader along with limits and cleared once the engine call is over; limits is
    // not used after either Clear.
    HELD_LIMITS held;
    RC rc = LoadScreenFatLimits(&held, &pi, &limits);
    if (rc != RC_OK) return rc;
    // With equal bounds no other size is possible, and the screen ends before the first page.
    if (limits->GetMinimum() == limits->GetMaximum()) {
        DisplayError(RC_NO_SPACE_FOR_CHANGES);
        return RC_NO_SPACE_FOR_CHANGES;
    }

    // The size, bounds and label are copied before the questions, since the answers change the
    // limits object and the later pages compare with the state at the start.
    const uint32_t current = pi->NumSects;
    const uint32_t minimum = limits->GetMinimum();
    const uint32_t maximum = limits->GetMaximum();
    const std::string currentLabel = RecordLabel(pi);
    // A FAT32 volume gets the question if FAT16 is possible, whatever the preference says; FAT32
    // is offered only with the preference on. Worked out once, because AskKind changes the kind it
    // tests, and the confirmation page must agree with the question.
    const bool kindChoice = (limits->GetFatKind() == LIMITS_FAT32 && limits->HasFat16Choice()) ||
                            (Fat32Enabled() && limits->HasFat32Choice());

    TitleFrame(MSG_CURRENT_TITLE);
    PrintMessage(MSG_CURRENT_AFTER, {MegabyteText(current), MegabyteText(Less(maximum, current))});
    PrintAndLog("\n");
    PrintFormat("%s %s", {MessageText(MSG_CLUSTER), ClusterSizeText(limits->GetClusterSize(), " KBytes")});
    PrintAndLog("\n");
    if (kindChoice) {
        PrintFormat("%s %s", {MessageText(MSG_PARTITION_TYPE), KindName(limits)});
        PrintAndLog("\n");
    }
    PrintMessage(MSG_CURRENT_LABEL, {currentLabel.empty() ? MessageText(MSG_NO_NAME) : currentLabel});
    PrintAndLog("\n");
    // The root capacity is shown only for kinds other than FAT32, whose root directory has no
    // fixed size.
    if (limits->GetFatKind() != LIMITS_FAT32) {
        PrintFormat("%s ", {MessageText(MSG_ROOT)});
        PrintFormat("%lu entries", {limits->GetRootEntries()});
    }
    PrintAndLog("\n\n");
    // Asked before any change is entered, so a cancel here leaves the limits object as it was
    // loaded.
    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return Cancelled();

    TitleFrame(MSG_TITLE);
    PrintMessage(MSG_CURRENT_AFTER, {MegabyteText(current), MegabyteText(Less(maximum, current))});
    PrintAndLog("\n");
    PrintMessage(MSG_RANGE, {MegabyteText(minimum), MegabyteText(maximum)});
    PrintAndLog("\n\n");
    if (AskSize(limits) != 0) return Cancelled();
    PrintAndLog("\n\n");
    ChooseClusterSize(limits, false, false);   // Esc or C keeps the cluster size
    if (kindChoice && AskKind(limits) != 0) return Cancelled();

    const std::string label = AskLabel(currentLabel);
    // Tests the kind after AskKind: a volume just switched to FAT32 is not asked for a root
    // capacity, and one switched to FAT16 is.
    if (limits->GetFatKind() == LIMITS_FAT16) {
        uint32_t count = 0;
        // After a cancel the capacity stays as the size and cluster choice left it.
        if (ChooseRootCapacity(limits, &count, true) == 0) limits->SetRootEntries(count);
    }
    std::string checked = label;
    // ValidateLabel takes a writable C string, so the label goes into a buffer with its own
    // terminator. It is copied back afterwards, so that the text used from here on is the one the
    // check left there.
    std::vector<char> text(checked.begin(), checked.end());
    text.push_back(0);
    if (ValidateLabel(text.data(), true) != RC_OK) return Cancelled();
    checked = text.data();

    // Nothing but the label can differ here, so no resize is needed: the same label is reported as
    // no change, another is written alone after a question.
    if (!limits->IsChanged()) {
        if (SameLabel(checked, currentLabel)) {
            DisplayError(RC_SAME_VALUE);
            return RC_OK;
        }
        // Without a callback there is nobody to ask, which counts as a no.
        if (!g_Callback || g_Callback->AskYesNo(MSG_LABEL_TITLE, MSG_LABEL_ONLY, 0) != RC_OK) return RC_OK;
        SetRunningOperation(TTYOP_NONE);
        SetCurrentPartition(pi);
        const uint32_t start = pi->StartSect;
        rc = enSetLabel(pi, checked.c_str());
        if (rc != RC_OK) DisplayError(rc);
        held.Clear();
        // Runs after a failed label change as well, with the start sector saved before the call.
        UpdateCurrentPartition(pi, start);
        return rc;
    }

    const uint32_t newSize = limits->GetNewSize();
    const std::string clusterText = ClusterSizeText(limits->GetClusterSize());
    // Asked about the cluster size the user ended with.
    const bool ntDue = limits->GetClusterSize() == NT_CLUSTER;
    TitleFrame(MSG_CONFIRM_TITLE);
    PrintFormat("%s%s", {MessageText(MSG_SIZE), MegabyteText(newSize) + " " + MessageText(MSG_MB)});
    PrintAndLog("\n");
    // Measured against the maximum from the start of the screen: with a maximum of 900 MB and a
    // new size of 600 MB, 300 MB are shown.
    PrintMessage(MSG_FREE_AFTER, {MegabyteText(Less(maximum, newSize))});
    PrintAndLog("\n");
    PrintFormat("%s%s", {MessageText(MSG_CLUSTER_SIZE), clusterText});
    PrintAndLog("\n");
    if (kindChoice) PrintFormat("%s %s\n", {MessageText(MSG_PARTITION_TYPE), KindName(limits)});
    PrintFormat("%s %s", {MessageText(MSG_LABEL), checked});
    PrintAndLog("\n");
    if (limits->GetFatKind() == LIMITS_FAT16) {
        PrintFormat("%s", {MessageText(MSG_CAPACITY)});
        PrintFormat("%lu entries\n\n", {limits->GetRootEntries()});
    }

    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return Cancelled();
    // An unchanged size counts as TTYOP_RESIZE, as when only the cluster size or the kind differs;
    // only a smaller size selects the other operation.
    SetRunningOperation(newSize >= current ? TTYOP_RESIZE : TTYOP_RESIZE_LEFT);
    if (!AskRetryWhileInUse(pi)) return Cancelled();
    // Comes after the in-use check and is the last question before the resize. As with the label
    // question, a missing callback means no.
    if (ntDue && (!g_Callback || g_Callback->AskYesNo(MSG_NT64K_TITLE, MSG_NT64K_TEXT, 0) != RC_OK))
        return Cancelled();

    TitleFrame(MSG_PROGRESS_TITLE);
    PrintMessage(MSG_RESIZING, {MegabyteText(current), MegabyteText(newSize)});
    PrintAndLog("\n\n");
    SetCurrentPartition(pi);
    const uint32_t flags = ScreenFlags(true);
    // Has to be saved before enResize, since it is the only means of finding the record again for
    // the label.
    const uint32_t start = pi->StartSect;
    rc = enResize(pi, limits, flags);
    held.Clear();
    // The label is written only after a successful resize, and only if it really differs, so a
    // failed resize leaves the old label alone.
    if (rc == RC_OK && !SameLabel(checked, currentLabel)) {
        // The resize rebuilt the lists: the record is found again by its start.
        PARTITION_INFO* again = RecordAt(start, FS_FAT);
        // A record that cannot be found becomes an error, so the user learns that the label was
        // not set although the resize went through.
        rc = again ? enSetLabel(again, checked.c_str()) : RC_PARTITION_INVALID;
    }
    // One place reports a failure of either step; the current partition is updated whatever the
    // result.
    if (rc != RC_OK) DisplayError(rc);
    UpdateCurrentPartition(pi, start);
    return rc;
}
