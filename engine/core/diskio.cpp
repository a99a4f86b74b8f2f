// Physical disks: handles, geometry, track-by-track and run transfers and the
// map from the system's error numbers to engine result codes.
#include <algorithm>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "platform/os2.h"

// Moves sectors between memory and physical disks by two routes and turns system errors into
// engine codes. The track route converts a sector number to cylinder, head and sector in Transfer,
// and phyReadWriteOs2 then cuts the request at track ends. The run route passes absolute sector
// numbers and cuts only at multiples of RUN_SECTORS. Both need the disk's handle and geometry
// filled in beforehand. The asserts hold because the PHY_ values are passed unchanged as the
// system's function codes.
static_assert(uint32_t(PHY_READ) == PDSK_READPHYSTRACK && uint32_t(PHY_WRITE) == PDSK_WRITEPHYSTRACK);
static_assert(uint32_t(PHY_READ_RUN) == PDSK_READPHYSRUN && uint32_t(PHY_WRITE_RUN) == PDSK_WRITEPHYSRUN);

// Transfer passes a disk's Number and phyReadWriteOs2 uses it as an index here, so Number must
// equal the entry's position.
DISK_INFO g_Disks[MAX_DISKS];

namespace {
// One packet serves every track transfer, so two of them must not run at the same time.
TRACKLAYOUT g_track;
int32_t g_trackDisk = -1;  // disk the track table was last filled for
}  // namespace

uint32_t QueryNumDisksOs2() {
    USHORT count = 0;
    APIRET err = DosPhysicalDisk(INFO_COUNT_PARTITIONABLE_DISKS, &count, sizeof count, nullptr, 0);
    if (err != NO_ERROR) {
        kvTrace("QueryNumDisksOs2: DosPhysicalDisk failed %lu\n", (unsigned long)err);
        // A failed query answers with the upper bound, so the count alone does not prove that so
        // many disks exist.
        return MAX_DISKS;
    }
    return count;
}

RC phyOpenOs2(uint32_t index, uint32_t* handle) {
    // The system counts disks from 1, so index 0 gives "1:". The single digit covers indexes 0 to
    // 8.
    char name[3] = {char('1' + index), ':', 0};
    USHORT h = 0;
    APIRET err = DosPhysicalDisk(INFO_GETIOCTLHANDLE, &h, sizeof h, name, sizeof name);
    if (err != NO_ERROR) {
        kvTrace("phyOpenOs2: DosPhysicalDisk failed %lu\n", (unsigned long)err);
        // Access denied is picked out here because MapOs2Error has no case for it and would return
        // it as an RC_OS_ERROR_BASE code.
        return err == ERROR_ACCESS_DENIED ? RC_DISK_INACCESSIBLE : MapOs2Error(err);
    }
    *handle = h;
    return RC_OK;
}

RC phyCloseOs2(uint32_t handle) {
    USHORT h = USHORT(handle);
    APIRET err = DosPhysicalDisk(INFO_FREEIOCTLHANDLE, nullptr, 0, &h, sizeof h);
    if (err != NO_ERROR) {
        kvTrace("phyCloseOs2: DosPhysicalDisk failed %lu\n", (unsigned long)err);
        return MapOs2Error(err);
    }
    return RC_OK;
}

RC phyReadWriteOs2(uint32_t function, PHYS_REQUEST* request) {
    if (request->Disk >= MAX_DISKS) return RC_BAD_ARGUMENT;
    DISK_INFO* disk = &g_Disks[request->Disk];
    if (g_trackDisk != int32_t(request->Disk)) {
        for (int i = 0; i < 120; i++) {
            g_track.TrackTable[i].usSectorNumber = USHORT(i + 1);
            g_track.TrackTable[i].usSectorSize = USHORT(SECTOR_SIZE);
        }
        g_trackDisk = int32_t(request->Disk);
    }
    uint32_t spt = disk->SectsPerTrack;
    // The table filled above has 120 entries, so a longer track cannot be described. Sector counts
    // from 1, which makes 0 invalid and keeps the subtraction below from wrapping.
    if (spt == 0 || spt > 120 || request->Sector == 0 || request->Sector > spt) return RC_BAD_ARGUMENT;

    // Tells the driver that the table lists consecutive sectors starting with 1, which is how the
    // loop above fills it.
    g_track.bCommand = 1;
    uint32_t head = request->Head, cyl = request->Cylinder;
    uint32_t first = request->Sector - 1;
    // The whole 32-bit count is moved, in as many track transfers as it takes.
    uint32_t remaining = request->Count;
    uint8_t* data = static_cast<uint8_t*>(request->Buffer);
    // The first piece stops at the end of its track. With 63 sectors per track, Sector 61 and
    // Count 10, first is 60 and n is 3; the other 7 sectors start at the next head.
    uint32_t n = remaining < spt - first ? remaining : spt - first;
    APIRET err = NO_ERROR;
    // A count of 0 makes no system call and returns RC_OK.
    while (remaining != 0) {
        // Cylinder numbers are 16-bit in the packet; a larger one must never
        // wrap to the start of the disk.
        if (cyl > 0xFFFF) {
            kvTrace("phyReadWriteOs2: cylinder %lu beyond the addressable range\n", (unsigned long)cyl);
            return RC_SECTOR_NOT_FOUND;
        }
        g_track.usHead = USHORT(head);
        g_track.usCylinder = USHORT(cyl);
        g_track.usFirstSector = USHORT(first);
        g_track.cSectors = USHORT(n);
        ULONG parmLen = sizeof g_track, dataLen = n * SECTOR_SIZE;
        err = DosDevIOCtl(disk->Handle, IOCTL_PHYSICALDISK, function, &g_track, sizeof g_track, &parmLen, data,
                          n * SECTOR_SIZE, &dataLen);
        // Tracks already moved stay moved, and the result does not tell how many there were.
        if (err != NO_ERROR) break;
        first = 0;
        remaining -= n;
        // After the last head the transfer goes on at head 0 of the next cylinder.
        if (++head >= disk->Heads) {
            head = 0;
            cyl++;
        }
        data += size_t(n) * SECTOR_SIZE;
        n = remaining < spt ? remaining : spt;
    }
    if (err != NO_ERROR) {
        kvTrace("phyReadWriteOs2: DosDevIOCtl failed %lu\n", (unsigned long)err);
        return MapOs2Error(err);
    }
    return RC_OK;
}

