// NtfsBuildSystemFiles: the MFT's 16 reserved records and their system
// files, built through a volume opened in create mode.
#include "ntfs/ntfschange.h"

#include <cstring>
#include <new>
#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/progress.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Builds the system files of a new volume, with one BUILD object holding the open volume, the bad
// sector list and the progress node. Open marks the bad clusters and the fixed places as used, and
// has to come first so that later allocations keep clear of them. Mft then lays out the MFT and
// its bitmap, and Record fills in records 1 to 15 one after another. Finish comes last, because
// the cluster bitmap and the mirror must show what the steps before it allocated and stored. The
// first failure ends the chain, and the volume is closed on that path too.
constexpr uint32_t MSG_CREATING = 881;
constexpr uint32_t BOOT_BYTES = 8192;
constexpr uint32_t ATTRDEF_BYTES = 36000;
constexpr uint32_t ATTRDEF_ENTRY = 160;
constexpr uint32_t UPCASE_BYTES = 0x20000;
constexpr uint32_t MAX_BAD_RUNS = 100;
constexpr uint32_t FILL_BYTES = 64 * 1024;

struct ATTRDEF_ROW {
    const char* Name;
    uint32_t Type, Flags;
    uint64_t Minimum, Maximum;
};
constexpr uint64_t NO_LIMIT = ~uint64_t(0);
const ATTRDEF_ROW ATTRDEF[] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 48, 48}, {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, NO_LIMIT},
    {"$FILE_NAME", 0x30, 0x42, 68, 578},           {"$VOLUME_VERSION", 0x40, 0x40, 8, 8},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, NO_LIMIT}, {"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},   {"$DATA", 0x80, 0, 0, NO_LIMIT},
    {"$INDEX_ROOT", 0x90, 0x40, 0, NO_LIMIT},      {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, NO_LIMIT},
    {"$BITMAP", 0xB0, 0x80, 0, NO_LIMIT},          {"$SYMBOLIC_LINK", 0xC0, 0x80, 0, NO_LIMIT},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},         {"$EA", 0xE0, 0, 0, 65536},
};
// The name has no terminating zero, so its length of 4 is passed along with it.
const uint16_t BAD_NAME[4] = {'$', 'B', 'a', 'd'};

class BUILD {
public:
    PARTITION_INFO* Pi;
    NTFS_VOLUME V;
    PROGRESS_NODE* Node = nullptr;
    BAD_SECTOR_LIST* Bad;
    uint32_t MirrorLcn;
    uint32_t Bpc = 0, Clusters = 0;

    BUILD(PARTITION_INFO* pi, BAD_SECTOR_LIST* bad, uint64_t mirror) : Pi(pi), V(pi), Bad(bad) {
        // The sector becomes a cluster number: with 4096-byte clusters there are 8 sectors in
        // each, and sector 800 gives cluster 100. The size comes from the partition, because the
        // volume is not open yet.
        MirrorLcn = uint32_t(mirror / (NtfsClusterSize(pi) / 512));
    }
    RC Report(uint32_t percent) { return Node ? Node->Report(percent, 0) : RC(RC_OK); }
    RC Open();
    RC Mft();
    RC Record(uint32_t n, const uint16_t* label);
    RC NewData(NTFS_FRS* r, NTFS_ATTRIBUTE* a, uint64_t bytes, bool contiguous);
    RC Fill(NTFS_ATTRIBUTE* a, uint64_t bytes, uint8_t value);
    RC BadClus(NTFS_FRS* r);
    RC Finish();
};

// The fixed places: $Boot at 0 with its centre cluster, the MFT bitmap's
// cluster, the first record and the mirror. None may be bad.
RC BUILD::Open() {
    RC rc = V.OpenVolume(1, 1);
    if (rc != RC_OK) return rc;
    Bpc = V.BytesPerCluster;
    Clusters = ClusterLimit(&V);
    const uint32_t spc = V.SectorsPerCluster();
    BITMAP* map = V.UsedMap;
    // Clusters taken by one file record, at least 1: records of 1024 bytes need 2 clusters of 512
    // bytes, but share one of 4096.
    const uint32_t perRecord = V.RecordSize > Bpc ? V.RecordSize / Bpc : 1;
    // First cluster and length of each fixed place. With 4096-byte clusters $Boot takes clusters 0
    // and 1 and the MFT bitmap takes cluster 2; with 512-byte clusters they are 0 to 15 and 16.
    // Mft and Record append these same runs by hand, so the numbers here and there must agree.
    const uint32_t fixed[5][2] = {{0, BOOT_BYTES / Bpc},
                                  {BOOT_BYTES / Bpc, 1},
                                  {V.MftLcn(), perRecord},
                                  {MirrorLcn, 4 * V.RecordSize / Bpc},
                                  {(Pi->NumSects / spc) / 2, 1}};
    // A bad cluster inside a fixed place ends the build, since these places cannot move. Other bad
    // clusters are marked used, so that no file gets them. Bad sectors behind the last cluster are
    // passed over.
    for (uint32_t i = 0; i < Bad->Count; i++) {
        const uint32_t c = Bad->Items[i] / spc;
        if (c >= Clusters) continue;
        for (const auto& f : fixed)
            if (c >= f[0] && c - f[0] < f[1]) return RC_HPFS_BAD_SYSTEM_AREA;
        map->Set(c);
    }
    for (const auto& f : fixed) {
        if (f[0] + f[1] > Clusters) return RC_HPFS_TOO_SMALL;
        map->SetRange(f[0], f[1]);
    }
    return RC_OK;
}

