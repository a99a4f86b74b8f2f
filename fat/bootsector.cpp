// The FAT boot sector: every value checked where it enters, and the sector
// rebuilt from the volume's table.
#include "fat/bootsector.h"
#include "fat/fattable.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t MIN_SECTOR_BYTES = 512;
constexpr uint32_t MAX_SECTOR_BYTES = 4096;
constexpr uint64_t MAX_FAT_BYTES = 0x80000000ull;    // no FAT needs more (2^28 entries)
// Clusters are numbered from 2, so this many end at number 0x0FFFFFF6, one below the FAT32 mark
// for a bad cluster.
constexpr uint32_t FAT32_MAX_CLUSTERS = 0x0FFFFFF5;
constexpr uint8_t DRIVE_FIXED_DISK = 0x80;
constexpr uint8_t EXT_BOOT_SIGNATURE = 0x29;
constexpr uint8_t UNFORMATTED_FILL = 0xF6;
constexpr uint8_t JUMP_BYTES[3] = {0xEB, 0x3C, 0x90};

// Zero is refused explicitly, since the bit test alone would accept it.
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Entries one FAT of `bytes` bytes holds for a kind.
uint64_t EntriesPerFat(uint8_t kind, uint64_t bytes) {
    // A FAT12 entry takes one and a half bytes: 512 bytes hold 341 whole entries.
    if (kind == FAT_KIND_12) return bytes * 2 / 3;
    if (kind == FAT_KIND_16) return bytes / 2;
    return bytes / 4;
}

}  // namespace

