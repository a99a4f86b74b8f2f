// FAT_VOLUME's file-system operations: what the engine's operations ask of a
// FAT volume, each through the FAT engine's own routines.
#include <cstring>
#include <new>

#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "fat/clusterchange.h"
#include "fat/fatcheck.h"
#include "fat/fatgeometry.h"
#include "fat/fatvolume.h"
#include "engine/core/bootrecord.h"

namespace {

constexpr uint32_t LABEL_CHARS = 11;
constexpr uint32_t LABEL_UNITS = 257;

// The type byte of a new FAT file system, from its layout.
uint8_t NewFatType(const FAT_TABLE* t) {
    if (uint64_t(t->ClusterCount) + 2 <= 4086) return TYPE_FAT12;
    if (t->TotalSects <= 0xFFFF) return TYPE_FAT16_SMALL;
    if (t->Kind == FAT_KIND_32) return TYPE_FAT32;
    return TYPE_FAT16;
}

// A file system's sector size the engine can work in: a whole number of
// 512-byte units, and not 0.
bool SectorSizeUsable(const PARTITION_INFO* pi) { return pi->BytesPerSect != 0 && pi->BytesPerSect % 512 == 0; }

// Whether the root directory of a FAT12/16 volume can be resized: its boot
// sector has the signature and fewer than 32 sectors per cluster. False in
// *haveBuffer when no sector buffer could be had.
bool RootResizable(PARTITION_INFO* pi, bool* haveBuffer) {
    uint8_t* buf = AllocSectorBuffer();
    *haveBuffer = buf != nullptr;
    if (!buf) return false;
    bool ok = ReadDiskSectors(pi->Disk, pi->StartSect, buf, 1) == RC_OK && Get16(buf + BS_SIGNATURE) == BOOT_SIGNATURE &&
              buf[BS_SECTS_PER_CLUSTER] < 32;
    FreeSectorBuffer(&buf);
    return ok;
}

// The check phases of a resize, each in its share of the progress.
RC CheckPhase(PROGRESS_NODE* node, FAT_VOLUME* v, uint32_t low, uint32_t high) {
    node->SetRange(low, high);
    g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
    return v->CheckBeforeChange();
}

}  // namespace

// With the waste tables, which the information pages read.
RC FAT_VOLUME::GetLimits(uint32_t, LIMITS** limits) {
    *limits = nullptr;
    RC rc = Open();
    if (rc != RC_OK) return rc;
    FAT_LIMITS* fat = new (std::nothrow) FAT_LIMITS;
    if (fat == nullptr) return RC_NO_MEMORY;
    *limits = fat;
    return GetGeometryLimits(this, fat, LIMITS_WASTE);
}

// The cluster-size and root-directory change between two checks.
RC FAT_VOLUME::Resize(LIMITS* limits, uint32_t flags) {
    FAT_LIMITS* fat = dynamic_cast<FAT_LIMITS*>(limits);
    if (fat == nullptr) return RC_BAD_ARGUMENT;
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (!node) return RC_NO_MEMORY;
    RC rc = CheckPhase(node, this, 0, 10);
    // The change works on the volume with its whole FAT loaded.
    if (rc == RC_OK) rc = Open();
    if (rc == RC_OK) {
        node->SetRange(11, 90);
        rc = ChangeClusterSize(this, fat, (flags & OPF_TEST_SECTORS) ? uint32_t(CHANGE_TEST_ADDED) : 0u);
    }
    // The second check reads the volume as the change left it on disk.
    if (rc == RC_OK) rc = CheckPhase(node, this, 91, 99);
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    return rc;
}

RC FAT_VOLUME::RecordFormat(bool hidden) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    RC rc = Changes->SetType(Partition, HideType(NewFatType(Table), hidden), FS_FAT);
    if (rc == RC_OK) rc = Changes->ReadBootSector(Partition);
    return rc;
}

static_assert(sizeof(FAT_STATISTICS) <= (CHECK_STATISTICS_WORDS - 1) * sizeof(uint32_t));
RC FAT_VOLUME::Check(CHECK_STATISTICS* stats) {
    RC rc = Check();
    if (rc == RC_OK && stats) rc = GetStatistics(reinterpret_cast<FAT_STATISTICS*>(&stats->Words[1]));
    return rc;
}

// The resize stays offered while the room beyond the data (clusters in use
// x sectors per cluster + the first data sector) holds a cylinder, or when
// no volume can be opened on the record.
RC FAT_VOLUME::AddOperations() {
    PARTITION_INFO* pi = Partition;
    if (!SectorSizeUsable(pi)) return RC_OK;
    pi->Ops |= OP_LABEL | OP_RETEST;
    pi->MoreOps |= MOP_FORMAT | MOP_MOVE | MOP_CHECK;
    // The layout changes work in 512-byte sectors only.
    if (pi->BytesPerSect != SECTOR_SIZE) return RC_OK;
    pi->Ops |= OP_CLUSTER_SIZE;
    pi->MoreOps |= MOP_RESIZE;
    RC rc = RC_OK;
    if (!IsFat32Type(pi->Type)) {
        if (HpfsConversionAvailable()) pi->MoreOps |= MOP_CONVERT;
        bool haveBuffer;
        if (RootResizable(pi, &haveBuffer)) pi->Ops |= OP_ROOT_SIZE;
        if (!haveBuffer) rc = RC_NO_SECTOR_BUFFER;
    }
    if (Open() == RC_OK) {
        const uint64_t sectors = (uint64_t(Table->CountUsedClusters()) * Table->SectsPerCluster +
                                  Table->FirstDataSector()) * (Table->BytesPerSector / 512);
        const uint32_t used = sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sectors);
        if (pi->Room < used || pi->Room - used < SectsPerCyl(pi->Disk)) pi->MoreOps &= uint8_t(~MOP_RESIZE);
    }
    return rc;
}