// Open has already reserved the place of record 0, so clusters are allocated for the other 15
// records. With 4096-byte clusters and 1024-byte records that is 15 * 1 / 4 = 3, which with the
// first cluster holds 16 records. With 512-byte clusters it is 15 * 2 / 1 = 30, plus the first 2.
RC BUILD::Mft() {
    NTFS_ATTRIBUTE* data = V.MftData;
    const uint32_t perRecord = V.RecordSize > Bpc ? V.RecordSize / Bpc : 1;
    const uint32_t recordsPerCluster = Bpc > V.RecordSize ? Bpc / V.RecordSize : 1;
    RC rc = data->AllocateClusters(15 * perRecord / recordsPerCluster);
    if (rc == RC_OK) rc = data->SetSizes(16ull * V.RecordSize, ALL_ONES, ALL_ONES, true, false);
    NTFS_ATTRIBUTE* bits = V.MftBitmapStream;
    // This is the cluster right behind the boot area that Open reserved, so it is appended and not
    // allocated.
    if (rc == RC_OK) rc = bits->AppendRun(BOOT_BYTES / Bpc, 1);
    if (rc == RC_OK) rc = bits->SetSizes(8, Bpc, 8, true, false);
    if (rc == RC_OK) {
        V.MftBitmap.SetRange(0, RESERVED_RECORDS);
        // The two 0xFF bytes are 16 set bits, one for each of records 0 to 15, matching the range
        // just set in memory.
        uint8_t eight[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
        rc = bits->Write(0, eight, sizeof eight);
        // The stream on disk now holds these bits, so the mark for a pending change is dropped.
        V.State &= uint8_t(~NV_MFT_BITMAP_CHANGED);
    }
    // Record 0 is stored last, when the runs and sizes of both its streams are in place.
    if (rc == RC_OK) rc = V.MftRecord->Store();
    return rc;
}

// Creates the unnamed $DATA with its clusters and sizes but writes no content. The attribute stays
// open for the caller to write to, and the caller closes it, after a failure as well.
RC BUILD::NewData(NTFS_FRS* r, NTFS_ATTRIBUTE* a, uint64_t bytes, bool contiguous) {
    RC rc = a->Open(r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_CREATE);
    // The size is rounded up to whole clusters: 36000 bytes in 4096-byte clusters take 9.
    if (rc == RC_OK) rc = a->AllocateClusters(uint32_t(V.RoundToClusters(bytes) / Bpc), contiguous);
    if (rc == RC_OK) rc = a->SetSizes(bytes, ALL_ONES, ALL_ONES, true, false);
    return rc;
}

RC BUILD::Fill(NTFS_ATTRIBUTE* a, uint64_t bytes, uint8_t value) {
    uint8_t* buffer = new (std::nothrow) uint8_t[FILL_BYTES];
    if (!buffer) return RC_NO_MEMORY;
    std::memset(buffer, value, FILL_BYTES);
    RC rc = RC_OK;
    // Writes in pieces of 64 KB with a shorter last one: 100000 bytes go out as 65536 and 34464.
    // Zero bytes write nothing.
    for (uint64_t at = 0; rc == RC_OK && at < bytes; at += FILL_BYTES)
        rc = a->Write(at, buffer, uint32_t(bytes - at < FILL_BYTES ? bytes - at : FILL_BYTES));
    delete[] buffer;
    return rc;
}

// $Bad maps every bad cluster at its own number, the gaps unallocated.
RC BUILD::BadClus(NTFS_FRS* r) {
    NTFS_ATTRIBUTE empty, bad;
    // The unnamed stream stays empty; the bad clusters go into the named one opened next.
    RC rc = empty.Open(r, RES_RESIDENT, AT_DATA, 0, nullptr, OPEN_CREATE);
    (void)empty.Close();   // the first failure is the result
    if (rc == RC_OK) rc = bad.Open(r, RES_NONRESIDENT, AT_DATA, 4, BAD_NAME, OPEN_CREATE);
    BAD_SECTOR_LIST inside;
    const uint32_t spc = V.SectorsPerCluster();
    // Sectors behind the last cluster belong to no cluster and are left out. The filtered copy
    // leaves the caller's list as it was.
    for (uint32_t i = 0; rc == RC_OK && i < Bad->Count; i++)
        if (Bad->Items[i] / spc < Clusters) rc = inside.Add(Bad->Items[i]);
    if (rc == RC_OK) rc = V.AddBadClusters(&bad, 0, Clusters, &inside);
    if (rc == RC_OK && bad.RunCount >= MAX_BAD_RUNS) rc = RC_TOO_MANY_BAD_SECTORS;
    uint64_t count = 0;
    // Only runs with a real place on disk count, not the gaps. One bad cluster in a volume of 1000
    // gives a count of 1, while the stream's size spans all 1000 clusters.
    for (const NTFS_RUN* run = bad.FirstRun; run; run = run->Next)
        if (IsAllocatedLcn(run->Lcn)) count += run->Length;
    if (rc == RC_OK) rc = bad.SetSizes(uint64_t(Clusters) * Bpc, uint64_t(Clusters) * Bpc, count * Bpc, true, false);
    if (rc == RC_OK) rc = r->Store();
    RC closed = bad.Close();
    return rc != RC_OK ? rc : closed;
}

// Loads record n, adds what its system file needs and stores it. The attribute is closed after the
// store, and an error from closing is returned only when nothing failed before it.
RC BUILD::Record(uint32_t n, const uint16_t* label) {
    NTFS_FRS r;
    RC rc = r.Load(&V, n, LOAD_SYSTEM);
    if (rc != RC_OK) return rc;
    NTFS_ATTRIBUTE a;
    switch (n) {
    case REC_MFTMIRR:
        rc = a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_CREATE);
        // Open reserved these clusters for the mirror, so the run is appended at its given place.
        // It holds copies of the first 4 records.
        if (rc == RC_OK) rc = a.AppendRun(MirrorLcn, 4 * V.RecordSize / Bpc);
        if (rc == RC_OK) rc = a.SetSizes(4ull * V.RecordSize, ALL_ONES, ALL_ONES, true, false);
        break;
    case REC_LOGFILE: {
        // An empty log is all 0xFF: the volume reads as cleanly shut down.
        const uint32_t bytes = LogFileSize(uint64_t(Clusters) * Bpc);
        rc = NewData(&r, &a, bytes, false);
        if (rc == RC_OK) rc = Fill(&a, bytes, 0xFF);
        break;
    }
    case REC_VOLUME: {
        uint8_t name[2 * 128] = {};
        uint32_t length = 0;
        // The label is cut at 128 UTF-16 units, which is 256 bytes, the maximum the ATTRDEF table
        // gives $VOLUME_NAME. A null or empty label leaves a value of length 0.
        while (label && label[length] && length < 128) {
            Put16(name + 2 * length, label[length]);
            length++;
        }
        rc = r.InsertResident(AT_VOLUME_NAME, 0, nullptr, 2 * length, name, nullptr);
        // Bytes 8 and 9 are the version, 1 and 2. The flags behind them are zero, so the volume is
        // not marked dirty.
        const uint8_t info[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0};
        if (rc == RC_OK) rc = r.InsertResident(AT_VOLUME_INFORMATION, 0, nullptr, sizeof info, info, nullptr);
        if (rc == RC_OK) rc = r.InsertResident(AT_DATA, 0, nullptr, 0, nullptr, nullptr);
        break;
    }
    case REC_ATTRDEF: {
        // The table is allocated zeroed, which pads the names and leaves the space behind the 14
        // rows empty: they fill 14 * 160 = 2240 of the 36000 bytes.
        uint8_t* table = new (std::nothrow) uint8_t[ATTRDEF_BYTES]();
        if (!table) return RC_NO_MEMORY;
        uint8_t* e = table;
        for (const ATTRDEF_ROW& row : ATTRDEF) {
            for (uint32_t i = 0; row.Name[i]; i++) Put16(e + 2 * i, uint8_t(row.Name[i]));
            // The name has the first 0x80 bytes of an entry, and the maximum at 0x98 ends it at
            // 0xA0, which is 160 bytes.
            Put32(e + 0x80, row.Type);
            Put32(e + 0x8C, row.Flags);
            Put64(e + 0x90, row.Minimum);
            Put64(e + 0x98, row.Maximum);
            e += ATTRDEF_ENTRY;
        }
        rc = NewData(&r, &a, ATTRDEF_BYTES, false);
        if (rc == RC_OK) rc = a.Write(0, table, ATTRDEF_BYTES);
        delete[] table;
        break;
    }
    case REC_ROOT: {
        uint8_t* fn = r.FindAttribute(AT_FILE_NAME, 0, nullptr);
        if (!fn) return RC_NTFS_ATTR_MISSING;
        uint8_t* value = ValueOf(fn);
        // The flag is changed in the loaded record itself and reaches the disk with the store
        // below. The root's index is left to Finish.
        Put32(value + FN_FLAGS, Get32(value + FN_FLAGS) | FILE_ATTR_DIRECTORY);
        break;
    }
    case REC_BITMAP:
        // One bit per cluster, rounded up to 64 bits: 1000 clusters give 1024 bits or 128 bytes.
        // The bits are written in Finish, because records after this one still allocate clusters.
        rc = NewData(&r, &a, RoundUp64Bits(Clusters) / 8, true);
        break;
    case REC_BOOT: {
        // The centre cluster holds the backup boot sector.
        const uint32_t centre = (Pi->NumSects / V.SectorsPerCluster()) / 2;
        rc = a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_CREATE);
        if (rc == RC_OK) rc = a.AppendRun(0, BOOT_BYTES / Bpc);
        if (rc == RC_OK) rc = a.AppendRun(centre, 1);
        if (rc == RC_OK) rc = a.SetSizes(BOOT_BYTES + Bpc, ALL_ONES, ALL_ONES, true, false);
        break;
    }
    // BadClus stores the record and closes its attributes itself, so the common end is skipped.
    case REC_BADCLUS: return BadClus(&r);
    case REC_UPCASE: {
        uint8_t* table = new (std::nothrow) uint8_t[UPCASE_BYTES];
        if (!table) return RC_NO_MEMORY;
        // Two bytes for each of the 65536 UTF-16 units fill the 0x20000 bytes exactly.
        for (uint32_t c = 0; c < 65536; c++) Put16(table + 2 * c, UnicodeToUpper(uint16_t(c), 1));
        rc = NewData(&r, &a, UPCASE_BYTES, false);
        if (rc == RC_OK) rc = a.Write(0, table, UPCASE_BYTES);
        delete[] table;
        break;
    }
    default: rc = r.InsertResident(AT_DATA, 0, nullptr, 0, nullptr, nullptr); break;
    }
    if (rc == RC_OK) rc = r.Store();
    RC closed = a.IsOpen() ? a.Close() : RC(RC_OK);
    return rc != RC_OK ? rc : closed;
}

