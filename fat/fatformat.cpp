// FAT_VOLUME::Format: the cluster size for the partition, the layout, and the
// new file system written phase by phase: surface test, reserved area, root
// directory, FATs, serial number and type, boot sector, label, and the final
// test of the system area.
#include "fat/fatformat.h"

#include <cstring>
#include <new>

#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/prefs/preferences.h"
#include "engine/core/progress.h"
#include "engine/core/serialnumber.h"
#include "engine/core/slots.h"
#include "engine/core/surfacetest.h"
#include "fat/bootsector.h"
#include "fat/fatbuffer.h"
#include "fat/fatgeometry.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t MSG_FORMATTING = 881;
constexpr uint32_t MSG_BAD_SECTORS = 872;
constexpr uint32_t MSG_SYSTEM_AREA = 887;
constexpr uint32_t FORMAT_BYTES_PER_SECTOR = 512;
constexpr uint32_t FORMAT_NUM_FATS = 2;
constexpr uint32_t FORMAT_ROOT_ENTRIES = 512;
constexpr uint32_t SIGNED_RESERVED_LAST = 5;    // sectors 1-5 get the signature
constexpr uint32_t LARGEST_SECTS_PER_CLUSTER = 64;
constexpr uint32_t NT_SECTS_PER_CLUSTER = 128;  // 64 KB clusters
constexpr uint32_t ZERO_CHUNK = 64;             // sectors written at once

struct CLUSTER_CHOICE {
    uint32_t upTo;              // partition sectors
    uint8_t spc;
    uint8_t spcFat32;
};
constexpr CLUSTER_CHOICE CHOICES[] = {
    {0x3F800, 4, 4}, {0x7F800, 8, 8}, {0xFF800, 16, 16}, {0x1FF800, 32, 8}, {0x3FF800, 64, 8},
};

const PREFERENCES* Prefs() { return g_Callback != nullptr ? g_Callback->Prefs : nullptr; }
bool Fat32Enabled() { return Prefs() != nullptr && Prefs()->GetFAT32Enabled(); }
bool Nt64kAllowed() { return Prefs() != nullptr && Prefs()->GetAllowNT64K(); }

// The new table for a cluster size (no entries yet).
RC LayOut(FAT_VOLUME* v, uint32_t spc, FAT_TABLE** out) {
    *out = nullptr;
    FAT_TABLE* t = new (std::nothrow) FAT_TABLE;
    if (t == nullptr) return RC_NO_MEMORY;
    RC rc = MakeFatGeometry(t, 1, FORMAT_BYTES_PER_SECTOR, v->Partition->NumSects, spc, 0, FORMAT_NUM_FATS,
                            FORMAT_ROOT_ENTRIES);
    if (rc != RC_OK) {
        delete t;
        return rc;
    }
    *out = t;
    return RC_OK;
}

// Whether a refused layout had more clusters than FAT12/16 may hold and too
// few for FAT32, so that larger clusters can lay it out.
bool TooManyForFat16(uint32_t sectors, uint32_t spc) {
    FAT_GEOMETRY g;
    FitGeometry(1, FORMAT_BYTES_PER_SECTOR, sectors, spc, 0, FORMAT_NUM_FATS, FORMAT_ROOT_ENTRIES, &g);
    return g.Kind == FAT_KIND_32 && g.ClusterCount < FAT32_MIN_CLUSTERS;
}

RC ZeroSectors(FAT_VOLUME* v, uint32_t first, uint32_t count) {
    FAT_BUFFER zeros(ZERO_CHUNK * FORMAT_BYTES_PER_SECTOR);
    if (!zeros.Ok()) return RC_NO_MEMORY;
    RC rc = RC_OK;
    for (uint32_t done = 0; rc == RC_OK && done < count; done += ZERO_CHUNK) {
        const uint32_t n = count - done < ZERO_CHUNK ? count - done : ZERO_CHUNK;
        rc = v->WriteSectors(first + done, zeros.Data(), n);
    }
    return rc;
}