// Works from the raw fields to the cluster count, and lets that count, not the type text in the
// sector, decide the kind. `volumeSectors` is in the volume's own sector size; 0 skips the
// comparison with the partition. *out is written only when every check has passed, so a caller's
// values survive a refusal.
RC CheckFatBootSector(const uint8_t* s, uint32_t volumeSectors, FAT_BPB_VALUES* out) {
    FAT_BPB_VALUES v{};
    const uint16_t spf16 = Get16(s + BS_SECTS_PER_FAT16);
    // A zero 16-bit FAT size marks the FAT32 layout. It decides which offsets are read from here
    // on, and must agree with the kind computed further down.
    const bool fat32Layout = spf16 == 0;
    if (fat32Layout ? Get32(s + BS32_SIGNATURE) != FAT32_BOOT_SIGNATURE
                    : Get16(s + BS_SIGNATURE) != BOOT_SIGNATURE)
        return RC_BAD_BOOT_SECTOR;

    v.BytesPerSector = Get16(s + BS_BYTES_PER_SECTOR);
    v.SectsPerCluster = s[BS_SECTS_PER_CLUSTER];
    v.ReservedSects = Get16(s + BS_RESERVED_SECTS);
    v.NumFats = s[BS_NUM_FATS];
    v.RootEntries = Get16(s + BS_ROOT_ENTRIES);
    v.HiddenSects = Get32(s + BS_HIDDEN_SECTS);
    v.Media = s[BS_MEDIA];
    if (v.BytesPerSector < MIN_SECTOR_BYTES || v.BytesPerSector > MAX_SECTOR_BYTES ||
        !PowerOfTwo(v.BytesPerSector))
        return RC_BAD_BOOT_SECTOR;
    // These checks come before the arithmetic because the cluster size is a divisor below, and a
    // volume without a reserved sector or a FAT has no valid layout.
    if (!PowerOfTwo(v.SectsPerCluster) || v.ReservedSects == 0 || v.NumFats == 0) return RC_BAD_BOOT_SECTOR;
    if (uint32_t(v.BytesPerSector) * v.SectsPerCluster > FAT_MAX_CLUSTER_BYTES) return RC_FAT_CLUSTER_TOO_BIG;

    uint64_t total;
    if (!fat32Layout) {
        v.SectsPerFat = spf16;
        total = Get16(s + BS_TOTAL_SECTS16);
        // The 16-bit total is 0 when the size does not fit it; only then does the 32-bit field
        // count.
        if (total == 0) total = Get32(s + BS_TOTAL_SECTS32);
        v.Serial = Get32(s + BS16_SERIAL);
        // The older layout has no such fields, so they get fixed values: all FATs written alike,
        // the information sector at 1 and the backup at 6.
        v.Mirrored = 1;
        v.FsInfoSector = 1;
        v.BackupBootSector = 6;
        // FAT12 and FAT16 keep the root directory in a fixed area, which cannot be empty.
        if (v.RootEntries == 0) return RC_FAT_BAD_GEOMETRY;
    } else {
        v.SectsPerFat = Get32(s + BS32_SECTS_PER_FAT);
        total = Get32(s + BS_TOTAL_SECTS32);
        v.ExtFlags = Get16(s + BS32_EXT_FLAGS);
        v.Version = Get16(s + BS32_VERSION);
        v.RootCluster = Get32(s + BS32_ROOT_CLUSTER);
        v.FsInfoSector = Get16(s + BS32_FSINFO);
        v.BackupBootSector = Get16(s + BS32_BACKUP_BOOT);
        v.Serial = Get32(s + BS32_SERIAL);
        v.Mirrored = (v.ExtFlags & FAT32_MIRROR_OFF) ? 0 : 1;
        // The active FAT number has a meaning only while mirroring is off; otherwise it is 0,
        // which also passes the range check below.
        v.ActiveFat = v.Mirrored ? 0 : uint16_t(v.ExtFlags & FAT32_ACTIVE_MASK);
    }
    if (v.SectsPerFat == 0 || total == 0) return RC_BAD_BOOT_SECTOR;
    if (volumeSectors != 0 && total > volumeSectors) return RC_FAT_TOO_BIG;

    // Computed in 64 bits, since a damaged sector can hold a FAT size whose product with the
    // sector size overflows 32 bits.
    const uint64_t fatBytes = uint64_t(v.BytesPerSector) * v.SectsPerFat;
    if (fatBytes >= MAX_FAT_BYTES) return RC_FAT_BAD_GEOMETRY;
    // Rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512 bytes, and one
    // entry more would take a 33rd.
    const uint64_t rootSectors = (uint64_t(v.RootEntries) * DIRENT_SIZE + v.BytesPerSector - 1) / v.BytesPerSector;
    const uint64_t firstData = v.ReservedSects + uint64_t(v.NumFats) * v.SectsPerFat + rootSectors;
    // At least one whole cluster must fit behind the FATs and the root; this also keeps the
    // subtraction below from going negative.
    if (firstData + v.SectsPerCluster > total) return RC_FAT_BAD_GEOMETRY;

    // The kind follows the cluster count; one FAT must hold an entry for
    // every cluster (and the two first entries).
    const uint64_t clusters = (total - firstData) / v.SectsPerCluster;
    const uint8_t kind = FatKindOfClusters(uint32_t(std::min<uint64_t>(clusters, 0xFFFFFFFFu)));
    // For example, a FAT16 of 200 sectors of 512 bytes holds 51200 entries and so serves at most
    // 51198 clusters.
    if (EntriesPerFat(kind, fatBytes) < clusters + 2) return RC_FAT_BAD_GEOMETRY;
    if (fat32Layout != (kind == FAT_KIND_32)) return RC_FAT_BAD_GEOMETRY;
    if (kind == FAT_KIND_32 && clusters > FAT32_MAX_CLUSTERS) return RC_FAT_BAD_GEOMETRY;
    // Checked after the geometry, so a damaged sector is reported as damaged and RC_FS_VERSION is
    // left for one whose layout is otherwise consistent.
    if (v.Version != 0) return RC_FS_VERSION;
    if (kind == FAT_KIND_32) {
        // With 1000 clusters the valid numbers are 2 to 1001.
        if (v.RootCluster < 2 || v.RootCluster > clusters + 1) return RC_FAT_BAD_GEOMETRY;
        if (v.ActiveFat >= v.NumFats) return RC_FAT_BAD_GEOMETRY;
    }
    v.Kind = kind;
    v.TotalSects = uint32_t(total);
    v.ClusterCount = uint32_t(clusters);
    *out = v;
    return RC_OK;
}

// The first FAT entry repeats the media byte with the higher bits set: for media 0xF8, a FAT12
// holds 0xFF8 and a FAT16 0xFFF8. Passing both sides through FatEntryValue compares them at the
// width of the kind.
RC CheckFatMediaEntry(const uint8_t* fat, uint8_t kind, uint8_t media) {
    const int32_t entry = FatEntryValue(kind, FatStoredEntry(fat, kind, 0));
    return entry == FatEntryValue(kind, 0xFFFFFF00u | media) ? RC_OK : RC_FAT_BAD_GEOMETRY;
}

// Goes by the layout of the sector itself, so it needs neither a table nor a volume.
uint32_t BootLabelOffset(const uint8_t* sector) {
    return Get16(sector + BS_SECTS_PER_FAT16) == 0 ? BS32_LABEL : BS16_LABEL;
}

