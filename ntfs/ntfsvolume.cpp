// NTFS_VOLUME: construction, opening and closing.
#include "ntfs/ntfsvolume.h"

#include <cstring>
#include <new>
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"

// Brings an NTFS volume from a partition to a usable state and back. OpenVolume locks it, reads
// sector 0, derives the cluster and record sizes from it, allocates the cluster cache, opens the
// $MFT's record and data stream, and loads or creates the bitmaps when asked. Each step relies on
// the ones before it, and State records how far the opening has come. A failure after the boot
// sector is read goes through Close, which can handle a half-opened volume and may be called
// again.
constexpr uint32_t RECORD0_UNREAD = 0x3F3F3F3F;

NTFS_FILE::~NTFS_FILE() {
    delete Stream;
    delete Record;
}

NTFS_VOLUME::NTFS_VOLUME(PARTITION_INFO* pi) : VOLUME(pi) { std::memset(Boot, 0, sizeof Boot); }

NTFS_VOLUME::~NTFS_VOLUME() { (void)Close(); }   // the first failure is the result

RC NTFS_VOLUME::Open() { return OpenVolume(1, 0); }

// The streams go before MftRecord, on which they were opened. Pointers are cleared as they are
// freed, so a second call finds nothing to free. The result is that of the unlock.
RC NTFS_VOLUME::Close() {
    FreeRecordWindow();
    delete MftBitmapStream;
    MftBitmapStream = nullptr;
    delete MftData;
    MftData = nullptr;
    delete MftRecord;
    MftRecord = nullptr;
    if (Record0) kvFreeMemoryT(&Record0);
    Record0 = nullptr;
    if (CacheBuffer) kvFreeMemoryT(&CacheBuffer);
    CacheBuffer = nullptr;
    // The slot table lies inside CacheBuffer and has no memory of its own.
    CacheSlots = nullptr;
    CacheSlotCount = 0;
    MftBitmap.Free();
    delete UsedMap;
    UsedMap = nullptr;
    ClearReservedRanges();
    // Needs NV_WRITTEN, so State may be cleared only afterwards.
    RC rc = Unlock((State & NV_WRITTEN) ? 1 : 0);
    State = 0;
    LockResult = RC_OK;
    Creating = false;
    return rc;
}

uint32_t NTFS_VOLUME::MftLcn() const { return Get32(Boot + NB_MFT_LCN); }

// Gives 0 when the boot byte is negative, which is the form for a size in bytes instead of
// clusters.
uint32_t NTFS_VOLUME::ClustersPerIndexBuffer() const {
    const int8_t n = int8_t(Boot[NB_CLUSTERS_PER_INDEX]);
    return n > 0 ? uint32_t(n) : 0;
}

// A positive byte counts clusters, a negative one is a power of two: 0xF4 is -12 and gives 4096.
// Zero and values from -32 down give 0, which callers must treat as no usable size.
uint32_t NTFS_VOLUME::IndexBufferBytes() const {
    const int8_t n = int8_t(Boot[NB_CLUSTERS_PER_INDEX]);
    if (n > 0) return uint32_t(n) * BytesPerCluster;
    return n > -32 && n < 0 ? 1u << -n : 0;
}

// Reads into a buffer of its own, so the destination stays unchanged when the read fails.
RC NTFS_VOLUME::InitBoot(uint8_t* destination) {
    uint8_t* sector = nullptr;
    if (kvGetMemoryT(512, &sector) != RC_OK || !sector) {
        kvTrace("NTFS_VOLUME::InitBoot: kvGetMemory error %d\n", RC_NO_MEMORY);
        return RC_NO_MEMORY;
    }
    RC rc = kvLogRead(Slot, 0, sector, 1);
    if (rc != RC_OK) kvTrace("NTFS_VOLUME::InitBoot: kvLogRead error %d\n", rc.Code);
    else std::memcpy(destination, sector, 512);
    kvFreeMemoryT(&sector);
    return rc;
}

