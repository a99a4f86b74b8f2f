// The NTFS check: the boot sector, the reserved records, every user record,
// the cluster accounting and every directory index, in four phases.
#include "ntfs/ntfscheck.h"

#include <cstring>
#include <new>
#include "engine/core/callback.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Runs the check of a volume and turns its counters into statistics. kvNtfsCheckDisk tests the
// partition type, takes the caller's open volume or opens its own, and hands an NTFS_CHECK to
// RunPhases. The phases share that state and must keep their order: clusters are claimed before
// the orphans are looked for, and the directories are collected before their indexes are walked.
// Findings go through NTFS_CHECK::Report, whose result decides whether the check goes on.
constexpr uint32_t MSG_CHECK_INDEXES = 875, MSG_CHECK_LOST = 876, MSG_CHECK_SYSTEM = 877, MSG_CHECK_USER = 878;
// The last four are the first four with 0x10 added, the usual mark of a hidden partition.
constexpr uint8_t NTFS_TYPES[] = {0x01, 0x04, 0x06, 0x07, 0x11, 0x14, 0x16, 0x17};
constexpr uint32_t STAT_WORDS = 18;

// Owns a progress node on every path.
struct NODE {
    PROGRESS_NODE* p;
    // The allocation can fail, so users test p before they use the node.
    NODE() : p(new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED)) {}
    ~NODE() { delete p; }
};

// The product is made in 64 bits and capped: 0x200000 clusters of 4096 bytes are 8 GB and give
// 0xFFFFFFFF.
uint32_t Bytes(uint64_t clusters, uint32_t bytesPerCluster) {
    const uint64_t b = clusters * bytesPerCluster;
    return b > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(b);
}

