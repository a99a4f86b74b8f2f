// Stand-ins until the table reader lands: no partitions are read, and a disk
// without a table is one free-space record.
#include <cstring>

#include "engine/heap.h"
#include "engine/ptable.h"

RC ReadDiskTables(DISK_INFO*, const TABLE_SECTOR*, int) { return RC_OK; }
RC FinishDisk(uint32_t, int) { return RC_OK; }
RC BadMbr(DISK_INFO*, RC, int) { return RC_OK; }
RC BuildFreeSpace(DISK_INFO*) { return RC_OK; }
RC DriveLetters() { return RC_OK; }

RC AddFreeSpace(uint32_t start, uint32_t size, DISK_INFO* disk, int logical) {
    PARTITION_INFO* pi = nullptr;
    RC rc = kvGetMemoryT(1, &pi);
    if (rc) return rc;
    memset(pi, 0, sizeof *pi);
    pi->Disk = disk;
    pi->Flags = PI_LINKED | (logical ? PI_LOGICAL : 0);
    pi->StartSect = start;
    pi->NumSects = size;
    pi->FreeSects = size;
    pi->Kind = FS_FREE;
    pi->Letter = '*';
    pi->TableSect = NO_TABLE_SECTOR;
    pi->Slot = NO_SLOT;
    pi->BytesPerSect = 512;
    pi->SectMultiplier = 1;
    pi->Next = disk->FirstPi;
    disk->FirstPi = pi;
    return RC_OK;
}
