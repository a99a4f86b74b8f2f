// The choice of a drive and of a partition, also of a copy destination.
#include <cstring>
#include <string>
#include <vector>

#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/console.h"
#include "tty/menus.h"
#include "tty/queries.h"
#include "tty/startup.h"
#include "tty/tables.h"

// Lists drives or partitions and reads the user's choice as a number or a drive letter. The four
// Select functions print their list, return at once when there is nothing to choose between, and
// otherwise leave the reading to AskNumber, which parses with ParseChoice and applies the caller's
// own test. Numbers start at 1, so 0 means that nothing was chosen. The partition functions work
// on g_CurrentDisk, which must therefore be set first; the drive functions refresh g_MenuDiskCount
// and return the choice without storing it in g_CurrentDisk.
uint16_t g_MenuDiskCount = 0;

namespace {

constexpr uint32_t MSG_DRIVE_LINE = 1163;
constexpr uint32_t MSG_DRIVE_LINE_BAD_SECTORS = 1051;
constexpr uint32_t MSG_BAD_SECTORS_ON = 1050;
constexpr uint32_t MSG_BAD_SECTORS_OFF = 1049;
constexpr uint32_t MSG_DRIVE_PROMPT = 1177;
constexpr uint32_t MSG_DRIVE_INVALID = 1235;
constexpr uint32_t MSG_PARTITION_PROMPT = 1175;
constexpr uint32_t MSG_PARTITION_INVALID = 1238;
constexpr uint32_t MSG_COPY_TARGETS = 1106;

// Five digits reach 99999, enough for any 16-bit number and far from overflowing the 32-bit sum in
// ParseChoice.
constexpr size_t MAX_CHOICE_DIGITS = 5;

// Drops the disk argument, which a drive letter does not need, so that both lookups fit the one
// function pointer type of AskNumber.
uint16_t DiskOfLetterFor(char letter, uint16_t) { return DiskOfLetter(letter); }
uint16_t PartitionOfLetterFor(char letter, uint16_t disk) { return PartitionOfLetter(disk, letter); }

void DriveLine(uint16_t disk, bool showBadSectorState) {
    std::string letters = DiskLetters(disk);
    uint32_t size = DiskSizeMB(disk);
    if (showBadSectorState) {
        // Without a preferences object the state is shown as on; only an explicit false from it
        // shows off.
        std::string state =
            GetMessageText(g_Prefs && !g_Prefs->GetBadSectorCheck(disk) ? MSG_BAD_SECTORS_OFF : MSG_BAD_SECTORS_ON);
        PrintMessage(MSG_DRIVE_LINE_BAD_SECTORS, {disk, state, size, letters});
    } else {
        PrintMessage(MSG_DRIVE_LINE, {disk, size, letters});
    }
    PrintAndLog("\n");
}

// Reads answers until one names a number from 1 to `count` that `accept`
// takes; 0 after Esc. Every refusal writes `before` and the invalid message.
template <class ACCEPT>
uint16_t AskNumber(uint16_t count, uint16_t (*letterNumber)(char, uint16_t), uint16_t disk, const char* before,
                   uint32_t invalid, std::initializer_list<FMT_ARG> invalidArgs, ACCEPT accept) {
    for (;;) {
        if (ReadLine(g_Answer, ANSWER_CAPACITY) == 0) return 0;
        uint32_t n = ParseChoice(g_Answer, letterNumber, disk);
        // Compared in 32 bits before the narrowing: 65537 would otherwise turn into 1 and pass as
        // a valid choice.
        if (n >= 1 && n <= count && accept(uint16_t(n))) return uint16_t(n);
        PrintAndLog(before);
        PrintMessage(invalid, invalidArgs);
    }
}

}  // namespace

// Returns 0 for whatever is not a choice, a value AskNumber refuses because its range starts at 1.
// The upper limit is left to the caller.
uint32_t ParseChoice(const char* answer, uint16_t (*letterNumber)(char, uint16_t), uint16_t disk) {
    if (!answer) return 0;
    char c = answer[0];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        // A letter counts alone or with a colon, so "C" and "C:" are looked up while "CD" and
        // "C:1" give 0.
        if (answer[1] && !(answer[1] == ':' && !answer[2])) return 0;
        return letterNumber ? letterNumber(c, disk) : 0;
    }
    size_t length = strlen(answer);
    if (length == 0 || length > MAX_CHOICE_DIGITS) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < length; i++) {
        if (answer[i] < '0' || answer[i] > '9') return 0;
        // "12" gives 1, then 1 x 10 + 2 = 12. Leading zeros are accepted within the five digits.
        value = value * 10 + uint32_t(answer[i] - '0');
    }
    return value;
}

