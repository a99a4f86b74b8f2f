// NTFS_VOLUME: the VOLUME of an NTFS partition. It reads and checks the boot
// sector, loads the $MFT record with its streams and, on request, the cluster
// and MFT bitmaps, and is the NTFS engine's only path to the disk: every
// cluster goes through its 16-slot cache, every sector through the slot.
#pragma once
#include <cstdint>
#include "engine/core/bitmap.h"
#include "engine/core/bootrecord.h"
#include "engine/volumes/volume.h"

class NTFS_FRS;
class NTFS_ATTRIBUTE;
class BAD_SECTOR_LIST;
class DIRLIST;
struct NTFS_RECORD_WINDOW;

// State flags of NTFS_VOLUME.
enum : uint8_t {
    NV_OPEN = 0x01,
    NV_BITMAPS = 0x02,
    NV_CLUSTER_BITMAP_CHANGED = 0x04,
    NV_MFT_BITMAP_CHANGED = 0x08,
    NV_WRITTEN = 0x10,
};

// The handle of the small file interface; owns its stream and record.
class NTFS_FILE : public VOLUME_FILE {
public:
    NTFS_ATTRIBUTE* Stream = nullptr;
    NTFS_FRS* Record = nullptr;
    uint32_t Position = 0;
    uint32_t Flags = 0;                 // NF_MODIFIED
    ~NTFS_FILE() override;
};
enum : uint32_t { NF_MODIFIED = 0x02 };

struct NTFS_CACHE_SLOT {
    uint16_t Flags;                     // bit 0 valid
    uint16_t Age;
    uint32_t Cluster;                   // low 32 bits of the LCN
};
constexpr uint32_t NTFS_CACHE_SLOTS = 16;
constexpr uint16_t CACHE_AGE_LIMIT = 65530;
constexpr uint32_t RESERVED_RANGE_PAIRS = 3;

// A growable list of cluster ranges.
class CLUSTER_RANGES {
public:
    uint32_t (*Items)[2] = nullptr;     // first cluster, count
    uint32_t Count = 0, Capacity = 0;
    CLUSTER_RANGES() = default;
    ~CLUSTER_RANGES() { delete[] Items; }
    CLUSTER_RANGES(const CLUSTER_RANGES&) = delete;
    CLUSTER_RANGES& operator=(const CLUSTER_RANGES&) = delete;
    RC Add(uint32_t first, uint32_t count);
    void Clear() { Count = 0; }
};

// The cluster moves of a resize not yet on the disk: the targets are set in
// the on-disk bitmap before a record points at them, the sources cleared
// only once no record does.
class NTFS_MOVES {
public:
    CLUSTER_RANGES Claimed, Released;
    RC Note(uint32_t from, uint32_t to, uint32_t count);
};

class NTFS_VOLUME : public VOLUME {
public:
    uint8_t Boot[512];
    uint32_t BytesPerCluster = 0;
    uint32_t RecordSize = 0;
    uint32_t SectorsPerRecord = 0;
    uint64_t ClusterCount = 0;
    uint32_t AllocationLimit = 0;
    uint8_t State = 0;
    uint8_t* Record0 = nullptr;         // the current image of record 0
    NTFS_FRS* MftRecord = nullptr;
    NTFS_ATTRIBUTE* MftData = nullptr;
    NTFS_ATTRIBUTE* MftBitmapStream = nullptr;
    uint32_t Reserved[RESERVED_RANGE_PAIRS][2] = {};
    BITMAP MftBitmap;
    uint32_t CentreBackup = 0;
    uint32_t EndBackup = 0;
    NTFS_CACHE_SLOT* CacheSlots = nullptr;
    uint8_t* CacheBuffer = nullptr;
    uint32_t CacheSlotCount = 0;
    // The record window of a walk over every record (the check); null when
    // none.
    NTFS_RECORD_WINDOW* Window = nullptr;
    // The lock's result at the opening; writes stop with it.
    RC LockResult = RC_OK;
    // Major and minor version of $VOLUME_INFORMATION, read at the opening.
    uint8_t Major = 0, Minor = 0;
    // Opened by the format: records 0 to 3 reach the $MFTMirr only once it
    // stands.
    bool Creating = false;
    // Set while the caller refreshes the $MFTMirr itself after a write of
    // records 0 to 3.
    bool HoldMirror = false;
    // The move log of a resize; null otherwise.
    NTFS_MOVES* Moves = nullptr;
    // Used clusters of the reserved ranges that stay where they are (bad
    // ones); null when none.
    const CLUSTER_RANGES* Staying = nullptr;

    explicit NTFS_VOLUME(PARTITION_INFO* pi);
    ~NTFS_VOLUME() override;