// Builds a new table from sector 0 and puts it in place of the old one only after it was accepted;
// a refused sector leaves the previous Table. The cluster buffer is dropped first and made again
// at the end, so a failure there is returned with the new Table already in place.
RC FAT_VOLUME::ReadBootSector() {
    FreeClusterBuffer();
    uint8_t* buf = AllocSectorBuffer();
    if (buf == nullptr) return RC_NO_MEMORY;
    FAT_TABLE* t = nullptr;
    RC rc = kvLogRead(Slot, 0, buf, 1);
    if (rc == RC_OK) {
        t = new (std::nothrow) FAT_TABLE;
        if (t == nullptr) rc = RC_NO_MEMORY;
    }
    // The slot scales the volume's sectors by the record's multiplier.
    const uint32_t m = Partition->SectMultiplier;
    // A multiplier of 4 calls for 2048-byte sectors. Refusing 0 here also guards the division in
    // the next step, which runs only while rc is RC_OK.
    if (rc == RC_OK && (m == 0 || Get16(buf + BS_BYTES_PER_SECTOR) != m * SECTOR_SIZE)) rc = RC_BAD_BOOT_SECTOR;
    // The record counts 512-byte sectors; dividing gives the limit in the volume's own, 400000
    // becoming 100000 at a multiplier of 4.
    if (rc == RC_OK) rc = t->FromBootSector(buf, Partition->NumSects / m);
    FreeSectorBuffer(&buf);
    if (rc != RC_OK) {
        kvTrace("FAT_VOLUME::ReadBootSector: boot sector refused, rc = %lu\n", (unsigned long)rc);
        delete t;
        return rc;
    }
    delete Table;
    Table = t;
    return MakeClusterBuffer();
}

// Rewrites the parameter fields inside `s` and leaves the boot code there alone, so the caller
// must hand in a filled sector. `table` may describe a layout other than the volume's current one;
// mirroring and the places of the information and backup sectors still come from the volume's own
// table when it has one.
RC FAT_VOLUME::BuildBootSector(uint8_t* s, const FAT_TABLE* table) {
    const FAT_TABLE* t = table != nullptr ? table : Table;
    const FAT_TABLE* own = Table != nullptr ? Table : t;
    if (t == nullptr) return RC_FAT_NOT_LOADED;
    if (Partition == nullptr || Partition->Disk == nullptr) return RC_BAD_ARGUMENT;
    const DISK_INFO* disk = Partition->Disk;
    const bool fat32 = t->Kind == FAT_KIND_32;

    if (s[0] == UNFORMATTED_FILL) std::memcpy(s + BS_JUMP, JUMP_BYTES, sizeof JUMP_BYTES);
    std::memcpy(s + BS_OEM_NAME, fat32 ? "MSWIN4.1" : "MSWIN4.0", 8);
    Put16(s + BS_BYTES_PER_SECTOR, t->BytesPerSector);
    s[BS_SECTS_PER_CLUSTER] = uint8_t(t->SectsPerCluster);
    Put16(s + BS_RESERVED_SECTS, uint16_t(t->ReservedSects));
    s[BS_NUM_FATS] = uint8_t(t->NumFats);
    Put16(s + BS_ROOT_ENTRIES, fat32 ? 0 : t->RootEntries);
    // 65535 sectors still fit; 70000 store 0 here and are found in the 32-bit field, which is
    // filled in either case.
    Put16(s + BS_TOTAL_SECTS16, !fat32 && t->TotalSects <= 0xFFFF ? uint16_t(t->TotalSects) : 0);
    s[BS_MEDIA] = t->Media;
    Put16(s + BS_SECTS_PER_FAT16, fat32 ? 0 : uint16_t(t->SectsPerFat));
    Put16(s + BS_SECTS_PER_TRACK, disk->SectsPerTrack);
    Put16(s + BS_HEADS, disk->Heads);
    const uint32_t perCylinder = uint32_t(disk->Heads) * disk->SectsPerTrack;
    uint32_t hidden = Partition->StartSect;
    // A logical partition counts from the start of its cylinder: with 255 heads and 63 sectors,
    // start 16128 gives 16128 % 16065 = 63. Without a geometry the absolute start stays, which
    // avoids a division by zero.
    if ((Partition->Flags & PI_LOGICAL) && perCylinder != 0) hidden = Partition->StartSect % perCylinder;
    Put32(s + BS_HIDDEN_SECTS, hidden);
    Put32(s + BS_TOTAL_SECTS32, t->TotalSects);

    // The label field: the record's label in the OEM code page, blank-padded.
    char label[FAT_LABEL_CHARS + 1] = {};
    ConvertString(CS_OEM, label, int(g_Start.CharSet), Partition->Label, sizeof label);
    uint8_t* field = s + (fat32 ? BS32_LABEL : BS16_LABEL);
    uint32_t n = 0;
    while (n < FAT_LABEL_CHARS && label[n] != 0) n++;
    for (uint32_t i = 0; i < FAT_LABEL_CHARS; i++) field[i] = i < n ? uint8_t(label[i]) : ' ';
    // An empty label is stored as the fixed text for none, replacing the blanks just written.
    if (n == 0) std::memcpy(field, FAT_NO_LABEL, FAT_LABEL_CHARS);

    if (!fat32) {
        s[BS16_DRIVE] = DRIVE_FIXED_DISK;
        s[BS16_RESERVED] = 0;
        s[BS16_EXT_SIGNATURE] = EXT_BOOT_SIGNATURE;
        Put32(s + BS16_SERIAL, t->Serial);
        std::memcpy(s + BS16_FS_TYPE, t->Kind == FAT_KIND_12 ? "FAT12   " : "FAT16   ", 8);
    } else {
        Put32(s + BS32_SECTS_PER_FAT, t->SectsPerFat);
        // The other flag bits are carried over; the mirror bit and the active number are cleared
        // and set again from the decoded fields, so the number is stored only while mirroring is
        // off.
        uint16_t flags = uint16_t(own->ExtFlags & ~(FAT32_MIRROR_OFF | FAT32_ACTIVE_MASK));
        if (!own->Mirrored) flags |= FAT32_MIRROR_OFF | (own->ActiveFat & FAT32_ACTIVE_MASK);
        Put16(s + BS32_EXT_FLAGS, flags);
        Put16(s + BS32_VERSION, t->Version);
        Put32(s + BS32_ROOT_CLUSTER, t->RootCluster);
        Put16(s + BS32_FSINFO, own->FsInfoSector);
        Put16(s + BS32_BACKUP_BOOT, own->BackupBootSector);
        s[BS32_DRIVE] = DRIVE_FIXED_DISK;
        s[BS32_EXT_SIGNATURE] = EXT_BOOT_SIGNATURE;
        Put32(s + BS32_SERIAL, t->Serial);
        std::memcpy(s + BS32_FS_TYPE, "FAT32   ", 8);
    }
    Put16(s + BS_SIGNATURE, BOOT_SIGNATURE);
    return RC_OK;
}

