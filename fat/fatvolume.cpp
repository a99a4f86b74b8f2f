// FAT_VOLUME: open and close, the FAT copies, sector and cluster I/O, and the
// small VOLUME operations (hidden sectors, serial number, geometry).
#include "engine/core/serialnumber.h"
#include "fat/fatvolume.h"

#include <cstring>
#include <new>

#include "engine/core/bitmap.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "fat/bootsector.h"

namespace {

// Ties a FAT_TABLE to the sectors of one partition: Open loads the boot sector and the active FAT,
// WriteFat puts the copies back, and the cluster calls move data by cluster number. Table and
// ClusterBuf belong together, because the buffer's size comes from the table's geometry; SetTable
// replaces both and Close releases both. FAT and cluster transfers go through ReadSectors and
// WriteSectors, while the hidden sector count is patched straight into sector 0.
constexpr uint16_t FAT_EPOCH = 1980;

}  // namespace

FAT_VOLUME::FAT_VOLUME(PARTITION_INFO* pi)
    : VOLUME(pi), Table(nullptr), EaFileAbsent(0), EaFile(nullptr), EaHeader{}, EaAllocTable(nullptr),
      EaAllocEntries(0), ClusterBuf(nullptr), ClusterBytes(0), SectsPerCluster(0), BufferedCluster(0),
      DirTable(nullptr), FileClusters(0), DirClusters(0), SlackBytes(0), UnusedCounter(0), Files(0),
      HiddenFiles(0), Dirs(0), HiddenDirs(0), EaFileBytes(0), FilesWithEas(0), DirsWithEas(0),
      LongNameEntries(0), ChainHeads(0), StartsVisited(0), CopiesDiffer(0) {}

FAT_VOLUME::~FAT_VOLUME() { (void)Close(); }   // releases memory only

