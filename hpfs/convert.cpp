// ConvertFatToHpfs: the conversion's phases, from the FAT check to the
// final HPFS check. Up to the commit every HPFS structure goes into the FAT
// volume's free space, so that a failure leaves the FAT volume whole.
#include "hpfs/convert.h"

#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "engine/volumes/partitionchanges.h"
#include "fat/fatvolume.h"
#include "hpfs/allocator.h"
#include "hpfs/convertstate.h"
#include "hpfs/eatransfer.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/sectorcache.h"
#include "hpfs/writers.h"

// Set by RunConversion before the first phase and cleared before the object is deleted, so it is
// null between conversions.
CONVERSION* g_Conversion = nullptr;

// Frees work, which PrepareState allocates. The EA transfer is deleted earlier, in RUN::CleanUp.
CONVERSION::~CONVERSION() {
    ForgetRenamed(*this);
    delete[] work;
}

namespace {

constexpr uint32_t MSG_NO_MEMORY_TITLE = 812;
constexpr uint32_t MSG_CHECK_SKIPPED = 787;
constexpr uint32_t WALK_FLAGS = 0xE17;
// These sets differ in direction and in whether the sectors must adjoin: plain PLACE searches
// upward from lowCursor, the HIGH ones downward from highCursor. All of them record the sectors as
// used.
constexpr uint8_t PLACE = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS;          // 0x1C
constexpr uint8_t PLACE_HIGH = PLACE | ALLOC_BACKWARD;                          // 0x1E
constexpr uint8_t PLACE_HIGH_ALIGNED = ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_BACKWARD;   // 0x1A
constexpr uint8_t TAKE_HIGH = ALLOC_TAKE | ALLOC_BACKWARD;                      // 0x12

// EA handles the EA file does not hold, and EA sets no entry uses, carry no
// EAs across; they do not stop a conversion.
bool HarmlessForConversion(RC code) { return code == RC_HPFS_EA_INVALID || code == RC_HPFS_ORPHANED_EA; }

// Holds the phases, which RunConversion calls in the order declared, each only if the one before
// returned RC_OK. CleanUp runs whatever the outcome. The conversion and the progress node are
// borrowed, not owned.
class RUN {
public:
    RUN(CONVERSION& c, PROGRESS_NODE* node, uint32_t checkFlags) : c_(c), node_(node), checkFlags_(checkFlags) {}

