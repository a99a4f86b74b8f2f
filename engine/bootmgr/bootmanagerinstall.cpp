// Installing the boot manager: placing its partition in a free space,
// creating it, and writing the loader, the preferences, the menu table and
// the boot program into it.
#include <cstring>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/diskio.h"
#include "engine/core/grid.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/repairs/repairs.h"
#include "engine/core/slots.h"
#include "engine/core/bootrecord.h"

namespace {

// Sectors of the partition written at installation: the loader, the
// preferences and a zero sector, then the program from sector 6 to 26.
constexpr uint32_t HEAD_SECTORS = 3;
constexpr uint32_t PROGRAM_SECTORS = BM_SECTORS - BM_PROGRAM_SECTOR;
static_assert(BM_PROGRAM_SIZE <= PROGRAM_SECTORS * BM_SECTOR_SIZE);

// A zeroed block from the engine heap, freed when it goes out of scope.
class Block {
public:
    explicit Block(uint32_t size) {
        if (kvGetMemoryT(size, &p_) == RC_OK) memset(p_, 0, size);
    }
    ~Block() {
        if (p_) kvFreeMemoryT(&p_);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    uint8_t* get() { return p_; }

private:
    uint8_t* p_ = nullptr;
};

// Where the partition goes in the free space: start and size, or 4.
RC PlaceBootManager(const PARTITION_INFO* f, int atEnd, uint32_t* start, uint32_t* size) {
    const DISK_INFO* disk = f->Disk;
    uint64_t spt = disk->SectsPerTrack, cyl = SectsPerCyl(disk);
    if (spt == 0 || cyl == 0) return RC_BAD_ARGUMENT;
    uint64_t fStart = f->StartSect, fSize = f->NumSects, toNext = f->ToNextCyl;
    if (fStart == 0) {
        // Sector 0 holds the MBR: the first track stays free.
        if (fSize < spt || toNext < spt) return RC_BAD_ARGUMENT;
        fStart = spt;
        fSize -= spt;
        toNext -= spt;
    }
    uint64_t fEnd = fStart + fSize, s, n;
    if (atEnd) {
        if (fEnd < BM_SECTORS) return RC_BAD_ARGUMENT;
        s = RoundToGrid(0, uint32_t(cyl), uint32_t(fEnd - BM_SECTORS), GRID_DOWN);
        if (s == 0) s = spt;
        n = s < fEnd ? fEnd - s : 0;
    } else {
        s = fStart;
        n = RoundToGrid(uint32_t(toNext), uint32_t(cyl), BM_SECTORS, GRID_UP);
    }
    if (f->Kind != FS_FREE || (f->Flags & PI_LOGICAL) || n < BM_SECTORS || s < fStart || s + n > fEnd ||
        s + n > 0xFFFFFFFFull)
        return RC_BAD_ARGUMENT;
    *start = uint32_t(s);
    *size = uint32_t(n);
    return RC_OK;
}

}  // namespace

RC BmPatchBootSector(const DISK_INFO* disk, uint32_t start, uint8_t* sector) {
    uint32_t spt = disk->SectsPerTrack;
    // The loader reads by CHS: the 27 sectors must lie below cylinder 1024
    // and a sector number must fit its 6 bits.
    if (spt == 0 || spt > 63 || disk->Heads == 0 || disk->Heads > 256 ||
        uint64_t(start) + BM_SECTORS > disk->LimitSects || start == 0)
        return RC_BAD_ARGUMENT;
    uint8_t drive = uint8_t(0x80 + disk->Number);
    uint8_t* list = sector + BS_READ_LIST;
    uint8_t pieces[BS_READ_ENTRIES * BS_READ_ENTRY_SIZE] = {};
    uint32_t s = start, left = BM_SECTORS, n = 0;
    while (left) {
        // Each piece runs to the end of its track at most; the list has
        // room for 15.
        if (n == BS_READ_ENTRIES) return RC_BAD_ARGUMENT;
        uint32_t count = spt - s % spt;
        if (count > left) count = left;
        uint8_t chs[3];
        BmChsBytes(disk, s, chs);
        uint8_t* e = pieces + n * BS_READ_ENTRY_SIZE;
        e[0] = uint8_t(count);
        e[1] = BIOS_READ;
        e[2] = chs[1];
        e[3] = chs[2];
        e[4] = drive;
        e[5] = chs[0];
        n++;
        s += count;
        left -= count;
    }
    sector[BS_DRIVE] = drive;
    BmChsBytes(disk, start + 1, sector + BS_CHS1);
    memcpy(list, pieces, sizeof pieces);
    return RC_OK;
}

RC BOOT_MANAGER::Install(PARTITION_INFO* f, int atEnd) {
    Close();
    if (!f || !f->Disk) return RC_BAD_ARGUMENT;
    DISK_INFO* disk = f->Disk;
    uint32_t start = 0, size = 0;
    RC rc = PlaceBootManager(f, atEnd, &start, &size);
    if (rc == RC_OK) {
        uint8_t probe[BM_SECTOR_SIZE] = {};
        rc = BmPatchBootSector(disk, start, probe);
    }
    if (rc) return rc;
    rc = IsPresent();
    if (rc == RC_OK) {
        Close();
        return RC_NO_BOOT_MANAGER;
    }
    if (rc != RC_NO_BOOT_MANAGER) return rc;

    // f is gone once the partition exists: the free space is rebuilt.
    rc = CreatePartition(disk, BM_PARTITION_TYPE, start, size, 0);
    if (rc == RC_OK && disk->Number == 0) rc = DeleteNavsysFiles();
    if (rc) return rc;
    PARTITION_INFO* pi = FindRecord(disk->FirstPi, start, start, PC_PRIMARY);
    if (!pi || pi->StartSect != start || pi->Type != BM_PARTITION_TYPE) return RC_FIRST_EPBR_ORDER;
    rc = FixBootIni(BOOTINI_PARTITION_ADDED, pi);
    if (rc == RC_OK) rc = Write(pi);
    // An MBR without boot code would never start the active boot manager:
    // it gets the loader (nothing is lost, as nothing was there).
    if (rc == RC_OK) rc = WriteMbrLoaderIfNoCode(disk);
    if (rc == RC_OK) rc = ComputeDiskOperations(disk);
    return rc;
}

RC BOOT_MANAGER::Write(PARTITION_INFO* pi) {
    Close();
    DISK_INFO* disk = pi->Disk;
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc) return rc;
    partition_ = pi;
    slot_ = slot;
    rc = kvLogLock(slot_);
    if (rc) {
        Close();
        return rc;
    }