    // The VOLUME operations.
    RC Open() override;
    RC Close() override;
    RC AddBadSectors(BAD_SECTOR_LIST* list) override;
    RC ClearBadSectors() override;
    RC GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount) override;
    RC GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* bad, PARTITION_INFO* target, uint32_t* sectsPerBit,
                        uint32_t* bitCount) override;
    RC SetBadSectors(BAD_SECTOR_LIST* list) override;
    RC UpdateHiddenSectors() override;
    RC SetSerialNumber(uint32_t serial) override;
    RC GetLabel(char* label) override;
    RC SetGeometry(uint16_t heads, uint16_t sectsPerTrack) override;
    RC GetBadSectors(BAD_SECTOR_LIST** list) override;
    // Limits from the record's counts: the used sectors and a margin of a
    // sixteenth, no more than the free sectors, at least 2048.
    RC GetLimits(uint32_t flags, LIMITS** limits) override;
    // The size on whole cylinders; the change itself is not served.
    RC Resize(LIMITS* limits, uint32_t flags) override;
    RC RecordFormat(bool hidden) override;
    // A new version 1.2 volume over the partition.
    RC Format(const char* label, uint32_t flags) override;
    RC Check(CHECK_STATISTICS* stats) override;
    RC CheckBeforeChange() override;
    // Only FAT is retested; a volume of another version says so.
    RC RetestBadSectors() override;
    RC AddOperations() override;
    RC GetDetails(PARTITION_DETAILS* details) override;
    RC GetFreeSectors(uint32_t* free) override;
    RC ReadLabel(uint16_t* label, uint32_t capacity) override;
    RC WriteLabel(const char* label) override;
    RC ListDirectory(DIRLIST* list, const char* path) override;
    RC OpenFile(const char* path, VOLUME_FILE** file) override;
    RC ReadFile(VOLUME_FILE* file, uint32_t offset, void* buffer, uint32_t length, uint32_t* done) override;
    RC WriteFile(VOLUME_FILE* file, uint32_t offset, const void* buffer, uint32_t length) override;
    RC SetFileSize(VOLUME_FILE* file, uint32_t size) override;
    RC CloseFile(VOLUME_FILE* file) override;
    // 1501 for a version the engine does not change.
    RC CheckCopyable() override;
    // A dirty 1.2 or 3.0 volume whose sector 0 names another $MFTMirr
    // than record 1, whose place holds the $MFT's records 0 to 3: sector 0
    // and its backups are made to name that place.
    RC FinishInterruptedResize() override;

    // Opening. clusters: 0 no bitmaps, 1 bitmaps with the volume's own
    // cluster count as allocation limit, more: that allocation limit.
    RC OpenVolume(uint32_t clusters, int create);
    RC InitBoot(uint8_t* destination);
    bool IsOpen() const { return (State & NV_OPEN) != 0; }
    bool HasBitmaps() const { return (State & NV_BITMAPS) != 0; }
    uint32_t SectorsPerCluster() const { return Boot[BS_SECTS_PER_CLUSTER]; }
    uint32_t MftLcn() const;
    uint32_t IndexBufferBytes() const;
    uint32_t ClustersPerIndexBuffer() const;

    // Cluster access through the cache.
    RC LoadCluster(uint64_t cluster, uint8_t** buffer, int read, uint32_t* slot);
    RC StoreCluster(uint32_t slot);
    // Forgets cached copies of the clusters [first, first + count).
    void InvalidateClusters(uint32_t first, uint32_t count);
    uint64_t RoundToClusters(uint64_t bytes) const;
    uint32_t BytesToClusters(uint32_t bytes) const;
    // 0 when the volume may be written: open and locked.
    RC Writable() const { return IsOpen() ? LockResult : RC(RC_NOT_LOADED); }
    // Every sector write of the engine goes through here.
    RC WriteSectors(uint32_t sector, const void* buffer, uint32_t count);
    RC ReadSectors(uint32_t sector, void* buffer, uint32_t count);

    // File records.
    RC ReadRecord(uint32_t number, uint8_t* buffer, int mustBeInUse);
    RC WriteRecord(uint32_t number, uint8_t* buffer);
    uint32_t GetRecordCount() const;
    uint32_t GetMftBitmapBits() const;
    RC AllocateRecord(uint32_t* number);
    RC ExtendMft(uint32_t records);
    RC AllocateMftExtensionRecord(NTFS_FRS* record, NTFS_ATTRIBUTE* stream, uint32_t* number);
    // A window over the $MFT's records: record reads take them from there,
    // read a stretch at a time. Any record write drops it.
    RC LoadRecordWindow();
    void DropRecordWindow();
    // The window's copy of a record as ReadRecord leaves it, *rc what
    // ReadRecord returns; null when the window does not have it at hand.
    // Read only; with `hold` it stays until ReleaseView.
    uint8_t* ViewRecord(uint32_t number, int mustBeInUse, RC* rc, bool hold);
    void ReleaseView(const uint8_t* view);
    // ValidateRecord of a held record view, done once for each record.
    RC ValidateView(const uint8_t* view);
    // A raw record made plain: 0, 1507 without the "FILE" signature, or the
    // layout's or update sequence's code; only 0 changes the buffer.
    RC MakePlain(uint32_t number, uint8_t* buffer) const;
    // What a record read returns after MakePlain gave `plain`.
    static RC ReadResult(RC plain, const uint8_t* buffer, int mustBeInUse);
    // Copies records 0 to 3 from the $MFT into the $MFTMirr.
    RC RefreshMirror();

    // Bitmaps and system files.
    RC ReadClusterBitmap(BITMAP* map);
    RC WriteClusterBitmap(BITMAP* map);
    // Writes the part of $Bitmap that holds the bits [first, first + count)
    // of the cluster bitmap; through `stream` when given (the $Bitmap data
    // at a place no record names yet), else through record 6 as stored.
    RC WriteClusterBitmapRange(uint32_t first, uint32_t count, NTFS_ATTRIBUTE* stream = nullptr);
    // The move log: the claimed targets written to $Bitmap; the released
    // sources cleared and written.
    RC WriteClaims(NTFS_ATTRIBUTE* stream = nullptr);
    RC WriteReleases();
    RC ReadMftBitmap(BITMAP* map);
    RC WriteMftBitmap();
    // Writes whichever bitmaps changed in memory.
    RC WriteChangedBitmaps();
    RC ReadVolumeInformation(uint8_t* buffer);
    RC CountBadClusters(uint64_t* count);
    RC FindBootBackups(uint32_t partitionSectors);
    RC WriteBootSector();

    // Reserved ranges.
    void ClearReservedRanges();
    RC AddReservedRange(uint32_t first, uint32_t count);
    uint32_t OverlapsReservedRange(uint32_t first, uint32_t end) const;
    uint32_t ReservedRangesFree() const;
    // The first used cluster of [first, end) that is not a staying one;
    // BIT_NONE when none.
    uint32_t NextToMove(uint32_t first, uint32_t end) const;
    // The first cluster of `count` free ones in a row (cluster search,
    // contiguous mode); nothing is taken. 1551 when there is none.
    RC FindContiguous(uint32_t count, uint32_t* first);
    void TrimToReservedRanges(uint32_t* first, uint32_t* end, int mode) const;

    // The file interface.
    RC LookupPath(const char* path, uint32_t* record, uint32_t* parent);
    RC OpenFile(const char* path, NTFS_FILE** file);
    RC CloseFile(NTFS_FILE* file);
    RC ReadFile(NTFS_FILE* file, void* buffer, uint32_t length);
    RC WriteFile(NTFS_FILE* file, const void* data, uint32_t length);
    RC SeekFile(NTFS_FILE* file, uint32_t position);
    uint32_t GetFileSize(NTFS_FILE* file);
    RC SetFileSize(NTFS_FILE* file, uint32_t size);
    RC ListDirectory(DIRLIST* list, const char* path, int mode);

    RC AddBadClusters(NTFS_ATTRIBUTE* stream, uint32_t first, uint32_t end, BAD_SECTOR_LIST* list);

private:
    RC CheckBoot();
    RC LoadMft(int create);
    void FreeRecordWindow();
    RC LoadBitmaps(uint32_t clusters, int create);
    RC OpenBadStream(NTFS_FRS* record, NTFS_ATTRIBUTE** stream);
    RC RebuildBadStream(BAD_SECTOR_LIST* list);
};

// The volume's cluster count as a 32-bit bit index limit.
inline uint32_t ClusterLimit(const NTFS_VOLUME* v) {
    return v->ClusterCount > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v->ClusterCount);
}

// Check, details and usage of an NTFS partition.
RC kvNtfsCheckDisk(PARTITION_INFO* pi, CHECK_STATISTICS* stats, NTFS_VOLUME* open = nullptr);
// Reports a volume that did not open as the check's critical finding.
RC NtfsCheckOpenFailed(PARTITION_INFO* pi, RC rc);
RC NtfsGetPartitionDetails(PARTITION_INFO* pi, PARTITION_DETAILS* details, NTFS_VOLUME* open = nullptr);
RC NtfsGetFreeSectors(PARTITION_INFO* pi, uint32_t* free, NTFS_VOLUME* open = nullptr);