RC FAT_VOLUME::GetDetails(PARTITION_DETAILS* details) {
    details->Kind = DETAILS_FAT;
    details->HasFsDetails = 1;
    RC rc = Open();
    if (rc != RC_OK) return rc;
    FAT_DETAILS* d = &details->Fat;
    const PARTITION_INFO* pi = Partition;
    const FAT_TABLE* t = Table;
    const uint32_t spc = t->SectsPerCluster;
    FillDetailsExtent(pi, &d->FirstSect, &d->LastSect, &d->First, &d->Last, &d->NumSects);
    d->UsedSects = t->CountUsedClusters() * spc;
    d->FreeSects = t->CountFreeClusters() * spc;
    d->BadSects = t->CountBadClusters() * spc;
    d->DataSects = t->ClusterCount * spc;
    d->BytesPerSector = t->BytesPerSector;
    d->SectsPerCluster = uint8_t(spc);
    d->NumFats = uint8_t(t->NumFats);
    d->SectsPerFat = t->SectsPerFat;
    d->RootEntries = t->RootEntries;
    d->RootSects = t->BytesPerSector
                       ? uint16_t((uint32_t(t->RootEntries) * 32 + t->BytesPerSector - 1) / t->BytesPerSector)
                       : 0;
    d->ReservedSects = uint16_t(t->ReservedSects);
    d->FirstRootSector = t->RootDirSector();
    d->FirstDataSector = t->FirstDataSector();
    FillDetailsGeometry(pi->Disk, d);
    d->Type = pi->Type;
    return RC_OK;
}

// The sectors neither in the system area nor in a used cluster, in the
// record's 512-byte sectors.
RC FAT_VOLUME::GetFreeSectors(uint32_t* free) {
    RC rc = Table != nullptr && Table->Loaded() ? RC_OK : Open();
    if (rc != RC_OK) return rc;
    const FAT_TABLE* t = Table;
    const uint64_t taken = uint64_t(t->CountUsedClusters()) * t->SectsPerCluster + t->FirstDataSector();
    const uint64_t left = t->TotalSects > taken ? t->TotalSects - taken : 0;
    const uint64_t units = left * (t->BytesPerSector / 512);
    *free = units > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(units);
    Partition->EntryCount = 1;
    return RC_OK;
}

// The root directory's label entry, else the boot sector's field, without
// its trailing blanks.
RC FAT_VOLUME::ReadLabel(uint16_t* label, uint32_t capacity) {
    if (capacity == 0) return RC_BAD_ARGUMENT;
    char oem[LABEL_CHARS + 1] = {};
    RC rc = Table != nullptr ? RC_OK : ReadBootSector();
    if (rc == RC_OK) rc = GetLabel(oem);
    if (rc != RC_OK) return rc;
    TrimTrailingBlanks(oem);
    uint16_t units[LABEL_UNITS] = {};
    ConvertString(CS_UTF16, units, CS_OEM, oem, sizeof units);
    const uint32_t n = capacity < LABEL_UNITS ? capacity : LABEL_UNITS;
    std::memcpy(label, units, n * sizeof *label);
    label[n - 1] = 0;
    return RC_OK;
}

// Into the root directory and the boot sector; SetLabel keeps the record's
// label.
RC FAT_VOLUME::WriteLabel(const char* label) {
    RC rc = Table != nullptr && Table->Loaded() ? RC_OK : Open();
    if (rc != RC_OK) return rc;
    char oem[LABEL_CHARS + 1] = {};
    if (label) ConvertString(CS_OEM, oem, int(g_Start.CharSet), label, sizeof oem);
    return SetLabel(oem);
}

// The volume is locked before its FAT is read, so that the FAT written back
// is the one the system cannot change meanwhile.
RC FAT_VOLUME::RetestBadSectors() {
    BAD_SECTOR_LIST* list = new (std::nothrow) BAD_SECTOR_LIST;
    if (!list) return RC_NO_MEMORY;
    RC rc = Lock();
    if (rc == RC_OK) rc = Open();
    if (rc == RC_OK) rc = RetestBadClusters(list);
    if (rc == RC_OK) rc = ClearBadSectors();
    if (rc == RC_OK) rc = MarkBadClusters(Table, list);
    if (rc == RC_OK) rc = WriteFat(0);
    RC unlocked = Unlock(0);
    if (rc == RC_OK) rc = unlocked;
    delete list;
    return rc;
}

bool FAT_VOLUME::KeepsLayout() { return Partition != nullptr && Partition->BytesPerSect != SECTOR_SIZE; }

bool FAT_VOLUME::CanBeConverted() { return true; }