    Block head(HEAD_SECTORS * BM_SECTOR_SIZE), program(PROGRAM_SECTORS * BM_SECTOR_SIZE);
    uint8_t* table = nullptr;
    if (!head.get() || !program.get() || kvGetMemoryT(BM_TABLE_SIZE, &table)) rc = RC_NO_MEMORY;
    if (rc == RC_OK) {
        memset(table, 0, BM_TABLE_SIZE);
        table_ = table;
        uint8_t* s0 = head.get();
        memcpy(s0, g_BmBootSector, BM_SECTOR_SIZE);
        rc = BmPatchBootSector(disk, pi->StartSect, s0);
        Put16(s0 + BS_SIGNATURE, BOOT_SIGNATURE);
        uint8_t* s1 = head.get() + BM_SECTOR_SIZE;
        s1[PF_DRIVE] = uint8_t(0x80 + disk->Number);
        BmChsBytes(disk, pi->StartSect + BM_TABLE_SECTOR, s1 + PF_CHS3);
        Put16(s1 + PF_TICKS, BM_INSTALL_TICKS);
        s1[PF_MODE] = BM_INSTALL_MODE;
    }
    if (rc == RC_OK) rc = kvLogWrite(slot_, 0, head.get(), HEAD_SECTORS);
    if (rc == RC_OK) rc = BuildTable(-1);
    if (rc == RC_OK) rc = WriteTable();
    if (rc == RC_OK) {
        memcpy(program.get(), g_BmProgram, BM_PROGRAM_SIZE);
        rc = kvLogWrite(slot_, BM_PROGRAM_SECTOR, program.get(), PROGRAM_SECTORS);
    }
    if (rc == RC_OK) pi->Kind = FS_BOOT_MANAGER;
    RC unlock = kvLogUnlock(slot_, 0);
    if (rc == RC_OK) rc = unlock;
    if (rc) Close();
    return rc;
}
