// ConvertEntry: one FAT file or directory becomes an HPFS entry, its FNODE
// and, for a directory, an empty top DIRBLK; a file's clusters become its
// runs. A name that is already in the directory in HPFS order gets a "!N"
// suffix before its extension.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/diskio.h"
#include "engine/core/serialnumber.h"
#include "fat/eafile.h"
#include "fat/fatdir.h"
#include "fat/fatvolume.h"
#include "hpfs/allocator.h"
#include "hpfs/alsec.h"
#include "hpfs/convert.h"
#include "hpfs/convertstate.h"
#include "hpfs/eatransfer.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/sectorcache.h"
#include "hpfs/writers.h"

namespace {

constexpr uint8_t ALSEC_FLAGS = ALLOC_TAKE | ALLOC_BACKWARD;   // 0x12
constexpr uint8_t FAT_ATTRIBUTES = 0x37;                       // read-only to archive, the label bit aside
constexpr uint32_t NAME_IN_FNODE = 15;
constexpr uint32_t ENTRY_HEAD = offsetof(DIR_ENTRY, Name);     // 31

// The number of runs of consecutive clusters in a chain; 2004 for a link
// that is no cluster, and every walk is bounded by the clusters there are.
RC CountChainRuns(const FAT_INFO& f, uint32_t start, uint32_t* runs) {
    uint32_t n = 1, c = start;
    for (uint32_t steps = 0;; steps++) {
        // The check precedes the table read, so a bad start or link is never used as an index. The
        // step limit ends a chain that loops back on itself.
        if (c < 2 || c > f.HighestCluster || steps > f.HighestCluster) return RC_FAT_INVALID_CLUSTER;
        const uint32_t next = f.Fat[c];
        if (next >= 0xFFF8) break;
        // Each break in the numbering starts another run: the chain 5, 6, 7, 20, 21 counts as 2.
        if (next != c + 1) n++;
        c = next;
    }
    *runs = n;
    return RC_OK;
}

// The file's chain as runs, cut at its last sector; the clusters are taken
// out of the FAT's account and their sectors recorded used, the sectors
// past the file's end freed.
RC CollectRuns(CONVERSION& c, uint32_t start, uint32_t size, ALLOC_LEAF* runs, uint32_t* count) {
    const FAT_INFO& f = *c.fat;
    // Rounded up to whole sectors in 64 bits, so a size near 4 GB does not wrap. 5000 bytes take
    // 10 sectors.
    const uint32_t sectors = uint32_t((uint64_t(size) + HPFS_SECTOR - 1) / HPFS_SECTOR);
    uint32_t logical = 0, n = 0, cl = start;
    for (uint32_t steps = 0; cl >= 2 && cl <= f.HighestCluster && steps <= f.HighestCluster;) {
        const uint32_t first = cl;
        uint32_t clusters = 0, next = 0;
        for (;;) {
            next = f.Fat[cl];
            // The link is read before it is overwritten. The 1 is below the first cluster number,
            // so a later chain that reaches this cluster is refused in CountChainRuns.
            f.Fat[cl] = 1;
            clusters++;
            steps++;
            if (next != cl + 1 || next > f.HighestCluster) break;
            cl = next;
        }
        const uint32_t disk = ClusterSector(c, first);
        uint32_t length = clusters * c.spc;
        // With c.spc 4, three consecutive clusters give 12 sectors; a 5000-byte file keeps 10 and
        // the last 2 are excess. Once the file's sectors are all placed, a further run is excess
        // as a whole and its length drops to 0.
        if (logical + length > sectors) {
            const uint32_t excess = logical + length - sectors;
            length -= excess;
            const uint32_t from = disk + length;
            // Only excess sectors below c.s are freed: with c.s at 1000, from at 998 and an excess
            // of 4, freeable is 2.
            const uint32_t freeable = from >= c.s ? 0 : (from + excess > c.s ? c.s - from : excess);
            if (freeable) BitmapSetFree(c.slot, from, freeable);
        }
        if (length > 0) {
            // On entry *count is the capacity of runs, on success the number filled, which is
            // smaller when whole runs lay past the file's end.
            if (n == *count) return RC_FAT_INVALID_CLUSTER;
            runs[n++] = ALLOC_LEAF{logical, length, disk};
            BitmapSetUsed(disk, length);
            logical += length;
        }
        if (next >= 0xFFF8) break;
        if (next < 2 || next > f.HighestCluster) return RC_FAT_INVALID_CLUSTER;
        cl = next;
    }
    // A chain too short for the file's size fails here. A size of 0 with a chain passes, with its
    // clusters given up and no runs left.
    if (logical != sectors) return RC_FAT_SIZE_MISMATCH;
    *count = n;
    return RC_OK;
}

// The chain is walked twice: CountChainRuns sizes the array and must come first, because
// CollectRuns destroys the links. A start of 0 is accepted only for an empty file.
RC FileAllocation(CONVERSION& c, HPFS_FNODE* f, uint32_t lsn, const uint8_t* e) {
    const uint32_t start = Get16(e + DE_START_LOW);
    const uint32_t size = DirEntrySize(e);
    if (start == 0) {
        if (size != 0) return RC_FAT_SIZE_MISMATCH;
        return WriteFileAllocation(f, lsn, nullptr, 0, ALSEC_FLAGS);
    }
    uint32_t count = 0;
    RC rc = CountChainRuns(*c.fat, start, &count);
    if (rc != RC_OK) return rc;
    ALLOC_LEAF* runs = new (std::nothrow) ALLOC_LEAF[count];
    if (runs == nullptr) return RC_NO_MEMORY;
    rc = CollectRuns(c, start, size, runs, &count);
    if (rc == RC_OK) rc = WriteFileAllocation(f, lsn, runs, count, ALSEC_FLAGS);
    delete[] runs;
    return rc;
}

// The path must match too, so a file of this name below a subdirectory is converted like others.
bool IsEaFile(const char* path, const uint8_t* e) {
    const uint8_t marks = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;
    return std::strcmp(path, "\\EA DATA. SF") == 0 && (e[DE_ATTR] & marks) == marks &&
           std::memcmp(e, EA_FILE_NAME83, 11) == 0;
}

}  // namespace

