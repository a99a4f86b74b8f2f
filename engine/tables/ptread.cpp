// Reading a disk's MBR and extended chain into its partition list: the
// records, their order, disks that report too few cylinders, and the
// placeholder of an unusable table.
#include <cstring>

#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"

namespace {

// Saturates instead of wrapping, so an oversized value stays the largest sector number rather than
// turning into a small one.
uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

// A zeroed record with the values every new record starts with.
RC NewRecord(DISK_INFO* disk, uint32_t start, uint32_t size, PARTITION_INFO** out) {
    PARTITION_INFO* pi = nullptr;
    RC rc = kvGetMemoryT(1, &pi);
    if (rc) return rc;
    memset(pi, 0, sizeof *pi);
    uint32_t spc = SectsPerCyl(disk);
    pi->Disk = disk;
    pi->StartSect = start;
    pi->NumSects = size;
    pi->UsedSects = size;
    pi->Room = size;
    pi->EntryCount = 1;
    pi->SectsPerCyl = spc;
    // Counts the sectors up to the next cylinder boundary: start 63 with 16065 sectors per
    // cylinder gives 16002. A start exactly on a boundary gives a full cylinder, not 0. The test
    // keeps a zero geometry from dividing by zero.
    pi->ToNextCyl = spc ? spc - start % spc : 0;
    pi->Letter = '*';
    pi->BytesPerSect = 512;
    pi->SectMultiplier = 1;
    *out = pi;
    return RC_OK;
}

// Large-drive types of a partition that ends below cylinder 1024.
uint8_t ClassicTwin(uint8_t type) {
    switch (type) {
    case TYPE_FAT16_LBA: return TYPE_FAT16;
    case TYPE_HIDDEN_FAT16_LBA: return TYPE_HIDDEN_FAT16;
    case TYPE_FAT32_LBA: return TYPE_FAT32;
    case TYPE_HIDDEN_FAT32_LBA: return TYPE_HIDDEN_FAT32;
    default: return type;
    }
}

// Both extended types count as a container in the MBR, but the chain code follows only
// TYPE_EXTENDED inside an EPBR.
bool IsContainerType(uint8_t type) { return type == TYPE_EXTENDED || type == TYPE_EXTENDED_LBA; }

}  // namespace

// Follows the Next pointers rather than indexing the array, and returns null when the index is too
// high, there are no disks or the list ends early.
DISK_INFO* GetDiskByIndex(uint32_t index) {
    if (index >= MAX_DISKS) return nullptr;
    DISK_INFO* d = g_DiskCount ? &g_Disks[0] : nullptr;
    for (uint32_t i = 0; d && i < index; i++) d = d->Next;
    return d;
}

// Extends the disk to take in cylinder lastCyl. The cylinder count changes only if that cylinder
// can be read, while Extent also changes when raise is set. For cylinder 1000 with 16065 sectors
// per cylinder, the probe reads sector 1001 * 16065 - 1 = 16081064.
RC GrowDisk(DISK_INFO* disk, uint32_t lastCyl, int raise) {
    uint32_t spc = SectsPerCyl(disk);
    if (spc == 0) return RC_BAD_ARGUMENT;
    uint64_t cyls = uint64_t(lastCyl) + 1;
    bool present = false;
    // Only cylinders up to 1023 are probed, so cyls is at most 1024 here and fits the 16-bit
    // cylinder count.
    if (lastCyl <= 1023) {
        uint8_t* buf = AllocSectorBuffer();
        if (!buf) return RC_NO_SECTOR_BUFFER;
        // Cylinder lastCyl is there when its own last sector can be read.
        present = ReadDiskSectors(disk, uint32_t(cyls * spc - 1), buf, 1) == RC_OK;
        FreeSectorBuffer(&buf);
        if (present && cyls > disk->Cylinders) {
            disk->Cylinders = uint16_t(cyls);
            disk->TotalSects = uint32_t(cyls * spc);
            kvTrace("Warning: The OS reported too few cylinders.  %u cylinders are present.\n", unsigned(cyls));
            kvTrace("----Disk %d changed to %u Cylinders\n", int(disk->Number), unsigned(cyls));
        }
    }
    // Extent is overwritten without a comparison, so a caller must ask only for a cylinder beyond
    // it, as CreatePi does.
    if (raise || present) disk->Extent = Clamp32(cyls * spc);
    return RC_OK;
}

