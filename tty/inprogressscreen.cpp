// The start-up page of each partition a move or a copy left in progress:
// which one it is, what the engine finds there, and, where a file system
// is whole at one of its places, the question whether to give the entry
// that place and type back.
#include <string>

#include "engine/move/inprogress.h"
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/startup.h"
#include "tty/tables.h"

namespace {

constexpr uint32_t MSG_TITLE = 1355;
constexpr uint32_t MSG_NAMED = 1356;
constexpr uint32_t MSG_VOLUME = 1357;
constexpr uint32_t MSG_CHAIN = 1358;
constexpr uint32_t MSG_COPY = 1359;
constexpr uint32_t MSG_NOTHING = 1360;
constexpr uint32_t MSG_QUESTION = 1361;
constexpr uint32_t MSG_RESTORED = 1362;
constexpr uint32_t MSG_KEPT = 1363;

// The disk and partition numbers of a record, 0 and 0 when it is not listed.
void NumbersOf(const PARTITION_INFO* pi, uint16_t* disk, uint16_t* number) {
    *disk = *number = 0;
    for (uint16_t d = 1; d <= CountDisks(); d++)
        for (uint16_t n = 1; n <= CountPartitions(d); n++) {
            PARTITION_INFO* p = nullptr;
            if (FindPartition(d, n, &p, nullptr) == RC_OK && p == pi) {
                *disk = d;
                *number = n;
                return;
            }
        }
}

// What the engine finds, in words. True when it can be given back.
bool ShowFinding(const IN_PROGRESS_INFO& found) {
    switch (found.Finding) {
    case IP_VOLUME:
        PrintMessage(MSG_VOLUME, {MegabyteText(found.Size), found.Start, found.Start + found.Size - 1});
        return true;
    case IP_CHAIN: PrintMessage(MSG_CHAIN); return true;
    case IP_COPY: {
        uint16_t disk = 0, number = 0;
        NumbersOf(found.Twin, &disk, &number);
        PrintMessage(MSG_COPY, {disk, number});
        return false;
    }
    default: PrintMessage(MSG_NOTHING); return false;
    }
}

void Review(uint16_t disk, uint16_t number, PARTITION_INFO* pi) {
    IN_PROGRESS_INFO found{};
    RC rc = enGetInProgress(pi, &found);
    TitleFrame(MSG_TITLE);
    PrintMessage(MSG_NAMED, {disk, number, pi->StartSect, uint32_t(PiEnd(pi) - 1)});
    PrintAndLog("\n\n");
    if (rc != RC_OK) {
        DisplayError(rc);
        return;
    }
    const bool offered = ShowFinding(found);
    PrintAndLog("\n\n");
    if (!offered) {
        WaitForKey();
        return;
    }
    PrintMessage(MSG_QUESTION, {found.Type});
    if (!ReadLine(g_Answer, ANSWER_CAPACITY) || CheckYesNoAnswer(g_Answer) != 1) {
        PrintFormat("\n%s\n", {std::string(GetMessageText(MSG_KEPT))});
        return;
    }
    rc = enRestoreInProgress(pi);
    if (rc != RC_OK) DisplayError(rc);
    else PrintFormat("\n%s\n", {std::string(GetMessageText(MSG_RESTORED))});
}

}  // namespace

void ReviewInProgress() {
    for (uint16_t d = 1; d <= CountDisks(); d++)
        for (uint16_t n = 1; n <= CountPartitions(d); n++) {
            // Found anew by number each time: a restore may read the disk's list again.
            PARTITION_INFO* pi = nullptr;
            if (FindPartition(d, n, &pi, nullptr) == RC_OK && pi != nullptr && pi->Kind == FS_MOVING)
                Review(d, n, pi);
        }
}