uint16_t SelectDrive(bool showBadSectorState) {
    PrintAndLog("\n\n");
    g_MenuDiskCount = CountDisks();
    for (uint16_t d = 1; d <= g_MenuDiskCount; d++) DriveLine(d, showBadSectorState);
    // With one disk the count is also its number, and with none it is the 0 of no choice, so
    // either can be returned without a question.
    if (g_MenuDiskCount <= 1) {
        PrintAndLog("\n");
        return g_MenuDiskCount;
    }
    PrintAndLog("\n");
    PrintMessage(MSG_DRIVE_PROMPT, {g_MenuDiskCount});
    uint16_t n = AskNumber(g_MenuDiskCount, DiskOfLetterFor, 0, "", MSG_DRIVE_INVALID, {g_MenuDiskCount},
                           [](uint16_t) { return true; });
    if (n) PrintAndLog("\n");
    return n;
}

uint16_t SelectPartition() {
    // Printed before the count is looked at, so a single partition is still shown although no
    // question follows.
    PartitionTable(0);
    uint16_t count = CountPartitions(g_CurrentDisk);
    if (count <= 1) return count;
    PrintAndLog("\n");
    PrintMessage(MSG_PARTITION_PROMPT, {g_CurrentDisk, count});
    uint16_t n = AskNumber(count, PartitionOfLetterFor, g_CurrentDisk, "\n", MSG_PARTITION_INVALID,
                           {g_CurrentDisk, count}, [](uint16_t) { return true; });
    if (n) PrintAndLog("\n");
    return n;
}

bool DiskHasCopyTarget(uint16_t disk) {
    DISK_INFO* d = DiskOfNumber(disk);
    uint32_t steps = 0;
    // An unknown disk starts the walk at null and gives false. The step bound of 65536 ends the
    // walk even if the list were to loop.
    for (PARTITION_INFO* pi = d ? d->FirstPi : nullptr; pi && steps < (1u << 16); pi = pi->Next, steps++)
        if (pi->State & PS_COPY_TARGET) return true;
    return false;
}

// *lastDisk receives the highest disk number that holds a target, or 0 when there is none; a
// caller that needs only the count may pass null.
uint16_t CountCopyDisks(uint16_t* lastDisk) {
    uint16_t count = 0, last = 0;
    uint16_t disks = CountDisks();
    for (uint16_t d = 1; d <= disks; d++) {
        if (!DiskHasCopyTarget(d)) continue;
        count++;
        last = d;
    }
    if (lastDisk) *lastDisk = last;
    return count;
}

uint16_t SelectCopyDisk() {
    PrintAndLog("\n\n");
    g_MenuDiskCount = CountDisks();
    uint16_t last = 0;
    uint16_t withTarget = CountCopyDisks(&last);
    for (uint16_t d = 1; d <= g_MenuDiskCount; d++)
        if (DiskHasCopyTarget(d)) DriveLine(d, false);
    // With exactly one suitable disk `last` is that disk, and with none it is 0, so the result is
    // right in both cases.
    if (withTarget <= 1) {
        PrintAndLog("\n");
        return last;
    }
    PrintAndLog("\n");
    PrintAndLog("Enter a physical drive number:  ");
    // Only a disk that holds a copy target can be the destination.
    uint16_t n = AskNumber(g_MenuDiskCount, DiskOfLetterFor, 0, "", MSG_DRIVE_INVALID, {g_MenuDiskCount},
                           [](uint16_t d) { return DiskHasCopyTarget(d); });
    if (n) PrintAndLog("\n");
    return n;
}

uint16_t SelectCopyPartition() {
    std::vector<uint16_t> targets;
    // Slot 0 of the flags answers for the whole disk, and the slots from 1 on belong to the
    // partition numbers; that is why the test below indexes with p itself and not with p - 1.
    uint16_t count = CopyTargetFlags(g_CurrentDisk, &targets);
    // No partition, or none that can take the copy: no destination.
    if (count == 0 || targets[0] == 0) return 0;
    PartitionTable(0, true);
    PrintAndLog("\n");
    PrintMessage(MSG_COPY_TARGETS);
    PrintAndLog("\n");
    PrintMessage(MSG_PARTITION_PROMPT, {g_CurrentDisk, count});
    uint16_t n = AskNumber(count, PartitionOfLetterFor, g_CurrentDisk, "", MSG_PARTITION_INVALID,
                           {g_CurrentDisk, count}, [&](uint16_t p) { return p < targets.size() && targets[p]; });
    if (n) PrintAndLog("\n");
    return n;
}