uint32_t Clamp(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

void FillStatistics(const NTFS_CHECK& c, CHECK_STATISTICS* stats) {
    const NTFS_VOLUME* v = c.V;
    const uint32_t bpc = v->BytesPerCluster;
    // When more clusters are marked used than the volume has, free space is 0 instead of wrapping
    // round.
    const uint64_t total = v->ClusterCount, free = total > c.Used ? total - c.Used : 0;
    const uint64_t userBytes = c.Clusters[TOTAL_USER] * bpc;
    // The order is fixed by the words of CHECK_STATISTICS: 8 sizes in bytes, 7 in clusters, then 3
    // counts of records. A new value in the middle would shift the ones after it.
    uint32_t w[STAT_WORDS] = {
        userBytes > c.Slack ? Clamp(userBytes - c.Slack) : 0,
        Clamp(c.Slack),
        Bytes(c.Clusters[TOTAL_DIRECTORY], bpc),
        Bytes(c.Clusters[TOTAL_SYSTEM], bpc),
        Bytes(c.Used, bpc),
        Bytes(free, bpc),
        Bytes(c.Clusters[TOTAL_BAD], bpc),
        Bytes(total, bpc),
        Clamp(c.Clusters[TOTAL_USER]),
        Clamp(c.Clusters[TOTAL_DIRECTORY]),
        Clamp(c.Clusters[TOTAL_SYSTEM]),
        Clamp(c.Used),
        Clamp(free),
        Clamp(c.Clusters[TOTAL_BAD]),
        Clamp(total),
        c.UserFiles,
        c.SystemRecords,
        c.Directories,
    };
    // The copy starts at word 1; word 0 is left as the caller set it.
    std::memcpy(&stats->Words[1], w, sizeof w);
}

void TraceLayout(NTFS_VOLUME* v) {
    const char* me = "kvNtfsCheckDisk";
    kvTrace("%s: Partition information\n", me);
    kvTrace("                   Sector size: %lu bytes\n", 512ul);
    kvTrace("                   Cluster size: %lu bytes [%lu sector(s)]\n", (unsigned long)v->BytesPerCluster,
            (unsigned long)v->SectorsPerCluster());
    kvTrace("                   File Record size: %lu bytes\n", (unsigned long)v->RecordSize);
    kvTrace("                   Default Index Allocation size: %lu bytes [%lu cluster(s)]\n",
            (unsigned long)v->IndexBufferBytes(), (unsigned long)v->ClustersPerIndexBuffer());
    kvTrace("                   Beginning of file table: cluster %lu\n", (unsigned long)v->MftLcn());
    kvTrace("                   Partition Size: %lu clusters (%lu sectors)\n", (unsigned long)v->ClusterCount,
            (unsigned long)(v->ClusterCount * v->SectorsPerCluster()));
}

RC RunPhases(NTFS_CHECK& c) {
    const char* me = "kvNtfsCheckDisk";
    NTFS_VOLUME* v = c.V;
    // These FAT fields should be zero on NTFS. A value in them is a warning, and the check goes on
    // if the report returns RC_OK.
    if (v->Boot[BS_NUM_FATS] || Get16(v->Boot + BS_ROOT_ENTRIES) || Get16(v->Boot + BS_TOTAL_SECTS16) ||
        Get16(v->Boot + BS_SECTS_PER_FAT16)) {
        RC rc = c.Report(RC_NTFS_BOOT_ERROR, SEV_WARNING);
        if (rc != RC_OK) return rc;
    }
    TraceLayout(v);
    kvTrace("%s: Checking format of reserved file entries...\n", me);
    if (c.Map.Create(v->UsedMap->Capacity()) != RC_OK || c.DirectoryRecords.Create(v->GetRecordCount()) != RC_OK)
        return RC_NO_MEMORY;
    // The phases clear claimed clusters in this copy, so the volume's own bitmap stays intact.
    // Bits still set after the record phases are clusters without an owner.
    std::memcpy(c.Map.Words, v->UsedMap->Words, size_t(v->UsedMap->WordCount) * sizeof(uint32_t));
    // Without room for them the entry tests load each record themselves.
    c.Facts = new (std::nothrow) ENTRY_FACTS[v->GetRecordCount() ? v->GetRecordCount() : 1];
    NODE outer;
    if (!outer.p) return RC_NO_MEMORY;
    const uint32_t records = v->GetRecordCount();
    // The percentage where the first phase ends, kept between 1 and 19. 10 records give 30, cut to
    // 19; 100 give 3; 1000 give 0, raised to 1. With no records it is 1, which avoids a division
    // by zero.
    uint32_t p = records ? 304 / records : 1;
    if (p < 1) p = 1;
    if (p > 19) p = 19;
    struct PHASE {
        uint32_t Low, High, Message;
        RC (NTFS_CHECK::*Run)(PROGRESS_NODE*);
        const char* Next;
    };
    // The null pointer marks the phase whose method takes no progress node; the loop calls Orphans
    // for it directly.
    RC (NTFS_CHECK::*orphans)(PROGRESS_NODE*) = nullptr;
    const PHASE phases[] = {
        {0, p, MSG_CHECK_SYSTEM, &NTFS_CHECK::Reserved, "%s: Checking user file entries...\n"},
        {p, 19, MSG_CHECK_USER, &NTFS_CHECK::UserRecords, "%s: Checking for orphan clusters...\n"},
        {19, 20, MSG_CHECK_LOST, orphans, "%s: Checking index structure...\n"},
        {20, 100, MSG_CHECK_INDEXES, &NTFS_CHECK::Indexes, nullptr},
    };
    // Each phase gets a progress node of its own, freed at the end of the pass. The first result
    // other than RC_OK ends the check, cancelling included.
    for (const PHASE& ph : phases) {
        outer.p->SetRange(ph.Low, ph.High);
        NODE inner;
        if (!inner.p) return RC_NO_MEMORY;
        inner.p->SetMessage(ph.Message);
        RC rc = ph.Run ? (c.*ph.Run)(inner.p) : c.Orphans();
        if (rc == RC_OK) rc = inner.p->Finish();
        if (rc != RC_OK) return rc;
        kvTrace("%s: ...  OK\n", me);
        if (ph.Next) kvTrace(ph.Next, me);
    }
    return outer.p->Finish();
}

}  // namespace

