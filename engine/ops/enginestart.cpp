// The engine's front door: start with the switches, the volume table, stop,
// reboot, and the small queries both programs make.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/volumes/volumefactory.h"
#include "engine/core/grid.h"
#include "engine/core/kvlib.h"
#include "engine/messages/messages.h"
#include "engine/tables/ptable.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "engine/core/sysnotify.h"
#include "engine/volumes/volumelabels.h"
#include "engine/volumes/volume.h"

// Starting the engine stores the caller's arguments, applies the switches, opens the library and
// loads the boot manager names, then walks the records of every listed disk. Each record is first
// mended if a conversion or resize was cut short, and only then counted and traced. The smaller
// entry points mostly forward to lower layers, adding fixed arguments, a fallback value or a
// simpler result code. The functions share g_Start, which the start fills, the option bits below,
// and the disk and partition records, which they change in place.
uint8_t g_EngineOptions = 0;

namespace {

// A grid point past 32 bits (or a refused step) leaves the value as it was.
uint32_t ClampGrid(uint64_t point, uint32_t value) { return point > 0xFFFFFFFFull ? value : uint32_t(point); }

// Presence is judged by the pointer, not by the result of FindSwitch, so the null set beforehand
// is what makes an absent switch read as false.
bool HasSwitch(const char* name) {
    const char* value = nullptr;
    (void)FindSwitch(name, &value, 0);   // a switch not given leaves it null
    return value != nullptr;
}

// The volume table of the trace: one line per record with its usage.
void TraceVolumeTable() {
    kvTrace("\n==================================================================\n");
    kvTrace("Volume        Partition       Serial   BootManager Used    Free\n");
    kvTrace("Letter:Label  Type            Number   Name   Flag Sectors Sectors\n");
    kvTrace("------------- --------------- -------- -------- -- ------- -------\n");
}

// A conversion that ended after its commit began is finished, or undone
// while the FAT volume is still whole; the trace says which.
void FinishInterrupted(PARTITION_INFO* pi) {
    // The type byte alone marks a conversion in progress; a record with any other type is left
    // without creating a volume for it.
    if (pi->Type != MOVING_TYPE) return;
    // If the call succeeds and this stays at CONVERT_FINISH_NONE, nothing is traced.
    uint32_t done = CONVERT_FINISH_NONE;
    // The volume is made for the conversion's kind, not for pi->Kind as in the resize and usage
    // steps.
    VOLUME* v = NewVolume(pi, ConversionKind());
    RC rc = v != nullptr ? v->FinishConversion(&done) : RC(RC_NO_MEMORY);
    delete v;
    if (rc != RC_OK)
        kvTrace("enStartEngine: the interrupted conversion of %s failed to finish: %lu\n", PartitionText(pi),
                (unsigned long)rc);
    else if (done == CONVERT_FINISH_DONE)
        kvTrace("enStartEngine: the interrupted conversion of %s to HPFS was finished\n", PartitionText(pi));
    else if (done == CONVERT_FINISH_UNDONE)
        kvTrace("enStartEngine: the interrupted conversion of %s was undone; the FAT volume is kept\n",
                PartitionText(pi));
}

// What a resize cut short left that the file system's tools refuse is
// mended by its class.
void FinishInterruptedResize(PARTITION_INFO* pi) {
    // Kinds without a volume class have nothing to mend. The start calls this after
    // FinishInterrupted, so Kind is read as that step left it.
    if (!HasVolumeClass(pi->Kind)) return;
    VOLUME* v = NewVolume(pi, pi->Kind);
    RC rc = v != nullptr ? v->FinishInterruptedResize() : RC(RC_NO_MEMORY);
    delete v;
    if (rc != RC_OK)
        kvTrace("enStartEngine: the interrupted resize of %s could not be mended: %lu\n", PartitionText(pi),
                (unsigned long)rc);
}

}  // namespace

void CountVolume(PARTITION_INFO* pi) {
    // A kind without a volume class skips usage and label, yet still gets its operation flags and
    // its trace line.
    if (HasVolumeClass(pi->Kind)) {
        if (GetPartitionUsage(pi) != RC_OK) {
            pi->Flags |= PI_UNREADABLE;
        } else {
            ReadVolumeLabel(pi);
        }
    }
    // Runs after the usage and label steps, so the flags are recomputed from the record as they
    // left it, including PI_UNREADABLE.
    RefreshOperations(pi);
    // A question mark shows a letter that is not confirmed, as in "D?DATA"; a record without a
    // letter ('*') gets the colon.
    char mark = (pi->State & PS_LETTER_CONFIRMED) || pi->Letter == '*' ? ':' : '?';
    kvTrace("%c%c%-12s%-16s%08X %-8s %02X", pi->Letter, mark, pi->Label, TypeName(pi, 1), unsigned(pi->Serial),
            pi->BmName, unsigned(pi->BmFlag));
    kvTrace("%8lu%8lu\n", (unsigned long)pi->UsedSects, (unsigned long)pi->FreeSects);
}

