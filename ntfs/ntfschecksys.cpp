// The NTFS check's first phase: the 16 reserved records, each with the
// tests of its system file.
#include <cstring>
#include <new>
#include "engine/core/callback.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfscheck.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfssystem.h"
#include "ntfs/ntfsvolume.h"

namespace {

// Checks the 16 reserved records in two passes. Reserved loads them in a fixed order, applies the
// tests that system records share and then calls SystemFile for those that belong to one record
// number. SystemFile also sets Version from the volume information, and later tests choose names,
// offsets and expected structures by it, so the order matters. If nothing stops the first pass,
// SystemAttributes loads the records again and passes them to Attributes, which claims their
// clusters.
const char* const ME = "kvNtfsCheckDisk";
const uint16_t SDS_NAME[4] = {'$', 'S', 'D', 'S'};
const uint16_t BAD_NAME[4] = {'$', 'B', 'a', 'd'};
constexpr uint32_t LOG_PAGE = 4096;
constexpr uint32_t UPCASE_BYTES = 0x20000;

// Trace buffers for names: four in turn, so that a line may hold several.
char g_TraceNames[4][256];
// Wrapping around does no harm, because the range of a 32-bit counter is a multiple of 4.
uint32_t g_NextTraceName = 0;

// The length is in UTF-16 units, not bytes. The result stays valid until the fourth call after
// this one reuses its buffer.
const char* TraceName(const uint8_t* utf16, uint32_t length) {
    char* out = g_TraceNames[g_NextTraceName++ % 4];
    // Leaves the last of the 256 bytes for the terminator.
    if (length > 255) length = 255;
    for (uint32_t i = 0; i < length; i++) {
        const uint16_t c = Get16(utf16 + 2 * i);
        out[i] = c < 32 || c >= 128 ? '_' : char(c);
    }
    out[length] = 0;
    return out;
}

// Compares the name in a file name attribute's value with an ASCII name, which may have at most 16
// characters. A null name matches nothing.
bool NameIs(const uint8_t* value, const char* ascii) {
    if (!ascii) return false;
    uint16_t name[16];
    const uint32_t n = uint32_t(std::strlen(ascii));
    for (uint32_t i = 0; i < n; i++) name[i] = uint8_t(ascii[i]);
    return NtfsNameCompareRaw(value[FN_NAME_LENGTH], value + FN_NAME, n, name) == 0;
}

// An index root that the tests of the root directory accept.
bool RootIndexOk(NTFS_VOLUME* v, NTFS_FRS* r) {
    uint8_t* h = r->FindAttribute(AT_INDEX_ROOT, 4, I30_NAME);
    // The reads below need the root's fixed part, so a short or non-resident value is refused
    // first.
    if (!h || AttrNonResident(h) || ValueLength(h) < 32) return false;
    const uint8_t* value = ValueOf(h);
    // The buffer size has to agree in both units: 1 cluster of 4096 bytes goes with 4096 buffer
    // bytes. Entries start 16 bytes into the index header, and equal length and allocated sizes
    // mean that the root holds no spare room.
    return Get32(value + IR_COLLATION) == 1 &&
           uint64_t(value[IR_CLUSTERS]) * v->BytesPerCluster == Get32(value + IR_BUFFER_BYTES) &&
           Get32(value + IR_HEADER + IH_FIRST_ENTRY) == 16 &&
           Get32(value + IR_HEADER + IH_LENGTH) == Get32(value + IR_HEADER + IH_ALLOCATED);
}

// The directory mark has to be in two places, the record's flags and the flags in its file name.
// The length test comes before the flags in the value are read.
bool IsDirectoryRecord(NTFS_FRS* r) {
    uint8_t* fn = r->FindAttribute(AT_FILE_NAME, 0, nullptr);
    return (r->RecordFlags() & FRF_DIRECTORY) && fn && !AttrNonResident(fn) && ValueLength(fn) >= FN_NAME &&
           (Get32(ValueOf(fn) + FN_FLAGS) & FILE_ATTR_DIRECTORY);
}

}  // namespace

