// The create screen: a new partition in a free space, with its file system,
// label, size and place at the beginning or the end of the free space.
#include <string>
#include <vector>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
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

constexpr uint32_t MSG_RULE = 1156;
constexpr uint32_t MSG_LIMIT_TITLE = 1111;
constexpr uint32_t MSG_LIMIT_TEXT = 1108;
constexpr uint32_t MSG_LIMIT_TEXT_2 = 1109;
constexpr uint32_t MSG_LIMIT_TEXT_3 = 1110;
constexpr uint32_t MSG_TITLE_LOGICAL = 519;
constexpr uint32_t MSG_TITLE_PRIMARY = 520;
constexpr uint32_t MSG_EXTENDED = 575;
constexpr uint32_t MSG_UNFORMATTED = 969;
constexpr uint32_t MSG_KIND_PROMPT = 1130;
constexpr uint32_t MSG_KIND_INVALID = 1131;
constexpr uint32_t MSG_CANCELLED = 1116;
constexpr uint32_t MSG_CURRENT_SIZE = 1139;
constexpr uint32_t MSG_RANGE = 1345;
constexpr uint32_t MSG_SIZE_PROMPT = 1129;
constexpr uint32_t MSG_SIZE_INVALID = 1266;
constexpr uint32_t MSG_POSITION_PROMPT = 1137;
constexpr uint32_t MSG_POSITION_INVALID = 1132;
constexpr uint32_t MSG_CONFIRM_TITLE = 1127;
constexpr uint32_t MSG_CONFIRM_TEXT = 1121;
constexpr uint32_t MSG_TYPE = 1122;
constexpr uint32_t MSG_NEW_LABEL = 1124;
constexpr uint32_t MSG_SIZE = 1126;
constexpr uint32_t MSG_POSITION = 1125;
constexpr uint32_t MSG_BEGINNING = 523;
constexpr uint32_t MSG_END = 526;
constexpr uint32_t MSG_BEGIN = 1118;
constexpr uint32_t MSG_BEGIN_INVALID = 1123;
constexpr uint32_t MSG_PROGRESS_TITLE = 517;

// One line of the kind menu: the value given to enCreate and the text shown for it.
struct LISTED {
    uint8_t Kind;
    std::string Name;
};

// Decides whether a label is asked for and shown. Extended and unformatted partitions have none.
bool HasFileSystem(uint8_t kind) { return kind == FS_FAT || kind == FS_NTFS || kind == FS_HPFS; }

// The texts end with their own newline, because the confirmation page appends them straight after
// the type heading.
std::string KindText(uint8_t kind) {
    switch (kind) {
    case FS_FAT: return "FAT\n";
    case FS_NTFS: return "NTFS\n";
    case FS_HPFS: return "HPFS\n";
    case FS_EXTENDED: return MessageText(MSG_EXTENDED) + "\n";
    default: return MessageText(MSG_UNFORMATTED) + "\n";
    }
}

// Tests the start sector alone against the disk's extended partition: its first sector counts as
// inside, the sector at PiEnd does not. Without a disk or an extended partition the answer is
// false.
bool InsideExtended(const PARTITION_INFO* pi) {
    const PARTITION_INFO* ext = pi->Disk ? pi->Disk->Extended : nullptr;
    return ext && pi->StartSect >= ext->StartSect && pi->StartSect < PiEnd(ext);
}

void LimitPage(uint32_t limit) {
    const std::string rule = MessageText(MSG_RULE);
    PrintAndLog("\n\n");
    PrintFormat("\n%s\n\n", {rule});
    PrintFormat("  --- %s ---\n", {MessageText(MSG_LIMIT_TITLE)});
    PrintFormat("%s\n\n", {rule});
    PrintMessage(MSG_LIMIT_TEXT, {MegabyteText(limit)});
    PrintMessage(MSG_LIMIT_TEXT_2);
    PrintMessage(MSG_LIMIT_TEXT_3);
    WaitForKey();
}