// Without an error counter findings are dropped and the check goes on.
RC NTFS_CHECK::Report(RC code, int8_t severity, uint32_t record, uint32_t type) {
    if (!g_ErrorCounter) return RC_OK;
    if (code >= 1600 && code <= 1699) return g_ErrorCounter->ReportErrorArgs(code, severity, record, type);
    return g_ErrorCounter->ReportError(code, severity);
}

RC NtfsCheckOpenFailed(PARTITION_INFO* pi, RC rc) {
    // Lack of memory says nothing about the disk, so the partition is not marked unreadable for
    // it.
    if (rc == RC_NO_MEMORY || rc == RC_NO_MEMORY_NO_CHANGE) return RC_NO_MEMORY_NO_CHANGE;
    kvTrace("kvNtfsCheckDisk: Error %u opening the volume\n", rc.Code);
    if (pi) pi->Flags |= PI_UNREADABLE;
    return g_ErrorCounter ? g_ErrorCounter->ReportError(rc, SEV_CRITICAL) : rc;
}

RC kvNtfsCheckDisk(PARTITION_INFO* pi, CHECK_STATISTICS* stats, NTFS_VOLUME* open) {
    NTFS_CHECK c;
    c.Pi = pi;
    bool typeOk = pi->Kind == FS_NTFS;
    if (typeOk) {
        typeOk = false;
        for (uint8_t t : NTFS_TYPES) typeOk = typeOk || (pi->Type & 0xFF) == t;
    }
    if (!typeOk) kvTrace("kvNtfsCheckDisk: partition type %02X is no NTFS type\n", pi->Type);
    if (!typeOk) return g_ErrorCounter ? g_ErrorCounter->ReportError(RC_NTFS_PARTITION_ERROR, SEV_CRITICAL)
                                       : RC(RC_NTFS_PARTITION_ERROR);
    NTFS_VOLUME* v = open;
    RC rc = RC_OK;
    // An open volume without bitmaps is of no use here, since the phases need them, so a second
    // one is opened for the check. The caller's volume is never deleted.
    if (!v || !v->HasBitmaps()) {
        v = new (std::nothrow) NTFS_VOLUME(pi);
        if (!v) return RC_NO_MEMORY_NO_CHANGE;
        rc = v->Open();
        if (rc != RC_OK) {
            delete v;
            return NtfsCheckOpenFailed(pi, rc);
        }
    }
    c.V = v;
    // The records are walked in their numbers' order. Without the window
    // (no memory for it) they come cluster by cluster.
    (void)v->LoadRecordWindow();
    rc = RunPhases(c);
    v->DropRecordWindow();
    // RunPhases leaves at many points, so the buffers it and its phases allocated are freed here
    // for all of them.
    delete[] c.Record0;
    delete[] c.Facts;
    // A check cancelled before any error was counted still fills in its partial figures and leaves
    // the partition unmarked. Any other failure marks it unreadable.
    const bool filled = rc == RC_OK || (rc == RC_CANCELLED && g_ErrorCounter && g_ErrorCounter->Errors == 0);
    if (filled && stats) FillStatistics(c, stats);
    if (!filled) pi->Flags |= PI_UNREADABLE;
    if (v != open) delete v;
    return rc == RC_NO_MEMORY ? RC(RC_NO_MEMORY_NO_CHANGE) : rc;
}

// Passes this volume along for reuse; if it has no bitmaps, the check opens another on the same
// partition.
RC NTFS_VOLUME::Check(CHECK_STATISTICS* stats) { return kvNtfsCheckDisk(Partition, stats, this); }

// The whole check, its figures dropped.
RC NTFS_VOLUME::CheckBeforeChange() {
    CHECK_STATISTICS* stats = new (std::nothrow) CHECK_STATISTICS{};
    if (stats == nullptr) return RC_NO_MEMORY;
    RC rc = Check(stats);
    delete stats;
    return rc;
}
