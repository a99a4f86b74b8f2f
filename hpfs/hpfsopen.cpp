// HpfsOpen: the volume of a partition into the working state, and the
// superblock and spare-block checksums.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "hpfs/hpfsstate.h"

namespace {

constexpr uint8_t EXT_SIGNATURE = 0x28;
constexpr uint8_t EXT_SIGNATURE_ALT = 0x29;

// Closes the slot on every way out of HpfsOpen; -1 means none was opened.
struct SLOT_HOLDER {
    int slot = -1;
    ~SLOT_HOLDER() {
        if (slot >= 0) CloseSlot(slot);
    }
};

// Reports within the operation that opens the volume; a query outside one
// (usage, details) shows no progress of its own.
struct NODE_HOLDER {
    // Null when no operation is running or memory is short; the calls below then do nothing and
    // report success.
    PROGRESS_NODE* p;
    NODE_HOLDER()
        : p(g_Progress.Top != nullptr ? new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED) : nullptr) {}
    ~NODE_HOLDER() { delete p; }
    RC Report(uint32_t done, uint32_t total) { return p ? p->Report(done, total) : RC_OK; }
    void SetRange(uint32_t low, uint32_t high) {
        if (p) p->SetRange(low, high);
    }
    RC Finish() { return p ? p->Finish() : RC_OK; }
};

// Sector 0 counts as no address here, so a missing pointer fails the test along with one that runs
// past the end.
bool InVolume(uint32_t lsn, uint32_t count, uint32_t sectsOnVol) {
    return lsn != 0 && uint64_t(lsn) + count <= sectsOnVol;
}

// The band bitmaps the list names, read a run of adjacent bitmaps at a time.
RC ReadBandBitmaps(int slot, const uint32_t* list, NODE_HOLDER& node) {
    const uint32_t bands = g_Hpfs.bandCount;
    const uint32_t sects = g_Hpfs.superblock.ulSectsOnVol;
    uint32_t b = 0;
    while (b < bands && list[b] != 0) {
        uint32_t run = 1;
        while (b + run < bands && list[b + run] != 0 && list[b + run] == list[b + run - 1] + BAND_BITMAP_SECTORS)
            run++;
        // Every entry of the run is checked before the read that covers them all.
        for (uint32_t i = b; i < b + run; i++) {
            if (!InVolume(list[i], BAND_BITMAP_SECTORS, sects)) return RC_HPFS_SYSTEM_SECTOR_FREE;
            g_Hpfs.bitmapLsns[i] = list[i];
        }
        if (kvLogRead(slot, list[b], g_Hpfs.bandBitmaps + uint64_t(b) * BAND_BITMAP_BYTES,
                      run * BAND_BITMAP_SECTORS) != RC_OK)
            return RC_HPFS_INIT;
        g_Hpfs.lastBitmapLsn = list[b + run - 1];
        b += run;
        // A result other than RC_OK, such as a cancel, stops the load between two runs.
        RC rc = node.Report(b, bands);
        if (rc != RC_OK) return rc;
    }
    // After the last band the list must end: a longer list is no list of
    // this volume.
    const uint32_t entries = BitmapListSectors(sects) * HPFS_SECTOR / 4;
    if (b == bands && bands < entries && list[bands] != 0) return RC_HPFS_SYSTEM_SECTOR_FREE;
    return RC_OK;
}

// Fills g_Hpfs from the boot sector, superblock, spare block and bitmaps, in that order. It
// returns at the first failure with the state half filled and leaves the clearing to HpfsOpen.
RC LoadVolume(PARTITION_INFO* pi, int slot, NODE_HOLDER& node) {
    if (kvLogRead(slot, LSN_BOOT, g_Hpfs.bootSector, 1) != RC_OK) return RC_HPFS_INIT;
    const uint8_t* bs = g_Hpfs.bootSector;
    const uint8_t ext = bs[BS16_EXT_SIGNATURE];
    if ((ext != EXT_SIGNATURE && ext != EXT_SIGNATURE_ALT) ||
        (Get32(bs + BS_TOTAL_SECTS32) == 0 && Get16(bs + BS_TOTAL_SECTS16) == 0))
        return RC_BAD_BOOT_SECTOR;
    if (kvLogRead(slot, LSN_SUPERBLOCK, &g_Hpfs.superblock, 1) == RC_OK)
        (void)kvLogRead(slot, LSN_SPAREBLOCK, &g_Hpfs.spareBlock, 1);   // checked where it is used

    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    // The sector count has to pass before it sizes anything: the band count, the list length and
    // all the buffers below follow from it.
    RC rc = CheckVolumeSize(pi, bs, sb.ulSectsOnVol);
    if (rc != RC_OK) return rc;
    node.SetRange(5, 95);

    g_Hpfs.bandCount = BandCount(sb.ulSectsOnVol);
    const uint32_t listSects = BitmapListSectors(sb.ulSectsOnVol);
    if (!InVolume(sb.lsnBitmapList, listSects, sb.ulSectsOnVol)) return RC_HPFS_SYSTEM_SECTOR_FREE;
    if (!DirBandValid(sb) || !InVolume(sb.lsnDirBandBitmap, 4, sb.ulSectsOnVol)) return RC_HPFS_SYSTEM_SECTOR_FREE;

    uint32_t* list = new (std::nothrow) uint32_t[listSects * HPFS_SECTOR / 4];
    if (list == nullptr) return RC_NO_MEMORY;
    // The buffers belong to g_Hpfs as soon as they are assigned, so a failure further down needs
    // no delete here. Only the temporary list is local.
    g_Hpfs.bandDirty = new (std::nothrow) uint8_t[g_Hpfs.bandCount]();
    g_Hpfs.bandBitmaps = new (std::nothrow) uint8_t[uint64_t(g_Hpfs.bandCount) * BAND_BITMAP_BYTES]();
    // One entry more than there are bands; it stays 0, as the bitmap reader fills only the entries
    // of real bands.
    g_Hpfs.bitmapLsns = new (std::nothrow) uint32_t[g_Hpfs.bandCount + 1]();
    g_Hpfs.dirBandBitmap = new (std::nothrow) uint8_t[BAND_BITMAP_BYTES]();
    if (g_Hpfs.bandDirty == nullptr || g_Hpfs.dirBandBitmap == nullptr) rc = RC_NO_MEMORY;
    else if (g_Hpfs.bandBitmaps == nullptr || g_Hpfs.bitmapLsns == nullptr) rc = RC_HPFS_INIT;
    else if (kvLogRead(slot, sb.lsnBitmapList, list, listSects) != RC_OK) rc = RC_HPFS_INIT;
    else rc = ReadBandBitmaps(slot, list, node);
    delete[] list;
    if (rc != RC_OK) return rc;

    node.SetRange(95, 100);
    if (kvLogRead(slot, sb.lsnDirBandBitmap, g_Hpfs.dirBandBitmap, 4) != RC_OK) return RC_HPFS_INIT;
    std::memset(g_Hpfs.dirBitmapDirty, 0, sizeof g_Hpfs.dirBitmapDirty);
    return RC_OK;
}

}  // namespace