    RC CheckSource();
    RC LockVolume();
    RC PrepareState();
    RC MakeRoom();
    RC PlaceSystemStructures();
    RC ConvertTree();
    RC FinishStructures();
    RC Commit();
    RC FinalCheck();
    void CleanUp();

private:
    // Reports the phase's start and then gives it its share of the progress bar. The code from
    // Report is handed back so that the phase can stop before it does any work.
    RC Range(uint32_t low, uint32_t high) {
        RC rc = node_->Report(low, 0);
        node_->SetRange(low, high);
        return rc;
    }
    RC PlaceBitmaps();
    RC PlaceDirBand();
    CONVERSION& c_;
    PROGRESS_NODE* node_;
    uint32_t checkFlags_;
};

// Refuses Stacker volumes and those with FAT errors that matter here, and loads the FAT that the
// later phases read.
RC RUN::CheckSource() {
    int stacker = 0;
    RC rc = FatIsStackerVolume(c_.pi, &stacker);
    if (rc == RC_OK && stacker) rc = RC_HPFS_STAC_VOLUME;
    if (rc != RC_OK) return rc;
    node_->SetRange(0, 20);
    ClearCheckErrors();
    // FCD_KEEP_FAT leaves the FAT in c_.fat for later phases. Stopping at the first error is
    // switched off, because a harmless code could otherwise hide a serious one behind it.
    rc = FatCheckDisk(c_.pi, c_.fat, &c_.stats, (checkFlags_ | FCD_KEEP_FAT) & ~uint32_t(FCD_STOP_AT_FIRST), nullptr);
    // The first code that is not harmless becomes the result.
    for (uint32_t i = 0; rc == RC_OK && i < g_CheckErrors.Count; i++)
        if (!HarmlessForConversion(g_CheckErrors.Codes[i])) rc = g_CheckErrors.Codes[i];
    // The conversion works in whole sectors, so a cluster must be a multiple of one.
    if (rc == RC_OK && (c_.fat->Fat == nullptr || c_.fat->ClusterBytes % HPFS_SECTOR != 0)) rc = RC_FAT_NOT_LOADED;
    return PrintCheckError(rc, &c_.stats);
}

RC RUN::LockVolume() {
    RC rc = Range(20, 30);
    if (rc == RC_OK) rc = kvLogOpen(c_.pi, &c_.slot);
    if (rc == RC_OK) rc = kvLogLock(c_.slot);
    // Only a lock that was really obtained is noted, since CleanUp goes by this when it unlocks.
    c_.locked = rc == RC_OK;
    return rc;
}

RC RUN::PrepareState() {
    HpfsClearState();
    FAT_INFO& f = *c_.fat;
    std::memcpy(g_Hpfs.bootSector, f.BootSector, HPFS_SECTOR);
    // The partition's last sector is set aside for the conversion record, and the HPFS volume is
    // the rest rounded down to a multiple of 4. With 100003 sectors, kvLsn is 100002 and s is
    // 100000, so the record lies outside the volume.
    c_.kvLsn = c_.pi->NumSects - 1;
    c_.s = c_.kvLsn & ~3u;
    if (c_.s < HPFS_MIN_SECTORS) return RC_HPFS_TOO_SMALL;
    // The mask is one less than the sectors per cluster: 7 means 8.
    c_.spc = uint32_t(f.ClusterMask) + 1;
    c_.dataStart = f.FirstDataSector;

    KV_CONVERT_SECTOR& kv = c_.kv;
    InitKvSector(&kv, KV_OP_CONVERT);
    kv.TypeNotSet = 1;
    kv.SystemNotWritten = 2;
    // The FAT layout, partition type and BPB are copied while g_Hpfs and the volume still hold the
    // FAT boot sector; FinishStructures later builds the HPFS one.
    kv.FatReserved = Get16(f.BootSector + BS_RESERVED_SECTS);
    kv.FatFirstRoot = f.FirstRootSector;
    kv.OldType = c_.pi->Type;
    std::memcpy(kv.FatBpb, f.BootSector + KV_BPB_OFFSET, KV_BPB_BYTES);

    const uint32_t bands = BandCount(c_.s);
    c_.work = new (std::nothrow) uint8_t[CONVERT_WORK_BYTES];
    g_Hpfs.bandBitmaps = new (std::nothrow) uint8_t[uint64_t(bands) * BAND_BITMAP_BYTES];
    g_Hpfs.bandDirty = new (std::nothrow) uint8_t[bands];
    g_Hpfs.bitmapLsns = new (std::nothrow) uint32_t[bands + 1]();
    g_Hpfs.dirBandBitmap = new (std::nothrow) uint8_t[BAND_BITMAP_BYTES]();
    if (!c_.work || !g_Hpfs.bandBitmaps || !g_Hpfs.bandDirty || !g_Hpfs.bitmapLsns || !g_Hpfs.dirBandBitmap)
        return RC_NO_MEMORY;
    // HpfsInitAllocator needs the bitmaps, the band count and the volume size in place, as it
    // marks the sectors between the volume's end and the end of the last band as used.
    g_Hpfs.bandCount = bands;
    g_Hpfs.superblock.ulSectsOnVol = c_.s;
    RC rc = SectorCacheOpenDefault(c_.slot);
    HpfsInitAllocator(c_.s);
    return rc;
}

// The bitmaps from the FAT, the estimate, and room made where it falls short.
RC RUN::MakeRoom() {
    // The estimate and the room-making both work from bitmaps that mirror the FAT, so these are
    // built first.
    BitmapFromFat(c_);
    c_.need = EstimateSpace(c_);
    uint32_t freeClusters = 0;
    // Cluster numbers start at 2, and a FAT entry of 0 is a free cluster.
    for (uint32_t cl = 2; cl <= c_.fat->HighestCluster; cl++) freeClusters += c_.fat->Fat[cl] == 0;
    // Free space must exceed the need, not just equal it: 500 free clusters of 8 sectors are
    // refused when the need is 4000.
    if (uint64_t(freeClusters) * c_.spc <= c_.need) return RC_FAT_NO_SPACE;
    RC rc = MakeRoomForHpfs(c_);
    if (rc != RC_OK) return rc;
    // Built again so that the phases after this one allocate from the FAT as MakeRoomForHpfs left
    // it.
    BitmapFromFat(c_);
    return RC_OK;
}

// Each band's bitmap where space is found, and the bitmap list.
RC RUN::PlaceBitmaps() {
    // The bitmaps are placed before their list, because the list is the array of their LSNs. Its
    // buffer starts as zeros, so the entries after the last band are 0.
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    RC rc = RC_OK;
    for (uint32_t k = 0; rc == RC_OK && k < g_Hpfs.bandCount; k++)
        rc = HpfsAllocate(&g_Hpfs.bitmapLsns[k], BAND_BITMAP_SECTORS, PLACE);
    const uint32_t listSects = BitmapListSectors(c_.s);
    if (rc == RC_OK) rc = HpfsAllocate(&sb.lsnBitmapList, listSects, PLACE);
    if (rc != RC_OK) return rc;
    g_Hpfs.lastBitmapLsn = g_Hpfs.bitmapLsns[g_Hpfs.bandCount - 1];
    uint8_t* list = new (std::nothrow) uint8_t[uint64_t(listSects) * HPFS_SECTOR]();
    if (list == nullptr) return RC_NO_MEMORY;
    std::memcpy(list, g_Hpfs.bitmapLsns, uint64_t(g_Hpfs.bandCount) * 4);
    rc = SectorCacheWrite(sb.lsnBitmapList, list, listSects);
    delete[] list;
    return rc;
}

// The directory band, all its slots free, and its bitmap.
RC RUN::PlaceDirBand() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const uint32_t size = DirBandSize(c_.s);
    RC rc = HpfsAllocate(&sb.DirBandFirst, size, PLACE);
    if (rc == RC_OK) rc = HpfsAllocate(&sb.lsnDirBandBitmap, BAND_BITMAP_SECTORS, PLACE);
    if (rc != RC_OK) return rc;
    sb.DirBandSects = size;
    sb.DirBandLast = sb.DirBandFirst + size - 1;
    std::memset(g_Hpfs.dirBandBitmap, 0, BAND_BITMAP_BYTES);
    const uint32_t slots = size / DIRBLK_SECTORS;
    // One set bit for each free slot: a band of 80 sectors has 20 slots, which makes two bytes of
    // 0xFF and a mask for 4 bits. The bits after them stay 0, so no slot beyond the band is handed
    // out.
    std::memset(g_Hpfs.dirBandBitmap, 0xFF, slots / 8);
    if (slots % 8) g_Hpfs.dirBandBitmap[slots / 8] = g_BitMasks[slots % 8];
    std::memset(g_Hpfs.dirBitmapDirty, 1, sizeof g_Hpfs.dirBitmapDirty);
    return RC_OK;
}

