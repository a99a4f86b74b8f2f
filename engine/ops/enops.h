// The engine operations both interfaces call on one partition record:
// create, delete, format, resize, set active, hide and unhide,
// label, bad-sector retest, check, statistics and the information records.
// Each returns 0 or the first failure; after a change the records are
// recounted and their operation flags recomputed.
#pragma once
#include <cstdint>

#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

class LIMITS;

// Offered-kind bits of CREATE_INFO and FORMAT_INFO.
enum : uint32_t {
    OFFER_FAT = 0x01,
    OFFER_HPFS = 0x02,
    OFFER_EXTENDED = 0x04,
    OFFER_NTFS = 0x10,
};

struct CREATE_INFO {
    uint32_t FirstSize;         // the free space's sectors to its next cylinder boundary
    uint32_t UsableSects;       // less the tracks the MBR or a new EPBR takes
    uint32_t SectorBytes;       // 512
    uint32_t CylinderLimit;     // 1024
    uint32_t Kinds;             // OFFER_ bits
};

struct FORMAT_INFO {
    uint32_t SectorBytes;       // 512
    uint32_t CylinderLimit;     // 1024
    uint32_t Kinds;             // OFFER_ bits
};

struct ADJACENT_SPACE {
    uint32_t Before;            // sectors usable in front of the partition
    uint32_t Size;              // the partition's current size
    uint32_t After;             // sectors usable behind its end
};

// PARTITION_DETAILS kinds.
enum : uint8_t {
    DETAILS_PLAIN = 0,
    DETAILS_FAT = 1,
    DETAILS_HPFS = 2,
    DETAILS_NTFS = 3,
};

struct CHS_TRIPLE {
    uint16_t Cylinder;
    uint16_t Head;
    uint16_t Sector;
};

struct PLAIN_DETAILS {
    uint32_t FirstSect;
    uint32_t LastSect;
    CHS_TRIPLE First;
    CHS_TRIPLE Last;
    uint32_t NumSects;
    uint16_t Cylinders;
    uint16_t Heads;
    uint16_t SectsPerTrack;
};

struct FAT_DETAILS {
    uint32_t FirstSect;
    uint32_t LastSect;
    CHS_TRIPLE First;
    CHS_TRIPLE Last;
    uint32_t NumSects;
    uint32_t UsedSects;         // used clusters x sectors per cluster
    uint32_t FreeSects;
    uint32_t BadSects;
    uint32_t DataSects;         // cluster count x sectors per cluster
    uint16_t BytesPerSector;
    uint8_t SectsPerCluster;
    uint8_t NumFats;
    uint32_t SectsPerFat;       // whole: a FAT32 FAT passes 65,535 sectors
    uint16_t RootEntries;
    uint16_t RootSects;
    uint16_t ReservedSects;
    uint32_t FirstRootSector;
    uint32_t FirstDataSector;
    uint16_t Cylinders;
    uint16_t Heads;
    uint16_t SectsPerTrack;
    uint8_t Type;
};

struct HPFS_DETAILS {
    uint32_t FirstSect;
    uint32_t LastSect;
    CHS_TRIPLE First;
    CHS_TRIPLE Last;
    uint32_t NumSects;
    uint32_t UsedSects;
    uint32_t FreeSects;
    uint32_t BadSects;
    uint32_t VolumeSects;
    uint8_t Status;
    uint8_t LastCheck[8];       // TIME_RECORD in an eight-byte field
    uint8_t LastOptimize[8];
    uint32_t DirBandFirst;
    uint32_t DirBandLast;
    uint32_t DirBandFree;
    uint32_t DirBandBlocks;
    uint32_t SpareDirBlocksUsed;
    uint32_t SpareDirBlocks;
    uint32_t HotFixesUsed;
    uint32_t HotFixes;
    uint16_t Cylinders;
    uint16_t Heads;
    uint16_t SectsPerTrack;
    uint8_t FuncVersion;
};

// The NTFS engine fills its own layout; room for it.
struct NTFS_DETAILS {
    uint32_t Words[48];
};

// The NTFS engine's fields in the NTFS layout of PARTITION_DETAILS, in the
// order it fills them, with the alignment of the other layouts.
struct NTFS_DETAILS_FIELDS {
    uint32_t FirstSect;
    uint32_t LastSect;
    CHS_TRIPLE First;
    CHS_TRIPLE Last;
    uint32_t NumSects;
    uint8_t Major;
    uint8_t Minor;
    uint32_t UsedSects;
    uint32_t FreeSects;
    uint32_t BadSects;
    uint32_t VolumeSects;
    uint16_t BytesPerSector;
    uint8_t SectsPerCluster;
    uint32_t MftCluster;
    uint16_t FileRecordSize;
    uint16_t Cylinders;
    uint16_t Heads;
    uint16_t SectsPerTrack;
};
static_assert(sizeof(NTFS_DETAILS_FIELDS) <= sizeof(NTFS_DETAILS));

struct PARTITION_DETAILS {
    uint8_t Kind;               // DETAILS_ values
    uint8_t HasFsDetails;       // 1 with one of the file-system layouts
    union {
        PLAIN_DETAILS Plain;
        FAT_DETAILS Fat;
        HPFS_DETAILS Hpfs;
        NTFS_DETAILS Ntfs;
    };
};

// The extent of a partition (first and last sector, both as cylinder, head
// and sector, and its size) and its disk's geometry, as every details
// record begins.
void FillDetailsExtent(const PARTITION_INFO* pi, uint32_t* first, uint32_t* last, CHS_TRIPLE* a, CHS_TRIPLE* b,
                       uint32_t* size);
