// The copy screen: a partition copied into a free space, chosen from either
// end: the partition to copy or the free space to copy into.
#include <string>

#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "engine/move/move.h"
#include "tty/console.h"
#include "tty/menus.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/sizeprompts.h"
#include "tty/startup.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

constexpr uint32_t MSG_TITLE = 514;
constexpr uint32_t MSG_CANCELLED = 1104;
constexpr uint32_t MSG_FROM = 1102;
constexpr uint32_t MSG_TO = 1105;
constexpr uint32_t MSG_DRIVE_PARTITION = 1164;

// A pair of numbers as the user sees them. Disk 0 means that nothing was chosen, which is why a
// default CHOICE serves as the cancelled result.
struct CHOICE {
    uint16_t Disk = 0;
    uint16_t Partition = 0;
};

// The destination: the disk and partition of a record that carries the
// copy-target state, or none (Disk 0) after Esc.
CHOICE ChooseOther(bool fromFreeSpace, uint16_t homeDisk, uint16_t homePartition) {
    for (;;) {
        // Filled by CountCopyDisks and used below when the count is exactly 1, where the drive
        // question is skipped.
        uint16_t lastDisk = 0;
        const uint16_t disks = CountCopyDisks(&lastDisk);
        PrintAndLog("\n");
        if (fromFreeSpace) {
            PrintFormat("Free Space Selected:  Drive %u, Partition %u", {homeDisk, homePartition});
            PrintAndLog("\n\n\n");
            if (disks >= 2) PrintAndLog("Select Drive to Copy Partition from.\n");
        } else {
            PrintFormat("Partition Selected:  Drive %u, Partition %u", {homeDisk, homePartition});
            PrintAndLog("\n\n\n");
            PrintAndLog("Select Drive to Copy Partition to.\n");
        }
        // With no disk counted, the partition list is still shown, for the home disk.
        uint16_t disk = homeDisk;
        if (disks >= 2) {
            disk = SelectCopyDisk();
            if (disk == 0) return {};
        } else if (disks == 1) {
            disk = lastDisk;
        }
        // SelectCopyPartition is given no disk, so the current disk has to be set before it is
        // called.
        g_CurrentDisk = disk;
        if (disks >= 2) PrintAndLog("\n");
        PrintAndLog(fromFreeSpace ? "Select Partition to copy into Free Space." : "Select Free Space to copy Partition into.");
        PrintAndLog("\n\n");
        const uint16_t partition = SelectCopyPartition();
        if (partition != 0) {
            // Only a record the engine marked is a destination.
            PARTITION_INFO* chosen = nullptr;
            if (FindPartition(disk, partition, &chosen, nullptr) == RC_OK && chosen && (chosen->State & PS_COPY_TARGET))
                return {disk, partition};
        }
        // No usable partition was picked: Esc, or a record without the mark. With two or more
        // disks the loop goes back to the drive question; with fewer there is no such question to
        // return to, so the choice ends as none.
        g_CurrentDisk = homeDisk;
        if (disks < 2) return {};
    }
}

}  // namespace

RC CopyScreen() {
    PARTITION_INFO* pi = nullptr;
    RC rc = FindScreenPartition(&pi);
    if (rc != RC_OK) return rc;
    // Must come before ChooseOther, which accepts only records whose State has PS_COPY_TARGET.
    rc = enMarkCopyTargets(pi);
    if (rc != RC_OK) {
        DisplayError(rc);
        return rc;
    }
    SetRunningOperation(TTYOP_COPY);
    TitleFrame(MSG_TITLE);
    const bool fromFreeSpace = pi->Kind == FS_FREE;
    // Saved because ChooseOther moves g_CurrentDisk while the user looks at other drives, and
    // returns with it on the chosen disk after a successful choice.
    const uint16_t homeDisk = g_CurrentDisk;
    const uint16_t homePartition = g_CurrentPartition;

    const CHOICE other = ChooseOther(fromFreeSpace, homeDisk, homePartition);
    g_CurrentDisk = homeDisk;
    auto cancelled = [] { return ScreenCancelled(MSG_CANCELLED, "\n%s\n"); };
    if (!fromFreeSpace && !AskRetryWhileInUse(pi)) return cancelled();
    // Esc in the choice is no error: the screen ends with RC_OK and without a message.
    if (other.Disk == 0) return RC_OK;
    PARTITION_INFO* chosen = nullptr;
    // The choice holds numbers only, so the record is looked up again. A lookup that succeeds
    // without giving a record is turned into RC_PARTITION_INVALID, so the caller does not take it
    // for a finished copy.
    rc = FindPartition(other.Disk, other.Partition, &chosen, nullptr);
    if (rc != RC_OK || !chosen) {
        if (rc == RC_OK) rc = RC_PARTITION_INVALID;
        DisplayError(rc);
        return rc;
    }
    // A free space is not asked about; this question matters when the screen began on the free
    // space and the chosen record is the partition to read.
    if (chosen->Kind != FS_FREE && !AskRetryWhileInUse(chosen)) return cancelled();

    const uint32_t flags = ScreenFlags(true);
    // The screen can begin at either end, so the roles are sorted out here. Begun on free space at
    // drive 1, partition 3, with drive 2, partition 1 chosen, the copy goes from 2/1 to 1/3; begun
    // on the partition, the home pair is the source.
    PARTITION_INFO* source = fromFreeSpace ? chosen : pi;
    PARTITION_INFO* target = fromFreeSpace ? pi : chosen;
    const CHOICE from = fromFreeSpace ? other : CHOICE{homeDisk, homePartition};
    const CHOICE to = fromFreeSpace ? CHOICE{homeDisk, homePartition} : other;
    PrintAndLog(MessageText(MSG_FROM));
    PrintMessage(MSG_DRIVE_PARTITION, {from.Disk, from.Partition});
    PrintAndLog("\n");
    PrintAndLog(MessageText(MSG_TO));
    PrintMessage(MSG_DRIVE_PARTITION, {to.Disk, to.Partition});
    PrintAndLog("\n");

    // Kept from before the copy, since the record is looked for by this sector once the lists have
    // been rebuilt.
    const uint32_t start = pi->StartSect;
    rc = kvCopyPartition(source, target, 0, flags);
    if (rc != RC_OK) DisplayError(rc);
    // The lists were rebuilt: the current number follows the record the
    // screen began on, or stays when it is gone.
    UpdateCurrentPartition(pi, start);
    if (g_CurrentPartition == 0) g_CurrentPartition = homePartition;
    return rc;
}