// The boot sector must come first, since its geometry in Table sizes the FAT buffer.
RC FAT_VOLUME::Open() {
    (void)Close();   // releases memory only
    RC rc = ReadBootSector();
    if (rc != RC_OK) return rc;
    const uint32_t bytes = uint32_t(Table->BytesPerSector) * Table->SectsPerFat;
    void* p = nullptr;
    if (kvGetMemory(bytes, &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    uint8_t* buf = static_cast<uint8_t*>(p);
    rc = ReadFat(buf);
    if (rc != RC_OK) {
        kvFreeMemoryT(&buf);
        return rc;
    }
    // Unpack frees or takes over buf whether it succeeds or not, so it must not be freed here.
    return Table->Unpack(buf, bytes, Table->ClusterCount + 2, Table->Kind);
}

// Every pointer is cleared after its release, so Open and the destructor can call this at any
// time, even twice in a row.
RC FAT_VOLUME::Close() {
    delete EaFile;
    EaFile = nullptr;
    if (EaAllocTable != nullptr) kvFreeMemoryT(&EaAllocTable);
    EaAllocTable = nullptr;
    EaAllocEntries = 0;
    FreeClusterBuffer();
    delete DirTable;
    DirTable = nullptr;
    delete Table;
    Table = nullptr;
    FileClusters = DirClusters = SlackBytes = UnusedCounter = 0;
    Files = HiddenFiles = Dirs = HiddenDirs = 0;
    EaFileBytes = FilesWithEas = DirsWithEas = LongNameEntries = 0;
    CopiesDiffer = 0;
    return VOLUME::Close();
}

// Needs a Table. BufferedCluster 0 means that the buffer holds no cluster, as numbers start at 2.
RC FAT_VOLUME::MakeClusterBuffer() {
    FreeClusterBuffer();
    const uint32_t bytes = Table->ClusterBytes();
    void* p = nullptr;
    if (kvGetMemory(bytes, &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    ClusterBuf = static_cast<uint8_t*>(p);
    ClusterBytes = bytes;
    SectsPerCluster = Table->SectsPerCluster;
    BufferedCluster = 0;
    return RC_OK;
}

void FAT_VOLUME::FreeClusterBuffer() {
    if (ClusterBuf != nullptr) kvFreeMemoryT(&ClusterBuf);
    ClusterBuf = nullptr;
    ClusterBytes = 0;
    SectsPerCluster = 0;
    BufferedCluster = 0;
}

// Takes ownership of table and deletes the old one, so it must not be passed the current table.
// With a version other than 0 the table stays set but has no cluster buffer, and ZeroCluster then
// refuses to run.
RC FAT_VOLUME::SetTable(FAT_TABLE* table) {
    FreeClusterBuffer();
    delete Table;
    Table = table;
    if (table == nullptr) return RC_OK;
    if (table->Version != 0) return RC_FS_VERSION;
    return MakeClusterBuffer();
}

RC FAT_VOLUME::ReadFat(uint8_t* buffer) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    RC rc = ReadFatCopy(Table->ActiveFat, buffer);
    // The first entry must agree with the boot sector's media byte, which catches a FAT that does
    // not belong to this geometry.
    if (rc == RC_OK) rc = CheckFatMediaEntry(buffer, Table->Kind, Table->Media);
    if (rc != RC_OK) kvTrace("FAT_VOLUME::ReadFat: FAT %u refused, rc = %lu\n", unsigned(Table->ActiveFat), (unsigned long)rc);
    return rc;
}

RC FAT_VOLUME::ReadFatCopy(uint32_t copy, uint8_t* buffer) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    if (copy >= Table->NumFats) return RC_BAD_ARGUMENT;
    // The copies lie back to back after the reserved sectors: with 32 reserved and 1000 sectors a
    // FAT, copy 1 starts at 1032.
    return ReadSectors(Table->ReservedSects + copy * Table->SectsPerFat, buffer, Table->SectsPerFat);
}

RC FAT_VOLUME::WriteFat(uint32_t copy) {
    if (EaFileAbsent) return RC_OK;
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    const uint32_t bytes = Table->PackedSize();
    void* p = nullptr;
    if (kvGetMemory(bytes, &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    uint8_t* buf = static_cast<uint8_t*>(p);
    RC rc = Table->Pack(buf);
    RC failure = RC_OK;
    for (uint32_t i = 0; rc == RC_OK && i < Table->NumFats; i++) {
        // Copy 0 stands for all copies; any other number picks that one alone.
        if (copy != 0 && copy != i) continue;
        rc = WriteSectorsKept(Table->ReservedSects + i * Table->SectsPerFat, buf, Table->SectsPerFat, &failure);
    }
    kvFreeMemoryT(&buf);
    // The FSInfo counts follow every change of allocation.
    if (rc == RC_OK && copy == 0 && Table->Kind == FAT_KIND_32) rc = WriteFsInfo();
    // An error met on the way is reported even if the second attempt wrote the sectors, so the
    // caller learns of it although the remaining copies were still written.
    return rc != RC_OK ? rc : failure;
}

RC FAT_VOLUME::ReadSectors(uint32_t sector, void* buffer, uint32_t count) {
    return kvLogReadFsSectors(Slot, sector, buffer, count);
}

RC FAT_VOLUME::WriteSectors(uint32_t sector, const void* buffer, uint32_t count) {
    return kvLogWriteFsSectors(Slot, sector, buffer, count);
}

// Tries a failed write once more. The first error of a series stays in *failure, while the return
// value is that of the last attempt and decides whether the caller goes on.
RC FAT_VOLUME::WriteSectorsKept(uint32_t sector, const void* buffer, uint32_t count, RC* failure) {
    RC rc = WriteSectors(sector, buffer, count);
    if (rc == RC_OK) return RC_OK;
    kvTrace("FAT_VOLUME: sectors %lu to %lu not written, rc = %lu\n", (unsigned long)sector,
            (unsigned long)(sector + count - 1), (unsigned long)rc);
    if (*failure == RC_OK) *failure = rc;
    return WriteSectors(sector, buffer, count);
}

RC FAT_VOLUME::ReadCluster(uint32_t cluster, void* buffer) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    // Without this check, 0 and 1 would pass through ClusterToSector and read the root directory.
    if (!Table->IsCluster(cluster)) return RC_FAT_INVALID_CLUSTER;
    return ReadSectors(Table->ClusterToSector(cluster), buffer, Table->SectsPerCluster);
}

RC FAT_VOLUME::WriteCluster(uint32_t cluster, const void* buffer) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    // Here the check keeps a 0 or 1 from overwriting the root directory.
    if (!Table->IsCluster(cluster)) return RC_FAT_INVALID_CLUSTER;
    return WriteSectors(Table->ClusterToSector(cluster), buffer, Table->SectsPerCluster);
}

RC FAT_VOLUME::ZeroCluster(uint32_t cluster) {
    if (ClusterBuf == nullptr) return RC_FAT_NOT_LOADED;
    std::memset(ClusterBuf, 0, ClusterBytes);
    // The zeros replace whatever cluster was buffered, so the buffer must no longer pass for it.
    BufferedCluster = 0;
    return WriteCluster(cluster, ClusterBuf);
}

uint32_t FAT_VOLUME::RootStart() const {
    return Table != nullptr && Table->Kind == FAT_KIND_32 ? Table->RootCluster : 0;
}

// Seven bits of year, four of month, five of day: 15 March 2024 is 44 * 512 + 3 * 32 + 15 = 22639.
// Years before 1980 or after 2107 do not fit.
uint16_t FAT_VOLUME::PackDate(uint16_t day, uint16_t month, uint16_t year) {
    return uint16_t((year - FAT_EPOCH) * 512 + month * 32 + day);
}

// Seconds are kept in steps of two, so an odd second is lost: 13:45:31 is 13 * 2048 + 45 * 32 + 15
// = 28079, the same as 13:45:30.
uint16_t FAT_VOLUME::PackTime(uint16_t hours, uint16_t minutes, uint16_t seconds) {
    return uint16_t(hours * 2048 + minutes * 32 + seconds / 2);
}

void FAT_VOLUME::UnpackDate(uint16_t date, uint16_t* day, uint16_t* month, uint16_t* year) {
    *day = date & 0x1F;
    *month = (date >> 5) & 0x0F;
    *year = uint16_t(FAT_EPOCH + (date >> 9));
}

void FAT_VOLUME::Now(uint16_t* date, uint16_t* time) {
    DATE_INFO d{};
    TIME_INFO t{};
    kvGetDate(&d);
    kvGetTime(&t);
    *date = PackDate(d.Day, d.Month, d.Year);
    *time = PackTime(t.Hours, t.Minutes, t.Seconds);
}

RC FAT_VOLUME::UpdateHiddenSectors() {
    if (Partition == nullptr || Partition->Disk == nullptr) return RC_BAD_ARGUMENT;
    if (Partition->Kind == FS_EXTENDED) return RC_OK;
    uint8_t* buf = AllocSectorBuffer();
    if (buf == nullptr) return RC_NO_MEMORY;
    // A logical partition counts from its own extended boot record, one track earlier, not from
    // the start of the disk.
    const uint32_t hidden = (Partition->Flags & PI_LOGICAL) ? Partition->Disk->SectsPerTrack : Partition->StartSect;
    // The sector is read first so that only the four bytes of the count change.
    RC rc = kvLogRead(Slot, 0, buf, 1);
    if (rc == RC_OK) {
        Put32(buf + BS_HIDDEN_SECTS, hidden);
        rc = kvLogWrite(Slot, 0, buf, 1);
    }
    FreeSectorBuffer(&buf);
    // Table follows only once the sector is written, and before RefreshBootFiles runs.
    if (rc == RC_OK && Table != nullptr) {
        Table->HiddenSects = hidden;
        rc = RefreshBootFiles();
    }
    return rc;
}

RC FAT_VOLUME::SetSerialNumber(uint32_t serial) {
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    // 0 asks for a newly made number, so it cannot be set as a serial itself.
    if (serial == 0) serial = NewSerialNumber();
    Table->Serial = serial;
    Partition->Serial = serial;
    return WriteBootSector();
}

namespace {

uint8_t TypeOfKind(uint8_t kind, uint32_t totalSects) {
    if (kind == FAT_KIND_12) return TYPE_FAT12;
    if (kind == FAT_KIND_32) return TYPE_FAT32;
    // The small type is for volumes whose sector count fits 16 bits: 65535 still gets it, 65536
    // does not.
    return totalSects <= 0xFFFF ? TYPE_FAT16_SMALL : TYPE_FAT16;
}

}  // namespace

// The kind is worked out from the cluster count, not taken from Kind, so the type follows a
// changed count.
uint8_t FatPartitionType(const FAT_TABLE* t) { return TypeOfKind(FatKindOfClusters(t->ClusterCount), t->TotalSects); }

RC FAT_VOLUME::ReadBootFacts(const uint8_t* sector, BOOT_SECTOR_FACTS* facts) {
    FAT_BPB_VALUES values{};
    RC rc = CheckFatBootSector(sector, 0, &values);
    if (rc != RC_OK) return rc;
    // Converts the volume's own sectors to units of SECTOR_SIZE, in 64 bits because the product
    // can pass 32.
    const uint64_t size = uint64_t(values.TotalSects) * (values.BytesPerSector / SECTOR_SIZE);
    // A size too large for the field is given as 0.
    facts->Sectors = size > 0xFFFFFFFFull ? 0 : uint32_t(size);
    facts->Type = TypeOfKind(values.Kind, values.TotalSects);
    facts->Serial = values.Serial;
    facts->BytesPerSector = values.BytesPerSector;
    return RC_OK;
}

// The highest cluster number, since a volume cannot hold more directories than clusters; without a
// table the base class answers.
uint32_t FAT_VOLUME::DirectoryLimit() { return Table ? Table->ClusterCount + 1 : VOLUME::DirectoryLimit(); }