// Keeps the list sorted by start sector. The extended partition and its first EPBR share a start,
// and CheckDiskList needs the container first, so ties are settled by kind.
void InsertPi(DISK_INFO* disk, PARTITION_INFO* pi) {
    bool container = IsContainerType(pi->Type) && !(pi->Flags & PI_LOGICAL);
    bool link = pi->Type == TYPE_EXTENDED && (pi->Flags & PI_LOGICAL);
    // Holds the address of the pointer to be changed, so inserting at the head needs no special
    // case.
    PARTITION_INFO** at = &disk->FirstPi;
    for (; *at; at = &(*at)->Next) {
        PARTITION_INFO* p = *at;
        if (p->StartSect > pi->StartSect) break;
        if (p->StartSect < pi->StartSect) continue;
        // Same start: a container first, then its first link, then the rest.
        if (container) break;
        // A link steps past a container with the same start but stops in front of anything else
        // there.
        if (link && !(IsContainerType(p->Type) && !(p->Flags & PI_LOGICAL))) break;
    }
    pi->Next = *at;
    *at = pi;
    // The first container inserted stays the disk's extended partition; a second one goes into the
    // list without replacing it.
    if (container && !disk->Extended) disk->Extended = pi;
}

// Builds, classifies and inserts one record. The start must already be an absolute sector. On
// failure the record is freed before it reaches the list, and *out stays null.
RC CreatePi(DISK_INFO* disk, uint8_t bmFlag, const char* bmName, uint8_t bootInd, uint32_t start, uint32_t size,
            uint8_t type, uint32_t tableSect, uint8_t slot, PARTITION_INFO** out) {
    if (out) *out = nullptr;
    PARTITION_INFO* pi = nullptr;
    RC rc = NewRecord(disk, start, size, &pi);
    if (rc) return rc;
    uint64_t end = uint64_t(start) + size;
    // Only the record takes the classic type; the caller's table entry keeps its own, since type
    // is passed by value. ValidateEntry therefore sees both.
    if (end <= disk->LimitSects && ClassicTwin(type) != type) {
        kvTrace("CreatePi: %02X treated as %02X\n", unsigned(type), unsigned(ClassicTwin(type)));
        type = ClassicTwin(type);
    }
    if (bootInd) pi->Flags |= PI_ACTIVE;
    // The MBR is sector 0, so any other table sector means the entry comes from an EPBR.
    if (tableSect != 0) pi->Flags |= PI_LOGICAL;
    if (end > disk->LimitSects) pi->State |= PS_ABOVE_LIMIT;
    pi->TableSect = tableSect;
    pi->Slot = slot;
    pi->Type = type;
    pi->Kind = FS_OTHER;
    if (bmName) {
        // Exactly 8 bytes are copied and then terminated here, so the source needs no terminating
        // zero but must have 8 readable bytes.
        memcpy(pi->BmName, bmName, 8);
        pi->BmName[8] = 0;
        TrimTrailingBlanks(pi->BmName);
    }
    pi->BmFlag = bmFlag;
    if (type != TYPE_EMPTY) {
        if (end > disk->Extent) {
            // The last sector decides the cylinder, hence the minus one: an end of 16065 with
            // 16065 sectors per cylinder lies in cylinder 0, not 1.
            uint64_t lastCyl = (end - 1) / SectsPerCyl(disk);
            rc = GrowDisk(disk, Clamp32(lastCyl), 1);
        }
        if (rc == RC_OK) rc = ClassifyPartition(pi);
        if (rc) {
            kvFreeMemoryT(&pi);
            return rc;
        }
        RefreshOperations(pi);
    }
    pi->Flags |= PI_LINKED;
    InsertPi(disk, pi);
    if (out) *out = pi;
    return RC_OK;
}