template <typename T>
void FillDetailsGeometry(const DISK_INFO* disk, T* d) {
    d->Cylinders = disk->Cylinders;
    d->Heads = disk->Heads;
    d->SectsPerTrack = disk->SectsPerTrack;
}

// The NTFS layout of a details record, copied out of the union's words.
NTFS_DETAILS_FIELDS NtfsDetailsFields(const PARTITION_DETAILS& d);

// What every layout of a details record holds: the extent, the geometry
// and (0 in the plain layout) the used, free and bad sectors.
struct DETAILS_EXTENT {
    uint32_t First = 0, Last = 0, Size = 0;
    CHS_TRIPLE FirstChs{}, LastChs{};
    uint16_t Cylinders = 0, Heads = 0, SectsPerTrack = 0;
    uint64_t Used = 0, Free = 0, Bad = 0;   // wide enough for their sums
};
DETAILS_EXTENT DetailsExtent(const PARTITION_DETAILS& d);

// The file-system checks' figures; word 0 is never written, the checks
// fill the record from word 1 on.
constexpr uint32_t CHECK_STATISTICS_WORDS = 32;
struct CHECK_STATISTICS {
    uint32_t Words[CHECK_STATISTICS_WORDS];
};

// Flags of enResize, enFormat and enCreate's format.
enum : uint32_t { OPF_TEST_SECTORS = 0x01 };

#pragma pack(push, 1)
// What enConvert is asked to make of a partition.
struct CONVERT_REQUEST {
    uint8_t Kind;               // the target file-system kind: FS_HPFS
    uint32_t Options;           // passed to the FAT walk
};
#pragma pack(pop)
static_assert(sizeof(CONVERT_REQUEST) == 5);

// enGetLimits is declared with LIMITS in engine/volumes/limits.h.
RC enResize(PARTITION_INFO* pi, LIMITS* limits, uint32_t flags);
RC enGetAdjacentSpace(PARTITION_INFO* pi, ADJACENT_SPACE* out);
// kind FS_FAT, FS_NTFS or FS_HPFS; 1 for any other.
RC enFormat(PARTITION_INFO* pi, uint32_t kind, const char* label, uint32_t flags);
// The largest FAT partition the create screens offer: 2040.2 MB.
constexpr uint32_t FAT_CREATE_LIMIT = 4178334;
// kind FS_FAT, FS_NTFS, FS_HPFS, FS_EXTENDED or FS_NO_FS. A FAT size of at
// most FAT_CREATE_LIMIT stays within it after the rounding to cylinders.
RC enCreate(PARTITION_INFO* freeSpace, uint32_t kind, const char* label, uint32_t size, uint32_t start,
            uint32_t formatFlags);
RC enDelete(PARTITION_INFO* pi);
RC enSetActive(PARTITION_INFO* pi);
RC enToggleHidden(PARTITION_INFO* pi);
RC enRetestBadSectors(PARTITION_INFO* pi);
RC enGetCreateInfo(PARTITION_INFO* freeSpace, CREATE_INFO* out);
RC enGetFormatInfo(PARTITION_INFO* pi, FORMAT_INFO* out);
RC enGetPartitionInfo(PARTITION_INFO* pi, PARTITION_DETAILS* out);
// An empty text (or null) removes the label.
RC enSetLabel(PARTITION_INFO* pi, const char* label);
RC enCheckPartition(PARTITION_INFO* pi, uint32_t unused);
RC enGetFsStatistics(PARTITION_INFO* pi, CHECK_STATISTICS* stats, uint32_t unused);
// FAT partitions only (1 for others).
RC enConvert(PARTITION_INFO* pi, const CONVERT_REQUEST* request);
// Whether enConvert can convert: the operation flags offer Convert only then.
bool HpfsConversionAvailable();

// Internal routines of the operations.
// The resize on whole cylinders of a partition whose limits come from its
// record's counts: an extended partition, one without a file system, or a
// file system whose volume estimates them so (ResizeOnCylinders).
RC ResizeNonFat(PARTITION_INFO* pi, uint32_t requested, uint32_t flags);
// The limits from the record's counts (the volume's GetLimits for a file
// system); 1 for kinds without limits.
RC GetNonFatLimits(PARTITION_INFO* pi, uint32_t* minimum, uint32_t* maximum);
// A file system's limits from its record's counts: the used sectors and a
// margin above them (`margin` of the used and free sectors, at least
// `floor`), up to the room the disk leaves. The caller owns *out.
RC EstimateLimits(PARTITION_INFO* pi, uint64_t (*margin)(const PARTITION_INFO* pi, uint64_t used, uint64_t free),
                  uint32_t floor, LIMITS** out);
// The size a resize of such a file system takes: the requested size on the
// cylinder grid within its limits, after the question at the 1024-cylinder
// limit; 511 when none fits, 508 when it is the present size.
RC ResizeOnCylinders(PARTITION_INFO* pi, uint32_t requested, uint32_t* size);
class VOLUME;
// The operations of a file system that the engine changes by its record's
// counts (label, format, resize, move and check), its resize taken away
// when its limits are narrower than a cylinder and it cannot grow.
RC OfferChangeableVolume(VOLUME* v);
// The type byte of a partition without a file system follows its size.
RC FixTypeForSize(PARTITION_INFO* pi);
// That type, with the record's hidden state, without writing it.
uint8_t TypeForSize(const PARTITION_INFO* pi);
// The type with the record's present hidden state.
void PreserveHiddenType(const PARTITION_INFO* pi, uint8_t* type);
