// A disk utility keeps a cached copy of the disk layout in the files
// "\NCDTREE\NAVSYS*.DAT" of FAT volumes; FAT_VOLUME deletes them.
#include <cstdio>
#include <cstring>

#include "engine/core/kvlib.h"
#include "engine/repairs/repairs.h"
#include "fat/fatvolume.h"
#include "platform/os2.h"

namespace {

constexpr char NCDTREE_PATH[] = "\\NCDTREE";
constexpr char NAME_PREFIX[] = "NAVSYS";
constexpr uint32_t PREFIX_CHARS = 6;
constexpr char EXTENSION[] = "DAT";
constexpr uint32_t TAIL_CHARS = 2;      // name characters 7 and 8

// The characters a short name may hold besides letters and digits; never
// a path separator, a drive colon or a wildcard.
bool IsShortNameChar(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && strchr("!#$%&'()-@^_`{}~", c));
}

// True for a live file entry named "NAVSYS??.DAT"; `tail` gets its name
// characters 7 and 8 that are not blank. Entries whose characters could not
// stand in a path are no match.
bool IsNavsysEntry(const uint8_t* e, char tail[TAIL_CHARS + 1]) {
    if (e[0] == DIRENT_END || e[0] == DIRENT_FREE || IsLongNameEntry(e)) return false;
    if (e[DE_ATTR] & (ATTR_DIRECTORY | ATTR_LABEL)) return false;
    if (memcmp(e, NAME_PREFIX, PREFIX_CHARS) != 0 || memcmp(e + DE_EXT, EXTENSION, 3) != 0) return false;
    const uint8_t c7 = e[PREFIX_CHARS], c8 = e[PREFIX_CHARS + 1];
    if (c7 == ' ' && c8 != ' ') return false;
    if ((c7 != ' ' && !IsShortNameChar(c7)) || (c8 != ' ' && !IsShortNameChar(c8))) return false;
    uint32_t k = 0;
    if (c7 != ' ') tail[k++] = char(c7);
    if (c8 != ' ') tail[k++] = char(c8);
    tail[k] = 0;
    return true;
}

// " :\NCDTREE\NAVSYS" with the drive letter, the tail and ".DAT".
void NavsysPath(char letter, const char* tail, char* path, uint32_t size) {
    snprintf(path, size, "%c:%s\\%s%s.%s", letter, NCDTREE_PATH, NAME_PREFIX, tail, EXTENSION);
}

// The first cluster of "\NCDTREE"; 0 when there is none (or it has no
// valid start).
RC FindNcdtree(FAT_VOLUME* v, uint32_t* start) {
    *start = 0;
    FAT_FILE* f = nullptr;
    RC rc = v->OpenFile(NCDTREE_PATH, &f, ATTR_DIRECTORY);
    if (rc == RC_FILE_NOT_FOUND) return RC_OK;
    if (rc != RC_OK) return rc;
    const uint32_t first = f->StartCluster();
    delete f;
    if (v->Table->IsCluster(first)) *start = first;
    else kvTrace("DeleteNavsysFilesOnVolume: \\NCDTREE starts at cluster %u\n", first);
    return RC_OK;
}

// Calls fn(tail) for every matching entry of the directory, up to its end
// mark; the walk follows the chain through the bounded chain step.
template <typename F>
RC ForEachNavsysFile(FAT_VOLUME* v, uint32_t dirStart, F fn) {
    DIR_READER r;
    RC rc = r.Start(v, dirStart);
    while (rc == RC_OK && !r.Done) {
        for (uint32_t i = 0; i < r.EntriesPerSector(); i++) {
            const uint8_t* e = r.EntryAt(i);
            if (e[0] == DIRENT_END) return RC_OK;
            char tail[TAIL_CHARS + 1];
            if (IsNavsysEntry(e, tail)) {
                rc = fn(tail);
                if (rc != RC_OK) return rc;
            }
        }
        rc = r.Next();
    }
    return rc;
}

bool SystemHoldsDrive(RC rc) { return rc == RC_CANNOT_LOCK || rc == RC_IN_USE || rc == RC_RUNNING_FROM; }

// Finds the files without a lock: nothing is locked when there are none.
RC CountNavsysFiles(FAT_VOLUME* v, uint32_t* dirStart, uint32_t* count) {
    *count = 0;
    RC rc = FindNcdtree(v, dirStart);
    if (rc == RC_OK && *dirStart)
        rc = ForEachNavsysFile(v, *dirStart, [&](const char*) {
            ++*count;
            return RC_OK;
        });
    return rc;
}

RC DeleteOnVolume(FAT_VOLUME* v) {
    PARTITION_INFO* pi = v->Partition;
    uint32_t dirStart = 0, count = 0;
    RC rc = CountNavsysFiles(v, &dirStart, &count);
    if (rc != RC_OK || count == 0) return rc;

    // The running operation may hold the drive already; the files are then
    // deleted under its lock, which it releases itself.
    const bool own = !(pi->Flags & PI_LOCKED);
    if (own) {
        rc = v->Lock();
        if (SystemHoldsDrive(rc)) {
            // The system keeps the drive: its own file deletion, whatever it answers.
            return ForEachNavsysFile(v, dirStart, [&](const char* tail) {
                char path[32];
                NavsysPath(char(pi->Letter), tail, path, sizeof path);
                APIRET err = DosDelete(path);
                if (err != NO_ERROR) kvTrace("DeleteNavsysFilesOnVolume: %s not deleted, rc = %u\n", path, unsigned(err));
                return RC_OK;
            });
        }
        if (rc != RC_OK) return rc;
    }
    // The FAT and the directory as they stand under the lock.
    rc = v->Open();
    if (rc == RC_OK) rc = CountNavsysFiles(v, &dirStart, &count);
    if (rc == RC_OK && count)
        rc = ForEachNavsysFile(v, dirStart, [&](const char* tail) {
            char path[32];
            NavsysPath(char(pi->Letter), tail, path, sizeof path);
            return v->DeleteFile(path, 0);
        });
    if (own) {
        RC notify = v->Changes->NotifyChange(pi, nullptr, pi->StartSect, pi->StartSect);
        RC unlock = v->Unlock(1);
        if (rc == RC_OK) rc = notify;
        if (rc == RC_OK) rc = unlock;
    }
    return rc;
}

}  // namespace

RC FAT_VOLUME::DeleteNavsysFiles() {
    RC rc = Slot == NO_VOLUME_SLOT ? RC_BAD_HANDLE : Open();
    if (rc == RC_OK) return DeleteOnVolume(this);
    if (IsUnreadableFat(rc)) {
        kvTrace("DeleteNavsysFilesOnVolume: Error %u reading the FAT at sector %u, passed over\n", rc.Code,
                Partition->StartSect);
        return RC_OK;
    }
    return rc;
}