// The order matters: building the root index can allocate an index buffer, so the cluster bitmap
// is written after it. The mirror is refreshed last, once the root record is stored.
RC BUILD::Finish() {
    NTFS_FRS root;
    RC rc = root.Load(&V, REC_ROOT, LOAD_IN_USE);
    if (rc == RC_OK) rc = NtfsBuildRootIndex(&root);
    if (rc == RC_OK) rc = root.Store();
    (void)root.Release();   // the first failure is the result
    if (rc == RC_OK) rc = Report(90);
    if (rc == RC_OK) rc = V.WriteClusterBitmap(V.UsedMap);
    if (rc == RC_OK) rc = Report(95);
    // Create mode ends after a failure too, before the caller closes the volume.
    V.Creating = false;
    if (rc == RC_OK) rc = V.RefreshMirror();
    if (rc == RC_OK) rc = Report(100);
    return rc;
}

}  // namespace

RC NtfsBuildSystemFiles(PARTITION_INFO* pi, const uint16_t* label, BAD_SECTOR_LIST* bad, uint64_t mirrorSector) {
    BUILD* b = new (std::nothrow) BUILD(pi, bad, mirrorSector);
    if (!b) return RC_NO_MEMORY;
    b->Node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    RC rc = b->Node ? RC(RC_OK) : RC(RC_NO_MEMORY);
    if (rc == RC_OK) {
        b->Node->SetMessage(MSG_CREATING);
        rc = b->Open();
    }
    if (rc == RC_OK) rc = b->Report(5);
    if (rc == RC_OK) rc = b->Mft();
    if (rc == RC_OK) rc = b->Report(10);
    // Progress after each record, by record number. Entry 0 is not used, as Mft has dealt with
    // record 0.
    static const uint8_t PERCENT[16] = {0, 15, 30, 35, 40, 45, 50, 55, 60, 65, 70, 72, 74, 76, 78, 80};
    for (uint32_t n = 1; rc == RC_OK && n < RESERVED_RECORDS; n++) {
        rc = b->Record(n, label);
        if (rc == RC_OK) rc = b->Report(PERCENT[n]);
    }
    if (rc == RC_OK) rc = b->Finish();
    if (rc == RC_OK) rc = b->Node->Finish();
    // The volume is closed whatever happened before, and its error counts only when the build
    // itself succeeded.
    RC closed = b->V.Close();
    if (rc == RC_OK) rc = closed;
    delete b->Node;
    delete b;
    return rc;
}