// Full format: the whole partition read; a bad sector in the data area
// becomes a bad cluster, one in the system area fails the format.
RC TestSurface(FAT_VOLUME* v) {
    BAD_SECTOR_LIST bad;
    RC rc = TestSectors(&bad, v->Slot, 0, v->Table->TotalSects, MSG_BAD_SECTORS, TEST_NO_LIMIT);
    if (rc == RC_OK) rc = v->MarkBadClusters(v->Table, &bad);
    return rc;
}

// Sectors 1 to 5 get an empty sector with the signature, the rest of the
// reserved area zeros.
RC WriteReservedArea(FAT_VOLUME* v) {
    const uint32_t reserved = v->Table->ReservedSects;
    FAT_BUFFER sector(FORMAT_BYTES_PER_SECTOR);
    if (!sector.Ok()) return RC_NO_MEMORY;
    Put16(sector.Data() + BS_SIGNATURE, BOOT_SIGNATURE);
    RC rc = RC_OK;
    for (uint32_t s = 1; rc == RC_OK && s < reserved && s <= SIGNED_RESERVED_LAST; s++)
        rc = v->WriteSectors(s, sector.Data(), 1);
    if (rc == RC_OK && reserved > SIGNED_RESERVED_LAST + 1)
        rc = ZeroSectors(v, SIGNED_RESERVED_LAST + 1, reserved - SIGNED_RESERVED_LAST - 1);
    return rc;
}

// FAT32: the first free cluster becomes the root, one cluster long and
// empty; FAT12/16: the fixed root area is cleared.
RC WriteRootDirectory(FAT_VOLUME* v) {
    FAT_TABLE* t = v->Table;
    if (t->Kind != FAT_KIND_32) return ZeroSectors(v, t->RootDirSector(), t->RootDirSectors());
    const uint32_t root = t->FindFree(2);
    if (root == 0) return RC_FAT_NO_SPACE;
    t->RootCluster = root;
    t->Set(root, FAT_EOC);
    return v->ZeroCluster(root);
}

// Sector 0 (and the FAT32 backup) written whole, then the FSInfo counts.
RC WriteBoot(FAT_VOLUME* v) {
    FAT_BUFFER sector(FORMAT_BYTES_PER_SECTOR);
    if (!sector.Ok()) return RC_NO_MEMORY;
    RC rc = BuildNewBootSector(v, sector.Data());
    if (rc == RC_OK) rc = v->WriteSectors(0, sector.Data(), 1);
    if (rc == RC_OK && BackupBootPlaced(v->Table)) rc = v->WriteSectors(v->Table->BackupBootSector, sector.Data(), 1);
    if (rc == RC_OK) rc = v->WriteFsInfo();
    return rc;
}

// The system area must read without a bad sector.
RC TestSystemArea(FAT_VOLUME* v) {
    BAD_SECTOR_LIST bad;
    RC rc = TestSectors(&bad, v->Slot, 0, v->Table->FirstDataSector(), MSG_SYSTEM_AREA, TEST_NO_LIMIT);
    if (rc == RC_OK && bad.Count != 0) rc = RC_BAD_SECTOR_IN_FS;
    return rc;
}

// Everything after the layout: the volume adopts the table and is written.
RC WriteNewVolume(FAT_VOLUME* v, FAT_TABLE* table, const char* label, uint32_t full, PROGRESS_NODE* node) {
    (void)v->Close();   // releases memory only
    v->EaFileAbsent = 0;
    // The new file system has 512-byte sectors, whatever the partition held.
    v->Partition->BytesPerSect = FORMAT_BYTES_PER_SECTOR;
    v->Partition->SectMultiplier = 1;
    RC rc = v->SetTable(table);
    const uint32_t fatBytes = table->SectsPerFat * table->BytesPerSector;
    void* p = nullptr;
    if (rc == RC_OK && (kvGetMemory(fatBytes, &p) != RC_OK || p == nullptr)) rc = RC_NO_MEMORY;
    if (rc == RC_OK) {
        std::memset(p, 0, fatBytes);
        rc = table->Unpack(static_cast<uint8_t*>(p), fatBytes, table->ClusterCount + 2, table->Kind);
    }
    if (rc == RC_OK) rc = v->Lock();
    if (rc != RC_OK) return rc;

    if (full) {
        node->SetRange(0, 95);
        rc = TestSurface(v);
        node->SetRange(95, 100);
    } else {
        node->SetRange(0, 100);
    }
    if (rc == RC_OK) rc = WriteReservedArea(v);
    if (rc == RC_OK) rc = WriteRootDirectory(v);
    if (rc == RC_OK) rc = node->Report(50, 0);
    if (rc == RC_OK) {
        table->Set(0, table->MediaEntry());
        table->Set(1, FAT_EOC_LAST);
        rc = v->WriteFat(0);
    }
    if (rc == RC_OK) rc = node->Report(80, 0);
    if (rc == RC_OK) {
        table->Serial = NewSerialNumber();
        v->Partition->Serial = table->Serial;
        const uint8_t type = uint8_t((v->Partition->Type & 0xF0) | (FatPartitionType(table) & 0x0F));
        rc = v->Changes->SetType(v->Partition, type, FS_FAT);
    }
    if (rc == RC_OK) rc = WriteBoot(v);
    if (rc == RC_OK) rc = v->SetLabel(label);
    uint32_t restart = 1;
    if (rc == RC_OK) rc = v->Changes->NotifyChange(v->Partition, &restart, v->Partition->StartSect,
                                                v->Partition->StartSect);
    if (rc == RC_OK) rc = v->Unlock(restart);
    if (rc == RC_OK) rc = TestSystemArea(v);
    return rc;
}

}  // namespace