// Turns one table entry into a list record and checks it. For an EPBR, RelStart is rewritten in
// the caller's table as an absolute sector, which ReadDiskTables then uses to follow the chain.
RC ReadPartitionEntry(TABLE_SECTOR* table, uint32_t diskIndex, uint32_t tableSect, uint8_t slot, int tolerate) {
    DISK_INFO* disk = GetDiskByIndex(diskIndex);
    if (!disk || slot > 3) return RC_BAD_ARGUMENT;
    PARTITION_ENTRY* e = &table->Entries[slot];
    uint8_t bmFlag = 0;
    const char* bmName = nullptr;
    if (tableSect != 0) {
        uint64_t start = e->RelStart;
        // A link counts from the start of the extended partition, a logical partition from its own
        // EPBR. With the container at 16065, a link of 20000 leads to 36065, and a logical start
        // of 63 in that table is sector 36128.
        if (e->Type == TYPE_EXTENDED) {
            if (!disk->Extended) return RC_NO_EXTENDED;
            start += disk->Extended->StartSect;
        } else {
            start += tableSect;
            bmFlag = table->BmFlag;
            bmName = table->BmName;
        }
        if (start > 0xFFFFFFFFull) {
            // No sector number can hold it: the entry is dropped.
            kvTrace("ReadPartitionEntry: Error #%u: Partition begins after end of disk.\n  ulStartSect = %llu\n",
                    unsigned(RC_BEGINS_AFTER_END), (unsigned long long)start);
            // Emptying the entry in the caller's table keeps the chain loop from following it when
            // the error is tolerated.
            e->Type = TYPE_EMPTY;
            return BadMbr(disk, RC_BEGINS_AFTER_END, tolerate);
        }
        e->RelStart = uint32_t(start);
    }
    PARTITION_INFO* pi = nullptr;
    RC rc = CreatePi(disk, bmFlag, bmName, e->BootInd, e->RelStart, e->NumSects, e->Type, tableSect, slot, &pi);
    if (rc) return rc;
    // The record is already in the list here, so if BadMbr rebuilds the list, pi must not be used
    // afterwards.
    rc = ValidateEntry(disk, e, pi, tolerate);
    return rc ? BadMbr(disk, rc, tolerate) : RC_OK;
}