// Takes space for each fixed HPFS structure out of what the FAT leaves free. The order matters
// where a step uses an earlier result: the root directory block is placed before
// WriteRootDirectory needs it, and the allocator's cursors move on with each step.
RC RUN::PlaceSystemStructures() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    c_.ea = new (std::nothrow) EA_TRANSFER;
    RC rc = c_.ea != nullptr ? RC(RC_OK) : RC(RC_NO_MEMORY);
    if (rc == RC_OK) rc = c_.ea->Open(c_.pi);
    if (rc == RC_OK) rc = PlaceBitmaps();
    if (rc == RC_OK) rc = PlaceDirBand();
    if (rc == RC_OK) rc = WriteReservedTable(c_.work, NO_NEAR, PLACE_HIGH);
    if (rc == RC_OK) rc = HpfsAllocate(&c_.rootDirblk, DIRBLK_SECTORS, PLACE_HIGH);
    for (uint32_t i = 0; rc == RC_OK && i < HPFS_SPARE_DIRBLKS; i++)
        rc = HpfsAllocate(&sp.lsnSpareDirblk[i], DIRBLK_SECTORS, PLACE);
    sp.SpareDirblks = sp.SpareDirblksFree = HPFS_SPARE_DIRBLKS;
    if (rc == RC_OK) rc = BadBlocksFromFat(c_);
    // For a single sector the alignment means that its own number is a multiple of 4.
    if (rc == RC_OK) rc = HpfsAllocate(&sb.lsnRootFnode, 1, PLACE_HIGH_ALIGNED);
    if (rc != RC_OK) return rc;
    InitSuperAndSpare();
    // The final boot sector, superblock and spare block are kept here until
    // the commit has written them in place.
    rc = HpfsAllocate(&c_.kv.lsnSuperCopy, 1, TAKE_HIGH);
    if (rc == RC_OK) rc = HpfsAllocate(&c_.kv.lsnSpareCopy, 1, TAKE_HIGH);
    if (rc == RC_OK) rc = HpfsAllocate(&c_.kv.lsnBootCopy, 1, TAKE_HIGH);
    if (rc == RC_OK) rc = WriteCodePages(c_.work, 2);
    if (rc == RC_OK) rc = WriteRootDirectory(c_.work, c_.rootDirblk);
    // FNODEs go to the top of the volume, where a span of free sectors
    // holds one for every entry.
    const uint32_t entries = c_.stats.Dirs + c_.stats.Files + c_.stats.HiddenFiles;
    uint32_t span = 0;
    // Without ALLOC_TAKE this only finds the lowest of enough free sectors; nothing is recorded as
    // used. AllocFnode then works upward from there and takes them one at a time. The search also
    // leaves highCursor below the span, where the hot fix list is looked for next.
    if (rc == RC_OK && entries > 0) rc = HpfsAllocate(&span, entries, ALLOC_BACKWARD);
    if (rc == RC_OK && entries > 0) g_Hpfs.fnodeCursor = span;
    if (rc == RC_OK) rc = HpfsAllocate(&sp.lsnHotFixList, 4, PLACE_HIGH);
    return rc;
}