// The size question: 1 after Esc or C, else 0 with *size in sectors.
int AskSize(PARTITION_INFO* pi, uint32_t minimum, uint32_t limit, uint32_t* size) {
    PrintAndLog(MessageText(MSG_SIZE_PROMPT));
    // The cancel key comes from the invalid message, not from the prompt printed above, so key 1
    // below is the one tagged in MSG_SIZE_INVALID.
    LoadAnswerKeys(MSG_SIZE_INVALID);
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return 1;
        if (AnswerIs(g_Answer, 1)) return 1;
        if (g_Answer[0] == 0) {
            // The whole free space, or as much as the kind may take of it.
            *size = pi->NumSects < limit ? pi->NumSects : limit;
            PrintFormat("%s\n", {MegabyteText(*size)});
            return 0;
        }
        uint32_t sectors = 0;
        if (TypedMegabytes(g_Answer, minimum, limit, &sectors)) {
            PrintAndLog("\n");
            // Alignment can move the size out of the range that was just checked, so it is clamped
            // again. The limit is applied last and wins if the two bounds should ever cross.
            sectors = enAlignSize(pi, sectors, 2);
            if (sectors < minimum) sectors = minimum;
            if (sectors > limit) sectors = limit;
            *size = sectors;
            return 0;
        }
        PrintAndLog("\n");
        PrintAndLog(StripAnswerTags(MSG_SIZE_INVALID));
    }
}

// The position question: 1 after Esc, else 0 with *atEnd.
int AskPosition(bool* atEnd) {
    LoadAnswerKeys(MSG_POSITION_PROMPT);
    PrintFormat("\n%s ", {std::string(StripAnswerTags(MSG_POSITION_PROMPT))});
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return 1;
        // The empty line takes the beginning and prints the first key, as if the user had typed
        // it.
        if (g_Answer[0] == 0) {
            PrintFormat("%c\n", {AnswerKey(1)});
            *atEnd = false;
            return 0;
        }
        // Key 1 is the beginning and key 2 the end; both belong to the prompt's own message.
        if (AnswerIs(g_Answer, 1) || AnswerIs(g_Answer, 2)) {
            PrintAndLog("\n");
            *atEnd = AnswerIs(g_Answer, 2);
            return 0;
        }
        PrintAndLog("\n");
        PrintAndLog(MessageText(MSG_POSITION_INVALID));
    }
}

}  // namespace

