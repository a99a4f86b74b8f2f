// Opening and closing the engine library: every disk, its geometry, its
// partition lists and the drive letters.
#include <cstdlib>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "platform/os2.h"

// Fills g_Disks with one record per disk, reads the partition tables of each and releases it all
// again. kvLibOpen runs the chain: switches into g_LibFlags, system version check, heap, then
// disks. LibOpenDisk takes the handle and geometry of a disk and gives the record to ReadDiskList;
// drive letters follow once the disk loop ends. RereadDisk repeats the table part for one disk
// that is already open. kvLibClose relies on g_DiskCount and the Next links, which start at
// g_Disks[0], to find the handles and lists to release.
uint32_t g_DiskCount = 0;

namespace {

constexpr uint32_t MAX_USG_SECTORS = 120;

// The "USG" switch: disk digit, cylinders, heads and sectors per track.
void ApplyGeometryOverride(uint32_t index, DISK_INFO* disk) {
    const char* value = nullptr;
    (void)FindSwitch("USG", &value, 1);   // a switch not given leaves it null
    // The shortest value with four numbers, such as "1,1,1,1", has 7 characters. The digit counts
    // disks from 1 while index counts from 0, so "2,1024,255,63" applies to index 1 and is passed
    // over for the others.
    if (!value || strlen(value) < 7 || value[0] != char('1' + index) || value[1] != ',') return;
    const char* c1 = strchr(value + 2, ',');
    const char* c2 = c1 ? strchr(c1 + 1, ',') : nullptr;
    if (!c1 || !c2) return;
    char* end;
    // strtoul stops at the comma, so each number is read straight out of the value.
    unsigned long cyls = strtoul(value + 2, &end, 10);
    unsigned long heads = strtoul(c1 + 1, &end, 10);
    unsigned long spt = strtoul(c2 + 1, &end, 10);
    // The upper limits also keep the sizes that LibOpenDisk derives within 32 bits: 65535
    // cylinders * 255 heads * 120 sectors is 2005371000.
    if (cyls == 0 || cyls > 0xFFFF || heads == 0 || heads > 255 || spt == 0 || spt > MAX_USG_SECTORS) {
        kvTrace("LibOpenDisk: /USG value %s ignored (out of range)\n", value);
        return;
    }
    disk->Cylinders = uint16_t(cyls);
    disk->Heads = uint16_t(heads);
    disk->SectsPerTrack = uint16_t(spt);
    // The driver resolves the engine's CHS packets with the same geometry.
    DEVICEPARAMETERBLOCK b{};
    b.cCylinders = disk->Cylinders;
    b.cHeads = disk->Heads;
    b.cSectorsPerTrack = disk->SectsPerTrack;
    ULONG parm = 0, data = sizeof b;
    DosDevIOCtl(disk->Handle, IOCTL_PHYSICALDISK, PDSK_SETPHYSGEOMETRY, nullptr, 0, &parm, &b, sizeof b, &data);
}

void TraceTableHeader(DISK_INFO* disk) {
    kvTrace("==============================================================\n");
    kvTrace("Disk %u:  %u Cylinders, %u Heads, %u Sectors/Track.\n", unsigned(disk->Number), unsigned(disk->Cylinders),
            unsigned(disk->Heads), unsigned(disk->SectsPerTrack));
    kvTrace("====================== Partition Tables ======================\n");
    kvTrace("Partition      ----Begin----    ------End-----   Start     Num\n");
    kvTrace("Sector  # Boot Cyl Head Sect FS  Cyl Head Sect    Sect   Sects\n");
    kvTrace("------- - -- ----- ---- ---- -- ----- ---- ---- ------- -------\n");
}

// The "PAM" switch: one block of the given size, held until the process
// ends, lowers every later figure of available memory.
void ReserveMemory() {
    const char* pam = nullptr;
    (void)FindSwitch("PAM", &pam, 1);   // a switch not given leaves it null
    if (!pam) return;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and leading-0 octal. The 64-bit result lets a value
    // past 32 bits be noticed before the cast below, and text after the number, as in 64K, is
    // refused.
    unsigned long long bytes = strtoull(pam, &end, 0);
    if (bytes > 0xFFFFFFFFull || (end && *end)) {
        kvTrace("kvLibOpen: /PAM value %s ignored (out of range)\n", pam);
        return;
    }
    static void* reserved = nullptr;
    RC rc = kvGetMemory(uint32_t(bytes), &reserved);
    if (rc) kvTrace("kvLibOpen: /PAM failed %lu\n", (unsigned long)rc);
    else kvTrace("kvLibOpen: /PAM success. kvQueryCoreAvail = %lu\n", (unsigned long)kvQueryCoreAvail());
}

}  // namespace