RC RUN::ConvertTree() {
    RC rc = Range(30, 70);
    if (rc != RC_OK) return rc;
    // The walk gets statistics of its own, so the counts from the first check in c_.stats stay as
    // they are.
    PRECHECK_STATISTICS walk{};
    ClearCheckErrors();
    // The second walk over the FAT volume is the conversion itself: ConvertEntry is passed as its
    // callback.
    return FatCheckDisk(c_.pi, c_.fat, &walk, WALK_FLAGS, ConvertEntry);
}

// What the walk did not consume becomes free, then every structure goes to
// disk; the final boot sector, superblock and spare block go to their
// kept places.
RC RUN::FinishStructures() {
    RC rc = Range(70, 80);
    if (rc != RC_OK) return rc;
    // Runs before the bitmaps are flushed, so that they reach the disk with the released sectors
    // free.
    ReleaseFatArea(c_);
    rc = WriteHotFixList(c_.work);
    if (rc == RC_OK) rc = SectorCacheClose();
    // These bitmaps have never been on disk, so all of them are flagged, whether or not an
    // allocation touched their band.
    std::memset(g_Hpfs.bandDirty, 1, g_Hpfs.bandCount);
    std::memset(g_Hpfs.dirBitmapDirty, 1, sizeof g_Hpfs.dirBitmapDirty);
    if (rc == RC_OK) rc = BitmapFlush(c_.slot);
    if (rc != RC_OK) return rc;
    BuildHpfsBootSector(c_.pi, c_.pi->Label, int(g_Start.CharSet));
    // Sealed before the copies are written, so the kept places receive the final contents.
    SealSuperAndSpare();
    rc = kvLogWrite(c_.slot, c_.kv.lsnBootCopy, g_Hpfs.bootSector, 1);
    if (rc == RC_OK) rc = kvLogWrite(c_.slot, c_.kv.lsnSuperCopy, &g_Hpfs.superblock, 1);
    if (rc == RC_OK) rc = kvLogWrite(c_.slot, c_.kv.lsnSpareCopy, &g_Hpfs.spareBlock, 1);
    return rc;
}

RC RUN::Commit() {
    (void)node_->DisallowCancel();   // past the point of no return
    return CommitConversion(c_);
}

// Checks the finished HPFS volume. Lack of memory or a cancel only means that the check is
// incomplete, so both become RC_OK; other codes are returned.
RC RUN::FinalCheck() {
    node_->SetRange(80, 100);
    RC rc = HpfsCheckDisk(c_.pi, nullptr);
    if (rc == RC_NO_MEMORY) {
        kvTrace("Ran out of memory after conversion -- cannot check drive!\n");
        if (g_Callback != nullptr) (void)g_Callback->ShowMessage(MSG_NO_MEMORY_TITLE, MSG_CHECK_SKIPPED);   // a notice
        rc = RC_OK;
    } else if (rc == RC_CANCELLED) {
        // The volume is converted; only its check was left unfinished.
        kvTrace("RunConversion: final check cancelled\n");
        rc = RC_OK;
    }
    if (rc == RC_OK) rc = node_->Finish();
    return rc;
}

