// HpfsGrow: new bands with their bitmaps at their paired places, a larger
// bitmap list and hot-fix list, under a KV sector from the first change of
// the table to the last write.
#include <cstring>
#include <new>

#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/core/surfacetest.h"
#include "engine/core/diskio.h"
#include "engine/volumes/partitionchanges.h"
#include "hpfs/allocator.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/writers.h"

namespace {

constexpr uint32_t MSG_CHANGING = 871;
constexpr uint32_t MSG_BAD_SECTORS = 872;
constexpr uint32_t KV_SIGNATURE = 0x2A201A4C;
constexpr uint32_t KV_OPERATION_GROW = 3;
constexpr uint8_t FWD = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | 0x01;
constexpr uint8_t BACK = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | ALLOC_BACKWARD;

#pragma pack(push, 1)
// The record fills exactly one sector: the fixed fields take bytes 0 to 23, Bpb bytes 24 to 74,
// and zeros the remaining 437. The packing keeps those offsets fixed on disk.
struct GROW_KV_SECTOR {
    uint32_t Signature;
    uint32_t Operation;
    uint16_t Zero08;
    uint8_t Type;
    uint8_t Kind;
    uint32_t lsnSelf;
    uint32_t OldVolumeSects;
    uint32_t NewPartitionSects;
    uint8_t Bpb[51];            // boot sector bytes 11 to 61
    uint8_t Zero4B[437];
};
#pragma pack(pop)
static_assert(sizeof(GROW_KV_SECTOR) == 512);

// State of one grow. The old size and band count are captured before CommitTable changes the
// superblock in memory, and the later steps use them to tell old bands from new ones.
struct GROW {
    PARTITION_INFO* pi;
    PARTITION_CHANGES* changes;
    uint32_t newSize;
    uint32_t flags;
    int slot = -1;
    bool locked = false;
    // Set once the table holds the new size; HpfsGrow passes it to the unlock as the restart
    // value.
    bool changed = false;
    PROGRESS_NODE* node = nullptr;
    BAD_SECTOR_LIST bad;
    uint32_t oldVolume = 0;
    uint32_t oldBands = 0;
    uint32_t kvLsn = 0;
    int hidden = 0;

