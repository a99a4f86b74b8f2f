// The commit of a conversion, and its completion at the engine's next start.
// The KV sector is written, the partition type becomes 0x3C and the KV
// sector says so; from then on the partition is neither FAT nor HPFS until
// the HPFS boot sector, superblock and spare block are written from the
// images kept in free sectors. Each phase from there is safe to repeat, so
// the next start redoes them from the KV sector when the process ended
// before the HPFS type was set.
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/ops/engine.h"
#include "engine/volumes/partitionchanges.h"
#include "engine/volumes/volume.h"
#include "hpfs/convert.h"
#include "hpfs/convertstate.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/writers.h"

namespace {

constexpr uint32_t ZERO_FIRST = 10, ZERO_SECOND = 9;   // sectors 1 to 10, then 11 to 19
constexpr uint32_t KEPT_IMAGES = 3;

struct KEPT {
    uint8_t boot[HPFS_SECTOR];
    HPFS_SUPERBLOCK super;
    HPFS_SPAREBLOCK spare;
};

bool IsFatType(uint8_t type) {
    switch (type) {
    case TYPE_FAT12: case TYPE_FAT16_SMALL: case TYPE_FAT16: case TYPE_FAT16_LBA:
    case TYPE_HIDDEN_FAT12: case TYPE_HIDDEN_FAT16_SMALL: case TYPE_HIDDEN_FAT16: case TYPE_HIDDEN_FAT16_LBA:
        return true;
    default: return false;
    }
}

// The KV sector's fields point inside the partition, at its end.
bool KvFits(const KV_CONVERT_SECTOR& kv, const PARTITION_INFO* pi) {
    const uint32_t kvLsn = pi->NumSects - 1;
    auto inside = [&](uint32_t lsn) { return lsn >= SYSTEM_SECTORS && lsn < (kvLsn & ~3u); };
    return IsKvSector(&kv, KV_OP_CONVERT) && kv.TypeNotSet <= 1 && (kv.SystemNotWritten == 1 || kv.SystemNotWritten == 2) &&
           inside(kv.lsnSuperCopy) && inside(kv.lsnSpareCopy) && inside(kv.lsnBootCopy) && IsFatType(kv.OldType);
}

// The kept images, read and checked against the volume they belong to.
RC ReadKept(int slot, const KV_CONVERT_SECTOR& kv, const PARTITION_INFO* pi, KEPT* k) {
    RC rc = kvLogRead(slot, kv.lsnBootCopy, k->boot, 1);
    if (rc == RC_OK) rc = kvLogRead(slot, kv.lsnSuperCopy, &k->super, 1);
    if (rc == RC_OK) rc = kvLogRead(slot, kv.lsnSpareCopy, &k->spare, 1);
    if (rc != RC_OK) return rc;
    const bool ok = std::memcmp(k->boot + BS16_FS_TYPE, "HPFS    ", 8) == 0 && Get16(k->boot + BS_SIGNATURE) == BOOT_SIGNATURE &&
                    Get32(k->boot + BS_TOTAL_SECTS32) == pi->NumSects && k->super.Signature1 == SUPER_SIG1 &&
                    k->super.Signature2 == SUPER_SIG2 && k->super.ulSectsOnVol == ((pi->NumSects - 1) & ~3u) &&
                    k->spare.Signature1 == SPARE_SIG1 && k->spare.Signature2 == SPARE_SIG2;
    return ok ? RC_OK : RC_KV_SECTOR;
}

// Sectors 1 to 19: the FAT's first sectors and whatever the loader and
// the empty system sectors do not cover.
RC ClearSystemArea(int slot) {
    uint8_t zero[ZERO_FIRST * HPFS_SECTOR] = {};
    RC rc = kvLogWrite(slot, 1, zero, ZERO_FIRST);
    if (rc == RC_OK) rc = kvLogWrite(slot, 1 + ZERO_FIRST, zero, ZERO_SECOND);
    return rc;
}

RC WriteSystemSectors(int slot, KV_CONVERT_SECTOR* kv, uint32_t kvLsn, const KEPT& k) {
    RC rc = kvLogWrite(slot, LSN_LOADER, HpfsLoader(), LOADER_SECTORS);
    if (rc == RC_OK) rc = kvLogWrite(slot, LSN_BOOT, k.boot, 1);
    if (rc == RC_OK) rc = kvLogWrite(slot, LSN_SUPERBLOCK, &k.super, 1);
    if (rc == RC_OK) rc = kvLogWrite(slot, LSN_SPAREBLOCK, &k.spare, 1);
    if (rc != RC_OK) return rc;
    kv->SystemNotWritten = 1;
    return WriteKvSector(slot, kvLsn, kv);
}

// The kept images' sectors set free in the band bitmaps on disk, one write
// per band.
RC FreeKeptImages(int slot, const KV_CONVERT_SECTOR& kv, const HPFS_SUPERBLOCK& sb) {
    uint32_t lsns[KEPT_IMAGES] = {kv.lsnBootCopy, kv.lsnSuperCopy, kv.lsnSpareCopy};
    bool done[KEPT_IMAGES] = {};
    const uint32_t bands = BandCount(sb.ulSectsOnVol);
    for (uint32_t i = 0; i < KEPT_IMAGES; i++) {
        if (done[i]) continue;
        const uint32_t band = lsns[i] / BAND_SECTORS;
        if (band >= bands) return RC_KV_SECTOR;
        uint32_t list[HPFS_SECTOR / 4];
        RC rc = kvLogRead(slot, sb.lsnBitmapList + band / (HPFS_SECTOR / 4), list, 1);
        if (rc != RC_OK) return rc;
        const uint32_t at = list[band % (HPFS_SECTOR / 4)];
        if (at < SYSTEM_SECTORS || uint64_t(at) + BAND_BITMAP_SECTORS > sb.ulSectsOnVol) return RC_KV_SECTOR;
        uint8_t bitmap[BAND_BITMAP_BYTES];
        rc = kvLogRead(slot, at, bitmap, BAND_BITMAP_SECTORS);
        if (rc != RC_OK) return rc;
        for (uint32_t j = i; j < KEPT_IMAGES; j++) {
            if (lsns[j] / BAND_SECTORS != band) continue;
            const uint32_t bit = lsns[j] % BAND_SECTORS;
            bitmap[bit / 8] |= uint8_t(1u << (bit % 8));
            done[j] = true;
        }
        rc = kvLogWrite(slot, at, bitmap, BAND_BITMAP_SECTORS);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// From the cleared FAT system area to the HPFS type and the erased KV
// sector; *changed as the unlock wants it.
RC CompleteCommit(PARTITION_INFO* pi, PARTITION_CHANGES* changes, int slot, KV_CONVERT_SECTOR* kv, uint32_t* changed) {
    const uint32_t kvLsn = pi->NumSects - 1;
    KEPT k;
    RC rc = ReadKept(slot, *kv, pi, &k);
    if (rc == RC_OK) rc = ClearSystemArea(slot);
    if (rc == RC_OK) rc = WriteSystemSectors(slot, kv, kvLsn, k);
    if (rc == RC_OK) rc = FreeKeptImages(slot, *kv, k.super);
    if (rc == RC_OK) rc = changes->SetType(pi, HideType(TYPE_IFS, IsHiddenType(kv->OldType)), FS_HPFS);
    if (rc == RC_OK) rc = EraseKvSector(slot, kvLsn);
    if (rc == RC_OK) rc = changes->NotifySize(pi, k.boot, changed);
    if (rc == RC_OK) StoreVolumeIdentity(pi, k.boot);
    return rc;
}

// The FAT volume was never touched: its type back, the KV sector erased.
RC UndoCommit(PARTITION_INFO* pi, PARTITION_CHANGES* changes, int slot, const KV_CONVERT_SECTOR& kv) {
    uint8_t boot[HPFS_SECTOR];
    RC rc = kvLogRead(slot, LSN_BOOT, boot, 1);
    if (rc != RC_OK) return rc;
    if (std::memcmp(boot + KV_BPB_OFFSET, kv.FatBpb, KV_BPB_BYTES) != 0 || Get16(boot + BS_RESERVED_SECTS) != kv.FatReserved)
        return RC_KV_SECTOR;
    rc = changes->SetType(pi, kv.OldType, FS_FAT);
    if (rc == RC_OK) rc = EraseKvSector(slot, pi->NumSects - 1);
    return rc;
}

}  // namespace

RC CommitConversion(CONVERSION& c) {
    RC rc = WriteKvSector(c.slot, c.kvLsn, &c.kv);
    if (rc != RC_OK) return rc;
    rc = c.changes->SetType(c.pi, MOVING_TYPE, FS_MOVING);
    if (rc == RC_OK) {
        c.kv.TypeNotSet = 0;
        rc = WriteKvSector(c.slot, c.kvLsn, &c.kv);
        if (rc != RC_OK) {
            // Still the FAT volume: back to its type.
            c.kv.TypeNotSet = 1;
            (void)UndoCommit(c.pi, c.changes, c.slot, c.kv);   // the write's failure is the one reported
            return rc;
        }
    } else {
        (void)EraseKvSector(c.slot, c.kvLsn);   // the failure is the one reported
        return rc;
    }
    return CompleteCommit(c.pi, c.changes, c.slot, &c.kv, &c.changed);
}

RC FinishConversion(PARTITION_INFO* pi, uint32_t* done, PARTITION_CHANGES* changes) {
    *done = CONVERT_FINISH_NONE;
    if (changes == nullptr) changes = EnginePartitionChanges();
    if (pi->Type != MOVING_TYPE || pi->NumSects < HPFS_MIN_SECTORS) return RC_OK;
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc != RC_OK) return rc;
    KV_CONVERT_SECTOR kv;
    rc = ReadKvSector(slot, pi->NumSects - 1, &kv);
    if (rc != RC_OK || !KvFits(kv, pi)) {
        CloseSlot(slot);
        return RC_OK;
    }
    rc = kvLogLock(slot);
    uint32_t changed = 0;
    if (rc == RC_OK) {
        HpfsClearState();
        if (kv.TypeNotSet) {
            rc = UndoCommit(pi, changes, slot, kv);
            if (rc == RC_OK) *done = CONVERT_FINISH_UNDONE;
        } else {
            rc = CompleteCommit(pi, changes, slot, &kv, &changed);
            if (rc == RC_OK) *done = CONVERT_FINISH_DONE;
        }
        HpfsClearState();
        RC unlocked = kvLogUnlock(slot, changed);
        if (rc == RC_OK) rc = unlocked;
    }
    CloseSlot(slot);
    return rc;
}