// Works after a failure in any phase as well as after success: deleting a null pointer does
// nothing, and the lock and the slot are tested first. The cache and the state go before the slot
// is closed, as the cache was opened on it.
void RUN::CleanUp() {
    delete c_.ea;
    c_.ea = nullptr;
    SectorCacheDiscard();
    HpfsClearState();
    if (c_.locked) (void)kvLogUnlock(c_.slot, c_.changed);   // the first failure is the result
    if (c_.slot >= 0) CloseSlot(c_.slot);
    c_.locked = false;
    c_.slot = -1;
}

}  // namespace

// The partition type is tried first since it needs no disk access. The boot sector is then read as
// well, so a FAT32 volume under another type is also refused.
RC RefuseFat32(PARTITION_INFO* pi) {
    if (IsFat32Type(pi->Type)) return RC_FS_NOT_SUPPORTED;
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    uint8_t boot[HPFS_SECTOR] = {};
    if (rc == RC_OK) rc = kvLogRead(slot, 0, boot, 1);
    if (slot >= 0) CloseSlot(slot);
    if (rc != RC_OK) return rc;
    // FAT32 keeps its FAT size in the 32-bit field; the 16-bit one is 0.
    return Get16(boot + BS_SECTS_PER_FAT16) == 0 ? RC_FS_NOT_SUPPORTED : RC_OK;
}

// Owns the conversion object and the progress node for one run, and carries the first error past
// the remaining phases to the clean-up. The FAT_INFO stays the caller's.
RC RunConversion(PARTITION_INFO* pi, FAT_INFO* info, uint32_t* need, const CONVERT_REQUEST* request,
                 uint32_t checkFlags, PARTITION_CHANGES* changes) {
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node == nullptr) return RC_NO_MEMORY;
    CONVERSION* c = new (std::nothrow) CONVERSION;
    if (c == nullptr) {
        delete node;
        return RC_NO_MEMORY;
    }
    c->pi = pi;
    c->changes = changes != nullptr ? changes : EnginePartitionChanges();
    c->fat = info;
    g_Conversion = c;
    RUN run(*c, node, checkFlags);
    RC rc = run.CheckSource();
    if (rc == RC_OK) rc = run.LockVolume();
    if (rc == RC_OK) rc = run.PrepareState();
    if (rc == RC_OK) rc = run.MakeRoom();
    // Set whether or not MakeRoom succeeded, so a caller refused for lack of space still learns
    // the estimate.
    if (need != nullptr) *need = c->need;
    if (rc == RC_OK) rc = run.PlaceSystemStructures();
    if (rc == RC_OK) rc = run.ConvertTree();
    if (rc == RC_OK) rc = run.FinishStructures();
    if (rc == RC_OK) rc = run.Commit();
    if (rc == RC_OK) rc = run.FinalCheck();
    // Must come before the deletes, because run holds references to the conversion and its node.
    run.CleanUp();
    g_Conversion = nullptr;
    delete c;
    delete node;
    // Callers see a single code for a full volume, whichever allocator call ran out.
    if (rc == RC_HPFS_NO_FREE_SECTOR) rc = RC_FAT_NO_SPACE;
    return rc;
}

// Requests for another file system and FAT32 volumes are refused before anything is allocated;
// *need is then not written.
RC ConvertFatToHpfs(PARTITION_INFO* pi, uint32_t* need, const CONVERT_REQUEST* request, PARTITION_CHANGES* changes) {
    if (request == nullptr || request->Kind != FS_HPFS) return RC_FS_NOT_SUPPORTED;
    RC rc = RefuseFat32(pi);
    if (rc != RC_OK) return rc;
    HpfsClearState();
    FAT_INFO* info = new (std::nothrow) FAT_INFO{};
    if (info == nullptr) return RC_NO_MEMORY;
    rc = RunConversion(pi, info, need, request, CONVERT_CHECK_FLAGS, changes);
    // Releases what the check loaded into info; the structure itself is deleted separately. By now
    // RunConversion has deleted the conversion that pointed to it.
    FreeFatInfo(info);
    delete info;
    return rc;
}