// Reads the four MBR entries first, because links need the extended partition's start, and then
// walks the EPBR chain. FinishDisk completes the list afterwards.
RC ReadDiskTables(DISK_INFO* disk, const TABLE_SECTOR* mbr, int tolerate) {
    uint32_t index = disk->Number;
    // Works on a copy, since ReadPartitionEntry may alter entries and the caller's sector is
    // const.
    TABLE_SECTOR table = *mbr;
    bool haveExtended = false;
    uint32_t extended = 0;
    for (uint8_t slot = 0; slot < 4; slot++) {
        if (table.Entries[slot].Type == TYPE_EMPTY) continue;
        RC rc = ReadPartitionEntry(&table, index, 0, slot, tolerate);
        if (rc) return rc;
        // BadMbr reports RC_OK once it has put its placeholder in the list, so this flag is the
        // only sign that reading must stop.
        if (disk->Flags & DI_BAD_TABLE) return RC_OK;
        if (!IsContainerType(table.Entries[slot].Type)) continue;
        if (!haveExtended) {
            haveExtended = true;
            extended = table.Entries[slot].RelStart;
        } else {
            kvTrace("Error #%u: Partition table contains two extended partitions.\n", unsigned(RC_BAD_TABLE));
            // When tolerated, the second extended partition is listed but its chain is not
            // followed.
            if (!tolerate) return RC_BAD_TABLE;
        }
    }

    // The chain only ever runs forwards: every EPBR lies beyond the one
    // before it (the MBR for the first), and there are at most
    // MAX_CHAIN_LINKS of them.
    uint32_t previous = 0;
    for (uint32_t links = 0; haveExtended && extended > previous; links++) {
        // Tested before the read, so exactly MAX_CHAIN_LINKS tables can be processed. In tolerant
        // mode the records read so far are kept.
        if (links == MAX_CHAIN_LINKS) {
            kvTrace("Error #%u: Logical drive chain has more than %u links.\n", unsigned(RC_BAD_TABLE),
                    unsigned(MAX_CHAIN_LINKS));
            return BadMbr(disk, RC_BAD_TABLE, tolerate);
        }
        TABLE_SECTOR epbr{};
        RC rc = ReadTableSector(disk, extended, &epbr);
        if (rc) {
            // A read fault is returned even in tolerant mode; other failures then just end the
            // chain and keep what was read.
            if (!tolerate || rc == RC_READ_FAULT) return rc;
            break;
        }
        if (epbr.Signature != BOOT_SIGNATURE) {
            kvTrace("Warning: Logical drive chain points to sector without partition table.\n");
            break;
        }
        // Remembers this table's sector, because extended may be overwritten while later slots
        // still need it.
        uint32_t here = extended;
        haveExtended = false;
        for (uint8_t slot = 0; slot < 4; slot++) {
            if (epbr.Entries[slot].Type == TYPE_EMPTY) continue;
            rc = ReadPartitionEntry(&epbr, index, here, slot, tolerate);
            if (rc) return rc;
            if (disk->Flags & DI_BAD_TABLE) return RC_OK;
            if (epbr.Entries[slot].Type != TYPE_EXTENDED) continue;
            if (!haveExtended) {
                haveExtended = true;
                extended = epbr.Entries[slot].RelStart;
            } else {
                kvTrace("Error #%u: Partition table contains two EPBR chains.\n", unsigned(RC_BAD_TABLE));
                if (!tolerate) return RC_BAD_TABLE;
            }
        }
        previous = here;
    }
    return RC_OK;
}

// Adds the first EPBR's record before the list is checked, since CheckDiskList measures logical
// partitions against the EPBR records. This step is skipped for a list that already holds the
// placeholder.
RC FinishDisk(uint32_t diskIndex, int tolerate) {
    DISK_INFO* disk = GetDiskByIndex(diskIndex);
    if (!disk) return RC_BAD_ARGUMENT;
    if (!(disk->Flags & DI_BAD_TABLE) && disk->Extended) {
        RC rc = AddFirstEpbrRecord(disk->Extended);
        if (rc) return rc;
    }
    RC rc = CheckDiskList(disk, tolerate);
    return rc ? BadMbr(disk, rc, tolerate) : RC_OK;
}

// Replaces the whole list by one placeholder record that covers the disk and sets DI_BAD_TABLE.
// RC_OK then means the error has been dealt with, not that the table was good; the error itself
// comes back only if no record can be made. With tolerate set, nothing is changed.
RC BadMbr(DISK_INFO* disk, RC error, int tolerate) {
    if (error == RC_OK || tolerate) return RC_OK;
    kvTrace("BadMbr: Drive %d, Partition table error #%lu.\n", int(disk->Number), (unsigned long)error);
    FreeDiskList(disk);
    uint64_t size = uint64_t(disk->Cylinders) * SectsPerCyl(disk);
    PARTITION_INFO* pi = nullptr;
    if (NewRecord(disk, 0, Clamp32(size), &pi) != RC_OK) return error;
    pi->Flags = PI_LINKED;
    // The placeholder has no table sector, so this field carries the error code instead.
    pi->TableSect = error;
    pi->Slot = NO_SLOT;
    pi->Kind = FS_BAD_TABLE;
    disk->FirstPi = pi;
    disk->Flags |= DI_BAD_TABLE;
    RefreshOperations(pi);
    return RC_OK;
}