// Runs after the shared tests in Reserved have let the record pass. Most cases open the stream
// they test through the one local attribute, which has to be closed before it is opened a second
// time.
RC NTFS_CHECK::SystemFile(NTFS_FRS* r, uint32_t n) {
    RC rc = RC_OK;
    NTFS_ATTRIBUTE a;
    switch (n) {
    case REC_MFT: {
        kvTrace("%s:     Checking MFT Bitmap size\n", ME);
        // The stream size is in bytes and each byte covers 8 records, so 1000 bytes give 8000
        // bits.
        const uint64_t bits = V->MftBitmapStream->GetStreamSize() * 8, want = V->GetMftBitmapBits();
        if (bits != want) rc = Report(RC_NTFS_MFT_BITMAP_SIZE, bits < want ? SEV_ERROR : SEV_CRITICAL, n, AT_BITMAP);
        break;
    }
    case REC_MFTMIRR: {
        kvTrace("%s:     Checking size of MFT Mirror\n", ME);
        rc = a.Open(r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
        if (rc != RC_OK) return Report(rc, SEV_ERROR);
        // The mirror holds the first four records: 4096 bytes when a record has 1024.
        if (a.GetStreamSize() != 4ull * V->RecordSize) rc = Report(RC_NTFS_MFT_MIRROR_SIZE, SEV_WARNING, n, AT_DATA);
        kvTrace("%s:     Comparing contents of MFT and MFT Mirror\n", ME);
        // One allocation serves both buffers, so deleting one frees two as well.
        uint8_t* one = new (std::nothrow) uint8_t[2 * V->RecordSize];
        if (!one) return RC_NO_MEMORY;
        uint8_t* two = one + V->RecordSize;
        for (uint32_t i = 0; rc == RC_OK && i < 4; i++) {
            kvTrace("%s:   Checking MFT Mirror Entry %d\n", ME, int(i));
            RC read = V->MftData->Read(uint64_t(i) * V->RecordSize, one, V->RecordSize);
            if (read == RC_OK) read = a.Read(uint64_t(i) * V->RecordSize, two, V->RecordSize);
            // The finding names the record that differs, i, not the mirror's own record number.
            if (read != RC_OK) rc = Report(read, SEV_ERROR);
            else if (std::memcmp(one, two, V->RecordSize) != 0) rc = Report(RC_NTFS_MFT_MIRROR, SEV_ERROR, i, AT_DATA);
        }
        delete[] one;
        break;
    }
    case REC_LOGFILE: {
        kvTrace("%s:     Checking log file size\n", ME);
        rc = a.Open(r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
        if (rc != RC_OK) return Report(rc, SEV_ERROR);
        const uint64_t size = a.GetStreamSize();
        // Two pages of 4096 bytes are the least that the restart tests can read, so a shorter log
        // ends here. Sizes from 8192 up to 1 MiB and above 4 MiB are only warned about.
        if (size < 8192) return Report(RC_NTFS_LOG_SHORT, SEV_ERROR);
        if (size < 1048576) rc = Report(RC_NTFS_LOG_TOO_SMALL, SEV_WARNING, n, AT_DATA);
        else if (size > 4194304) rc = Report(RC_NTFS_LOG_TOO_LARGE, SEV_WARNING, n, AT_DATA);
        if (rc != RC_OK) return rc;
        kvTrace("%s:     Checking restart areas\n", ME);
        uint8_t* page = new (std::nothrow) uint8_t[2 * LOG_PAGE];
        if (!page) return RC_NO_MEMORY;
        uint8_t* pages[2] = {page, page + LOG_PAGE};
        bool read = a.ReadLogPage(0, pages[0]) == RC_OK && a.ReadLogPage(1, pages[1]) == RC_OK;
        if (read) {
            // The fields sit 8 bytes further on from version 3, so Version must be known by now.
            // Reserved sees to this by taking record 3 before record 2.
            const uint32_t nameLength = Version >= 3 ? 76 : 68, dirty = Version >= 3 ? 68 : 60;
            bool format = true, clean = true;
            for (uint8_t* p : pages) {
                const uint8_t* area = p + 48;
                // The restart area is read at offset 48 before it is known to be there; the test
                // of the field at 24 confirms it. Both pages have to pass for format to stay true.
                format = format && Get32(p + 16) == LOG_PAGE && Get32(p + 20) == LOG_PAGE && Get16(p + 24) == 48 &&
                         Get16(p + 28) == 1 && Get16(area + nameLength) == 8 &&
                         std::memcmp(area + nameLength + 4, "N\0T\0F\0S\0", 8) == 0;
                // One page that is not marked clean is enough to call the volume dirty.
                clean = clean && Get32(area + dirty) == 1;
            }
            if (!format) rc = Report(RC_NTFS_RESTART_FORMAT, SEV_WARNING);
            kvTrace("%s:     Checking for improperly dismounted volume\n", ME);
            if (rc == RC_OK && !clean) rc = Report(RC_NTFS_DIRTY, SEV_ERROR);
            kvTrace("%s:     Comparing restart areas\n", ME);
            // These two bytes are zeroed in both pages, so a difference there does not count as a
            // mismatch.
            Put16(pages[0] + 30, 0);
            Put16(pages[1] + 30, 0);
            if (rc == RC_OK && std::memcmp(pages[0], pages[1], LOG_PAGE) != 0) rc = Report(RC_NTFS_RESTART_MISMATCH, SEV_ERROR);
        }
        delete[] page;
        break;
    }
    case REC_VOLUME: {
        kvTrace("%s:     Checking label and version\n", ME);
        // A volume without a label is normal, so a failed open is no finding.
        if (a.Open(r, RES_RESIDENT, AT_VOLUME_NAME, 0, nullptr, OPEN_EXISTING) == RC_OK) {
            uint32_t length = 0;
            const uint8_t* label = a.ResidentValue(&length);
            // The value's length is in bytes, and TraceName wants UTF-16 units.
            if (length) kvTrace("                       Volume label [%s]\n", TraceName(label, length / 2));
            (void)a.Close();   // the first failure is the result
        }
        rc = a.Open(r, RES_RESIDENT, AT_VOLUME_INFORMATION, 0, nullptr, OPEN_EXISTING);
        if (rc != RC_OK) return Report(rc, SEV_ERROR);
        uint32_t length = 0;
        const uint8_t* info = a.ResidentValue(&length);
        // The version is in bytes 8 and 9 and the flags are in bytes 10 and 11, so 12 bytes are
        // the least that can be read.
        if (length < 12) return Report(RC_NTFS_ATTR_SHORT, SEV_ERROR);
        kvTrace("                       NTFS Version: %d.%-2d\n", info[8], info[9]);
        kvTrace("                       NTFS Flags: %02X\n", unsigned(Get16(info + 10)));
        // Set before the dirty test, so it is known even if that finding is allowed to pass.
        Version = info[8];
        // A volume that was not shut down cleanly: nothing may change it.
        if (Get16(info + 10) & 1) rc = Report(RC_NTFS_DIRTY, SEV_ERROR);
        break;
    }
    case REC_ATTRDEF:
        kvTrace("%s:      Checking attribute definition table size\n", ME);
        rc = a.Open(r, RES_EITHER, AT_DATA, 0, nullptr, OPEN_EXISTING);
        if (rc != RC_OK) return Report(rc, SEV_ERROR);
        if (a.GetStreamSize() < 2240) rc = Report(RC_NTFS_ATTRDEF_FORMAT, SEV_ERROR, n, AT_DATA);
        break;
    case REC_ROOT:
        kvTrace("%s:     Checking root index structure\n", ME);
        if (!IsDirectoryRecord(r)) rc = Report(RC_NTFS_ROOT_NOT_DIR, SEV_ERROR, n, AT_FILE_NAME);
        else if (!RootIndexOk(V, r)) rc = Report(RC_NTFS_ROOT_FORMAT, SEV_ERROR, n, AT_INDEX_ROOT);
        break;
    case REC_BITMAP: {
        kvTrace("%s:     Checking size of volume bitmap\n", ME);
        rc = a.Open(r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
        if (rc != RC_OK) return Report(rc, SEV_CRITICAL);
        // One bit per cluster, with the total rounded up; Orphans tests the padding bits.
        const uint64_t bits = a.GetStreamSize() * 8, want = RoundUp64Bits(V->ClusterCount);
        if (bits != want) return Report(RC_NTFS_BITMAP_SIZE, bits > want ? SEV_ERROR : SEV_CRITICAL, n, AT_DATA);
        // Clusters that the bitmap itself takes up: 1,000,000 bits are 125,000 bytes, or 31
        // clusters of 4096.
        const uint64_t need = V->RoundToClusters(a.GetStreamSize()) / V->BytesPerCluster;
        // Without a run the length counts as 0, which is then reported as fragmented.
        const uint64_t first = a.FirstRun ? a.FirstRun->Length : 0;
        if (first > need) return Report(RC_NTFS_TOO_FEW_CLUSTERS, SEV_CRITICAL);
        kvTrace("%s:     Checking contiguousness of volume bitmap\n", ME);
        // A first run shorter than the need means that the bitmap goes on somewhere else on the
        // volume.
        if (first < need) rc = Report(RC_NTFS_BITMAP_FRAGMENTED, SEV_WARNING, n, AT_DATA);
        kvTrace("%s:     Counting used clusters in volume bitmap\n", ME);
        const uint32_t count = ClusterLimit(V);
        // With no clusters, count - 1 would wrap to a huge last index.
        Used = count ? V->UsedMap->CountSet(0, count - 1, count) : 0;
        break;
    }
    case REC_BOOT: {
        kvTrace("%s:     Checking position of primary Boot record\n", ME);
        rc = a.Open(r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
        if (rc != RC_OK) return Report(rc, SEV_ERROR);
        // Both start at a wrong value, so an output left unset cannot pass for position 0.
        uint64_t lcn = 1;
        uint32_t within = 1;
        if (a.MapOffset(0, &lcn, &within) != RC_OK || lcn != 0 || within != 0)
            rc = Report(RC_NTFS_BOOT_POSITION, SEV_ERROR, n, AT_DATA);
        kvTrace("%s:     Checking size of primary Boot record\n", ME);
        if (rc == RC_OK && a.GetStreamSize() < 512) rc = Report(RC_NTFS_BOOT_SHORT, SEV_WARNING, n, AT_DATA);
        kvTrace("                       Boot Signature: %02X %02X %02X\n", V->Boot[0], V->Boot[1], V->Boot[2]);
        kvTrace("                       Boot OEM Name:  [%.8s]\n", reinterpret_cast<const char*>(V->Boot + BS_OEM_NAME));
        kvTrace("%s:     Checking backup Boot record\n", ME);
        // The first index is the copy at the center and the second the copy at the end: 0 is none,
        // 1 partial and 2 complete.
        static const char* const TEXTS[3][3] = {
            {"No backup boot record found", "Partial backup boot record at end of partition",
             "Backup boot record at end of partition"},
            {"Partial backup boot record at center of partition",
             "Partial backup boot record at center and end of partition", "Backup boot record at end of partition"},
            {"Backup boot record at center of partition", "Backup boot record at center of partition",
             "Backup boot records at center and end of partition"}};
        // Values above 2 count as no copy, which keeps the table index in range.
        const uint32_t centre = V->CentreBackup > 2 ? 0 : V->CentreBackup, end = V->EndBackup > 2 ? 0 : V->EndBackup;
        if (rc != RC_OK) break;
        if (!centre && !end) {
            rc = Report(RC_NTFS_BOOT_BACKUP_MISMATCH, SEV_WARNING, n, AT_DATA);
            break;
        }
        kvTrace("                       %s\n", TEXTS[centre][end]);
        // Without a copy at the end, the last cluster of the boot file has to be the one at the
        // center.
        if (centre && !end) {
            kvTrace("%s:     Checking position of center backup Boot record\n", ME);
            const uint32_t clusters = uint32_t(a.GetAllocatedSize() / V->BytesPerCluster);
            // With a single cluster there is no second one that could hold the copy.
            if (clusters < 2) {
                rc = Report(RC_NTFS_BOOT_SHORT, SEV_WARNING, n, AT_DATA);
                break;
            }
            // With 2,000,000 sectors and 8 per cluster there are 250,000 clusters, so the copy is
            // expected at LCN 125,000.
            const uint32_t spc = V->SectorsPerCluster(), wanted = (Pi->NumSects / spc) / 2;
            uint32_t last = 0;
            if (a.FindRun(clusters - 1, &last, nullptr, nullptr, nullptr, nullptr) != RC_OK || last != wanted)
                rc = Report(RC_NTFS_BOOT_BACKUP_MISMATCH, SEV_WARNING, n, AT_DATA);
        }
        break;
    }
    case REC_BADCLUS: {
        kvTrace("%s:     Checking size of Bad Cluster file\n", ME);
        // The unnamed stream has to be resident and empty. The bad clusters themselves belong to
        // the named stream tested next.
        RC open = a.Open(r, RES_RESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
        if (open != RC_OK) rc = Report(open, SEV_WARNING);
        else if (a.GetStreamSize() != 0) rc = Report(RC_NTFS_INDEX_SEQUENCE, SEV_WARNING, n, AT_DATA);
        (void)a.Close();   // the first failure is the result
        if (rc != RC_OK) return rc;
        open = a.Open(r, RES_NONRESIDENT, AT_DATA, 4, BAD_NAME, OPEN_EXISTING);
        if (open != RC_OK) return Report(open, SEV_WARNING);
        // The named stream spans the whole volume, whatever the number of bad clusters.
        if (a.GetStreamSize() != V->ClusterCount * V->BytesPerCluster) rc = Report(RC_NTFS_BADCLUS_SIZE, SEV_WARNING);
        break;
    }
    case REC_UPCASE: {
        kvTrace("%s:     Checking size of Upper Case table\n", ME);
        rc = a.Open(r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
        if (rc != RC_OK) return Report(rc, SEV_ERROR);
        if (a.GetStreamSize() != UPCASE_BYTES) return Report(RC_NTFS_UPCASE_SIZE, SEV_WARNING, n, AT_DATA);
        kvTrace("%s:     Checking contents of Upper Case table\n", ME);
        uint8_t* table = new (std::nothrow) uint8_t[UPCASE_BYTES];
        if (!table) return RC_NO_MEMORY;
        RC read = a.Read(0, table, UPCASE_BYTES);
        // One count of differences for each of three known tables. A match needs exactly one count
        // of 0; no match, or more than one, is reported as a wrong table.
        uint32_t m[3] = {};
        if (read == RC_OK) CountUpperCaseDifferences(table, m);
        // Freed before the results are judged, so the returns below leave nothing behind.
        delete[] table;
        if (read != RC_OK) return Report(read, SEV_ERROR);
        if (m[0] == 0 && m[1] && m[2]) kvTrace("%s:       Upcase table has NT 3.x format.\n", ME);
        else if (m[1] == 0 && m[0] && m[2]) kvTrace("%s:       Upcase table has NT 4.x format.\n", ME);
        else if (m[2] == 0 && m[0] && m[1]) kvTrace("%s:       Upcase table has NT 5.x format.\n", ME);
        else rc = Report(RC_NTFS_UPCASE_WRONG, SEV_WARNING, n, AT_DATA);
        break;
    }
    case REC_EXTEND:
        // Before version 3 this record has no extended index, so there is nothing to test.
        if (Version < 3) break;
        kvTrace("%s:     Checking extended index structure\n", ME);
        if (!(r->RecordFlags() & FRF_DIRECTORY)) rc = Report(RC_NTFS_ROOT_NOT_DIR, SEV_ERROR, n, AT_FILE_NAME);
        else if (!RootIndexOk(V, r)) rc = Report(RC_NTFS_ROOT_FORMAT, SEV_ERROR, n, AT_INDEX_ROOT);
        break;
    default: break;
    }
    return rc;
}

RC NTFS_CHECK::Reserved(PROGRESS_NODE* node) {
    // Record 3 comes before record 2 because the log test needs the Version that the volume record
    // supplies.
    static const uint32_t ORDER[RESERVED_RECORDS] = {0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    RC rc = RC_OK;
    for (uint32_t i = 0; rc == RC_OK && i < RESERVED_RECORDS; i++) {
        const uint32_t n = ORDER[i];
        // The last record treated as a system file. It is worked out again on every turn because
        // Version changes when record 3 is checked.
        const uint32_t L = Version >= 3 ? REC_EXTEND : REC_UPCASE;
        const int8_t severe = n == REC_MFT ? SEV_CRITICAL : SEV_ERROR;
        NTFS_FRS r;
        // The records after REC_EXTEND may also be extension records of another file, so loading
        // one of those is no failure.
        RC load = r.Load(V, n, (n > REC_EXTEND ? (LOAD_IN_USE | LOAD_EXTENSION) : LOAD_IN_USE) | LOAD_VIEW);
        if (load != RC_OK) {
            rc = Report(load, severe);
        } else {
            const uint16_t sequence = r.Sequence();
            // A reserved record's sequence number equals its record number, so record 5 has 5. The
            // MFT's own record has 1, not 0.
            if (sequence != (n == REC_MFT ? 1 : n)) rc = Report(RC_NTFS_SYSTEM_SEQUENCE, SEV_WARNING, n, sequence);
            const bool extension = (r.Flags & FRS_EXTENSION) != 0;
            // An extension record from L on may lack standard information.
            if (rc == RC_OK && !r.FindAttribute(AT_STANDARD_INFORMATION, 0, nullptr) && !(extension && n >= L))
                rc = Report(RC_NTFS_NO_STANDARD_INFO, severe, n, AT_STANDARD_INFORMATION);
            if (rc == RC_OK && n <= L) {
                uint8_t* fn = r.FindAttribute(AT_FILE_NAME, 0, nullptr, false);
                if (!fn) rc = Report(RC_NTFS_NO_FILE_NAME, severe, n, AT_FILE_NAME);
                else if (AttrNonResident(fn)) rc = Report(RC_NTFS_MUST_BE_RESIDENT, severe);
                else {
                    kvTrace("%s:   Checking %s\n", ME, SystemTraceName(n, Version));
                    const uint8_t* value = ValueOf(fn);
                    const uint8_t space = value[FN_NAME_SPACE];
                    // Name space 0 is refused along with values above 3.
                    if (space < 1 || space > 3 || !NameIs(value, SystemRowName(n, Version)))
                        rc = Report(RC_NTFS_SYSTEM_NAME, severe);
                    const uint32_t parent = Get32(value + FN_PARENT);
                    // The parent may be the root or the extend directory, and the high part of its
                    // record number has to be 0.
                    if (rc == RC_OK && ((parent != REC_ROOT && parent != REC_EXTEND) || Get16(value + FN_PARENT_HIGH)))
                        rc = Report(RC_NTFS_SYSTEM_NOT_IN_ROOT, severe, n, AT_FILE_NAME);
                }
                const bool directory = n == REC_ROOT || (n == REC_EXTEND && Version >= 3);
                uint8_t* data = nullptr;
                if (rc == RC_OK && directory) {
                    if (!r.FindAttribute(AT_INDEX_ROOT, 4, I30_NAME)) rc = Report(RC_NTFS_DIR_FLAG_SET, SEV_ERROR, n, AT_INDEX_ROOT);
                    else if (r.FindAttribute(AT_DATA, 0, nullptr, false))
                        rc = Report(RC_NTFS_DIR_HAS_DATA, SEV_ERROR, n, AT_DATA);
                    else if (fn && !AttrNonResident(fn) &&
                             (Get64(ValueOf(fn) + FN_ALLOCATED) || Get64(ValueOf(fn) + FN_DATA_SIZE)))
                        rc = Report(RC_NTFS_INDEX_NONZERO_LENGTH, SEV_ERROR, n, AT_FILE_NAME);
                    uint8_t* alloc = r.FindAttribute(AT_INDEX_ALLOCATION, 4, I30_NAME);
                    // A compressed root index does not stop the check, but it takes the resize
                    // operation away from the partition.
                    if (n == REC_ROOT && alloc && (Get16(alloc + AH_FLAGS) & ATTR_COMPRESSED))
                        Pi->MoreOps &= uint8_t(~MOP_RESIZE);
                } else if (rc == RC_OK) {
                    // From version 3 the security file keeps its data in the stream "$SDS", so the
                    // unnamed stream is not the one to look for.
                    data = n == REC_SECURE && Version >= 3 ? r.FindAttribute(AT_DATA, 4, SDS_NAME)
                                                           : r.FindAttribute(AT_DATA, 0, nullptr);
                    if (!data) rc = Report(RC_NTFS_NO_DATA, severe, n, AT_DATA);
                    else if (Get16(data + AH_FLAGS) & ATTR_COMPRESSED)
                        rc = Report(RC_NTFS_SYSTEM_COMPRESSED, SEV_CRITICAL, n, AT_DATA);
                    else if (r.FindAttribute(AT_INDEX_ROOT, 4, I30_NAME))
                        rc = Report(RC_NTFS_DIR_FLAG_MISSING, severe, n, AT_INDEX_ROOT);
                }
                // The tests for one file rely on the attributes just found, so they run only if
                // nothing above stopped the check.
                if (rc == RC_OK) rc = SystemFile(&r, n);
            }
        }
        if (rc == RC_OK && !V->MftBitmap.IsSet(n)) rc = Report(RC_NTFS_SYSTEM_RECORD_FREE, SEV_ERROR, n, 0);
        // This pass takes up the first 16 of 32 steps; SystemAttributes goes on with 17 to 32.
        if (rc == RC_OK) rc = node->Report(i + 1, 32);
    }
    return rc == RC_OK ? SystemAttributes(node) : rc;
}

RC NTFS_CHECK::SystemAttributes(PROGRESS_NODE* node) {
    RC rc = RC_OK;
    for (uint32_t n = 0; rc == RC_OK && n < RESERVED_RECORDS; n++) {
        NTFS_FRS r;
        // Loaded without LOAD_IN_USE: the first pass has dealt with free records, and here they
        // are just skipped.
        RC load = r.Load(V, n, (n >= REC_EXTEND ? (LOAD_READ | LOAD_EXTENSION) : LOAD_READ) | LOAD_VIEW);
        if (load != RC_OK) rc = Report(load, SEV_ERROR);
        else if (r.InUse() && !(r.Flags & FRS_EXTENSION)) {
            // The bad cluster file gets its own total, so that its clusters do not count as system
            // space.
            const CHECK_TOTAL total = n == REC_ROOT ? TOTAL_DIRECTORY : n == REC_BADCLUS ? TOTAL_BAD : TOTAL_SYSTEM;
            // The root and the extend record are left out of this count, the latter whatever the
            // version.
            if (n != REC_ROOT && n != REC_EXTEND) SystemRecords++;
            // Marks the records that are directories, as UserRecords does for user directories;
            // the extend record is one only from version 3.
            if (n == REC_ROOT || (n == REC_EXTEND && Version >= 3)) DirectoryRecords.Set(n);
            rc = Attributes(&r, total);
        }
        if (rc == RC_OK) rc = node->Report(n + 17, 32);
    }
    return rc;
}
