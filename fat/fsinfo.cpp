// The FAT32 FSInfo sector and the backup boot sector: written only where the
// boot sector's numbers place them inside the reserved area.
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/slots.h"
#include "fat/bootsector.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t UNKNOWN_NEXT_FREE = 0xFFFFFFFFu;

}  // namespace

bool FsInfoPlaced(const FAT_TABLE* t) {
    const uint32_t f = t->FsInfoSector, b = t->BackupBootSector;
    return t->Kind == FAT_KIND_32 && f >= 1 && f < t->ReservedSects && f != b;
}

bool BackupBootPlaced(const FAT_TABLE* t) {
    const uint32_t f = t->FsInfoSector, b = t->BackupBootSector;
    return t->Kind == FAT_KIND_32 && b >= 1 && b < t->ReservedSects && b != f;
}

bool BackupFsInfoPlaced(const FAT_TABLE* t) {
    return FsInfoPlaced(t) && BackupBootPlaced(t) &&
           uint32_t(t->BackupBootSector) + t->FsInfoSector < t->ReservedSects;
}

void FillFsInfo(uint8_t* s, const FAT_TABLE* t) {
    Put32(s + FSI_LEAD_SIGNATURE, FSI_LEAD_VALUE);
    Put32(s + FSI_STRUCT_SIGNATURE, FSI_STRUCT_VALUE);
    Put32(s + FSI_FREE_COUNT, t->ClusterCount - t->CountUsedClusters());
    const uint32_t next = t->FirstFree();
    Put32(s + FSI_NEXT_FREE, next != 0 ? next : UNKNOWN_NEXT_FREE);
    Put32(s + FSI_TRAIL_SIGNATURE, FSI_TRAIL_VALUE);
}

RC FAT_VOLUME::WriteFsInfo() {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    if (!FsInfoPlaced(Table)) return RC_OK;
    const uint32_t m = Partition->SectMultiplier;
    uint8_t* buf = AllocSectorBuffer();
    if (buf == nullptr) return RC_NO_MEMORY;
    // A write that fails is made once more, so that a passing fault leaves
    // both copies right; the failure is the answer all the same.
    RC failure = RC_OK;
    auto write = [&](uint32_t sector) {
        RC written = kvLogWrite(Slot, sector * m, buf, 1);
        if (written == RC_OK) return written;
        if (failure == RC_OK) failure = written;
        return kvLogWrite(Slot, sector * m, buf, 1);
    };
    RC rc = kvLogRead(Slot, uint32_t(Table->FsInfoSector) * m, buf, 1);
    if (rc == RC_OK) {
        FillFsInfo(buf, Table);
        rc = write(Table->FsInfoSector);
    }
    if (rc == RC_OK && BackupFsInfoPlaced(Table)) rc = write(uint32_t(Table->BackupBootSector) + Table->FsInfoSector);
    FreeSectorBuffer(&buf);
    return rc != RC_OK ? rc : failure;
}
