// VOLUME: the engine's handle on the file system of one partition. The base
// class stands for a file system the engine does not understand: it is copied
// sector by sector and has no bad-sector, label or serial-number knowledge.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"
#include "engine/volumes/partitionchanges.h"

class BITMAP;
class BAD_SECTOR_LIST;
class DIRLIST;
class LIMITS;
struct CHECK_STATISTICS;
struct CONVERT_REQUEST;
struct PARTITION_DETAILS;

// One open file of a volume's small file interface; each file system derives
// its own handle from it.
class VOLUME_FILE {
public:
    uint32_t Size = 0;          // bytes
    virtual ~VOLUME_FILE();
};

constexpr int32_t NO_VOLUME_SLOT = -1;

// What FinishConversion did with a partition of type 0x3C.
enum : uint32_t {
    CONVERT_FINISH_NONE = 0,        // no conversion's KV sector at its end
    CONVERT_FINISH_UNDONE = 1,      // the old volume was intact: its type is back
    CONVERT_FINISH_DONE = 2,        // the new volume was completed
};

// What a file system's boot sector tells of its volume.
struct BOOT_SECTOR_FACTS {
    uint32_t Sectors;           // the volume's size in 512-byte sectors
    uint8_t Type;               // the partition type it calls for
    uint32_t Serial;
    uint16_t BytesPerSector;
};

class VOLUME {
public:
    PARTITION_INFO* Partition;  // owned by the engine's lists
    int32_t Slot;               // all sector traffic; NO_VOLUME_SLOT when none
    uint32_t Locked;            // 1 while this object holds the slot's drive lock
    BITMAP* UsedMap;            // built by GetUsedMap, owned here; null when none
    // The table editor and system notices the file system reaches; the
    // engine's unless a test hands another.
    PARTITION_CHANGES* Changes;

    explicit VOLUME(PARTITION_INFO* pi);
    VOLUME(const VOLUME&) = delete;
    VOLUME& operator=(const VOLUME&) = delete;

