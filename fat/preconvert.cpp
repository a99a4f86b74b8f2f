// The pre-conversion check of a FAT12/16 volume (FatCheckDisk): boot sector
// into FAT_INFO, the FAT copies compared, every entry validated, the tree
// walked with full paths and long names, chains checked for cross-links and
// against sizes, EA handles against the EA file's table, lost clusters; the
// conversion's handler is called for every entry. Errors are collected, at
// most 30.
#include "fat/preconvert.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "fat/bootsector.h"
#include "fat/eafile.h"
#include "fat/fatdir.h"
#include "fat/fatvolume.h"

// Checks a FAT12/16 volume and collects the errors in g_CheckErrors, so RC_OK alone does not mean
// that none were found. FatCheckDisk sets up the progress node and a PRECHECK; RunPrecheck then
// loads the FAT, validates its entries, walks the tree and looks for lost clusters. The steps
// share bit maps: bad clusters and walked chains set bits in ClusterMap, while handles in use
// start set in EaMap and are cleared by the entries that name them. The searches for lost items
// read what the walk leaves in these maps, so they must come after it.
CHECK_ERRORS g_CheckErrors;

// FatCheckDisk does not empty the list itself; errors of an earlier run stay and use up room until
// this is called.
void ClearCheckErrors() { std::memset(&g_CheckErrors, 0, sizeof g_CheckErrors); }

// RC_OK tells the caller to go on, although the error is stored. With FCD_STOP_AT_FIRST the first
// error ends the check; otherwise the error that fills the list is still stored and its code
// returned.
RC ReportCheckError(RC code, uint32_t flags) {
    if (g_CheckErrors.Count < MAX_CHECK_ERRORS) g_CheckErrors.Codes[g_CheckErrors.Count++] = code;
    if (flags & FCD_STOP_AT_FIRST) return code;
    if (g_CheckErrors.Count < MAX_CHECK_ERRORS) return RC_OK;
    kvTrace("\nToo many errors -- cannot continue");
    return code;
}

// The name field has no terminating zero; the precisions 8 and 3 keep the trace inside it.
RC ReportEntryError(const uint8_t* e, RC code, uint32_t flags) {
    kvTrace("\nError %u in: '%.8s.%.3s'%s", unsigned(code), reinterpret_cast<const char*>(e),
            reinterpret_cast<const char*>(e + 8), (e[DE_ATTR] & ATTR_DIRECTORY) ? " <DIR>" : "");
    return ReportCheckError(code, flags);
}

RC PrintCheckError(RC code, const PRECHECK_STATISTICS* stats) {
    if (code != RC_OK) kvTrace("\nError #%lu (%lu sects)\n", (unsigned long)code, (unsigned long)stats->FileClustersBySize);
    return code;
}

namespace {

constexpr uint32_t MSG_CHECKING = 873;
// Entries of both FAT widths are compared with these 16-bit marks, so a 12-bit table has to be
// widened, marks included, before it is used.
constexpr uint16_t F16_BAD = 0xFFF7;
constexpr uint16_t F16_END = 0xFFF8;
constexpr uint32_t PATH_BYTES = 1024;
constexpr uint32_t NAME_BYTES = LFN_MAX_ENTRIES * LFN_CHARS + 1;    // 261
constexpr uint32_t MAX_DIR_BYTES = 65536 * DIRENT_SIZE;              // entries a directory can hold
// One sector less than 64 KB, which makes 127 sectors.
constexpr uint32_t PIECE_BYTES = 65536 - SECTOR_SIZE;
constexpr uint32_t DIR_PROGRESS_EVERY = 5, FILE_PROGRESS_EVERY = 450;
constexpr uint32_t MAP_BITS = CLUSTER_MAP_BYTES * 8;

// Number n lives in byte n / 8 at bit n % 8: 10 is bit 2 of byte 1. These helpers do no range
// check, so n must lie inside the map.
bool Bit(const uint8_t* map, uint32_t n) { return (map[n >> 3] >> (n & 7)) & 1; }
void SetBit(uint8_t* map, uint32_t n) { map[n >> 3] |= uint8_t(1u << (n & 7)); }
void ClearBit(uint8_t* map, uint32_t n) { map[n >> 3] &= uint8_t(~(1u << (n & 7))); }

// A long-name character in the OEM character set; 0x100 and up: none.
uint16_t LongNameChar(uint16_t u) {
    // Zero has to pass unchanged, because LONG_NAME_TRACKER::Add takes it as the end of the name.
    if (u == 0 || u == 8 || u == 9 || u == 10 || u == 13) return u;
    if (u < 32 || u == 127 || (u >= 128 && u < 160)) return '_';
    if (u < 127) return u;
    if (u < 256) return UnicodeToChar(CS_OEM, u);
    return 0x100;
}

// The long name of the entries before an 8.3 entry, in the OEM set.
class LONG_NAME_TRACKER {
public:
    uint32_t State = 0;         // 0 none, 1 complete and waiting, 2 matched
    char Name[NAME_BYTES] = {};