// Sets the size fields that the cache, the records and the bitmaps depend on, so it must succeed
// before any of them is set up.
RC NTFS_VOLUME::CheckBoot() {
    if (Boot[0] != 0xE9 && Boot[0] != 0xEB) return RC_NTFS_BOOT_SIGNATURE;
    // Everything after this counts 512-byte sectors.
    if (Get16(Boot + BS_BYTES_PER_SECTOR) != 512) return RC_NTFS_CLUSTER_SIZE;
    const uint32_t spc = Boot[BS_SECTS_PER_CLUSTER];
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4.
    if (spc == 0 || (spc & (spc - 1)) != 0) return RC_NTFS_CLUSTER_SIZE;
    BytesPerCluster = spc * 512;
    // The byte 0xF6 is -10 and gives records of 1024 bytes; -9 to -12 cover 512 to 4096. A
    // positive value counts clusters, with the same upper limit.
    const int8_t n = int8_t(Boot[NB_CLUSTERS_PER_RECORD]);
    if (n < 0) {
        if (n < -12 || n > -9) return RC_NTFS_RECORD_SIZE;
        RecordSize = 1u << -n;
    } else if (n > 0 && n <= 4) {
        RecordSize = uint32_t(n) * BytesPerCluster;
        if (RecordSize > 4096) return RC_NTFS_RECORD_SIZE;
    } else {
        return RC_NTFS_RECORD_SIZE;
    }
    SectorsPerRecord = RecordSize / 512;
    const uint64_t total = Get64(Boot + NB_TOTAL_SECTORS);
    // Sector numbers are 32 bits wide in the volume's read and write calls.
    if (total >> 32) return RC_NTFS_CLUSTER_TOO_LARGE;
    ClusterCount = total / spc;
    AllocationLimit = uint32_t(ClusterCount);
    return RC_OK;
}

// Record 0 must be loaded before its data stream can be opened on it. What was allocated stays in
// the members on failure, for Close to free.
RC NTFS_VOLUME::LoadMft(int create) {
    MftRecord = new (std::nothrow) NTFS_FRS;
    MftData = new (std::nothrow) NTFS_ATTRIBUTE;
    if (!MftRecord || !MftData) return RC_NO_MEMORY;
    RC rc = MftRecord->Load(this, REC_MFT, create ? LOAD_SYSTEM : LOAD_IN_USE);
    if (rc == RC_OK)
        rc = MftData->Open(MftRecord, RES_NONRESIDENT, AT_DATA, 0, nullptr, create ? OPEN_CREATE : OPEN_EXISTING);
    return rc;
}

RC NTFS_VOLUME::LoadBitmaps(uint32_t clusters, int create) {
    if (clusters > 1) AllocationLimit = clusters;
    // The map may be larger than the volume when the allocation limit is, and is filled up to
    // whole 64-bit words.
    const uint64_t bits = RoundUp64Bits(clusters > ClusterCount ? clusters : ClusterCount);
    UsedMap = new (std::nothrow) BITMAP;
    MftBitmapStream = new (std::nothrow) NTFS_ATTRIBUTE;
    if (!UsedMap || !MftBitmapStream || UsedMap->Create(bits) != RC_OK) return RC_NO_MEMORY;
    RC rc = MftBitmapStream->Open(MftRecord, RES_NONRESIDENT, AT_BITMAP, 0, nullptr,
                                  create ? OPEN_CREATE : OPEN_EXISTING);
    if (rc != RC_OK) return rc;
    if (!create) {
        rc = ReadClusterBitmap(UsedMap);
        if (rc == RC_OK && MftBitmap.Create(GetMftBitmapBits()) != RC_OK) rc = RC_NO_MEMORY;
        if (rc == RC_OK) rc = ReadMftBitmap(&MftBitmap);
        // Set only once both maps are filled, since HasBitmaps lets other methods rely on them.
        if (rc == RC_OK) State |= NV_BITMAPS;
        return rc;
    }
    const uint32_t b = uint32_t(bits);
    const uint32_t top = uint32_t(clusters > ClusterCount ? clusters : ClusterCount);
    // Bits past the last cluster are marked used so that a search for free ones cannot return
    // them: 1000 clusters in a map of 1024 bits set the last 24.
    UsedMap->SetRange(top, b - top);
    UsedMap->Set(MftLcn());
    // AppendRun below refuses to work until NV_BITMAPS is set.
    State |= NV_BITMAPS | NV_CLUSTER_BITMAP_CHANGED | NV_MFT_BITMAP_CHANGED;
    // A record smaller than a cluster still takes a whole one: 1024 / 4096 is 0, so 1 is used.
    const uint32_t clustersPerRecord = RecordSize / BytesPerCluster ? RecordSize / BytesPerCluster : 1;
    rc = MftData->AppendRun(MftLcn(), clustersPerRecord);
    if (rc == RC_OK) rc = MftData->SetSizes(RecordSize, ALL_ONES, ALL_ONES, true, false);
    // The new $MFT holds just its own record, bit 0. The 64 bits are the 8 bytes given to the
    // bitmap stream.
    if (rc == RC_OK && MftBitmap.Create(64) != RC_OK) rc = RC_NO_MEMORY;
    if (rc == RC_OK) MftBitmap.Set(0);
    if (rc == RC_OK) rc = MftBitmapStream->SetSizes(8, 0, 8, true, false);
    return rc;
}