// The sizes must nest: the superblock's count within the boot sector's 32-bit total, and that
// within the partition. A partition of 100000 sectors with a total of 100000 and a count of 99996
// passes if the minimum is met. A null pi leaves out the partition tests.
RC CheckVolumeSize(const PARTITION_INFO* pi, const uint8_t* bootSector, uint32_t sectsOnVol) {
    const uint32_t huge = Get32(bootSector + BS_TOTAL_SECTS32);
    if (pi != nullptr && huge > pi->NumSects) return RC_BAD_BOOT_SECTOR;
    if (huge < sectsOnVol) return RC_HPFS_VOLUME_SIZE;
    if (sectsOnVol < MIN_VOLUME_SECTORS || (pi != nullptr && sectsOnVol > pi->NumSects)) return RC_HPFS_VOLUME_SIZE;
    return RC_OK;
}

// The band must be whole directory blocks, aligned, past the system sectors and inside the volume.
// DirBandLast is inclusive: a first sector of 1000 and 400 sectors need a last of 1399. The sum is
// 64-bit so it cannot wrap.
bool DirBandValid(const HPFS_SUPERBLOCK& sb) {
    const uint32_t n = sb.DirBandSects;
    return n != 0 && n % DIRBLK_SECTORS == 0 && n / DIRBLK_SECTORS <= DIRBAND_MAX_SLOTS &&
           sb.DirBandFirst % DIRBLK_SECTORS == 0 && sb.DirBandFirst >= SYSTEM_SECTORS &&
           uint64_t(sb.DirBandFirst) + n - 1 == sb.DirBandLast && sb.DirBandLast < sb.ulSectsOnVol;
}

// Replaces whatever volume the state held. The slot is closed on return even after success, so
// callers work on the copy in memory and open a slot of their own to write.
RC HpfsOpen(PARTITION_INFO* pi) {
    NODE_HOLDER node;
    HpfsClearState();
    SLOT_HOLDER slot;
    RC rc = kvLogOpen(pi, &slot.slot);
    if (rc != RC_OK) return rc;
    rc = LoadVolume(pi, slot.slot, node);
    if (rc == RC_OK) rc = node.Finish();
    if (rc != RC_OK) {
        // The copies are taken first because HpfsClearState resets the state they come from.
        const HPFS_SUPERBLOCK sb = g_Hpfs.superblock;
        HPFS_SPAREBLOCK sp = g_Hpfs.spareBlock;
        uint8_t bs[512];
        std::memcpy(bs, g_Hpfs.bootSector, sizeof bs);
        HpfsClearState();
        // The images stay for the caller's traces; no buffer does.
        g_Hpfs.superblock = sb;
        g_Hpfs.spareBlock = sp;
        std::memcpy(g_Hpfs.bootSector, bs, sizeof bs);
    }
    return rc;
}

// Adds each byte and then rotates the sum left by 7 bits, so the order of bytes counts as well as
// their values. Bytes 1, 2 give 1, 128, 130, 16640. A length of 0 gives 0.
RC HpfsChecksum(uint32_t* sum, const void* bytes, uint32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t s = 0;
    for (uint32_t i = 0; i < length; i++) {
        s += p[i];
        s = (s << 7) | (s >> 25);
    }
    *sum = s;
    return RC_OK;
}

// The order matters. The superblock's checksum is stored in the spare block, so it must be in
// place before the spare block is summed, and that sum is taken with its own field at 0. A change
// to either image afterwards needs a new call.
void SealSuperAndSpare() {
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    sp.SpareChecksum = 0;
    (void)HpfsChecksum(&sp.SuperChecksum, &g_Hpfs.superblock, HPFS_SECTOR);   // it cannot fail
    uint32_t sum = 0;
    (void)HpfsChecksum(&sum, &g_Hpfs.spareBlock, HPFS_SECTOR);   // it cannot fail
    sp.SpareChecksum = sum;
}

// Seals both images and writes the superblock first; if that fails, the spare block on disk is
// left as it was.
RC WriteSuperAndSpare(int slot) {
    SealSuperAndSpare();
    RC rc = kvLogWrite(slot, LSN_SUPERBLOCK, &g_Hpfs.superblock, 1);
    if (rc == RC_OK) rc = kvLogWrite(slot, LSN_SPAREBLOCK, &g_Hpfs.spareBlock, 1);
    return rc;
}
