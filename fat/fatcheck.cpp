// The FAT check: the FAT copies compared, every entry validated, the
// directory tree walked with each entry's chain checked against its size,
// lost chains looked for, and the EA file examined. Findings go through the
// error counter, which decides when the check stops; the walk fills the
// volume's counters behind GetStatistics.
#include <cstring>
#include <new>

#include "engine/core/bitmap.h"
#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/prefs/preferences.h"
#include "engine/core/progress.h"
#include "fat/fatbuffer.h"
#include "fat/fatcheck.h"
#include "fat/fatvolume.h"

namespace {

// Runs the consistency check of a FAT volume and turns its counters into the statistics record.
// RunCheck loads the active FAT and drives the passes in a fixed order around one bitmap, Reached:
// the chain pass marks each cluster that a valid link points to, the directory pass then marks the
// start clusters of the entries it meets, and a cluster in use but still unmarked heads a lost
// chain. Findings pass through Report, and a non-OK answer from it ends the check. The counters
// live in the volume and so outlast the check object.
constexpr uint32_t MSG_CHECKING = 873;

// Without an error counter the finding is dropped and the check goes on. With one, its answer
// decides, so callers must pass any other code up at once.
RC Report(RC code, int8_t severity) {
    return g_ErrorCounter != nullptr ? g_ErrorCounter->ReportError(code, severity) : RC_OK;
}

bool IgnoreEaErrors() {
    return g_Callback != nullptr && g_Callback->Prefs != nullptr && g_Callback->Prefs->GetIgnoreOS2EAErrors();
}

// Owns a progress node on every path.
struct NODE {
    // Null when the allocation failed, because of the nothrow new, so it needs a test before use.
    PROGRESS_NODE* p;
    NODE() : p(new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED)) {}
    ~NODE() { delete p; }
};

class FAT_CHECK : public DIR_VISITOR {
public:
    FAT_VOLUME* V;
    FAT_TABLE* T;
    BITMAP Reached;             // reached by a link, an entry's start, or bad
    PROGRESS_NODE* DirNode = nullptr;

    explicit FAT_CHECK(FAT_VOLUME* v) : V(v), T(v->Table) {}

    RC CompareCopies(PROGRESS_NODE* node, uint8_t* active, uint32_t bytes);
    RC ChainPass();
    RC DirectoryPass();
    RC LostChainPass();

    RC Sector(DIR_WALK& walk, uint32_t key, const uint8_t* sector, uint32_t bytes) override;
    RC Entry(DIR_WALK& walk, uint8_t* entry, uint32_t* descend) override;
    RC Fault(DIR_WALK& walk, DIR_FAULT fault, const uint8_t* entry, uint32_t cluster) override;

private:
    RC Examine(const uint8_t* e, bool directory);
    RC CountDirectoryChain(const uint8_t* e);
    uint32_t EaHandle(const uint8_t* e) const { return T->Kind == FAT_KIND_32 ? 0 : Get16(e + DE_EA_HANDLE); }
};