RC LibOpenDisk() {
    uint32_t count = QueryNumDisksOs2();
    int tolerate = (g_LibFlags & LF_TOLERATE_TABLE_ERRORS) ? 1 : 0;
    DISK_INFO* prev = nullptr;
    // The count grows disk by disk in the loop, so an early return leaves it covering just the
    // disks whose records were filled in.
    g_DiskCount = 0;
    for (uint32_t i = 0; i < MAX_DISKS; i++) {
        DISK_INFO* disk = &g_Disks[i];
        disk->Flags = 0;
        // The flags are cleared before this test, so the record just past the last disk loses its
        // old ones too.
        if (i >= count) break;
        FreeDiskList(disk);  // a second open reads the tables anew
        uint32_t handle = 0;
        RC rc = phyOpenOs2(i, &handle);
        if (rc) return rc;
        disk->Handle = handle;

        uint8_t parm = 0;
        DEVICEPARAMETERBLOCK dp{};
        ULONG parmLen = sizeof parm, dataLen = sizeof dp;
        APIRET err = DosDevIOCtl(handle, IOCTL_PHYSICALDISK, PDSK_GETPHYSDEVICEPARAMS, &parm, sizeof parm, &parmLen,
                                 &dp, sizeof dp, &dataLen);
        if (err != NO_ERROR) {
            kvTrace("LibOpenDisk: DosDevIOCtl(GETPHYSDEVICEPARAMS) failed %lu\n", (unsigned long)err);
            (void)phyCloseOs2(handle);   // the query's failure is the one traced
            // Ends the loop without an error: the disks before this one stay in the list and
            // DriveLetters still runs.
            break;
        }
        disk->Cylinders = dp.cCylinders;
        disk->Heads = dp.cHeads;
        disk->SectsPerTrack = dp.cSectorsPerTrack;
        // Has to come before the sizes below, which are computed from the geometry the record
        // holds after it.
        ApplyGeometryOverride(i, disk);

        disk->Number = uint16_t(i);
        uint32_t perCyl = uint32_t(disk->Heads) * disk->SectsPerTrack;
        // Sectors in the first 1024 cylinders; 255 heads and 63 sectors per track give 16065 *
        // 1024 = 16450560.
        disk->LimitSects = perCyl * 1024;
        disk->TotalSects = disk->Extent = uint32_t(disk->Cylinders) * perCyl;
        disk->FirstPi = nullptr;
        disk->Next = nullptr;
        disk->Extended = nullptr;
        if (prev) prev->Next = disk;
        prev = disk;
        // Counted and linked before its tables are read, so that a later kvLibClose finds this
        // disk's handle even if ReadDiskList fails.
        g_DiskCount = i + 1;

        rc = ReadDiskList(disk, i, tolerate);
        if (rc) return rc;
    }
    return DriveLetters();
}

