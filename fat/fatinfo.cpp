// FAT_INFO: the flat FAT12/16 record of the conversion code, read from the
// boot sector and the first FAT copy; 12-bit entries expanded and packed.
#include <cstring>
#include <new>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/callback.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "fat/bootsector.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t MAX_INFO_CLUSTER_BYTES = 32768;
// The highest cluster number must stay below this value, since FAT16 uses entry values from here
// up as marks rather than as links.
constexpr uint32_t FAT16_MARK_FIRST = 0xFFF7;
constexpr uint32_t EVACUATE_MESSAGE = 882;

bool SingleBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Reads sector 0 through a slot of its own, which is closed again even when the read fails.
RC ReadBootSectorOf(PARTITION_INFO* pi, uint8_t* sector) {
    int slot = -1;
    RC rc = kvLogOpen(pi, &slot);
    if (rc != RC_OK) return rc;
    rc = kvLogRead(slot, 0, sector, 1);
    CloseSlot(slot);
    return rc;
}

}  // namespace

// Clears the record without freeing it, so a Fat or ClusterMap still held must go through
// FreeFatInfo first. The geometry fields are set only after every check has passed; on failure
// they stay zero.
RC ReadFatInfo(PARTITION_INFO* pi, FAT_INFO* info) {
    std::memset(info, 0, sizeof *info);
    RC rc = ReadBootSectorOf(pi, info->BootSector);
    if (rc != RC_OK) return rc;
    const uint8_t* b = info->BootSector;
    const uint32_t bps = Get16(b + BS_BYTES_PER_SECTOR);
    const uint32_t spc = b[BS_SECTS_PER_CLUSTER];
    const uint32_t reserved = Get16(b + BS_RESERVED_SECTS);
    const uint32_t fats = b[BS_NUM_FATS];
    const uint32_t rootEntries = Get16(b + BS_ROOT_ENTRIES);
    const uint32_t total16 = Get16(b + BS_TOTAL_SECTS16);
    const uint32_t spf = Get16(b + BS_SECTS_PER_FAT16);
    uint32_t total = Get32(b + BS_TOTAL_SECTS32);

    if ((pi->NumSects > 0xFFFF && pi->NumSects < total) || (pi->NumSects < 0x10000 && pi->NumSects < total16))
        return RC_FAT_TOO_BIG;
    if (total == 0) total = total16;
    if (!SingleBit(spc) || (spc & 0x80)) kvTrace("Cluster size (0x%04x) is invalid!\n", spc);
    if (!SingleBit(bps)) kvTrace("Sector size (0x%04x) is invalid!\n", bps);
    // Nothing below divides by a value that failed, nor reads sectors of
    // another size than the slot's.
    if (!SingleBit(spc) || bps != SECTOR_SIZE) return RC_FAT_BAD_GEOMETRY;
    // Also turns away 128 sectors per cluster, which pass the single-bit test: 128 x 512 = 65536.
    // The limit keeps ClusterBytes within 16 bits.
    if (bps * spc > MAX_INFO_CLUSTER_BYTES) return RC_FAT_CLUSTER_TOO_BIG;
    // A FAT32 boot sector ends here, because its 16-bit FAT size is 0.
    if (reserved == 0 || fats == 0 || spf == 0) return RC_FAT_BAD_GEOMETRY;

    uint32_t shift = 0;
    while ((1u << shift) < spc) shift++;
    const uint32_t firstRoot = reserved + fats * spf;
    const uint32_t firstData = firstRoot + (rootEntries * DIRENT_SIZE + bps - 1) / bps;
    if (firstRoot >= total || firstData >= total) return RC_FAT_BAD_GEOMETRY;
    // Clusters are numbered from 2, so the highest number is the count plus one. With 102833
    // sectors, data from 433 and 4 per cluster, 25600 clusters give 25601.
    const uint32_t highest = (total - firstData) / spc + 1;
    const uint8_t kind = FatKindOfClusters(highest - 1);
    const uint32_t fatBytes = spf * bps;
    // A FAT12 entry takes one and a half bytes: 9 sectors are 4608 bytes and hold 3072 entries.
    // Entries 0 to highest must all fit, hence highest + 1 below.
    const uint32_t entries = kind == FAT_KIND_12 ? fatBytes * 2 / 3 : fatBytes / 2;
    if (kind == FAT_KIND_32 || highest <= 1 || highest >= FAT16_MARK_FIRST || entries < highest + 1)
        return RC_FAT_BAD_GEOMETRY;

    info->ClusterMask = uint8_t(spc - 1);
    info->ClusterShift = uint8_t(shift);
    info->FatBits = kind == FAT_KIND_12 ? 12 : 16;
    info->FirstRootSector = firstRoot;
    info->FirstDataSector = firstData;
    info->HighestCluster = uint16_t(highest);
    info->ClusterBytes = uint16_t(bps * spc);
    return RC_OK;
}