    void Reset() {
        State = 0;
        expected_ = 0;
        Name[0] = 0;
    }
    // Entries arrive with the name's tail first and their numbers count down to 1. A gap, a
    // different checksum or a character without an OEM form drops the whole name, and the walk
    // falls back to the 8.3 name.
    void Add(const uint8_t* e) {
        static const uint32_t at[LFN_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        const uint32_t n = e[0] & LFN_SEQUENCE_MASK;
        const bool first = (e[0] & LFN_LAST) != 0;
        State = 0;
        if (first) {
            checksum_ = e[LFN_CHECKSUM];
            // Clearing the whole buffer supplies the terminator, since the loop below stores no
            // zero.
            std::memset(Name, 0, sizeof Name);
        } else if (expected_ == 0 || n + 1 != expected_) {
            Reset();
            return;
        }
        expected_ = n;
        if (n < 1 || n > LFN_MAX_ENTRIES || e[LFN_TYPE] != 0 || e[LFN_CHECKSUM] != checksum_) {
            Reset();
            return;
        }
        for (uint32_t i = 0; i < LFN_CHARS; i++) {
            const uint16_t c = LongNameChar(Get16(e + at[i]));
            if (c == 0) {
                // The name ends only in the entry that holds its last part.
                if (!first) {
                    Reset();
                    return;
                }
                break;
            }
            if (c > 0xFF) {
                Reset();
                return;
            }
            // Entry 2 fills positions 13 to 25. The highest entry ends at position 259, which
            // leaves the last byte of the buffer zero.
            Name[(n - 1) * LFN_CHARS + i] = char(c);
        }
        if (n == 1) State = 1;
    }
    // For the 8.3 entry that follows.
    void Finish(const uint8_t* e) {
        // Name is left as it is, so the caller copies it before calling Reset. Clearing expected_
        // means that the next name must begin with an LFN_LAST entry.
        State = State == 1 && ShortNameChecksum(e) == checksum_ ? 2 : 0;
        expected_ = 0;
    }

private:
    uint32_t expected_ = 0;
    uint8_t checksum_ = 0;
};

// "NAME.EXT" without trailing blanks, no dot without an extension.
// Blanks inside a part stay ("EA DATA. SF").
void ShortName(char* dst, const uint8_t* e) {
    uint32_t name = 8, ext = 3;
    while (name > 0 && e[name - 1] == ' ') name--;
    while (ext > 0 && e[8 + ext - 1] == ' ') ext--;
    uint32_t n = 0;
    for (uint32_t i = 0; i < name; i++) dst[n++] = char(e[i]);
    if (n > 0 && uint8_t(dst[0]) == DIRENT_KANJI_E5) dst[0] = char(DIRENT_FREE);
    if (ext > 0) {
        dst[n++] = '.';
        for (uint32_t i = 0; i < ext; i++) dst[n++] = char(e[8 + i]);
    }
    dst[n] = 0;
}

// Holds the state of one run. It owns EaMap, Entered and the open slot, which the destructor
// releases on each way out. The FAT and the cluster map belong to Info and outlive it;
// FatCheckDisk decides whether they are freed.
class PRECHECK {
public:
    PARTITION_INFO* Pi;
    FAT_INFO* Info;
    PRECHECK_STATISTICS* Stats;
    uint32_t Flags;
    FAT_ENTRY_HANDLER Handler;
    int Slot = -1;
    PROGRESS_NODE* Node = nullptr;
    uint8_t* EaMap = nullptr;       // one bit per used EA handle
    uint8_t* Entered = nullptr;     // directories walked, one bit per start cluster
    char Path[PATH_BYTES] = {};

    // The handler counts only with FCD_HANDLER. A null Handler elsewhere means that chains, sizes
    // and EA handles are checked as well.
    PRECHECK(PARTITION_INFO* pi, FAT_INFO* info, PRECHECK_STATISTICS* s, uint32_t flags, FAT_ENTRY_HANDLER h)
        : Pi(pi), Info(info), Stats(s), Flags(flags), Handler((flags & FCD_HANDLER) ? h : nullptr) {}
    ~PRECHECK() {
        if (EaMap != nullptr) kvFreeMemoryT(&EaMap);
        if (Entered != nullptr) kvFreeMemoryT(&Entered);
        if (Slot >= 0) CloseSlot(Slot);
    }

