// Where the preferences record lives: a marked sector of the first disk's
// first track, or the file "KVDATA.002" in the user's configuration directory.
#include <cstdlib>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/prefs/preferences.h"
#include "engine/ops/switches.h"
#include "platform/files.h"

// Finds a place for the preferences record, then reads and writes it there. LocatePreferenceSector
// decides once and keeps the answer in g_PrefLocation, which later loads and saves follow: a
// sector of the first track that already carries a marker, else a spare sector it marks itself,
// else the file. The entry points take the program path from g_Start, so that has to be set first.
// Loading fills in defaults when no record was found.
uint16_t g_PrefLocation = 0;

namespace {

constexpr uint16_t LOCATION_FILE = 1;
constexpr uint32_t MARKER_OLD_OFFSET = 396;
constexpr uint32_t MARKER_OFFSET = 400;
constexpr uint32_t RECORD_OFFSET = 408;
constexpr uint32_t MARKER_OLD = 0x31525643;  // "CVR1"
constexpr uint32_t MARKER = 0x32525643;      // "CVR2"
constexpr uint8_t GPT_PROTECTIVE_TYPE = 0xEE;

bool HasMarker(const uint8_t* s) {
    return Get32(s + MARKER_OLD_OFFSET) == MARKER_OLD || Get32(s + MARKER_OFFSET) == MARKER;
}

// A disk with a GUID partition table keeps its own data in the first track.
bool CarriesGpt(DISK_INFO* disk) {
    uint8_t* s = AllocSectorBuffer();
    if (!s) return true;
    // Assumed until sector 0 has been read, so a failed read keeps the disk from being claimed.
    bool gpt = true;
    if (ReadDiskSectors(disk, 0, s, 1) == RC_OK) {
        gpt = false;
        for (int i = 0; i < 4; i++)
            if (s[TABLE_OFFSET + 16 * i + 4] == GPT_PROTECTIVE_TYPE) gpt = true;
        if (!gpt && disk->SectsPerTrack > 1 && ReadDiskSectors(disk, 1, s, 1) == RC_OK)
            gpt = memcmp(s, "EFI PART", 8) == 0;
    }
    FreeSectorBuffer(&s);
    return gpt;
}

bool InsideAPartition(DISK_INFO* disk, uint32_t sector) {
    for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next)
        if (pi->Kind != FS_FREE && sector >= pi->StartSect && sector < PiEnd(pi)) return true;
    return false;
}

// A sector counts as spare when all its bytes are equal, or when it holds a numbered fill pattern
// that the next sector repeats. A failed allocation or read answers false, because the caller
// overwrites part of a sector that passes.
bool FreeForUse(DISK_INFO* disk, uint32_t sector, const uint8_t* s) {
    bool allEqual = true;
    for (int i = 1; i < 512 && allEqual; i++) allEqual = s[i] == s[0];
    if (allEqual) return true;
    // A repeating fill pattern from offset 20, numbered with the sector.
    int period = 0;
    // Takes the shortest distance at which the byte at offset 20 comes back: for A B C A B C it is
    // 3.
    for (int p = 1; p <= 20; p++)
        if (s[20 + p] == s[20]) {
            period = p;
            break;
        }
    if (period == 0) return false;
    // The last word holds the number again, so the pattern runs up to it.
    for (int i = 20; i + period < 508; i++)
        if (s[i] != s[i + period]) return false;
    if (Get32(s) != Get32(s + 508) || Get32(s) != sector) return false;
    uint8_t* next = AllocSectorBuffer();
    if (!next) return false;
    // Bytes 4 to 507 must match; the sector numbers at both ends are left out, as they differ
    // between neighbours.
    bool same = ReadDiskSectors(disk, sector + 1, next, 1) == RC_OK && memcmp(next + 4, s + 4, 504) == 0;
    FreeSectorBuffer(&next);
    return same;
}

// Sectors 10 .. end of track 0, then 1 .. 9.
uint32_t Candidate(uint32_t i, uint32_t spt) {
    // With 63 sectors per track upper is 53: i from 0 to 52 gives sectors 10 to 62, and 53 to 61
    // gives 1 to 9.
    uint32_t upper = spt > 10 ? spt - 10 : 0;
    return i < upper ? 10 + i : 1 + (i - upper);
}

char ProgramDrive(const char* path) {
    if (!path || !path[0] || path[1] != ':') return 0;
    char c = path[0];
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

RC FileError(const char* path) { return IsFloppyLetter(ProgramDrive(path)) ? RC_FLOPPY_WRITE_PROTECTED : RC_READ_ONLY_MEDIA; }

}  // namespace

std::string PreferenceFilePath() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string dir;
    if (xdg && xdg[0] == '/') dir = xdg;
    else if (const char* home = getenv("HOME"); home && home[0] == '/') dir = std::string(home) + "/.config";
    else dir = "/tmp";
    return dir + "/corvale/KVDATA.002";
}