// With 255 heads and 63 sectors per track, sector 16064 gives cylinder 0, head 254, sector 63, and
// sector 16065 gives cylinder 1, head 0, sector 1. Zero heads or sectors would divide by zero, so
// callers test the geometry first.
CHS_ADDRESS SectorToChs(const DISK_INFO* disk, uint64_t sector) {
    const uint64_t cyl = sector / (uint64_t(disk->Heads) * disk->SectsPerTrack);
    return CHS_ADDRESS{cyl > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(cyl),
                       uint32_t((sector / disk->SectsPerTrack) % disk->Heads),
                       uint32_t(sector % disk->SectsPerTrack + 1)};
}

void PutChsBytes(const CHS_ADDRESS& chs, uint8_t out[3]) {
    out[0] = uint8_t(chs.Head);
    // Shifting right by 2 brings cylinder bits 8-9 to bits 6-7. Cylinder 300 with sector 5 gives
    // 0x45 here and 0x2C in the last byte. Higher cylinder bits are dropped, so limiting the
    // cylinder to 1023 is up to the caller.
    out[1] = uint8_t((chs.Sector & 0x3F) | ((chs.Cylinder >> 2) & 0xC0));
    out[2] = uint8_t(chs.Cylinder);
}

void SetRequestChs(uint32_t sector, const DISK_INFO* disk, PHYS_REQUEST* request) {
    const CHS_ADDRESS chs = SectorToChs(disk, sector);
    request->Cylinder = chs.Cylinder;
    request->Head = chs.Head;
    request->Sector = chs.Sector;
}

// A cylinder above 65535 keeps only its low 16 bits and the result is still RC_OK; SectorToChs
// gives the full value.
RC LbaToChs(uint32_t sector, const DISK_INFO* disk, uint16_t* cyl, uint16_t* head, uint16_t* sect) {
    const CHS_ADDRESS chs = SectorToChs(disk, sector);
    *cyl = uint16_t(chs.Cylinder);
    *head = uint16_t(chs.Head);
    *sect = uint16_t(chs.Sector);
    return RC_OK;
}

namespace {
RC Transfer(uint32_t function, DISK_INFO* disk, uint32_t first, void* buffer, uint32_t count) {
    // Refused before SetRequestChs, which divides by both numbers.
    if (disk->Heads == 0 || disk->SectsPerTrack == 0) return RC_NOT_OPEN;
    PHYS_REQUEST req{};
    req.Disk = disk->Number;
    req.Count = count;
    req.Buffer = buffer;
    SetRequestChs(first, disk, &req);
    return phyReadWriteOs2(function, &req);
}
}  // namespace

RC ReadDiskSectors(DISK_INFO* disk, uint32_t first, void* buffer, uint32_t count) {
    return Transfer(PHY_READ, disk, first, buffer, count);
}

RC WriteDiskSectors(DISK_INFO* disk, uint32_t first, const void* buffer, uint32_t count) {
    // The request has one Buffer field for both directions; with PHY_WRITE the memory is only a
    // source.
    return Transfer(PHY_WRITE, disk, first, const_cast<void*>(buffer), count);
}

