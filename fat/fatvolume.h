// FAT_VOLUME: the VOLUME of a FAT12, FAT16 or FAT32 partition, with its
// boot sector, its whole FAT in memory and the file operations; FAT_INFO,
// the flat read-only FAT12/16 record of the conversion code.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"
#include "engine/volumes/volume.h"
#include "fat/fatdir.h"
#include "fat/fatfile.h"
#include "fat/fattable.h"

class BITMAP;
class BAD_SECTOR_LIST;
class DIRLIST;
struct FAT_STATISTICS;

constexpr uint32_t EA_HEADER_BYTES = 512;

class FAT_VOLUME : public VOLUME {
public:
    FAT_TABLE* Table;           // null until the boot sector is read; owned
    uint32_t EaFileAbsent;      // 1: WriteFat writes nothing
    FAT_FILE* EaFile;           // "EA DATA. SF", opened on first use; owned
    uint8_t EaHeader[EA_HEADER_BYTES];
    uint16_t* EaAllocTable;     // owned
    uint32_t EaAllocEntries;    // entries in EaAllocTable
    uint8_t* ClusterBuf;        // one cluster; owned
    uint32_t ClusterBytes;
    uint32_t SectsPerCluster;
    uint32_t BufferedCluster;   // the cluster whose data ClusterBuf holds
    DIR_TABLE* DirTable;        // owned

    // Counters of the last check.
    uint32_t FileClusters;
    uint32_t DirClusters;
    uint64_t SlackBytes;
    uint32_t UnusedCounter;
    uint32_t Files;
    uint32_t HiddenFiles;
    uint32_t Dirs;
    uint32_t HiddenDirs;
    uint32_t EaFileBytes;
    uint32_t FilesWithEas;
    uint32_t DirsWithEas;
    uint32_t LongNameEntries;
    uint32_t ChainHeads;        // plus one: the check's progress total
    uint32_t StartsVisited;     // the check's progress count
    uint32_t CopiesDiffer;      // the last check found FAT copies that differ

    explicit FAT_VOLUME(PARTITION_INFO* pi);
    ~FAT_VOLUME() override;