    void Range(uint32_t low, uint32_t high) {
        if (node) node->SetRange(low, high);
    }
    RC TestAdded();
    RC WriteKvSector();
    RC CommitTable();
    RC GrowBitmaps();
    RC PlaceNewBandBitmaps();
    RC Finish();
};

RC GROW::TestAdded() {
    const uint32_t keep = pi->NumSects;
    // The partition is made to look enlarged for the test, since the added sectors lie past its
    // present end, and is put back whatever the result. The test starts at the old volume's end,
    // so tail sectors lost to rounding are included: partition 1003, volume 1000, new size 5000
    // tests 1000 to 4999.
    pi->NumSects = newSize;
    RC rc = TestSectors(&bad, slot, oldVolume, newSize - oldVolume, MSG_BAD_SECTORS, TEST_NO_LIMIT);
    pi->NumSects = keep;
    return rc;
}

RC GROW::WriteKvSector() {
    // The record sits in the last sector of the enlarged partition.
    kvLsn = newSize - 1;
    const uint32_t keep = pi->NumSects;
    pi->NumSects = newSize;
    GROW_KV_SECTOR kv{};
    // The sector is read before it is written, so an unreadable one stops the grow while the table
    // is still unchanged.
    RC rc = kvLogRead(slot, kvLsn, &kv, 1);
    if (rc == RC_OK) {
        std::memset(&kv, 0, sizeof kv);
        kv.Signature = KV_SIGNATURE;
        kv.Operation = KV_OPERATION_GROW;
        kv.Type = pi->Type;
        kv.Kind = pi->Kind;
        kv.lsnSelf = kvLsn;
        kv.OldVolumeSects = oldVolume;
        kv.NewPartitionSects = newSize;
        // These bytes are copied before CommitTable puts the new size into the boot sector in
        // memory, so the record keeps the old values.
        std::memcpy(kv.Bpb, g_Hpfs.bootSector + 11, sizeof kv.Bpb);
        rc = kvLogWrite(slot, kvLsn, &kv, 1);
    }
    GROW_KV_SECTOR back{};
    if (rc == RC_OK) rc = kvLogRead(slot, kvLsn, &back, 1);
    // The record must read back byte for byte before the table may change; a mismatch ends the
    // grow here.
    if (rc == RC_OK && std::memcmp(&back, &kv, sizeof kv) != 0) rc = RC_HPFS_SYSTEM_READ;
    pi->NumSects = keep;
    return rc;
}

// The table and the boot sector: the boot sector names the new size, still
// without its signature, before any superblock does.
RC GROW::CommitTable() {
    if (node) (void)node->DisallowCancel();   // past the point of no return
    RC rc = changes->SetSize(pi, newSize);
    if (rc != RC_OK) return rc;
    changed = true;
    // The partition carries MOVING_TYPE from here until Finish gives it its final type, so an
    // interrupted grow does not show as a finished volume.
    rc = changes->SetType(pi, MOVING_TYPE, pi->Kind);
    if (rc != RC_OK) return rc;
    uint8_t* bs = g_Hpfs.bootSector;
    Put32(bs + BS_TOTAL_SECTS32, newSize);
    Put16(bs + BS_SIGNATURE, 0);
    rc = kvLogWrite(slot, LSN_BOOT, bs, 1);
    // Memory gets the signature back even if the write failed; Finish later writes this complete
    // image.
    Put16(bs + BS_SIGNATURE, BOOT_SIGNATURE);
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    sb.ulSectsOnVol = newSize & ~3u;
    // Version 4 is kept as it is; other versions are chosen again from the new size.
    if (sb.FuncVersion != 4) sb.FuncVersion = sb.ulSectsOnVol > FUNC_VERSION_LIMIT ? 3 : 2;
    return rc;
}

RC GROW::GrowBitmaps() {
    const uint32_t s = g_Hpfs.superblock.ulSectsOnVol;
    const uint32_t bands = BandCount(s);
    if (bands != oldBands) {
        uint8_t* bitmaps = new (std::nothrow) uint8_t[uint64_t(bands) * BAND_BITMAP_BYTES];
        uint32_t* lsns = new (std::nothrow) uint32_t[bands + 1]();
        uint8_t* dirty = new (std::nothrow) uint8_t[bands]();
        // The live arrays are replaced only when all three new ones exist, so a failed allocation
        // leaves g_Hpfs as it was.
        if (!bitmaps || !lsns || !dirty) {
            delete[] bitmaps;
            delete[] lsns;
            delete[] dirty;
            return RC_NO_MEMORY;
        }
        // Zero bits mean used. The new bands start fully used, and BitmapSetFree below opens just
        // the sectors from the old volume end to the new one, so bits past the volume in the last
        // band stay closed.
        std::memset(bitmaps, 0, uint64_t(bands) * BAND_BITMAP_BYTES);
        std::memcpy(bitmaps, g_Hpfs.bandBitmaps, uint64_t(oldBands) * BAND_BITMAP_BYTES);
        std::memcpy(lsns, g_Hpfs.bitmapLsns, oldBands * sizeof *lsns);
        delete[] g_Hpfs.bandBitmaps;
        delete[] g_Hpfs.bitmapLsns;
        delete[] g_Hpfs.bandDirty;
        g_Hpfs.bandBitmaps = bitmaps;
        g_Hpfs.bitmapLsns = lsns;
        g_Hpfs.bandDirty = dirty;
        g_Hpfs.bandCount = bands;
    }
    BitmapSetFree(slot, oldVolume, s - oldVolume);
    std::memset(g_Hpfs.dirBitmapDirty, 0, sizeof g_Hpfs.dirBitmapDirty);
    HpfsInitAllocator(s);
    return RC_OK;
}

RC GROW::PlaceNewBandBitmaps() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const uint32_t s = sb.ulSectsOnVol;
    // The KV sector may fall inside the volume and must not be allocated: size 5000 puts it at
    // 4999, inside, while size 5002 gives a volume of 5000 and puts it at 5001, outside.
    if (kvLsn < s) BitmapSetUsed(kvLsn, 1);
    uint32_t first = oldBands;
    uint32_t keptOld = 0;
    // An odd last band that ended short gets its bitmap at its band end.
    if (oldBands % 2 == 0 && oldVolume % BAND_SECTORS != 0) {
        // A volume of 20000 has bands 0 and 1, with band 1 cut short and its bitmap near 19996.
        // Growing moves its proper place towards 32764, so placement starts at band 1 again and
        // the old place is remembered for freeing.
        first = oldBands - 1;
        keptOld = g_Hpfs.bitmapLsns[first];
    }
    RC rc = RC_OK;
    for (uint32_t k = first; rc == RC_OK && k < g_Hpfs.bandCount; k++) {
        g_Hpfs.bandDirty[k] = 1;
        const bool odd = k & 1;
        uint64_t near = uint64_t(k) * BAND_SECTORS + (odd ? BAND_SECTORS - BAND_BITMAP_SECTORS : 0);
        if (near >= s) near = s - 1;
        rc = HpfsAllocateNear(uint32_t(near), &g_Hpfs.bitmapLsns[k], BAND_BITMAP_SECTORS, odd ? BACK : FWD);
    }
    g_Hpfs.bitmapLsns[g_Hpfs.bandCount] = 0;
    if (rc != RC_OK) return rc;
    // When growth stays inside an even last band, no bitmap was placed and the list on disk is
    // still right, so just the flush below is needed.
    if (first < g_Hpfs.bandCount) {
        const uint32_t oldList = sb.lsnBitmapList;
        const uint32_t oldListSects = BitmapListSectors(oldVolume);
        const uint32_t listSects = BitmapListSectors(s);
        uint32_t list = 0;
        rc = HpfsAllocateNear(SYSTEM_SECTORS, &list, listSects, FWD);
        if (rc != RC_OK) return rc;
        uint8_t* image = new (std::nothrow) uint8_t[listSects * HPFS_SECTOR]();
        if (image == nullptr) return RC_NO_MEMORY;
        std::memcpy(image, g_Hpfs.bitmapLsns, g_Hpfs.bandCount * 4);
        // Bitmaps go to disk first, then the list that names them, then the superblock that names
        // the list. Until that last write the disk still points to the old list, which is why the
        // old list and old bitmap are freed only afterwards.
        rc = BitmapFlush(slot);
        if (rc == RC_OK) rc = kvLogWrite(slot, list, image, listSects);
        delete[] image;
        if (rc != RC_OK) return rc;
        sb.lsnBitmapList = list;
        rc = kvLogWrite(slot, LSN_SUPERBLOCK, &sb, 1);
        if (rc != RC_OK) return rc;
        BitmapSetFree(slot, oldList, oldListSects);
        if (keptOld != 0) BitmapSetFree(slot, keptOld, BAND_BITMAP_SECTORS);
    }
    rc = BitmapFlush(slot);
    g_Hpfs.lastBitmapLsn = g_Hpfs.bitmapLsns[g_Hpfs.bandCount - 1];
    return rc;
}

