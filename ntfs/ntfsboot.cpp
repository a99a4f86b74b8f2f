// The NTFS boot sector's backups and the VOLUME operations that rewrite it.
#include <cstring>
#include "engine/core/heap.h"
#include "engine/core/serialnumber.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// 2 identical, 1 equal in the first 14 bytes and in the 40 from 0x28, else 0.
uint32_t CompareBackup(const uint8_t* boot, const uint8_t* copy) {
    // A full match gives 2, so the looser test below is reached only when some byte differs.
    if (std::memcmp(boot, copy, 512) == 0) return 2;
    // The bytes from 0x0E to 0x27 may differ and still give 1. Geometry and the hidden sector
    // count lie there, so a copy with old values for them still counts as a backup.
    if (std::memcmp(boot, copy, 14) == 0 && std::memcmp(boot + 0x28, copy + 0x28, 40) == 0) return 1;
    return 0;
}

}  // namespace

// Both marks are cleared first, so a failed read leaves its backup marked as absent.
RC NTFS_VOLUME::FindBootBackups(uint32_t n) {
    CentreBackup = EndBackup = 0;
    if (n < 2) return RC_OK;
    uint8_t* sector = AllocSectorBuffer();
    if (!sector) return RC_NO_MEMORY;
    RC rc = ReadSectors(n / 2, sector, 1);
    if (rc == RC_OK) {
        CentreBackup = CompareBackup(Boot, sector);
        rc = ReadSectors(n - 1, sector, 1);
        if (rc == RC_OK) EndBackup = CompareBackup(Boot, sector);
    }
    FreeSectorBuffer(&sector);
    return rc;
}

RC NTFS_VOLUME::WriteBootSector() {
    RC rc = WriteSectors(0, Boot, 1);
    const uint32_t n = Partition->NumSects;
    // The last sector is written without a known backup only when the clusters end before it. With
    // 1001 sectors and 250 clusters of 4, 1000 < 1001, so no cluster owns sector 1000.
    if (rc == RC_OK && n > 1 && (EndBackup != 0 || ClusterCount * SectorsPerCluster() < n))
        rc = WriteSectors(n - 1, Boot, 1);
    // The middle sector can belong to a file's cluster, so it is written only where a backup was
    // recognised.
    if (rc == RC_OK && n > 1 && CentreBackup != 0) rc = WriteSectors(n / 2, Boot, 1);
    return rc;
}

RC NTFS_VOLUME::UpdateHiddenSectors() {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (Partition->Kind == FS_EXTENDED) return RC_OK;
    const uint32_t hidden = (Partition->Flags & PI_LOGICAL) ? Partition->Disk->SectsPerTrack : Partition->StartSect;
    Put32(Boot + BS_HIDDEN_SECTS, hidden);
    return WriteBootSector();
}

RC NTFS_VOLUME::SetSerialNumber(uint32_t serial) {
    if (!IsOpen()) return RC_NOT_LOADED;
    // Zero asks for a fresh serial number.
    if (serial == 0) serial = NewSerialNumber();
    Put32(Boot + NB_SERIAL, serial);
    Put32(Boot + NB_SERIAL + 4, serial);
    RC rc = WriteBootSector();
    if (rc == RC_OK) Partition->Serial = serial;
    return rc;
}

RC NTFS_VOLUME::SetGeometry(uint16_t heads, uint16_t sectsPerTrack) {
    if (!IsOpen()) return RC_NOT_LOADED;
    Put16(Boot + BS_HEADS, heads);
    Put16(Boot + BS_SECTS_PER_TRACK, sectsPerTrack);
    return WriteBootSector();
}