RC FAT_VOLUME::ChooseSectorsPerCluster(uint32_t sectors, uint32_t* sectsPerCluster) {
    *sectsPerCluster = 0;
    for (const CLUSTER_CHOICE& c : CHOICES) {
        if (sectors > c.upTo) continue;
        *sectsPerCluster = Fat32Enabled() ? c.spcFat32 : c.spc;
        return RC_OK;
    }
    return RC_TOO_LARGE_FOR_FAT;
}

RC BuildNewBootSector(FAT_VOLUME* v, uint8_t* s) {
    if (v->Table == nullptr) return RC_FAT_NOT_LOADED;
    std::memset(s, 0, FORMAT_BYTES_PER_SECTOR);
    const uint32_t code = v->Table->Kind == FAT_KIND_32 ? FAT32_BOOT_CODE : FAT16_BOOT_CODE;
    s[0] = 0xEB;                        // jmp short code
    s[1] = uint8_t(code - 2);
    s[2] = 0x90;                        // nop
    std::memcpy(s + code, g_FatLoader, g_FatLoaderSize);
    return v->BuildBootSector(s);
}

RC FormatFatVolume(FAT_VOLUME* v, uint32_t sectsPerCluster, const char* label, uint32_t full) {
    if (v == nullptr || v->Partition == nullptr) return RC_BAD_ARGUMENT;
    FAT_TABLE* table = nullptr;
    RC rc = LayOut(v, sectsPerCluster, &table);
    if (rc != RC_OK) return rc;

    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node == nullptr) {
        delete table;
        return RC_NO_MEMORY;
    }
    node->SetMessage(MSG_FORMATTING);
    rc = WriteNewVolume(v, table, label, full, node);
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    if (rc != RC_OK) {
        kvTrace("FAT_VOLUME::Format: failed, rc = %lu\n", (unsigned long)rc);
        // The format's failure is the one reported.
        if (v->Locked) (void)v->Unlock(1);
        (void)v->Close();
    }
    return rc;
}

RC FAT_VOLUME::Format(const char* label, uint32_t full) {
    if (Partition == nullptr) return RC_BAD_ARGUMENT;
    uint32_t spc = 0;
    RC rc = ChooseSectorsPerCluster(Partition->NumSects, &spc);
    if (rc != RC_OK) return rc;
    // A size whose clusters are too many for FAT12/16 and too few for FAT32
    // takes the next larger cluster size the preferences allow.
    const uint32_t largest = Nt64kAllowed() ? NT_SECTS_PER_CLUSTER : LARGEST_SECTS_PER_CLUSTER;
    while (TooManyForFat16(Partition->NumSects, spc)) {
        if (spc * 2 > largest) return RC_TOO_LARGE_FOR_FAT;
        kvTrace("FAT_VOLUME::Format: %lu sectors per cluster give too many clusters for FAT16\n",
                (unsigned long)spc);
        spc *= 2;
    }
    return FormatFatVolume(this, spc, label, full);
}