    // The virtual operations, in this order in every file system's class.
    // Closes the slot and frees the used map; owners unlock first.
    virtual ~VOLUME();
    // Loads the file system's structures.
    virtual RC Open();
    // Releases what Open loaded and the used map.
    virtual RC Close();
    // Marks the listed sectors (partition-relative) bad in the file system.
    virtual RC AddBadSectors(BAD_SECTOR_LIST* list);
    virtual RC ClearBadSectors();
    // One bit per block of the partition, set where a copy must carry data.
    // The map stays owned by the volume.
    virtual RC GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount);
    // The used map for a copy onto `target`, after making room around its bad
    // sectors (absolute sector numbers).
    virtual RC GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* bad, PARTITION_INFO* target,
                                uint32_t* sectsPerBit, uint32_t* bitCount);
    // Replaces the bad-sector marks by the listed (absolute) sectors inside
    // the partition.
    virtual RC SetBadSectors(BAD_SECTOR_LIST* list);
    // Rewrites the hidden-sectors field of the boot sector's BIOS parameter
    // block: the start for a primary partition, the sectors per track for a
    // logical one.
    virtual RC UpdateHiddenSectors();
    // 0 asks the file system for a new serial; the record takes it too.
    virtual RC SetSerialNumber(uint32_t serial);
    // Up to 11 characters and a NUL, in the set the derived class documents.
    virtual RC GetLabel(char* label);
    // The heads and sectors per track of the boot sector. The base class
    // rewrites them in a BIOS parameter block where they differ, and
    // leaves any other sector alone.
    virtual RC SetGeometry(uint16_t heads, uint16_t sectsPerTrack);
    // Appends the file system's bad sectors (partition-relative) to *list.
    virtual RC GetBadSectors(BAD_SECTOR_LIST** list);

    // The file-system operations. They may be called on a volume the factory
    // made and did not open (NewVolume): each opens what it needs. The base
    // class stands for a file system the engine cannot serve and answers
    // each with 507, except where said.
    //
    // A new limits object for a resize (FAT_LIMITS for FAT), owned by the
    // caller; `flags` as enGetLimits takes them.
    virtual RC GetLimits(uint32_t flags, LIMITS** limits);
    // Resizes the file system (and, through the table, its partition) to
    // the size the limits object holds; flags: OPF_TEST_SECTORS.
    virtual RC Resize(LIMITS* limits, uint32_t flags);
    // A new, empty file system over the whole partition. The label is in the
    // interfaces' character set; flags: OPF_TEST_SECTORS.
    virtual RC Format(const char* label, uint32_t flags);
    // After Format: the partition record (and its table entry) takes the new
    // file system: its type byte, hidden when `hidden`, and its kind.
    virtual RC RecordFormat(bool hidden);
    // Checks the volume; findings go to the error counter. With `stats`, its
    // figures are written from word 1 on.
    virtual RC Check(CHECK_STATISTICS* stats);
    // The check before a change of the partition's place or size: findings
    // that must stop the change fail it. The base class has nothing to
    // check and answers 0.
    virtual RC CheckBeforeChange();
    // Tests every cluster marked bad again; only the ones that still fail
    // stay marked. The base class answers 1: the engine retests FAT only.
    virtual RC RetestBadSectors();
    // Adds the operations the file system offers to the record's operation
    // flags (and takes the resize away where it cannot change the size);
    // the partition's own state has been looked at already. The base class
    // offers the move when every partition is changeable. 715 when no
    // sector buffer could be had.
    virtual RC AddOperations();
    // The information record of the partition's file system.
    virtual RC GetDetails(PARTITION_DETAILS* details);
    // Free 512-byte sectors as the partition record counts them.
    virtual RC GetFreeSectors(uint32_t* free);
    // The label in UTF-16 units, NUL-terminated, at most `capacity` units
    // with the NUL.
    virtual RC ReadLabel(uint16_t* label, uint32_t capacity);
    // The label in the interfaces' character set; an empty text removes it.
    virtual RC WriteLabel(const char* label);
    // Adds every entry of the directory `path` ("\" or "\DIR\SUB") to
    // `list`: the name in the interfaces' character set, the value 1 for a
    // directory and 0 for a file.
    virtual RC ListDirectory(DIRLIST* list, const char* path);
    // The small file interface of the repairs of other systems' files.
    // Paths begin with "\"; 504 for a file that is not there.
    virtual RC OpenFile(const char* path, VOLUME_FILE** file);
    // Reads up to `length` bytes from `offset`; *done gets what was read.
    virtual RC ReadFile(VOLUME_FILE* file, uint32_t offset, void* buffer, uint32_t length, uint32_t* done);
    virtual RC WriteFile(VOLUME_FILE* file, uint32_t offset, const void* buffer, uint32_t length);
    virtual RC SetFileSize(VOLUME_FILE* file, uint32_t size);
    // Releases the handle (also after a failure).
    virtual RC CloseFile(VOLUME_FILE* file);
    virtual RC DeleteFile(const char* path);
    // Converts the partition's file system in place into this class's
    // (the volume is made for the request's kind, not the partition's);
    // *need gets the sectors the new structures were estimated to take.
    virtual RC Convert(const CONVERT_REQUEST* request, uint32_t* need);
    // On a partition of type 0x3C: finishes a conversion into this class
    // that ended inside its commit, or undoes it while the old volume is
    // still whole; *done tells which (CONVERT_FINISH_NONE when there was
    // none).
    virtual RC FinishConversion(uint32_t* done);
    // At the engine's start: mends the one state a resize of this file
    // system cut short leaves that the file system's own tools refuse,
    // and writes nothing otherwise. The base class does nothing (0).
    virtual RC FinishInterruptedResize();
    // Writes `length` bytes of new text over the whole file of an open
    // handle so that a cut never leaves it truncated; `text` has room for
    // `capacity` bytes (at least the file's size) and may be padded in
    // place. The base class writes the text padded with blanks to the old
    // size, then sets the new size.
    virtual RC RewriteFile(VOLUME_FILE* file, char* text, uint32_t length, uint32_t capacity);
    // The most directories one walk of the volume's tree may visit, so that
    // a loop of directories ends; the base class allows 2^20.
    virtual uint32_t DirectoryLimit();
    // Deletes a disk utility's stale copies of the disk layout,
    // "\NCDTREE\NAVSYS*.DAT"; opens the volume first and passes over one
    // whose file system cannot be read (0).
    virtual RC DeleteNavsysFiles();
    // 1 in *found when the volume holds a system that can use FAT32, a
    // non-empty "\IO.SYS" dated after July 1996; 504 when it holds none.
    virtual RC FindFat32System(uint32_t* found);
    // Reads a 512-byte boot sector of this file system; another code when
    // the sector holds none. Needs no partition.
    virtual RC ReadBootFacts(const uint8_t* sector, BOOT_SECTOR_FACTS* facts);
    // True when the file system's layout stays as it is while its partition
    // grows (FAT of other than 512-byte sectors): a copy grown to its
    // cylinder's end grows only its partition. The base class answers false.
    virtual bool KeepsLayout();
    // 0 when the volume may be copied into a new partition, else the code
    // that refuses it (1501 for a version the engine does not change). The
    // base class answers 0.
    virtual RC CheckCopyable();
    // True when another file system's Convert reads this volume as its
    // source (FAT). The base class answers false.
    virtual bool CanBeConverted();

    // Closes the current slot, attaches the volume to `pi` and opens a slot
    // for it; the lock flag is cleared.
    RC SetPartition(PARTITION_INFO* pi);
    RC Lock();
    // Unlocks when locked; the lock flag is cleared in every case.
    RC Unlock(uint32_t changed);
};

// True when the 512-byte sector holds a BIOS parameter block that a hidden-
// sectors field belongs to: a FAT, NTFS or HPFS boot sector.
bool HasBiosParameterBlock(const uint8_t* sector);
