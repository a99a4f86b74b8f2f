// Repairs to other systems' files after a partition change: a disk
// utility's stale layout files in "\NCDTREE", the ARC partition numbers of
// the Windows NT boot menu "\BOOT.INI", and the file search and Windows NT
// system directory lookup over FAT and NTFS volumes.
#pragma once
#include <cstdint>

#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

class DIRLIST;
class VOLUME;

// True for the codes with which a FAT boot sector fails its check: such a
// partition holds no FAT the repairs could read, and they pass it over.
bool IsUnreadableFat(RC rc);

// ------------------------------------------------------------ the utility's files
// Deletes "\NCDTREE\NAVSYS*.DAT" on every primary FAT partition of the first
// disk; stops at the first failure and returns it.
RC DeleteNavsysFiles();
RC DeleteNavsysFilesOnVolume(PARTITION_INFO* pi);
// DeleteNavsysFiles after a change of a primary partition of the first
// disk; its result is the operation's.
RC FirstDiskCleanup(const PARTITION_INFO* pi);

// ------------------------------------------------------------------ "\BOOT.INI"
enum : uint32_t {
    BOOTINI_PARTITION_DELETED = 1,   // the changed partition is about to go
    BOOTINI_PARTITION_ADDED = 2,     // the changed partition was just made
};

// The partition's number in the "partition(" element of ARC paths.
uint8_t ArcPartitionNumber(const PARTITION_INFO* pi);

// What FixBootIni changed: the old text of each "\BOOT.INI" it rewrote, so
// that a caller whose operation fails afterwards can put every file back.
struct BOOT_INI_SAVED {
    uint16_t Disk;              // disk number
    uint32_t Start;             // start sector of the partition
    char* Text;                 // the file as it was; engine heap
    uint32_t Length;
};

class BOOT_INI_UNDO {
public:
    BOOT_INI_SAVED* Saved;
    uint32_t Count;
    uint32_t Capacity;

    BOOT_INI_UNDO() : Saved(nullptr), Count(0), Capacity(0) {}
    ~BOOT_INI_UNDO() { Release(); }
    BOOT_INI_UNDO(const BOOT_INI_UNDO&) = delete;
    BOOT_INI_UNDO& operator=(const BOOT_INI_UNDO&) = delete;

    // Writes every saved text back to its partition (found again by disk
    // and start, so the lists may have been rebuilt), the last change
    // first; goes on after a failure and returns the first one. The record
    // is empty afterwards.
    RC Restore();
    // Forgets the saved texts (the changes stay).
    void Release();
    // Keeps a copy of one file's old text; 3 when memory fails.
    RC Save(const PARTITION_INFO* pi, const char* text, uint32_t length);
};

// Renumbers the ARC paths of "\BOOT.INI" on every FAT and NTFS volume of
// every disk after `changed` was deleted (mode 1, called while its record
// still stands) or added (mode 2). With an undo record, every file changed
// is saved into it first; the caller then either releases it or, when its
// operation fails afterwards, restores it. Files changed before a failure
// keep their changes (and stand in the record).
RC FixBootIni(uint32_t mode, PARTITION_INFO* changed, BOOT_INI_UNDO* undo = nullptr);

// The text work of FixBootIni: renumbers the "multi(0)disk(0)rdisk(r)
// partition(k)" lines below "[operating systems]" for partition number n
// of disk r, and the "default=" entry with them. Lines may end in CR LF,
// LF or CR. *out (engine heap, freed by the caller with kvFreeMemory) gets
// the new text, *outLength its length, *capacity the buffer's size (at
// least the old length, so the text can be padded in place).
RC RenumberArcPaths(const char* text, uint32_t length, uint32_t mode, uint32_t rdisk, uint32_t n, char** out,
                    uint32_t* outLength, uint32_t* capacity);

// ------------------------------------------------------------- file search
enum : uint32_t {
    SEARCH_STANDARD = 0x01,          // the one directory
    SEARCH_SUBDIRECTORIES = 0x02,    // and every directory below it
};

// Finds the files of a directory that match a pattern ("\DIR\*.EXE"; an
// empty pattern is "*.*"); the path must begin with "\" (else 503). The
// partition is searched through `fat` when that volume stands on it (or
// `pi` is null), else through `ntfs`. Each match is added to `result` as a
// full path with value 0; with a null result only errors come back.
RC FileFind(PARTITION_INFO* pi, VOLUME* fat, VOLUME* ntfs, uint32_t flags, const char* path,
            DIRLIST* result);

enum : uint32_t {
    WILDCARD_MATCH = 1,
    WILDCARD_NAME_ENDED = 2,         // the name ended first
    WILDCARD_BACKSLASH = 3,          // the pattern reached a "\"
    WILDCARD_NAME_LONGER = 4,        // the pattern ended first
    WILDCARD_MISMATCH = 5,
};
// "*" matches any run, "?" one character; letters compare in either case.
// A name without an extension also matches a pattern that goes on with "."
// and stars only ("*.*" matches every name).
uint32_t WildcardMatch(const char* pattern, const char* name);
uint32_t WildcardMatchAt(const char* pattern, const char* name);

// 0 when `dir` holds "system32\ntoskrnl.exe" and the registry hives in
// "system32\config"; else the first failure (504 for a missing file).
RC IsNtSystemRoot(PARTITION_INFO* pi, VOLUME* fat, VOLUME* ntfs, const char* dir);
// The first Windows NT system directory of the volume ("\WINNT",
// "\WINNT35", else found by a search for "ntoskrnl.exe"), or "" when there
// is none. `size` is the size of `dir`.
RC FindNtSystemRoot(PARTITION_INFO* pi, VOLUME* fat, VOLUME* ntfs, char* dir, uint32_t size);