    // The VOLUME operations, in slot order.
    RC Open() override;
    RC Close() override;
    RC AddBadSectors(BAD_SECTOR_LIST* list) override;
    RC ClearBadSectors() override;
    RC GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount) override;
    RC GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* bad, PARTITION_INFO* target,
                        uint32_t* sectsPerBit, uint32_t* bitCount) override;
    RC SetBadSectors(BAD_SECTOR_LIST* list) override;
    RC UpdateHiddenSectors() override;
    RC SetSerialNumber(uint32_t serial) override;
    // The label in the OEM code page: 11 characters as stored, and a NUL.
    RC GetLabel(char* label) override;
    // Writes the geometry into the boot sector; the disk record, which the
    // engine's own disk addressing follows, is left alone.
    RC SetGeometry(uint16_t heads, uint16_t sectsPerTrack) override;
    RC GetBadSectors(BAD_SECTOR_LIST** list) override;

    // The file-system operations (fatoperations.cpp; Format in fatformat.cpp,
    // ListDirectory in fatdir.cpp). Each opens what it needs.
    RC GetLimits(uint32_t flags, LIMITS** limits) override;
    // The cluster-size, FAT-kind, root-directory and size change the
    // FAT_LIMITS object holds, between two checks.
    RC Resize(LIMITS* limits, uint32_t flags) override;
    RC RecordFormat(bool hidden) override;
    RC Check(CHECK_STATISTICS* stats) override;
    // The check before a change: FAT copies that should be equal and are
    // not refuse the change (2001), as every finding the check stops at.
    RC CheckBeforeChange() override;
    RC RetestBadSectors() override;
    RC AddOperations() override;
    RC GetDetails(PARTITION_DETAILS* details) override;
    RC GetFreeSectors(uint32_t* free) override;
    RC ReadLabel(uint16_t* label, uint32_t capacity) override;
    RC WriteLabel(const char* label) override;
    // The small file interface (volumefiles.cpp): files only, no
    // directories.
    RC OpenFile(const char* path, VOLUME_FILE** file) override;
    RC ReadFile(VOLUME_FILE* file, uint32_t offset, void* buffer, uint32_t length, uint32_t* done) override;
    RC WriteFile(VOLUME_FILE* file, uint32_t offset, const void* buffer, uint32_t length) override;
    RC SetFileSize(VOLUME_FILE* file, uint32_t size) override;
    RC CloseFile(VOLUME_FILE* file) override;
    RC DeleteFile(const char* path) override;
    RC RewriteFile(VOLUME_FILE* file, char* text, uint32_t length, uint32_t capacity) override;
    // No more directories than the volume has clusters.
    uint32_t DirectoryLimit() override;
    // navsys.cpp
    RC DeleteNavsysFiles() override;
    // fat32detect.cpp
    RC FindFat32System(uint32_t* found) override;
    RC ReadBootFacts(const uint8_t* sector, BOOT_SECTOR_FACTS* facts) override;
    // The layout changes work in 512-byte sectors only.
    bool KeepsLayout() override;
    // The conversion to HPFS reads FAT volumes.
    bool CanBeConverted() override;

    // Boot sector and FAT (fatvolume.cpp, fsinfo.cpp).
    // Reads and checks sector 0 into a new table and makes the cluster
    // buffer; 102, 510, 2007, 2012, 2013 for a boot sector that fails.
    RC ReadBootSector();
    // Takes over a table (made by the geometry code); 510 for a FAT32
    // version other than 0.
    RC SetTable(FAT_TABLE* table);
    // The active copy, or copy `copy`, into a buffer of one FAT's bytes
    // (bytes per sector x sectors per FAT). The active copy must carry the
    // media byte in its first entry (2013).
    RC ReadFat(uint8_t* buffer);
    RC ReadFatCopy(uint32_t copy, uint8_t* buffer);
    // Writes the table into copy `copy`, or every copy for 0 (and then, on
    // FAT32, the FSInfo counts).
    RC WriteFat(uint32_t copy);
    // Sector 0 rebuilt from the table; on FAT32 also the backup boot sector
    // and both FSInfo sectors, where the boot sector places them.
    RC WriteBootSector();
    RC BuildBootSector(uint8_t* sector, const FAT_TABLE* table = nullptr);
    RC WriteFsInfo();

    // Bad clusters (fatbad.cpp).
    RC MarkBadClusters(FAT_TABLE* table, BAD_SECTOR_LIST* list);
    RC RetestBadClusters(BAD_SECTOR_LIST* list);
    // The boot-sector images OS/2 and DOS keep of the partition.
    RC RefreshBootFiles();

    // Format (fatformat.cpp). The cluster size for a partition of that many
    // sectors and the FAT32 and 64 KB preferences; 727 when too large.
    static RC ChooseSectorsPerCluster(uint32_t sectors, uint32_t* sectsPerCluster);
    // A new, empty file system over the whole partition, the label in the
    // interfaces' character set; flags: OPF_TEST_SECTORS, surface-test it
    // first. On failure the volume is closed and unlocked.
    RC Format(const char* label, uint32_t flags) override;

    // The partition's type byte from the table, its hidden state and LBA
    // flavour kept; the in-progress type 0x3C (fatresize.cpp).
    RC SetFatPartitionType();
    RC MarkInProgress();

    // Cluster relocation (relocate.h). A move map has Table->EntryCount
    // entries; map[c] = d sends cluster c's data to cluster d.
    RC ExecuteMoveMap(uint32_t* map);
    // Sends every used cluster of [first, last] to the lowest free clusters
    // outside it and reserves the range's free clusters; 2004, 2008.
    RC BuildEvacuationMap(uint32_t* map, uint32_t first, uint32_t last);
    // Empties [first, last]; 713 when data remain in it.
    RC EvacuateClusters(uint32_t first, uint32_t last);

    static uint16_t PackDate(uint16_t day, uint16_t month, uint16_t year);
    static uint16_t PackTime(uint16_t hours, uint16_t minutes, uint16_t seconds);
    static void UnpackDate(uint16_t date, uint16_t* day, uint16_t* month, uint16_t* year);
    // The date and time of now, packed.
    static void Now(uint16_t* date, uint16_t* time);

    // Sector and cluster I/O in the volume's own sectors.
    RC ReadSectors(uint32_t sector, void* buffer, uint32_t count);
    RC WriteSectors(uint32_t sector, const void* buffer, uint32_t count);
    // A write that fails is made once more, so that a passing fault leaves
    // no copy of a structure apart from the others; the first failure goes
    // into *failure, the answer is the last write's.
    RC WriteSectorsKept(uint32_t sector, const void* buffer, uint32_t count, RC* failure);
    RC ReadCluster(uint32_t cluster, void* buffer);
    RC WriteCluster(uint32_t cluster, const void* buffer);
    RC ZeroCluster(uint32_t cluster);

    // Files (fatfile.cpp, fatpath.cpp).
    // Looks the path up and opens its entry; mask: attribute bits the last
    // component must have (0: any entry). 504 when not found.
    RC OpenFile(const char* path, FAT_FILE** out, uint8_t mask);
    RC SeekFile(FAT_FILE* file, uint32_t position);
    RC ReadFile(FAT_FILE* file, void* buffer, uint32_t length);
    RC WriteFile(FAT_FILE* file, const void* data, uint32_t length);
    RC SetFileSize(FAT_FILE* file, uint32_t size);
    RC WriteEntry(FAT_FILE* file);
    RC CreateFile(const char* path, uint8_t attributes);
    RC CopyFile(const char* source, const char* destination, uint8_t mask);
    RC RenameFile(const char* oldPath, const char* newPath, uint8_t mask);
    RC DeleteFile(const char* path, uint8_t mask);
    RC LinkAfter(uint32_t cluster, uint32_t newCluster);
    RC AllocateAfter(uint32_t cluster, uint32_t* newCluster);

    // Directories and the label (fatdir.cpp, fatlabel.cpp).
    RC SetLabel(const char* label);
    // The root directory's label entry: changed, freed (empty label) or added.
    RC WriteLabelEntry(const uint8_t* name, uint32_t length);
    RC CountRootEntries(uint32_t* count);
    RC ListDirectory(DIRLIST* list, const char* path) override;
    RC BuildDirectoryTable();
    // The first cluster of the root directory: the root cluster on FAT32,
    // 0 (the fixed area) otherwise.
    uint32_t RootStart() const;

    // The OS/2 extended-attribute file "EA DATA. SF" (eafile.cpp).
    // One EA set into the buffer; 2016 too large for it, 2017 handle beyond
    // the table, 2018 free handle or group, 2024 a record outside the file.
    RC ReadEaData(uint32_t handle, uint8_t* buffer, uint32_t bufferSize);
    // Notes whether the EA file exists (EaFileAbsent).
    RC FindEaFile();
    // The EA file's structure; 0 (also without the file) or 2024.
    RC CheckEas();

    // The check and its figures (fatcheck.cpp).
    RC Check();
    RC GetStatistics(FAT_STATISTICS* stats);

    // Internal to the file code: finds a path's entry.
    struct LOOKUP {
        uint32_t Parent;        // start of the directory holding it
        DIR_POS Pos;
        DIR_POS LongNamePos;
        uint32_t LongNameEntries;
        uint8_t Entry[DIRENT_SIZE];
    };
    RC Lookup(const char* path, uint8_t mask, LOOKUP* out);
    RC Lookup(const char* path, uint32_t length, uint8_t mask, LOOKUP* out);
    // Splits a path after its drive prefix into the directory part (up to
    // the last "\", without it) and the last component.
    static void SplitPath(const char* path, const char** dir, uint32_t* dirLength, const char** name,
                          uint32_t* nameLength);
    // The first cluster of the directory a path part names (empty: the root;
    // 0 for the fixed root area). 504 when it is not found or no directory
    // with a valid start.
    RC ResolveDirectory(const char* dir, uint32_t length, uint32_t* start);
    // Finds an 11-byte name in one directory (first 0: the root).
    RC FindInDirectory(uint32_t first, const uint8_t* name, uint8_t mask, LOOKUP* out);
    // A free slot in the directory that starts at `dirStart`: the first
    // free or end entry, or the first entry of a new zeroed cluster linked
    // (in memory) to the end of the chain; 2009 when the fixed root area is
    // full, 2008 when no cluster is free.
    struct SLOT {
        DIR_POS Pos;
        uint32_t Added;         // the cluster added to the directory, 0 when none
        uint32_t PrevLast;      // the chain's last cluster before it
    };
    RC FindFreeSlot(uint32_t dirStart, SLOT* slot);
    // Takes a cluster added by FindFreeSlot out of the chain again (memory only).
    void UndoSlot(const SLOT& slot);
    RC ReadEntryAt(const DIR_POS& pos, uint8_t* entry);
    RC WriteEntryAt(const DIR_POS& pos, const uint8_t* entry);
    // The volume sector of a directory place; false when it lies outside the
    // root area or the cluster is no cluster number.
    bool PosSector(const DIR_POS& pos, uint32_t* sector) const;
    // Whether directory `dir` is `ancestor` or lies below it (following
    // the ".." entries up to the root).
    RC IsInside(uint32_t dir, uint32_t ancestor, bool* inside);
    // Marks an entry and its long-name entries free.
    RC FreeEntry(const DIR_POS& pos, const DIR_POS& longPos, uint32_t longEntries);
    // Frees a chain in the table (not written).
    RC FreeChain(uint32_t first);