// Builds the list of one disk, starting from sector 0. The handle, the geometry and TotalSects
// must be set already; tolerate is handed on to the steps that meet table errors.
RC ReadDiskList(DISK_INFO* disk, uint32_t index, int tolerate) {
    TABLE_SECTOR mbr{};
    RC rc = ReadTableSector(disk, 0, &mbr);
    TraceTableHeader(disk);
    if (rc) {
        kvTrace("LibOpenDisk: Error %u reading MBR\n", unsigned(rc));
        return BadMbr(disk, RC_FIRST_SECTOR_UNREADABLE, tolerate);
    }
    if (mbr.Signature != BOOT_SIGNATURE) {
        kvTrace("Info: No partition table present on this drive.\n");
        // Without the signature the whole disk, from sector 0 on, is entered as free space and the
        // open continues.
        rc = AddFreeSpace(0, disk->TotalSects, disk, 0);
        if (rc) return rc;
    } else {
        rc = ReadDiskTables(disk, &mbr, tolerate);
        if (rc) return rc;
    }
    rc = FinishDisk(index, tolerate);
    if (rc == RC_OK) rc = BuildFreeSpace(disk);
    return rc;
}

// Reuses the handle and geometry taken at the open, so the disk must lie below g_DiskCount.
// Letters are worked out again only after a successful read.
RC RereadDisk(DISK_INFO* disk) {
    if (disk == nullptr || disk->Number >= g_DiskCount) return RC_BAD_ARGUMENT;
    FreeDiskList(disk);
    disk->Extended = nullptr;
    disk->Flags = 0;
    RC rc = ReadDiskList(disk, disk->Number, (g_LibFlags & LF_TOLERATE_TABLE_ERRORS) ? 1 : 0);
    if (rc == RC_OK) rc = DriveLetters();
    return rc;
}

RC kvLibOpen() {
    static const struct {
        const char* name;
        uint8_t flag;
    } kSwitches[] = {{"IPE", LF_TOLERATE_TABLE_ERRORS}, {"DBG", LF_TRACE_ECHO}, {"AMW", LF_AMW},
                     {"IEB", LF_IEB},                   {"UEB", LF_UEB},       {"MUP", LF_ALL_CHANGEABLE}};
    for (const auto& s : kSwitches) {
        const char* value = nullptr;
        (void)FindSwitch(s.name, &value, 0);   // a switch not given leaves it null
        // Flags are only added here, so one that is already set stays set when its switch is
        // absent.
        if (value) g_LibFlags |= s.flag;
    }
    ULONG version[2] = {0, 0};
    DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, version, sizeof version);
    kvTrace("kvlib: OS %u.%u\n", unsigned(version[0]), unsigned(version[1]));
    if (version[0] < 5) return RC_UNSUPPORTED_OS;

    DosError(FERR_DISABLEHARDERR);
    kvInstallBreakHandler();
    RC rc = LibOpenMem();
    if (rc) return rc;

    // Needs the heap from LibOpenMem, and comes before the disks so that their lists are built
    // under the lowered memory figure.
    ReserveMemory();

    rc = LibOpenDisk();
    if (rc) return rc;
    DosError(FERR_ENABLEHARDERR);
    g_LibFlags |= LF_OPEN;
    return RC_OK;
}

RC kvLibClose() {
    g_LibFlags &= uint8_t(~LF_OPEN);
    RC first = RC_OK;
    // With a reboot pending, slots, disk handles and lists are left as they are and just the heap
    // is released.
    if (!(g_LibFlags & LF_REBOOT_NEEDED)) {
        ReleaseAllSlots();
        for (DISK_INFO* d = g_DiskCount ? &g_Disks[0] : nullptr; d; d = d->Next) {
            RC rc = phyCloseOs2(d->Handle);
            // A failed close does not stop the loop; the first error is kept for the return value.
            if (rc && !first) first = rc;
            // The loop reads d->Next after this call, so FreeDiskList must leave that link intact.
            FreeDiskList(d);
        }
    }
    // The heap goes last; nothing is left that its release could report to.
    (void)LibCloseMem();
    if (g_LibFlags & LF_REBOOT_NEEDED) return RC_REBOOT;
    return first;
}