// Reads each further copy into one scratch buffer and compares it with the active FAT. A
// difference is only a warning: unless the counter says stop, the remaining copies are compared
// too.
RC FAT_CHECK::CompareCopies(PROGRESS_NODE* node, uint8_t* active, uint32_t bytes) {
    FAT_BUFFER other(bytes);
    if (!other.Ok()) return RC_NO_MEMORY;
    for (uint32_t copy = 1; copy < T->NumFats; copy++) {
        RC rc = V->ReadFatCopy(copy, other.Data());
        if (rc != RC_OK) return rc;
        if (std::memcmp(active, other.Data(), bytes) != 0) {
            V->CopiesDiffer = 1;
            kvTrace("FAT %ld does not match the primary FAT\r\n", long(copy));
            rc = Report(RC_FAT_COPIES_DIFFER, SEV_WARNING);
            if (rc != RC_OK) return rc;
        }
        rc = node->Report(copy, T->NumFats);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

RC FAT_CHECK::ChainPass() {
    // Clusters are numbered from 2, so two extra bits let the cluster number serve directly as the
    // bit index.
    RC rc = Reached.Create(uint64_t(T->ClusterCount) + 2);
    if (rc != RC_OK) return rc;
    const uint32_t high = T->MaxCluster();
    // Marks the targets of links, not the clusters that hold them. With 5 and 7 both linked to 9,
    // cluster 5 sets bit 9 and cluster 7 finds it set, so the cross-link is reported at 7. Chain
    // heads stay unmarked until a directory entry claims them.
    for (uint32_t i = 2; i <= high; i++) {
        const int32_t v = T->Get(i);
        if (v == FAT_FREE || FatIsEndMark(v)) continue;
        if (v == FAT_BAD) {
            Reached.Set(i);
            continue;
        }
        const uint32_t next = uint32_t(v);
        if (!T->IsCluster(next)) {
            kvTrace("Invalid cluster entry #%ld = %ld\r\n", long(i), long(v));
            rc = Report(RC_FAT_INVALID_CLUSTER, SEV_ERROR);
        } else {
            if (Reached.IsSet(next)) {
                kvTrace("Cluster #%ld is cross-linked at %ld\r\n", long(i), long(next));
                rc = Report(RC_CROSS_LINKED, SEV_CRITICAL);
                // Returns here already, because the bad-cluster report below would overwrite rc
                // and lose the stop.
                if (rc != RC_OK) return rc;
            }
            Reached.Set(next);
            if (T->Get(next) == FAT_BAD) {
                kvTrace("Bad cluster at %ld is linked to %ld\r\n", long(next), long(i));
                rc = Report(RC_FAT_BAD_NOT_CLEARED, SEV_CRITICAL);
            }
        }
        if (rc != RC_OK) return rc;
    }
    // Chain heads: clusters in use that no link reaches.
    uint32_t heads = 0;
    for (uint32_t i = 2; i <= high; i++) {
        const int32_t v = T->Get(i);
        if (v != FAT_FREE && v != FAT_BAD && !Reached.IsSet(i)) heads++;
    }
    // Both figures carry one extra, so the progress total cannot be zero: with no chains the
    // directory pass starts at 1 of 1, with 40 heads at 1 of 41.
    V->ChainHeads = heads + 1;
    V->StartsVisited = 1;
    return RC_OK;
}

// The start cluster and, for a file, the chain against the size.
RC FAT_CHECK::Examine(const uint8_t* e, bool directory) {
    const uint32_t start = DirEntryStart(T, e);
    const uint32_t size = DirEntrySize(e);
    const bool file = !directory && !(e[DE_ATTR] & ATTR_LABEL);
    if (start == 0) {
        // A file with a size but no cluster has lost its data.
        if (!file || size == 0) return RC_OK;
        kvTrace("File %.11s size is too large for cluster allocation\r\n", reinterpret_cast<const char*>(e));
        return Report(RC_FAT_SIZE_MISMATCH, SEV_ERROR);
    }
    V->StartsVisited++;
    if (start == 1 || start > T->MaxCluster()) {
        kvTrace("Invalid starting cluster, file %.11s cluster %ld\r\n", reinterpret_cast<const char*>(e), long(start));
        return Report(RC_FAT_INVALID_CLUSTER, SEV_ERROR);
    }
    if (Reached.IsSet(start)) {
        kvTrace("File %.11s is cross-linked at %ld\r\n", reinterpret_cast<const char*>(e), long(start));
        return Report(RC_CROSS_LINKED, SEV_ERROR);
    }
    Reached.Set(start);
    if (!file) return RC_OK;
    const uint32_t cb = T->ClusterBytes();
    // Rounded up in 64 bits, as a size near 4 GB plus cb - 1 would wrap in 32. A size of 5000 with
    // 2048-byte clusters gives n = 7047 / 2048 = 3 and a slack of 6144 - 5000 = 1144.
    const uint32_t n = uint32_t((uint64_t(size) + cb - 1) / cb);
    V->FileClusters += n;
    V->SlackBytes += uint64_t(n) * cb - size;
    // Count the chain's clusters, one past the size's at most.
    uint32_t c = start, steps = 0, count = 1;
    CHAIN_STEP s = STEP_LINK;
    // The start already counts as 1. For n = 3, a chain of two stops at count 2 and is short; one
    // of five leaves the loop at count 4, without the rest being followed. A size of 0 with a
    // start skips the loop, and count 1 > 0 makes the size too small.
    while (count <= n) {
        s = T->Step(&c, &steps);
        if (s != STEP_LINK) break;
        count++;
    }
    bool tooLarge = false, tooSmall = false;
    // A loop has no last cluster and counts as too long; a link to a free cluster counts as too
    // short even where count equals n. A chain that breaks on a bad or invalid link exactly at n
    // is not reported again, as the chain pass did so.
    if (count > n || s == STEP_LOOP)
        tooSmall = true;
    else if (count < n || s == STEP_FREE)
        tooLarge = true;
    if (tooLarge) kvTrace("File %.11s size is too large for cluster allocation\r\n", reinterpret_cast<const char*>(e));
    if (tooSmall) kvTrace("File %.11s size is too small for cluster allocation\r\n", reinterpret_cast<const char*>(e));
    return tooLarge || tooSmall ? Report(RC_FAT_SIZE_MISMATCH, SEV_ERROR) : RC_OK;
}

// A directory's chain length goes into the directory clusters; a chain that
// runs into a free cluster is reported (links to bad or invalid values were
// reported by the chain pass).
RC FAT_CHECK::CountDirectoryChain(const uint8_t* e) {
    const uint32_t start = DirEntryStart(T, e);
    if (!T->IsCluster(start)) return RC_OK;
    uint32_t c = start, steps = 0, count = 1;
    CHAIN_STEP s;
    while ((s = T->Step(&c, &steps)) == STEP_LINK) count++;
    V->DirClusters += count;
    if (s != STEP_FREE) return RC_OK;
    kvTrace("Directory %.11s runs into the free cluster %ld\r\n", reinterpret_cast<const char*>(e), long(c));
    return Report(RC_FAT_INVALID_ENTRIES, SEV_ERROR);
}

RC FAT_CHECK::Sector(DIR_WALK&, uint32_t, const uint8_t*, uint32_t) {
    return DirNode != nullptr ? DirNode->Report(V->StartsVisited, V->ChainHeads) : RC_OK;
}

RC FAT_CHECK::Entry(DIR_WALK&, uint8_t* e, uint32_t*) {
    const uint8_t attr = e[DE_ATTR];
    if (attr == ATTR_LONG_NAME) {
        V->LongNameEntries++;
        return RC_OK;
    }
    if (attr & ATTR_DIRECTORY) {
        // These point back at the directory itself and its parent, whose starts are marked
        // already; examining them would report false cross-links.
        if (e[0] == '.') return RC_OK;
        V->Dirs++;
        if (attr & ATTR_HIDDEN) V->HiddenDirs++;
        if (EaHandle(e) != 0) V->DirsWithEas++;
        RC rc = Examine(e, true);
        if (rc == RC_OK) rc = CountDirectoryChain(e);
        return rc;
    }
    if (!(attr & ATTR_LABEL)) {
        V->Files++;
        if (attr & ATTR_HIDDEN) V->HiddenFiles++;
        if (EaHandle(e) != 0) V->FilesWithEas++;
    }
    return Examine(e, false);
}

RC FAT_CHECK::Fault(DIR_WALK&, DIR_FAULT fault, const uint8_t* e, uint32_t cluster) {
    switch (fault) {
    case DIR_BAD_START:
        // Start 1 and starts past the end were reported with the entry; a
        // directory without a start would be the root again.
        if (cluster != 0 || e == nullptr) return RC_OK;
        kvTrace("Invalid starting cluster, file %.11s cluster %ld\r\n", reinterpret_cast<const char*>(e), 0L);
        return Report(RC_FAT_INVALID_CLUSTER, SEV_ERROR);
    case DIR_TOO_DEEP:
        kvTrace("Directory %.11s is nested too deeply\r\n", e != nullptr ? reinterpret_cast<const char*>(e) : "");
        return Report(RC_BAD_SUBDIRECTORY, SEV_ERROR);
    // DIR_CHAIN lands here as well: the chain pass or CountDirectoryChain has met the break by
    // then, and the walk just gives up the rest of that directory.
    default:
        // A directory that is the root or an ancestor, or whose cluster was
        // walked already, has its start reached twice: reported as a cross-link.
        return RC_OK;
    }
}

RC FAT_CHECK::DirectoryPass() {
    RC rc = RC_OK;
    // The FAT32 root is a cluster chain that no directory entry names. A made-up entry sends it
    // through the same tests and marks its start; without that, LostChainPass would report the
    // root as lost. The fixed root area of the other kinds uses no clusters.
    if (T->Kind == FAT_KIND_32) {
        uint8_t root[DIRENT_SIZE] = {};
        std::memcpy(root, "ROOT       ", SHORT_NAME_CHARS);
        root[DE_ATTR] = ATTR_DIRECTORY;
        SetDirEntryStart(T, root, T->RootCluster);
        V->Dirs++;
        rc = Examine(root, true);
        if (rc == RC_OK) rc = CountDirectoryChain(root);
    }
    if (rc != RC_OK) return rc;
    DIR_WALK walk;
    return walk.Run(V, this);
}

// Must follow both other passes. In a lost chain 20 -> 21 -> 22 the links have marked 21 and 22,
// so only its head, 20, is reported.
RC FAT_CHECK::LostChainPass() {
    const uint32_t high = T->MaxCluster();
    for (uint32_t i = 2; i <= high; i++) {
        const int32_t v = T->Get(i);
        if (v == FAT_FREE || v == FAT_RESERVED || v == FAT_BAD || Reached.IsSet(i)) continue;
        kvTrace("A lost cluster chain was found, starting with #%ld\r\n", long(i));
        RC rc = g_ErrorCounter != nullptr ? g_ErrorCounter->ReportErrorArg(RC_FAT_LOST_CLUSTERS, SEV_ERROR, i) : RC_OK;
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

// The phases after the boot sector, under the check's node.
RC RunCheck(FAT_VOLUME* v, PROGRESS_NODE* node) {
    FAT_TABLE* t = v->Table;
    const uint32_t bytes = uint32_t(t->BytesPerSector) * t->SectsPerFat;
    node->SetRange(1, 9);
    void* p = nullptr;
    if (kvGetMemory(bytes, &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    uint8_t* active = static_cast<uint8_t*>(p);
    FAT_CHECK check(v);
    RC rc = v->ReadFat(active);
    if (rc == RC_OK) rc = check.CompareCopies(node, active, bytes);
    if (rc != RC_OK) {
        // Unpack has not been given the buffer yet, so a failed read or compare must free it here.
        kvFreeMemoryT(&active);
        return rc;
    }
    node->SetRange(9, 10);
    rc = t->Unpack(active, bytes, t->ClusterCount + 2, t->Kind);
    if (rc == RC_OK) rc = node->Report(100, 0);
    if (rc == RC_OK) rc = check.ChainPass();
    if (rc != RC_OK) return rc;

    const bool eas = !IgnoreEaErrors();
    node->SetRange(10, eas ? 90 : 100);
    {
        NODE dirs;
        if (dirs.p == nullptr) return RC_NO_MEMORY;
        // Lent for this block only: the pointer is cleared before dirs is destroyed, so no later
        // Sector call can use a deleted node.
        check.DirNode = dirs.p;
        rc = check.DirectoryPass();
        check.DirNode = nullptr;
        if (rc == RC_OK) rc = dirs.p->Finish();
    }
    if (rc == RC_OK) rc = check.LostChainPass();
    if (rc != RC_OK || !eas) return rc;

    node->SetRange(90, 100);
    kvTrace("CheckEas\r\n");
    RC ea = v->CheckEas();
    // A cancel is no finding, so it bypasses the error counter, which could otherwise let the
    // check end as a success.
    if (ea == RC_CANCELLED) return ea;
    if (ea != RC_OK) {
        kvTrace("EA error\r\n");
        return Report(ea, SEV_ERROR);
    }
    return RC_OK;
}

}  // namespace

RC FAT_VOLUME::Check() {
    (void)Close();   // releases memory only
    NODE node;
    if (node.p == nullptr) return RC_NO_MEMORY;
    node.p->SetMessage(MSG_CHECKING);
    node.p->SetRange(0, 1);
    RC rc = ReadBootSector();
    if (rc == RC_OK) rc = node.p->Report(100, 0);
    if (rc == RC_OK) rc = RunCheck(this, node.p);
    if (rc == RC_OK) rc = node.p->Finish();
    return rc;
}

RC FAT_VOLUME::CheckBeforeChange() {
    // RC_OK can include findings that the counter let pass, so differing copies are tested again
    // here.
    RC rc = Check();
    // Copies that only the active one is meant to keep up may differ.
    if (rc == RC_OK && CopiesDiffer && Table->Mirrored) rc = RC_FAT_COPIES_DIFFER;
    return rc;
}

RC FAT_VOLUME::GetStatistics(FAT_STATISTICS* s) {
    // Cleared before the table test, so a caller that gets the error code still finds zeros in the
    // record.
    std::memset(s, 0, sizeof *s);
    if (Table == nullptr || !Table->Loaded()) return RC_FAT_NOT_LOADED;
    const uint32_t cb = Table->ClusterBytes();
    const uint32_t used = Table->CountUsedClusters();
    const uint32_t free = Table->CountFreeClusters();
    const uint32_t bad = Table->CountBadClusters();
    // A byte figure its 32-bit word cannot hold reads 0xFFFFFFFF.
    auto bytes = [](uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); };
    // Widened before multiplying, or the product would wrap before the clamp sees it: 131072
    // clusters of 32768 bytes make 2^32 and read 0xFFFFFFFF.
    s->FileBytes = bytes(uint64_t(FileClusters) * cb);
    s->DirBytes = bytes(uint64_t(DirClusters) * cb);
    s->SlackBytes = bytes(SlackBytes);
    s->UsedBytes = bytes(uint64_t(used) * cb);
    s->FreeBytes = bytes(uint64_t(free) * cb);
    s->BadBytes = bytes(uint64_t(bad) * cb);
    s->TotalBytes = bytes(uint64_t(Table->ClusterCount) * cb);
    s->UsedClusters = uint16_t(used);
    s->FreeClusters = uint16_t(free);
    s->BadClusters = uint16_t(bad);
    s->ClusterCount = uint16_t(Table->ClusterCount);
    s->Files = Files;
    s->HiddenFiles = HiddenFiles;
    s->Dirs = Dirs;
    s->HiddenDirs = HiddenDirs;
    s->EaFileBytes = EaFileBytes;
    s->FilesWithEas = FilesWithEas;
    s->DirsWithEas = DirsWithEas;
    s->LongNameBytes = LongNameEntries * DIRENT_SIZE;
    s->LongNameEntries = LongNameEntries;
    s->Last = 0;
    return RC_OK;
}