RC LocatePreferenceSector(DISK_INFO* disk) {
    if (g_PrefLocation != 0) return RC_OK;
    // Set before anything can fail, so an early return leaves the file chosen and later calls do
    // not search again.
    g_PrefLocation = LOCATION_FILE;
    if (!disk || disk->SectsPerTrack < 2) return RC_OK;
    uint32_t spt = disk->SectsPerTrack, count = spt - 1;
    uint8_t* s = AllocSectorBuffer();
    if (!s) return RC_NO_SECTOR_BUFFER;
    // The whole track is searched for a marker before a sector is claimed; otherwise a spare
    // sector could be taken ahead of one that already holds the record.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t sector = Candidate(i, spt);
        if (ReadDiskSectors(disk, sector, s, 1) == RC_OK && HasMarker(s)) {
            g_PrefLocation = uint16_t(sector);
            FreeSectorBuffer(&s);
            return RC_OK;
        }
    }
    // Claiming a sector never touches a GPT disk nor a partition's sectors.
    if (!CarriesGpt(disk)) {
        for (uint32_t i = 0; i < count; i++) {
            uint32_t sector = Candidate(i, spt);
            if (InsideAPartition(disk, sector)) continue;
            if (ReadDiskSectors(disk, sector, s, 1) != RC_OK || !FreeForUse(disk, sector, s)) continue;
            Put32(s + MARKER_OFFSET, MARKER);
            // The zero Version makes the next load apply the defaults.
            memset(s + RECORD_OFFSET, 0, sizeof(PREFERENCE_RECORD));
            if (WriteDiskSectors(disk, sector, s, 1) == RC_OK) {
                g_PrefLocation = uint16_t(sector);
                break;
            }
        }
    }
    FreeSectorBuffer(&s);
    return RC_OK;
}

// Version 0 stands for no record: FAT32 detection becomes automatic and the bad-sector check is on
// for all 32 drives. A record with another version keeps its contents and is stamped 1.
static void ApplyDefaults(PREFERENCE_RECORD* r) {
    if (r->Version == 0) {
        r->Flags = PREF_FAT32_AUTOMATIC;
        r->BadSectorMask = 0xFFFFFFFFu;
    }
    r->Version = 1;
}

RC LoadPreferenceRecord(const char* programPath, PREFERENCE_RECORD* record) {
    DISK_INFO* disk = nullptr;
    RC rc = kvGetDiskList(&disk);
    if (rc) return rc;
    // If neither the sector nor the file yields a record, this zero remains and ApplyDefaults
    // fills in the rest.
    record->Version = 0;
    rc = LocatePreferenceSector(disk);
    if (g_PrefLocation == LOCATION_FILE) {
        PREFERENCE_RECORD r{};
        if (plat::ReadRecordFile(PreferenceFilePath(), &r, sizeof r)) *record = r;
    } else {
        uint8_t* s = AllocSectorBuffer();
        if (!s) {
            rc = RC_NO_SECTOR_BUFFER;
        } else {
            rc = ReadDiskSectors(disk, g_PrefLocation, s, 1);
            if (rc == RC_OK) memcpy(record, s + RECORD_OFFSET, sizeof *record);
            FreeSectorBuffer(&s);
        }
    }
    ApplyDefaults(record);
    return rc;
}

RC SavePreferenceRecord(const char* programPath, const PREFERENCE_RECORD* record) {
    DISK_INFO* disk = nullptr;
    RC rc = kvGetDiskList(&disk);
    if (rc) return rc;
    rc = LocatePreferenceSector(disk);
    if (rc) return rc;
    if (g_PrefLocation != LOCATION_FILE) {
        uint8_t* s = AllocSectorBuffer();
        if (!s) return RC_NO_SECTOR_BUFFER;
        // The sector is read first because only the 12 record bytes at offset 408 change; the
        // marker, by which a later run finds the sector, has to survive.
        rc = ReadDiskSectors(disk, g_PrefLocation, s, 1);
        if (rc == RC_OK) {
            memcpy(s + RECORD_OFFSET, record, sizeof *record);
            rc = WriteDiskSectors(disk, g_PrefLocation, s, 1);
        }
        FreeSectorBuffer(&s);
        return rc;
    }
    // The program's own partition changed and awaits a restart: leave it be.
    char drive = ProgramDrive(programPath);
    // A path without a drive letter gives 0, which skips this scan.
    for (DISK_INFO* d = disk; drive && d; d = d->Next)
        for (PARTITION_INFO* pi = d->FirstPi; pi; pi = pi->Next)
            if (pi->Letter == drive && (pi->State & PS_CHANGED)) return RC_OK;

    std::string path = PreferenceFilePath();
    if (!plat::MakePrivateDirectories(path.substr(0, path.rfind('/')))) return FileError(programPath);
    return plat::WriteRecordFile(path, record, sizeof *record) ? RC_OK : FileError(programPath);
}

RC enLoadPreferences(PREFERENCE_RECORD* record) {
    // Argv[0] serves as the program path, so the argument vector must be present and its first
    // entry non-empty; START_HAS_PATH alone is not enough.
    if (!record || !(g_Start.Mode & START_HAS_ARGV) || !g_Start.Argv || g_Start.Argc == 0 || !g_Start.Argv[0] ||
        !g_Start.Argv[0][0])
        return RC_INVALID_PARAMETER;
    return LoadPreferenceRecord(g_Start.Argv[0], record);
}

RC enSavePreferences(const PREFERENCE_RECORD* record) {
    if (!record || !(g_Start.Mode & START_HAS_ARGV) || !g_Start.Argv || g_Start.Argc == 0 || !g_Start.Argv[0] ||
        !g_Start.Argv[0][0])
        return RC_INVALID_PARAMETER;
    return SavePreferenceRecord(g_Start.Argv[0], record);
}