RC CreateScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindScreenPartition(&pi);
    if (rc != RC_OK) return rc;
    CREATE_INFO info = {};
    rc = enGetCreateInfo(pi, &info);
    if (rc != RC_OK) {
        DisplayError(rc);
        return rc;
    }
    const uint32_t minimum = info.FirstSize;
    const uint32_t maximum = info.UsableSects;
    // The layout has a default because the cancel points differ in how many blank lines they need
    // before the message.
    auto cancelled = [](const char* layout = "\n\n%s\n") { return ScreenCancelled(MSG_CANCELLED, layout); };

    uint32_t fatLimit = 0;
    if (info.Kinds & OFFER_FAT) fatLimit = CylinderLimitRoom(pi, maximum);
    if (fatLimit > FAT_CREATE_LIMIT || (fatLimit == 0 && maximum > FAT_CREATE_LIMIT)) fatLimit = FAT_CREATE_LIMIT;
    if (fatLimit != 0) LimitPage(fatLimit);

    TitleFrame(InsideExtended(pi) ? MSG_TITLE_LOGICAL : MSG_TITLE_PRIMARY);
    // The order of the pushes gives the menu numbers, and the first entry is the one named in the
    // prompt.
    std::vector<LISTED> kinds;
    const bool fat32 = g_Prefs && g_Prefs->GetFAT32Enabled();
    if (info.Kinds & OFFER_FAT) kinds.push_back({FS_FAT, fat32 ? "FAT/FAT32" : "FAT"});
    if (info.Kinds & OFFER_HPFS) kinds.push_back({FS_HPFS, "HPFS"});
    if (info.Kinds & OFFER_NTFS) kinds.push_back({FS_NTFS, "NTFS"});
    if (info.Kinds & OFFER_EXTENDED) kinds.push_back({FS_EXTENDED, MessageText(MSG_EXTENDED)});
    // Added without a condition, so the list is never empty and kinds[0] below exists even when
    // the engine offers nothing else.
    kinds.push_back({FS_NO_FS, MessageText(MSG_UNFORMATTED)});
    // Shown from 1, while chosen is an index from 0.
    for (size_t i = 0; i < kinds.size(); i++) PrintFormat("%d - %s\n", {int(i + 1), kinds[i].Name});
    PrintAndLog("\n");
    PrintMessage(MSG_KIND_PROMPT, {kinds[0].Name});
    size_t chosen = 0;
    // Results 1 and 2 both cancel and differ only in the blank lines before the message; otherwise
    // chosen holds the index picked.
    switch (AskListedKind(kinds.size(), MSG_KIND_INVALID, &chosen)) {
    case 1: return cancelled();
    case 2: return cancelled("\n%s\n");
    default: break;
    }
    PrintAndLog("\n");
    const uint8_t kind = kinds[chosen].Kind;

    // The FAT limit applies to FAT alone; the other kinds may take all usable sectors.
    uint32_t limit = kind == FS_FAT && fatLimit != 0 ? fatLimit : maximum;
    if (kind == FS_EXTENDED && pi->Disk) {
        // An extended partition loses the part of the first cylinder that lies before the
        // cylinder's end. With 255 heads and 63 sectors a cylinder is 16065 sectors, so a free
        // space starting at sector 63 gives up 16002.
        const uint32_t cylinder = uint32_t(pi->Disk->Heads) * pi->Disk->SectsPerTrack;
        if (pi->StartSect < cylinder) {
            const uint32_t cut = cylinder - pi->StartSect;
            // Stops at 0, since the unsigned subtraction would otherwise wrap to a huge limit.
            limit = limit > cut ? limit - cut : 0;
        }
    }

    std::string label;
    // For kinds without a file system the label stays empty, and enCreate then gets a null
    // pointer.
    if (HasFileSystem(kind) && !AskNewLabel(&label, kind == FS_FAT)) return cancelled();

    PrintMessage(MSG_CURRENT_SIZE, {MegabyteText(pi->NumSects)});
    PrintAndLog("\n");
    PrintMessage(MSG_RANGE, {MegabyteText(minimum), MegabyteText(limit)});
    PrintAndLog("\n\n");
    uint32_t size = 0;
    if (AskSize(pi, minimum, limit, &size) != 0) return cancelled();

    bool atEnd = false;
    if (AskPosition(&atEnd) != 0) return cancelled();
    // Kept apart from start, which may move: the free space's own first sector is needed for the
    // position text and for the update at the end.
    const uint32_t freeStart = pi->StartSect;
    uint32_t start = freeStart;
    // At the end, the unused sectors go in front: a free space of 5000 sectors at 1000 with a size
    // of 2000 starts the partition at 4000. A partition that fills the space keeps the free
    // space's start.
    if (atEnd && size < pi->NumSects) start = freeStart + (pi->NumSects - size);

    const uint32_t flags = ScreenFlags(false);
    TitleFrame(MSG_CONFIRM_TITLE);
    PrintFormat("%s\n\n", {MessageText(MSG_CONFIRM_TEXT)});
    PrintAndLog(MessageText(MSG_TYPE) + KindText(kind));
    if (HasFileSystem(kind)) PrintFormat("%s%s\n", {MessageText(MSG_NEW_LABEL), label.empty() ? " " : label});
    PrintFormat("%s%s\n", {MessageText(MSG_SIZE), MegabyteText(size)});
    // Judged by the sector, not by the answer: a partition that fills the space is shown at the
    // beginning even if the user chose the end. The running operation below follows the same test.
    PrintFormat("%s%s\n", {MessageText(MSG_POSITION), MessageText(start == freeStart ? MSG_BEGINNING : MSG_END)});
    PrintAndLog("\n");
    // The last point to cancel: up to here the screen has only asked and shown, and enCreate
    // follows.
    if (AskBeginOrCancel(MSG_BEGIN, MSG_BEGIN_INVALID) != 0) return cancelled("\n%s\n");

    if (kind != FS_EXTENDED && kind != FS_NO_FS) TitleFrame(MSG_PROGRESS_TITLE);
    SetRunningOperation(start == freeStart ? TTYOP_CREATE_START : TTYOP_CREATE_END);
    SetCurrentPartition(nullptr);
    rc = enCreate(pi, kind, label.empty() ? nullptr : label.c_str(), size, start, flags);
    if (rc != RC_OK) DisplayError(rc);
    UpdateCurrentPartition(pi, freeStart);
    return rc;
}