RC phyReadWriteRunOs2(uint32_t function, DISK_INFO* disk, uint32_t first, void* buffer, uint32_t count) {
    if (disk->Heads == 0 || disk->SectsPerTrack == 0) return RC_NOT_OPEN;
    // The sum is taken in 64 bits so that it cannot wrap. A run may end exactly at sector
    // 0xFFFFFFFF, but not go past it.
    if (uint64_t(first) + count > 0x100000000ull) return RC_SECTOR_NOT_FOUND;
    RUNLAYOUT run{};
    uint8_t* data = static_cast<uint8_t*>(buffer);
    APIRET err = NO_ERROR;
    while (count != 0) {
        // The first piece runs only up to the next multiple of 2048, and later ones start on a
        // multiple. From sector 2000 a count of 5000 goes out as 48, 2048, 2048 and 856.
        const uint32_t n = std::min(count, RUN_SECTORS - first % RUN_SECTORS);
        run.ulFirstSector = first;
        run.cSectors = n;
        ULONG parmLen = sizeof run, dataLen = n * SECTOR_SIZE;
        err = DosDevIOCtl(disk->Handle, IOCTL_PHYSICALDISK, function, &run, sizeof run, &parmLen, data,
                          n * SECTOR_SIZE, &dataLen);
        if (err != NO_ERROR) break;
        // This may wrap to 0 after the highest sector number, but count is then 0 and the loop
        // ends.
        first += n;
        count -= n;
        data += size_t(n) * SECTOR_SIZE;
    }
    if (err != NO_ERROR) {
        kvTrace("phyReadWriteRunOs2: DosDevIOCtl failed %lu\n", (unsigned long)err);
        return MapOs2Error(err);
    }
    return RC_OK;
}

RC ReadDiskRun(DISK_INFO* disk, uint32_t first, void* buffer, uint32_t count) {
    return phyReadWriteRunOs2(PHY_READ_RUN, disk, first, buffer, count);
}

RC WriteDiskRun(DISK_INFO* disk, uint32_t first, const void* buffer, uint32_t count) {
    return phyReadWriteRunOs2(PHY_WRITE_RUN, disk, first, const_cast<void*>(buffer), count);
}

RC FlushDisk(DISK_INFO* disk) {
    APIRET err = DosResetBuffer(disk->Handle);
    if (err != NO_ERROR) {
        kvTrace("FlushDisk: DosResetBuffer failed %lu\n", (unsigned long)err);
        return MapOs2Error(err);
    }
    return RC_OK;
}

// Several system errors share one engine code, so the trace line is where the original number can
// still be seen.
RC MapOs2Error(uint32_t os2Error) {
    RC rc;
    switch (os2Error) {
    case 0: rc = RC_OK; break;
    case 19: case 73: rc = RC_WRITE_PROTECTED; break;
    case 21: case 142: rc = RC_NOT_READY; break;
    case 23: rc = RC_CRC; break;
    case 27: rc = RC_SECTOR_NOT_FOUND; break;
    case 29: case 88: rc = RC_WRITE_FAULT; break;
    case 30: rc = RC_READ_FAULT; break;
    case 31: rc = RC_GENERAL_FAILURE; break;
    case 33: case 108: rc = RC_LOCK_VIOLATION; break;
    case 115: rc = RC_BAD_POINTER; break;
    case 119: case 163: case 165: rc = RC_DISK_INACCESSIBLE; break;
    case 167: rc = RC_CANNOT_LOCK; break;
    case 1: case 6: case 15: case 87: case 111: case 117: rc = RC_PLAN_ERROR; break;
    // An error without a case keeps its number as an offset: system error 5 becomes
    // RC_OS_ERROR_BASE + 5.
    default: rc = os2Error + RC_OS_ERROR_BASE; break;
    }
    kvTrace("OS/2 Error %d converted to %lu\n", int(os2Error), (unsigned long)rc);
    return rc;
}

RC ReadTableSector(DISK_INFO* disk, uint32_t sector, TABLE_SECTOR* out) {
    uint8_t* buf = AllocSectorBuffer();
    if (!buf) return RC_NO_SECTOR_BUFFER;
    // Overwrites what the heap block may hold from earlier use, so an old signature is not taken
    // for one read from the disk.
    buf[BS_SIGNATURE] = 0xF6;
    buf[BS_SIGNATURE + 1] = 0xF6;
    RC rc = ReadDiskSectors(disk, sector, buf, 1);
    if (rc == RC_OK) {
        out->Signature = Get16(buf + BS_SIGNATURE);
        // Without the boot signature only Signature is set in out, and the result is still RC_OK.
        // Callers must test Signature before they use the entries or the name.
        if (out->Signature == BOOT_SIGNATURE) {
            out->BmFlag = buf[BM_FLAG_OFFSET];
            memcpy(out->BmName, buf + BM_NAME_OFFSET, sizeof out->BmName);
            memcpy(out->Entries, buf + TABLE_OFFSET, sizeof out->Entries);
        }
    }
    FreeSectorBuffer(&buf);
    return rc;
}

// An empty list is no error: the caller gets a null pointer with RC_OK.
RC kvGetDiskList(DISK_INFO** out) {
    *out = g_DiskCount ? &g_Disks[0] : nullptr;
    return RC_OK;
}