    bool Quiet() const { return (Flags & FCD_QUIET) != 0; }
    uint32_t Highest() const { return Info->HighestCluster; }
    // Past the table the answer is F16_BAD, which is neither a link nor an end mark, so WalkChain
    // reports a chain that leads there.
    uint16_t Fat(uint32_t c) const { return c < Info->FatEntries ? Info->Fat[c] : F16_BAD; }
    bool IsCluster(uint32_t c) const { return c >= 2 && c <= Highest(); }

    RC LoadFat();
    RC ValidateEntries();
    RC LoadEaMap();
    RC Walk();
    RC LostClusters();
    RC LostEas();

private:
    RC ReadDirectory(uint32_t start, uint8_t** out, uint32_t* bytes);
    RC WalkDirectory(uint32_t start, uint32_t parent, const uint8_t* self, uint32_t pathLength);
    RC WalkChain(const uint8_t* e, uint32_t* length);
    RC ExamineEntry(const uint8_t* e, uint32_t pathLength, const char* name, uint32_t* level);
    RC ReleaseEa(const uint8_t* e);
    RC Progress(bool directory);
    uint32_t AppendName(uint32_t pathLength, const char* name);
};

RC Alloc(uint32_t bytes, void** p) {
    *p = nullptr;
    if (kvGetMemory(bytes, p) != RC_OK || *p == nullptr) return RC_NO_MEMORY;
    std::memset(*p, 0, bytes);
    return RC_OK;
}

// Reads the first FAT copy and leaves it in Info as a table of 16-bit entries. Copies that differ
// only cause a warning in the trace; the check goes on with the first one.
RC PRECHECK::LoadFat() {
    const uint8_t* b = Info->BootSector;
    const uint32_t spf = Get16(b + BS_SECTS_PER_FAT16), reserved = Get16(b + BS_RESERVED_SECTS);
    const uint32_t fats = b[BS_NUM_FATS];
    const uint32_t bytes = spf * SECTOR_SIZE;
    void* p = nullptr;
    RC rc = Alloc(bytes + 15, &p);
    if (rc != RC_OK) return rc;
    uint8_t* first = static_cast<uint8_t*>(p);
    rc = kvLogRead(Slot, reserved, first, spf);
    // The other copies, piece by piece, against the first.
    bool same = true;
    for (uint32_t copy = 1; rc == RC_OK && !Quiet() && copy < fats; copy++) {
        // The size is halved until memory is found, down to one sector at least. Only whole
        // sectors are read: a buffer of 32512 bytes takes 63 at a time.
        uint32_t piece = PIECE_BYTES;
        uint8_t* buf = nullptr;
        while (piece >= SECTOR_SIZE && Alloc(piece, &p) != RC_OK) piece /= 2;
        if (piece < SECTOR_SIZE) rc = RC_NO_MEMORY;
        buf = static_cast<uint8_t*>(p);
        for (uint32_t done = 0; rc == RC_OK && done < spf && same;) {
            const uint32_t n = std::min(piece / SECTOR_SIZE, spf - done);
            rc = kvLogRead(Slot, reserved + copy * spf + done, buf, n);
            if (rc == RC_OK && std::memcmp(buf, first + done * SECTOR_SIZE, n * SECTOR_SIZE) != 0) same = false;
            done += n;
        }
        if (buf != nullptr) kvFreeMemoryT(&buf);
    }
    if (rc == RC_OK && !Quiet()) {
        if (same)
            kvTrace("OK!\n");
        else
            kvTrace("Warning %d: FATs are not identical\r\n", int(RC_FAT_COPIES_DIFFER));
    }
    if (rc == RC_OK && Info->FatBits == 12) {
        // Widening needs a second buffer, after which the raw 12-bit copy is freed. A 16-bit table
        // is converted in place instead, and its buffer passes to Info.
        rc = Alloc(uint32_t(Highest()) * 2 + 8, &p);
        if (rc == RC_OK) {
            Info->Fat = static_cast<uint16_t*>(p);
            Info->FatEntries = Highest() + 1;
            FatInfoEntries(Info->Fat, first, Info->FatEntries, 12);
        }
        kvFreeMemoryT(&first);
    } else if (rc == RC_OK) {
        Info->Fat = reinterpret_cast<uint16_t*>(first);
        Info->FatEntries = bytes / 2;
        FatInfoEntries(Info->Fat, first, Info->FatEntries, 16);
    } else {
        kvFreeMemoryT(&first);
    }
    return rc;
}

RC PRECHECK::ValidateEntries() {
    kvTrace("\nValidating all FAT entries...");
    bool bad = false;
    for (uint32_t c = 2; c <= Highest(); c++) {
        const uint16_t v = Info->Fat[c];
        if (v == F16_BAD) {
            // A bad cluster counts as taken, so a chain that links to it is reported as
            // cross-linked.
            SetBit(Info->ClusterMap, c);
        } else if (v == 1 || (v > Highest() && v < F16_BAD)) {
            kvTrace("\nFAT entry #%ud is invalid\n", unsigned(c));
            // Only the table in memory changes. The end mark makes WalkChain stop here instead of
            // reporting the same value again. With a highest cluster of 5000, the value 6000 is
            // invalid, while 0 means a free cluster.
            Info->Fat[c] = F16_END;
            bad = true;
            RC rc = ReportCheckError(RC_FAT_INVALID_ENTRIES, Flags);
            if (rc != RC_OK) return rc;
        }
    }
    kvTrace(bad ? "Not OK -- errors found!" : "OK!\n");
    return RC_OK;
}

// The EA file of the root: its size, its signature, and a bit for every
// handle its allocation table uses.
RC PRECHECK::LoadEaMap() {
    const uint32_t rootSectors = Info->FirstDataSector - Info->FirstRootSector;
    uint8_t sector[SECTOR_SIZE];
    uint8_t entry[DIRENT_SIZE] = {};
    bool found = false;
    for (uint32_t s = 0; s < rootSectors && !found; s++) {
        RC rc = kvLogRead(Slot, Info->FirstRootSector + s, sector, 1);
        if (rc != RC_OK) return rc;
        for (uint32_t i = 0; i < SECTOR_SIZE / DIRENT_SIZE; i++) {
            const uint8_t* e = sector + i * DIRENT_SIZE;
            if (e[0] == DIRENT_END) {
                // Ends the outer loop as well, since no entry in use follows the end mark.
                s = rootSectors;
                break;
            }
            if (std::memcmp(e, EA_FILE_NAME83, SHORT_NAME_CHARS) == 0 && !(e[DE_ATTR] & (ATTR_LABEL | ATTR_DIRECTORY))) {
                std::memcpy(entry, e, DIRENT_SIZE);
                found = true;
                break;
            }
        }
    }
    // Without an EA file EaMap stays null, which turns off the handle checks in ReleaseEa and
    // LostEas.
    if (!found) return RC_OK;
    Stats->EaFileBytes = DirEntrySize(entry);
    void* p = nullptr;
    RC rc = Alloc(EA_MAP_BYTES, &p);
    if (rc != RC_OK) return rc;
    EaMap = static_cast<uint8_t*>(p);
    // Header and table: at most the first group offset's clusters, and no
    // more than the handles the map holds.
    const uint32_t cb = Info->ClusterBytes;
    const uint32_t tableBytes = EA_MAX_HANDLES * 2;
    const uint32_t maxClusters = (sizeof(EA_FILE_HEADER) + tableBytes + cb - 1) / cb;
    rc = Alloc(cb, &p);
    if (rc != RC_OK) return rc;
    uint8_t* buf = static_cast<uint8_t*>(p);
    uint32_t c = Get16(entry + DE_START_LOW), clusters = 1, entryIndex = 0;
    for (uint32_t k = 0; rc == RC_OK && k < clusters && k < maxClusters; k++) {
        if (!IsCluster(c)) {
            // Only an invalid start condemns the EA file. If the chain stops later, the handles
            // not yet read simply stay unmarked.
            if (k == 0) rc = RC_HPFS_EA_FILE_INVALID;
            break;
        }
        rc = kvLogRead(Slot, Info->FirstDataSector + ((c - 2) << Info->ClusterShift), buf,
                       uint32_t(Info->ClusterMask) + 1);
        if (rc != RC_OK) break;
        uint32_t from = 0;
        if (k == 0) {
            if (buf[0] != 'E' || buf[1] != 'D') {
                rc = RC_HPFS_EA_FILE_INVALID;
                break;
            }
            clusters = Get16(buf + offsetof(EA_FILE_HEADER, Groups));
            from = sizeof(EA_FILE_HEADER);
        }
        // Each handle has one 16-bit word. entryIndex runs on across clusters, and only the first
        // cluster has a header to skip.
        for (uint32_t o = from; o + 2 <= cb && entryIndex < EA_MAX_HANDLES; o += 2, entryIndex++)
            if (Get16(buf + o) != EA_UNUSED) SetBit(EaMap, entryIndex);
        c = Fat(c);
    }
    kvFreeMemoryT(&buf);
    if (rc == RC_OK) kvTrace("\nOS/2 extended attributes detected -- checking EA integrity also...\n");
    return rc;
}

RC PRECHECK::Progress(bool directory) {
    // Countdowns keep the progress display from being updated for each entry: it is called at
    // every fifth directory and every 450th file. A result other than RC_OK goes back through
    // ExamineEntry and ends the walk.
    uint32_t* countdown = directory ? &Stats->DirCountdown : &Stats->FileCountdown;
    if (*countdown > 1) {
        --*countdown;
        return RC_OK;
    }
    *countdown = directory ? DIR_PROGRESS_EVERY : FILE_PROGRESS_EVERY;
    return Node->Report(Stats->Files + Stats->HiddenFiles + Stats->Dirs, std::max<uint32_t>(Pi->EntryCount, 1));
}

// Follows an entry's chain, marking its clusters.
RC PRECHECK::WalkChain(const uint8_t* e, uint32_t* length) {
    *length = 0;
    uint32_t c = Get16(e + DE_START_LOW);
    // An empty file has no chain; length stays 0, which agrees with a size of 0.
    if (c == 0 || c >= F16_END) return RC_OK;
    if (c == 1 || c > Highest()) {
        kvTrace("\nStarting cluster is invalid (0x%04x)", unsigned(c));
        return ReportEntryError(e, RC_FAT_INVALID_CLUSTER, Flags);
    }
    for (;;) {
        // The mark also catches a chain that loops back on itself, so the walk cannot run longer
        // than the number of clusters.
        if (Bit(Info->ClusterMap, c)) {
            kvTrace("\nFAT chain cross linked at cluster #%ud", unsigned(c));
            // When errors are being collected this returns RC_OK with only the clusters counted so
            // far, so the same file can be reported again for its size.
            return ReportEntryError(e, RC_CROSS_LINKED, Flags);
        }
        SetBit(Info->ClusterMap, c);
        ++*length;
        const uint16_t next = Fat(c);
        if (next >= F16_END) return RC_OK;
        if (!IsCluster(next)) {
            kvTrace("\nStarting cluster is invalid (0x%04x)", unsigned(next));
            return ReportEntryError(e, RC_FAT_INVALID_CLUSTER, Flags);
        }
        c = next;
    }
}

RC PRECHECK::ReleaseEa(const uint8_t* e) {
    const uint32_t h = Get16(e + DE_EA_HANDLE);
    if (h == 0 || EaMap == nullptr || Handler != nullptr) return RC_OK;
    if (e[DE_ATTR] & ATTR_DIRECTORY)
        Stats->DirsWithEas++;
    else
        Stats->FilesWithEas++;
    if (!(Flags & FCD_EAS)) return RC_OK;
    if (h >= EA_MAX_HANDLES || !Bit(EaMap, h)) return ReportEntryError(e, RC_HPFS_EA_INVALID, Flags);
    // A handle may be named once. A second entry with the same handle finds its bit cleared and is
    // reported, and bits still set after the walk are left for LostEas.
    ClearBit(EaMap, h);
    return RC_OK;
}

// Returns the new path length, or 0 if the name does not fit. The root "\" has length 1 and needs
// no separator: adding "DOS" gives 4, and "A.TXT" below it gives 10. Callers cut Path back to
// pathLength when they are done with the name.
uint32_t PRECHECK::AppendName(uint32_t pathLength, const char* name) {
    const uint32_t n = uint32_t(std::strlen(name));
    const uint32_t sep = pathLength > 1 ? 1 : 0;
    if (pathLength + sep + n + 1 > PATH_BYTES) return 0;
    if (sep) Path[pathLength] = '\\';
    std::memcpy(Path + pathLength + sep, name, n + 1);
    return pathLength + sep + n;
}

// Counts one entry and, without a handler, checks its chain, size and EA handle. A handler
// receives the entry with its full path, dot entries included, and those checks are then left out.
RC PRECHECK::ExamineEntry(const uint8_t* e, uint32_t pathLength, const char* name, uint32_t* level) {
    const bool dir = (e[DE_ATTR] & ATTR_DIRECTORY) != 0;
    if (Flags & FCD_TRACE_ENTRIES) {
        if (dir)
            kvTrace("  '%.8s.%.3s' <DIR>\n", reinterpret_cast<const char*>(e), reinterpret_cast<const char*>(e + 8));
        else
            kvTrace("  '%.8s.%.3s' size: %ld, clust: %u\n", reinterpret_cast<const char*>(e),
                    reinterpret_cast<const char*>(e + 8), long(DirEntrySize(e)), unsigned(Get16(e + DE_START_LOW)));
    }
    RC rc = RC_OK;
    if (Handler != nullptr) {
        const uint32_t full = AppendName(pathLength, name);
        if (full == 0) return ReportEntryError(e, RC_BAD_SUBDIRECTORY, Flags);
        rc = Handler(Slot, Info, Path, e, level);
        Path[pathLength] = 0;
        if (rc != RC_OK) return rc;
    }
    if (dir) {
        if (IsDotEntry(e)) return RC_OK;
        Stats->Dirs++;
        if (e[DE_ATTR] & ATTR_HIDDEN) Stats->HiddenDirs++;
        rc = ReleaseEa(e);
        uint32_t length = 0;
        if (rc == RC_OK && Handler == nullptr) rc = WalkChain(e, &length);
        Stats->DirClusters += length;
        if (rc == RC_OK) rc = Progress(true);
        return rc;
    }
    if (e[DE_ATTR] & ATTR_HIDDEN)
        Stats->HiddenFiles++;
    else
        Stats->Files++;
    rc = ReleaseEa(e);
    if (rc != RC_OK || Handler != nullptr) return rc == RC_OK ? Progress(false) : rc;
    uint32_t length = 0;
    rc = WalkChain(e, &length);
    if (rc != RC_OK) return rc;
    const uint32_t size = DirEntrySize(e);
    // Rounds up, in 64 bits because a size near 4 GB would overflow in the addition. With clusters
    // of 2048 bytes, 5000 bytes need 3.
    const uint32_t bySize = uint32_t((uint64_t(size) + Info->ClusterBytes - 1) / Info->ClusterBytes);
    Stats->FileClustersByChain += length;
    Stats->FileBytes += size;
    Stats->FileClustersBySize += bySize;
    if (length != bySize) rc = ReportEntryError(e, RC_FAT_SIZE_MISMATCH, Flags);
    if (rc == RC_OK) rc = Progress(false);
    return rc;
}

// The whole directory in one block: the fixed root area, or its chain.
RC PRECHECK::ReadDirectory(uint32_t start, uint8_t** out, uint32_t* bytes) {
    *out = nullptr;
    *bytes = 0;
    // ClusterMask is one less than the number of sectors in a cluster.
    const uint32_t spc = uint32_t(Info->ClusterMask) + 1;
    uint32_t sectors;
    if (start == 0) {
        sectors = Info->FirstDataSector - Info->FirstRootSector;
    } else {
        uint32_t c = start, n = 1;
        // The chain is counted first, so that one block can hold it. The limit of 2 MB and the
        // comparison with Highest() end the count for a chain that loops.
        while (n * Info->ClusterBytes < MAX_DIR_BYTES) {
            const uint16_t next = Fat(c);
            if (!IsCluster(next) || n > Highest()) break;
            c = next;
            n++;
        }
        sectors = n * spc;
    }
    if (sectors == 0) return RC_OK;
    void* p = nullptr;
    RC rc = Alloc(sectors * SECTOR_SIZE, &p);
    if (rc != RC_OK) return rc;
    uint8_t* buf = static_cast<uint8_t*>(p);
    if (start == 0) {
        rc = kvLogRead(Slot, Info->FirstRootSector, buf, sectors);
    } else {
        uint32_t c = start;
        // Follows the same links a second time, and only for the clusters counted above, so no
        // read uses the end mark as a cluster.
        for (uint32_t k = 0; rc == RC_OK && k < sectors / spc; k++) {
            rc = kvLogRead(Slot, Info->FirstDataSector + ((c - 2) << Info->ClusterShift), buf + k * Info->ClusterBytes, spc);
            c = Fat(c);
        }
    }
    if (rc != RC_OK) {
        kvFreeMemoryT(&buf);
        return rc;
    }
    Stats->DirSectors += sectors;
    *out = buf;
    *bytes = sectors * SECTOR_SIZE;
    return RC_OK;
}

// Reads one directory, examines its entries and then calls itself for the subdirectories. A start
// of 0 means the fixed root. self is the entry that names this directory and serves only for error
// reports, so it may be null for the root. Each level keeps its buffer until its subdirectories
// are done.
RC PRECHECK::WalkDirectory(uint32_t start, uint32_t parent, const uint8_t* self, uint32_t pathLength) {
    uint8_t* buf = nullptr;
    uint32_t bytes = 0;
    RC rc = ReadDirectory(start, &buf, &bytes);
    if (rc != RC_OK) return rc;
    // A subdirectory starts with "." naming itself and ".." its parent.
    if (start != 0) {
        // The size is tested first, because buf is null when nothing was read. In a child of the
        // root ".." holds 0, which is also the start value passed for the root.
        const bool ok = bytes >= 2 * DIRENT_SIZE && std::memcmp(buf, ".          ", 11) == 0 &&
                        std::memcmp(buf + 32, "..         ", 11) == 0 && Get16(buf + DE_START_LOW) == start &&
                        Get16(buf + 32 + DE_START_LOW) == parent;
        if (!ok) {
            kvFreeMemoryT(&buf);
            // If collection goes on, RC_OK comes back and only this subtree is left out; the
            // parent continues with its next entry.
            return ReportEntryError(self, RC_BAD_SUBDIRECTORY, Flags);
        }
    }
    const uint32_t count = bytes / DIRENT_SIZE;
    uint32_t level = 0;
    LONG_NAME_TRACKER names;
    char name[NAME_BYTES];
    // First every entry, then each subdirectory in turn.
    for (int pass = 0; pass < 2 && rc == RC_OK; pass++) {
        names.Reset();
        for (uint32_t i = 0; i < count && rc == RC_OK; i++) {
            uint8_t* e = buf + i * DIRENT_SIZE;
            if (e[0] == DIRENT_END) break;
            if (e[0] == DIRENT_FREE) continue;
            const uint8_t attr = e[DE_ATTR];
            if ((attr & ATTR_LABEL) && (attr & ATTR_DIRECTORY) && attr != ATTR_LONG_NAME) {
                if (pass == 0) rc = ReportEntryError(e, RC_FAT_VOL_AND_DIR, Flags);
                // Changes only the copy in memory, so that the second pass skips the entry.
                e[0] = DIRENT_FREE;
                continue;
            }
            // Has to come before the label test below, because the long name attribute includes
            // the label bit.
            if (attr == ATTR_LONG_NAME) {
                if (pass == 0) Stats->LongNameEntries++;
                names.Add(e);
                continue;
            }
            if (attr & ATTR_LABEL) continue;
            names.Finish(e);
            if (names.State == 2 && pass == 0) {
                Stats->FilesWithLongNames++;
                Info->Unused |= FAT_INFO_LONG_NAMES;
            }
            // The name must be copied before Reset, which empties the tracker's buffer.
            if (names.State == 2)
                std::snprintf(name, sizeof name, "%s", names.Name);
            else
                ShortName(name, e);
            names.Reset();
            if (pass == 0) {
                rc = ExamineEntry(e, pathLength, name, &level);
                continue;
            }
            if (!(attr & ATTR_DIRECTORY) || IsDotEntry(e)) continue;
            const uint32_t sub = Get16(e + DE_START_LOW);
            // Never the root or a directory walked already (an ancestor among them).
            if (!IsCluster(sub)) {
                // WalkChain accepts start 0 as an empty chain, so a subdirectory without a start
                // cluster is reported here.
                if (sub == 0) rc = ReportEntryError(e, RC_FAT_INVALID_CLUSTER, Flags);
                continue;
            }
            if (Bit(Entered, sub)) continue;
            // Set before the descent, so that an entry deeper down that points back here is not
            // followed.
            SetBit(Entered, sub);
            const uint32_t length = AppendName(pathLength, name);
            if (length == 0) {
                rc = ReportEntryError(e, RC_BAD_SUBDIRECTORY, Flags);
                continue;
            }
            if (Flags & FCD_TRACE_PATHS) kvTrace("Path: %s\n", Path);
            // This directory's own start goes along as the parent, for the check of ".." one level
            // down.
            rc = WalkDirectory(sub, start, e, length);
            Path[pathLength] = 0;
        }
    }
    kvFreeMemoryT(&buf);
    return rc;
}

RC PRECHECK::Walk() {
    void* p = nullptr;
    RC rc = Alloc(CLUSTER_MAP_BYTES, &p);
    if (rc != RC_OK) return rc;
    Entered = static_cast<uint8_t*>(p);
    // A map that exists already holds the marks of ValidateEntries and must not be replaced.
    if (Info->ClusterMap == nullptr) {
        rc = Alloc(CLUSTER_MAP_BYTES, &p);
        if (rc != RC_OK) return rc;
        Info->ClusterMap = static_cast<uint8_t*>(p);
        // Numbers 0 and 1 are no data clusters, so their bits count as taken.
        Info->ClusterMap[0] |= 0x03;
    }
    if (Flags & FCD_EAS) rc = LoadEaMap();
    if (rc != RC_OK) return rc;
    Path[0] = '\\';
    Path[1] = 0;
    rc = WalkDirectory(0, 0, nullptr, 1);
    if (!Quiet()) kvTrace(rc == RC_OK && g_CheckErrors.Count == 0 ? "OK!\n" : "Not OK -- errors found!");
    // The bits left in EaMap mean something only once the whole tree has been walked.
    if (rc == RC_OK) rc = LostEas();
    return rc;
}

RC PRECHECK::LostEas() {
    if (!(Flags & FCD_EAS) || EaMap == nullptr || Handler != nullptr) return RC_OK;
    // Reports the lowest handle left in each nonzero byte, so one error can stand for up to eight
    // handles. A value of 0x28 in byte 2 gives handle 2 * 8 + 3 = 19.
    for (uint32_t i = 0; i < EA_MAP_BYTES; i++) {
        if (EaMap[i] == 0) continue;
        uint32_t low = 0;
        while (!((EaMap[i] >> low) & 1)) low++;
        kvTrace("EA #%d is 'lost'!\n", int(i * 8 + low));
        RC rc = ReportCheckError(RC_HPFS_ORPHANED_EA, Flags);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// Compares the table with the marks of the walk: an entry in use without a bit belongs to no chain
// that a directory entry reached. Bad clusters are counted apart and are not lost.
RC PRECHECK::LostClusters() {
    bool any = false;
    for (uint32_t c = 2; c <= Highest(); c++) {
        const uint16_t v = Info->Fat[c];
        if (v == 0) continue;
        Stats->UsedClusters++;
        if (v == F16_BAD) {
            Stats->BadClusters++;
            continue;
        }
        if (Bit(Info->ClusterMap, c)) continue;
        kvTrace("\nFound a lost cluster at entry #%u", unsigned(c));
        any = true;
        RC rc = ReportCheckError(RC_FAT_LOST_CLUSTERS, Flags);
        if (rc != RC_OK) return rc;
    }
    if (any) kvTrace("\n");
    return RC_OK;
}

RC RunPrecheck(PRECHECK& k) {
    const uint32_t flags = k.Flags;
    RC rc = RC_OK;
    if (!k.Quiet()) kvTrace("\nVerifying boot sector...");
    if (!(flags & FCD_LOADED)) rc = ReadFatInfo(k.Pi, k.Info);
    if (rc != RC_OK) return rc;
    std::memset(k.Stats, 0, sizeof *k.Stats);
    k.Stats->BytesPerSector = SECTOR_SIZE;
    k.Stats->ClusterBytes = k.Info->ClusterBytes;
    k.Stats->SectsPerCluster = uint32_t(k.Info->ClusterMask) + 1;
    // Cluster numbers run from 2 to HighestCluster, so a highest number of 5000 means 4999
    // clusters.
    k.Stats->ClustersInAll = k.Info->HighestCluster - 1u;
    k.Stats->DirCountdown = DIR_PROGRESS_EVERY;
    k.Stats->FileCountdown = FILE_PROGRESS_EVERY;
    rc = kvLogOpen(k.Pi, &k.Slot);
    if (rc != RC_OK) return rc;
    if (!k.Quiet()) kvTrace("\nComparing FATs for drive...");
    if (!(flags & FCD_LOADED) || k.Info->Fat == nullptr) rc = k.LoadFat();
    if (rc != RC_OK) return rc;
    if (!k.Quiet()) {
        // Marks left from an earlier run would make good chains look cross-linked, so the map
        // starts afresh.
        if (k.Info->ClusterMap != nullptr) kvFreeMemoryT(&k.Info->ClusterMap);
        void* p = nullptr;
        rc = Alloc(CLUSTER_MAP_BYTES, &p);
        if (rc != RC_OK) return rc;
        k.Info->ClusterMap = static_cast<uint8_t*>(p);
        k.Info->ClusterMap[0] |= 0x03;
        rc = k.ValidateEntries();
    }
    if (rc != RC_OK) return rc;
    if (!k.Quiet()) kvTrace("\nChecking integrity of directory structure...");
    rc = k.Walk();
    if (rc == RC_OK && !k.Quiet()) rc = k.LostClusters();
    if (rc == RC_OK && (flags & FCD_EAS)) {
        // Takes over where the range 0 to 80 set in FatCheckDisk ends, so the progress does not
        // fall back during the EA file check.
        k.Node->SetRange(81, 100);
        rc = CheckEaFileForPi(k.Pi);
    }
    return rc;
}

}  // namespace

// Runs the whole check and records the outcome in pi. Errors that were only collected still give
// RC_OK, so the caller has to look at g_CheckErrors too.
RC FatCheckDisk(PARTITION_INFO* pi, FAT_INFO* info, PRECHECK_STATISTICS* stats, uint32_t flags,
                FAT_ENTRY_HANDLER handler) {
    // A table the caller brought along stays with the caller when the check succeeds.
    if (flags & FCD_LOADED) flags |= FCD_KEEP_FAT;
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node == nullptr) return RC_NO_MEMORY;
    node->SetMessage(MSG_CHECKING);
    RC rc = node->Report(0, 0);
    if (flags & FCD_EAS) node->SetRange(0, 80);
    {
        // The inner block closes the slot and frees the maps before the node that k points to is
        // finished and deleted.
        PRECHECK k(pi, info, stats, flags, handler);
        k.Node = node;
        if (rc == RC_OK) rc = RunPrecheck(k);
    }
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    if (rc == RC_OK) {
        pi->Flags &= uint8_t(~PI_UNREADABLE);
        const uint32_t entries = stats->Files + stats->Dirs;
        // Serves as the expected total for the progress of a later run; a count of 0 leaves the
        // old value in place.
        if (entries != 0) pi->EntryCount = entries;
    } else if (rc != RC_CANCELLED) {
        // A cancelled run proves nothing about the volume, so the flag then keeps its old value.
        pi->Flags |= PI_UNREADABLE;
    }
    // After a failure the table is freed even with FCD_KEEP_FAT, so the caller must not go on
    // using it.
    if (rc != RC_OK || !(flags & FCD_KEEP_FAT)) FreeFatInfo(info);
    return rc;
}