// Parents must already be converted, since OpenParentDirectory looks them up in the HPFS
// directories built so far. A failure returns at once, without giving back what was allocated.
RC ConvertEntry(int slot, FAT_INFO* info, const char* path, const uint8_t* e, uint32_t* out) {
    *out = 0;
    CONVERSION* conv = g_Conversion;
    if (conv == nullptr || info != conv->fat) return RC_INTERNAL;
    CONVERSION& c = *conv;
    if (IsDotEntry(e) || IsEaFile(path, e)) return RC_OK;
    const uint32_t pathLength = uint32_t(std::strlen(path));
    const char* last = std::strrchr(path, '\\');
    if (path[0] != '\\' || last == nullptr || last[1] == 0) return RC_INVALID_PATH;
    // The root keeps its backslash as its path. For "\DIR\A.TXT" the parent length is 4 and the
    // name length 5.
    const uint32_t parentLength = last == path ? 1 : uint32_t(last - path);
    const uint8_t* fatName = reinterpret_cast<const uint8_t*>(last + 1);
    const uint32_t fatLength = pathLength - uint32_t(last + 1 - path);

    RC rc = OpenParentDirectory(c, path, parentLength);
    if (rc != RC_OK) return rc;
    uint8_t name[HPFS_NAME_MAX * 2 + 8];
    const uint32_t dot = LastDot(fatName, fatLength);
    uint32_t length = JoinName(name, fatName, dot, "", fatName + dot, fatLength - dot);
    DIR_SEARCH place;
    // A suffixed name can be taken as well and sorts elsewhere, so each candidate is looked up
    // afresh. The last search leaves in place the leaf and position for InsertDirEntry; the
    // directory must not change before that call.
    for (;;) {
        rc = FindNameInDirectory(c, name, length, &place);
        if (rc != RC_OK) return rc;
        if (!place.found) break;
        rc = NextName(name, &length);
        if (rc != RC_OK) return rc;
    }
    const bool renamed = length != fatLength || std::memcmp(name, fatName, length) != 0;
    const bool dir = e[DE_ATTR] & ATTR_DIRECTORY;

    uint32_t lsn = 0;
    rc = AllocFnode(&lsn);
    if (rc != RC_OK) return rc;
    alignas(4) uint8_t fnodeImage[HPFS_SECTOR] = {};
    HPFS_FNODE* f = reinterpret_cast<HPFS_FNODE*>(fnodeImage);
    alignas(4) uint8_t entry[DIRBLK_BYTES / 4] = {};
    DIR_ENTRY* d = reinterpret_cast<DIR_ENTRY*>(entry);
    const uint32_t time = FatTimeToUnix(Get16(e + DE_DATE), Get16(e + DE_TIME));
    // Rounded up to a multiple of 4, as EntryFits demands: a 5-byte name gives 31 + 5 = 36, an
    // 8-byte name 39, which becomes 40.
    d->Length = uint16_t((ENTRY_HEAD + length + 3) & ~3u);
    // The final name is tested, so a suffix can bring in the long-name bit.
    d->Attributes = uint8_t((e[DE_ATTR] & FAT_ATTRIBUTES) | (IsValidShortName(name, length) ? 0 : DEA_LONG_NAME));
    d->lsnFnode = lsn;
    d->WriteTime = d->AccessTime = d->CreateTime = time;
    d->FileSize = dir ? 0 : DirEntrySize(e);
    d->NameLength = uint8_t(length);
    std::memcpy(d->Name, name, length);

    // The entry's EA set, when the EA file holds its handle.
    if (c.ea != nullptr) rc = c.ea->ReadEaSet(Get16(e + DE_EA_HANDLE));
    // WriteEas is given no handle; it depends on the set read just before.
    if (rc == RC_OK && c.ea != nullptr) rc = c.ea->WriteEas(fnodeImage, lsn, entry, slot);
    if (rc != RC_OK) return rc;
    f->Signature = FNODE_SIG;
    f->FileSize = d->FileSize;
    f->NameLength = uint8_t(length);
    // NameLength keeps the full length although at most 15 bytes are stored here; the directory
    // entry holds the whole name.
    std::memcpy(f->Name, name, length < NAME_IN_FNODE ? length : NAME_IN_FNODE);
    f->lsnParent = c.curFnode;
    f->Flags = dir ? FNF_DIR : 0;
    f->EaOffset = FNODE_EA_OFFSET;

    if (dir) {
        uint32_t top = 0;
        rc = AllocDirblk(&top);
        if (rc != RC_OK) return rc;
        uint8_t dirblk[DIRBLK_BYTES];
        BuildDirectory(fnodeImage, lsn, dirblk, top, time);
        rc = SectorCacheWrite(top, dirblk, DIRBLK_SECTORS);
        // Later paths below this directory still carry its FAT name, which a lookup in the HPFS
        // directory would not match; the remembered FNODE stands in for that lookup.
        if (rc == RC_OK && renamed) rc = RememberRenamed(c, path, pathLength, lsn);
    } else {
        // Runs before the FNODE is written, because the allocation goes into its image.
        rc = FileAllocation(c, f, lsn, e);
    }
    if (rc == RC_OK) rc = SectorCacheWrite(lsn, fnodeImage, 1);
    // The entry goes in last, so a failure in an earlier step leaves no name pointing to an FNODE
    // that was not written.
    if (rc == RC_OK) rc = InsertDirEntry(c, entry, place.leaf, place.position);
    return rc;
}