// Closes an earlier opening first. With `create` nothing is expected on the disk beyond the boot
// sector, so the search for boot backups, the version and the minimum record count are skipped.
RC NTFS_VOLUME::OpenVolume(uint32_t clusters, int create) {
    if (IsOpen() || State) {
        (void)Close();   // the first failure is the result
        (void)SetPartition(Partition);   // without a slot Slot stays NO_VOLUME_SLOT, which callers test
    }
    if (Slot == NO_VOLUME_SLOT) return RC_BAD_HANDLE;
    // Reads may go on without the lock; every write stops with its error.
    // A partition this program has locked already is the running
    // operation's, which writes through this volume.
    LockResult = Lock();
    if (LockResult == RC_ALREADY_LOCKED) LockResult = RC_OK;
    RC rc = InitBoot(Boot);
    if (rc == RC_NO_MEMORY) rc = RC_NO_MEMORY_NO_CHANGE;
    if (rc != RC_OK) {
        (void)Unlock(0);   // the first failure is the result
        return rc;
    }
    rc = CheckBoot();
    if (rc == RC_OK) {
        CacheSlotCount = NTFS_CACHE_SLOTS;
        // One allocation holds the cluster buffers and, behind them, the slot table: with
        // 4096-byte clusters the table starts at byte 65536.
        const uint64_t bytes = uint64_t(CacheSlotCount) * (BytesPerCluster + sizeof(NTFS_CACHE_SLOT));
        if (kvGetMemoryT(uint32_t(bytes), &CacheBuffer) != RC_OK || kvGetMemoryT(RecordSize, &Record0) != RC_OK)
            rc = RC_NO_MEMORY;
    }
    if (rc == RC_OK) {
        CacheSlots = reinterpret_cast<NTFS_CACHE_SLOT*>(CacheBuffer + CacheSlotCount * BytesPerCluster);
        std::memset(CacheSlots, 0, CacheSlotCount * sizeof(NTFS_CACHE_SLOT));
        // Marks the image of record 0 as not read yet; this must precede LoadMft, which asks for
        // that record.
        Put32(Record0, RECORD0_UNREAD);
        State = NV_OPEN;
        Creating = create != 0;
        rc = LoadMft(create);
    }
    if (rc == RC_OK && !create) rc = FindBootBackups(Partition->NumSects);
    if (rc == RC_OK && !create) {
        uint8_t info[12] = {};
        // A failure here does not stop the opening; the version fields just keep their earlier
        // values.
        if (ReadVolumeInformation(info) == RC_OK) {
            Major = info[8];
            Minor = info[9];
        }
    }
    if (rc == RC_OK && clusters) rc = LoadBitmaps(clusters, create);
    if (rc == RC_OK) {
        const uint64_t records = MftData->GetStreamSize() / RecordSize;
        if (records > 0xFFFFFFFFull) rc = RC_NTFS_MFT_TOO_LARGE;
        else if (!create && records < RESERVED_RECORDS) rc = RC_NTFS_MFT_TOO_SMALL;
    }
    // rc is kept apart from the result of Close, so the caller learns why the opening failed.
    if (rc != RC_OK) {
        (void)Close();   // the first failure is the result
        if (rc == RC_NO_MEMORY) rc = RC_NO_MEMORY_NO_CHANGE;
    }
    return rc;
}