private:
    // WriteBootSector, with the geometry fields given or from the disk record.
    RC WriteBootSectors(uint16_t heads, uint16_t sectsPerTrack, bool ownGeometry);
    RC MakeClusterBuffer();
    void FreeClusterBuffer();
    RC FollowTo(FAT_FILE* file, uint32_t index);
};

// A temporary volume's label for the engine start (OEM code page, 11
// characters and a NUL).
RC FatGetLabel(PARTITION_INFO* pi, char* label);
// 1 when the root holds "STACVOL.DSK", else 0.
RC FatIsStackerVolume(PARTITION_INFO* pi, int* out);
// The partition type byte that fits the table's size.
uint8_t FatPartitionType(const FAT_TABLE* t);

// The flat FAT12/16 record of the conversion code.
struct FAT_INFO {
    uint8_t* ClusterMap;        // 8192 bytes, or null
    uint32_t Unused;
    uint16_t* Fat;              // the first FAT copy as 16-bit entries, or null
    uint8_t BootSector[512];
    uint8_t ClusterMask;        // sectors per cluster - 1
    uint8_t ClusterShift;       // log2 of sectors per cluster
    uint8_t FatBits;            // 12 or 16
    uint32_t FirstRootSector;
    uint32_t FirstDataSector;
    uint16_t HighestCluster;
    uint16_t ClusterBytes;
    uint32_t FatEntries;        // entries in Fat
};

// Reads and checks the boot sector into the record; 2012, 2007, 2013.
RC ReadFatInfo(PARTITION_INFO* pi, FAT_INFO* info);
// ReadFatInfo and the first FAT copy as 16-bit entries.
RC ReloadFatInfo(PARTITION_INFO* pi, FAT_INFO* info);
// Frees the cluster map and the FAT.
void FreeFatInfo(FAT_INFO* info);
// Empties clusters first to last through a FAT_VOLUME, then reloads the
// record (its FAT included). Nothing moves into keepFirst to keepLast.
RC FatEvacuateClusters(PARTITION_INFO* pi, FAT_INFO* info, uint32_t first, uint32_t last, uint32_t keepFirst = 0,
                       uint32_t keepLast = 0);
// The record's 16-bit entries from n entries of a packed FAT12 or FAT16
// (FAT12's marks 0xFF7 and up get 0xF on top); dst may be src itself for
// FAT16.
void FatInfoEntries(uint16_t* dst, const uint8_t* src, uint32_t n, uint8_t fatBits);