RC FAT_VOLUME::WriteBootSector() { return WriteBootSectors(0, 0, false); }

// Writes the caller's geometry instead of the disk record's; the record itself is not changed.
RC FAT_VOLUME::SetGeometry(uint16_t heads, uint16_t sectsPerTrack) {
    if (Partition == nullptr || Partition->Disk == nullptr) return RC_BAD_ARGUMENT;
    return WriteBootSectors(heads, sectsPerTrack, true);
}

// Reads the sector, rebuilds its fields and writes it back, so the boot code on disk survives. On
// FAT32 the same bytes then go to the backup, if it has a valid place, and the information sector
// follows last. A failed step stops the later ones, so the first sector can be new while the
// backup is still old.
RC FAT_VOLUME::WriteBootSectors(uint16_t heads, uint16_t sectsPerTrack, bool ownGeometry) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    uint8_t* buf = AllocSectorBuffer();
    if (buf == nullptr) return RC_NO_MEMORY;
    RC rc = kvLogRead(Slot, 0, buf, 1);
    if (rc == RC_OK) rc = BuildBootSector(buf);
    // Must follow BuildBootSector, which has just filled both fields from the disk record.
    if (rc == RC_OK && ownGeometry) {
        Put16(buf + BS_SECTS_PER_TRACK, sectsPerTrack);
        Put16(buf + BS_HEADS, heads);
    }
    if (rc == RC_OK) rc = kvLogWrite(Slot, 0, buf, 1);
    if (rc == RC_OK && Table->Kind == FAT_KIND_32 && BackupBootPlaced(Table))
        rc = kvLogWrite(Slot, uint32_t(Table->BackupBootSector) * Partition->SectMultiplier, buf, 1);
    FreeSectorBuffer(&buf);
    if (rc == RC_OK && Table->Kind == FAT_KIND_32) rc = WriteFsInfo();
    return rc;
}