// On success the caller owns info->Fat and releases it with FreeFatInfo; on failure it is null.
RC ReloadFatInfo(PARTITION_INFO* pi, FAT_INFO* info) {
    RC rc = ReadFatInfo(pi, info);
    if (rc != RC_OK) return rc;
    const uint8_t* b = info->BootSector;
    const uint32_t spf = Get16(b + BS_SECTS_PER_FAT16);
    const uint32_t reserved = Get16(b + BS_RESERVED_SECTS);
    const uint32_t bytes = spf * SECTOR_SIZE;
    int slot = -1;
    rc = kvLogOpen(pi, &slot);
    if (rc != RC_OK) return rc;
    void* p = nullptr;
    uint8_t* packed = nullptr;
    if (info->FatBits == 12) {
        rc = kvGetMemory(bytes, &p);
        packed = static_cast<uint8_t*>(p);
        if (rc == RC_OK) rc = kvLogRead(slot, reserved, packed, spf);
        // Forgets the packed buffer, which has its own pointer. Otherwise a failed read would
        // store it in info->Fat too, and it would be freed twice.
        p = nullptr;
        // Room for the 16-bit entries: 4608 packed bytes give 3072 entries, which need 6144 bytes;
        // 6912 are taken.
        if (rc == RC_OK) rc = kvGetMemory(bytes * 3 / 2, &p);
        info->Fat = static_cast<uint16_t*>(p);
        if (rc == RC_OK) {
            info->FatEntries = bytes * 2 / 3;
            FatInfoEntries(info->Fat, packed, info->FatEntries, 12);
        }
    } else {
        rc = kvGetMemory(bytes, &p);
        info->Fat = static_cast<uint16_t*>(p);
        if (rc == RC_OK) rc = kvLogRead(slot, reserved, info->Fat, spf);
        if (rc == RC_OK) {
            info->FatEntries = bytes / 2;
            // Converts in place, as a 16-bit entry is stored exactly where its value goes.
            FatInfoEntries(info->Fat, reinterpret_cast<const uint8_t*>(info->Fat), info->FatEntries, 16);
        }
    }
    if (packed != nullptr) kvFreeMemoryT(&packed);
    if (rc != RC_OK) {
        if (info->Fat != nullptr) kvFreeMemoryT(&info->Fat);
        info->Fat = nullptr;
        info->FatEntries = 0;
    }
    CloseSlot(slot);
    return rc;
}

// The old record is released before the move and read anew from disk afterwards, so info holds no
// FAT if the move fails. ClusterMap is not rebuilt.
RC FatEvacuateClusters(PARTITION_INFO* pi, FAT_INFO* info, uint32_t first, uint32_t last, uint32_t keepFirst,
                       uint32_t keepLast) {
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node == nullptr) return RC_NO_MEMORY;
    node->SetMessage(EVACUATE_MESSAGE);
    FreeFatInfo(info);
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    RC rc = v != nullptr ? RC(RC_OK) : RC(RC_NO_MEMORY);
    if (rc == RC_OK) rc = v->Open();
    // A keepFirst below 2 or a reversed range reserves nothing.
    if (rc == RC_OK && keepFirst >= 2 && keepLast >= keepFirst) v->Table->Reserve(keepFirst, keepLast);
    if (rc == RC_OK) rc = v->EvacuateClusters(first, last);
    delete v;
    if (rc == RC_OK) rc = ReloadFatInfo(pi, info);
    // When Finish fails, info is already loaded and its Fat must still be freed.
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    return rc;
}

// May be called repeatedly; the boot sector and geometry fields stay.
void FreeFatInfo(FAT_INFO* info) {
    if (info->ClusterMap != nullptr) kvFreeMemoryT(&info->ClusterMap);
    if (info->Fat != nullptr) kvFreeMemoryT(&info->Fat);
    info->ClusterMap = nullptr;
    info->Fat = nullptr;
    info->FatEntries = 0;
}

// For 12 bits the buffers must not overlap: writing dst[1] fills bytes 2 and 3, but packed entry 2
// starts at byte 3.
void FatInfoEntries(uint16_t* dst, const uint8_t* src, uint32_t n, uint8_t fatBits) {
    const uint8_t kind = fatBits == 12 ? FAT_KIND_12 : FAT_KIND_16;
    for (uint32_t i = 0; i < n; i++) dst[i] = uint16_t(FatEntryValue(kind, FatStoredEntry(src, kind, i)));
}