// The result covers only opening the library and loading the names. A failed repair is traced and
// an unreadable volume is marked, but neither makes the start fail.
RC enStartEngine(uint32_t mode, const char* programPath, uint32_t argc, char** argv, uint32_t charSet, void** out,
                 uint32_t) {
    // These are stored before the first HasSwitch call, which passes only a switch name and no
    // argument list.
    g_Start.Mode = mode;
    g_Start.ProgramPath = programPath;
    g_Start.Argc = argc;
    g_Start.Argv = argv;
    g_Start.CharSet = charSet;
    // Handled ahead of the other switches so that the banner and all later trace lines reach
    // stdout too.
    if (HasSwitch("DBG")) kvTraceToStdout();
    kvTrace("enStartEngine:\n");
    kvTrace("*************************\n%s\n*************************\n", GetMessageText(358));
    if (out) *out = nullptr;
    if (HasSwitch("NBS")) g_EngineOptions |= ENGINE_OPT_NBS;
    // Tested after NBS, so with both switches given CBS wins: 0x04 is set and then masked back to
    // 0.
    if (HasSwitch("CBS")) g_EngineOptions &= uint8_t(~ENGINE_OPT_NBS);

    RC rc = kvLibOpen();
    // The names go into the partition records, so the library has to be open first; a failure of
    // either step skips the whole volume table.
    if (rc == RC_OK) rc = LoadBootManagerNames();
    if (rc == RC_OK) {
        TraceVolumeTable();
        DISK_INFO* disk = nullptr;
        (void)kvGetDiskList(&disk);   // without a list, disk stays null
        for (; disk; disk = disk->Next)
            for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) {
                // The order matters: both repairs can change what is on the disk, and the count
                // must describe the volume after them.
                FinishInterrupted(pi);
                FinishInterruptedResize(pi);
                CountVolume(pi);
            }
    }
    kvTrace("enStartEngine: return %lu\n", (unsigned long)rc);
    return rc;
}

RC enStopEngine() { return kvLibClose(); }

RC enReboot(const char* text) {
    // With NRB the caller gets RC_OK and continues running, so success here does not prove that a
    // restart took place.
    if (HasSwitch("NRB")) return RC_OK;
    kvReboot(text);
}

int enCheckRebootDevice() { return CheckRebootDevice(); }

RC enCheckUserBreak() { return kvTestUserBreak(); }

RC enGetFirstDisk(DISK_INFO** out) { return kvGetDiskList(out); }

const char* enGetTypeName(PARTITION_INFO* pi) { return TypeName(pi, 0); }

RC enMarkCopyTargets(PARTITION_INFO* pi) {
    uint32_t count = 0;
    // The number of targets found is dropped; callers learn only the result code.
    return MarkCopyTargets(pi, &count);
}

uint32_t enAlignSize(PARTITION_INFO* pi, uint32_t value, uint32_t mode) {
    // ToNextCyl offsets the grid, since a partition need not start on a cylinder boundary; after
    // that first stretch the steps are whole cylinders.
    return ClampGrid(RoundToGrid(pi->ToNextCyl, pi->SectsPerCyl, value, int(mode)), value);
}

uint32_t enAlignStart(PARTITION_INFO* pi, uint32_t value, uint32_t mode) {
    return ClampGrid(RoundToGridEnd(pi->ToNextCyl, pi->SectsPerCyl, value, int(mode)), value);
}

uint32_t enGetCylinderSize(PARTITION_INFO* pi) { return pi->SectsPerCyl; }

// Tries the lock and releases it at once, so nothing stays held. Both cannot-lock codes become
// RC_IN_USE; any other failure, including one from the open or the unlock, is returned unchanged.
RC enCheckInUse(PARTITION_INFO* pi) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc) return rc;
    rc = kvLogLock(slot);
    if (rc == RC_OK) rc = kvLogUnlock(slot, 0);
    CloseSlot(slot);
    if (rc == RC_CANNOT_LOCK || rc == RC_CANNOT_LOCK_2) return RC_IN_USE;
    return rc;
}

RC CheckLockable(PARTITION_INFO* pi) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc) return rc;
    // Only whether the lock can be had is asked.
    if (kvLogLock(slot) == RC_OK) (void)kvLogUnlock(slot, 0);
    // Reports the close, or earlier the open; unlike in enCheckInUse, a refused lock does not show
    // in the result.
    return kvLogClose(slot);
}

const char* PartitionText(const PARTITION_INFO* pi) {
    static char text[64];
    // Letter C with label DOS gives "C:DOS", and '*' with a label still gives "*:LABEL". Only a
    // record with neither falls back to its start sector, such as "partition at 63".
    if (pi->Letter != '*' || pi->Label[0])
        snprintf(text, sizeof text, "%c:%.15s", pi->Letter, pi->Label);
    else
        snprintf(text, sizeof text, "partition at %lu", (unsigned long)pi->StartSect);
    return text;
}

void TimeRecord(TIME_RECORD* out, int64_t value) {
    time_t t = time_t(value);
    struct tm tm;
    localtime_r(&t, &tm);
    // tm_year counts from 1900, so 1995 arrives as 95 and is stored as 25. The fields are local
    // time, not UTC.
    out->Years = uint8_t(tm.tm_year - 70);
    out->Month = uint8_t(tm.tm_mon);
    out->Day = uint8_t(tm.tm_mday);
    out->Hour = uint8_t(tm.tm_hour);
    out->Minute = uint8_t(tm.tm_min);
    out->Second = uint8_t(tm.tm_sec);
    out->Zero = 0;
}
