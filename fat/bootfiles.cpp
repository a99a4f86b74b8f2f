// The boot-sector images OS/2 and DOS keep of a FAT partition, and the
// compressed-volume probe.
#include <cstring>
#include <new>

#include "engine/core/diskio.h"
#include "engine/core/slots.h"
#include "fat/bootsector.h"
#include "fat/fatvolume.h"

namespace {

const char* const BOOT_FILES[] = {"\\os2\\system\\boot.os2", "\\os2\\system\\boot.dos", "bootsect.dos",
                                  "bootsect.w40"};
// A total of 65535 already counts as too large here: 65534 is stored in the 16-bit field, 65535
// leaves a 0 there and stands in the 32-bit field alone.
constexpr uint32_t BOOT_FILE_TOTAL16_LIMIT = 0xFFFE;

}  // namespace

// Patches only the parameter fields of an image, so its boot code, label and serial stay as read.
// FAT32 volumes are left alone and answer RC_OK.
RC FAT_VOLUME::RefreshBootFiles() {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    if (Table->Kind == FAT_KIND_32) return RC_OK;
    const DISK_INFO* disk = Partition->Disk;
    for (const char* path : BOOT_FILES) {
        FAT_FILE* f = nullptr;
        RC rc = OpenFile(path, &f, 0);
        if (rc == RC_FILE_NOT_FOUND) continue;
        if (rc != RC_OK) return rc;
        uint8_t image[SECTOR_SIZE];
        rc = ReadFile(f, image, sizeof image);
        // Taken before the handle is deleted, because the write-back goes straight to this
        // cluster's sector and not through the file.
        const uint32_t start = f->StartCluster();
        delete f;
        // This code passes over the one file; another read failure ends the loop and leaves the
        // later files unrefreshed.
        if (rc == RC_INTERNAL) continue;
        if (rc != RC_OK) return rc;
        const FAT_TABLE* t = Table;
        Put16(image + BS_BYTES_PER_SECTOR, t->BytesPerSector);
        image[BS_SECTS_PER_CLUSTER] = uint8_t(t->SectsPerCluster);
        Put16(image + BS_RESERVED_SECTS, uint16_t(t->ReservedSects));
        image[BS_NUM_FATS] = uint8_t(t->NumFats);
        Put16(image + BS_ROOT_ENTRIES, t->RootEntries);
        Put16(image + BS_SECTS_PER_FAT16, uint16_t(t->SectsPerFat));
        Put32(image + BS_HIDDEN_SECTS, t->HiddenSects);
        Put16(image + BS_TOTAL_SECTS16, t->TotalSects > BOOT_FILE_TOTAL16_LIMIT ? 0 : uint16_t(t->TotalSects));
        Put32(image + BS_TOTAL_SECTS32, t->TotalSects);
        if (disk != nullptr) {
            Put16(image + BS_HEADS, disk->Heads);
            Put16(image + BS_SECTS_PER_TRACK, disk->SectsPerTrack);
        }
        // The slot counts 512-byte sectors: volume sector 100 with a multiplier of 4 is slot
        // sector 400.
        rc = kvLogWrite(Slot, t->ClusterToSector(start) * Partition->SectMultiplier, image, 1);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// *out becomes 1 only when the file opens. Its absence is a valid answer, 0 with RC_OK; a refused
// boot sector returns its own code with *out still 0.
RC FatIsStackerVolume(PARTITION_INFO* pi, int* out) {
    *out = 0;
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (v == nullptr) return RC_NO_MEMORY;
    RC rc = v->ReadBootSector();
    if (rc == RC_OK) {
        FAT_FILE* f = nullptr;
        rc = v->OpenFile("STACVOL.DSK", &f, 0);
        if (rc == RC_OK) *out = 1;
        if (rc == RC_FILE_NOT_FOUND) rc = RC_OK;
        delete f;
    }
    delete v;
    return rc;
}