RC GROW::Finish() {
    // The order matters: the boot sector regains its signature after the superblock and spare
    // block are written, then the type is restored, and the KV record is wiped last. A failure
    // before the wipe leaves the record on disk.
    RC rc = ResizeHotFixes(slot);
    if (rc == RC_OK) rc = AppendBadSectors(slot, &bad);
    if (rc == RC_OK) rc = WriteSuperAndSpare(slot);
    if (rc == RC_OK) rc = kvLogWrite(slot, LSN_BOOT, g_Hpfs.bootSector, 1);
    if (rc == RC_OK) rc = changes->SetType(pi, HideType(TYPE_IFS, hidden), pi->Kind);
    if (rc != RC_OK) return rc;
    uint8_t zeros[HPFS_SECTOR] = {};
    rc = kvLogWrite(slot, kvLsn, zeros, 1);
    if (rc == RC_OK && kvLsn < g_Hpfs.superblock.ulSectsOnVol) {
        BitmapSetFree(slot, kvLsn, 1);
        rc = BitmapFlush(slot);
    }
    return rc;
}

}  // namespace

RC HpfsGrow(PARTITION_INFO* pi, uint32_t newSize, uint32_t flags, PARTITION_CHANGES* changes) {
    GROW g;
    g.pi = pi;
    g.changes = changes;
    g.newSize = newSize;
    g.flags = flags;
    // Read now, because CommitTable overwrites the type and Finish needs the hidden state to
    // restore it.
    g.hidden = IsHiddenType(pi->Type);
    g.node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (g.node) g.node->SetMessage(MSG_CHANGING);
    RC rc = kvLogOpen(pi, &g.slot);
    if (rc == RC_OK) {
        rc = kvLogLock(g.slot);
        g.locked = rc == RC_OK;
    }
    g.Range(0, 20);
    if (rc == RC_OK) rc = HpfsCheckDisk(pi, nullptr);
    g.Range(20, 70);
    if (rc == RC_OK) {
        // HpfsCheckDisk has to succeed first: it leaves g_Hpfs describing the volume, which these
        // lines and the later steps read.
        g.oldVolume = g_Hpfs.superblock.ulSectsOnVol;
        g.oldBands = g_Hpfs.bandCount;
    }
    // Growth of up to 4 sectors succeeds without changing anything. From volume 1000, size 1004
    // does nothing, while 1005 gives volume 1004 with the KV sector at 1004, just behind it. The
    // 64-bit sum cannot wrap.
    const bool nothing = rc == RC_OK && uint64_t(newSize) <= uint64_t(g.oldVolume) + 4;
    if (rc == RC_OK && !nothing) {
        rc = CheckTableTakes(pi, newSize);
        if (rc == RC_OK && (flags & HPFS_RESIZE_TEST)) rc = g.TestAdded();
        g.Range(70, 80);
        if (rc == RC_OK) rc = g.WriteKvSector();
        if (rc == RC_OK) rc = g.CommitTable();
        if (rc == RC_OK) rc = g.GrowBitmaps();
        if (rc == RC_OK) rc = g.PlaceNewBandBitmaps();
        if (rc == RC_OK) rc = g.Finish();
        g.Range(80, 100);
        // The grown volume is checked again before the change is announced through NotifySize.
        if (rc == RC_OK) rc = HpfsCheckDisk(pi, nullptr);
        uint32_t restart = 0;
        if (rc == RC_OK) rc = changes->NotifySize(pi, g_Hpfs.bootSector, &restart);
        if (rc == RC_OK && g.node) rc = g.node->Finish();
    }
    HpfsClearState();
    if (g.locked) {
        RC unlock = kvLogUnlock(g.slot, g.changed ? 1 : 0);
        if (rc == RC_OK) rc = unlock;
    }
    if (g.slot >= 0) CloseSlot(g.slot);
    delete g.node;
    return rc;
}
