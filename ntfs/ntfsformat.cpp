// NtfsFormat: the surface test, the places of $MFT and $MFTMirr, the boot
// sector and its backups.
#include "ntfs/ntfschange.h"

#include <cstring>
#include <new>
#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/charset.h"
#include "engine/core/heap.h"
#include "engine/core/progress.h"
#include "engine/core/serialnumber.h"
#include "engine/core/slots.h"
#include "engine/core/surfacetest.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"

namespace {

constexpr uint32_t MIN_SECTORS = 4096;
constexpr uint32_t MSG_BAD_SECTORS = 872;
// Length of the quick test at each of the two places, and also the reach of the search for a good
// place.
constexpr uint32_t TEST_SECTORS = 200;
constexpr uint32_t INDEX_BUFFER_BYTES = 4096;
constexpr uint32_t LOADER_OFFSET = 0x54;
constexpr uint32_t LABEL_MAX_CHARS = 128;

// A record fills one cluster, except that 512-byte clusters give records of two clusters.
uint32_t RecordBytes(uint32_t clusterBytes) { return clusterBytes == 512 ? 1024 : clusterBytes; }

uint64_t RoundUpTo(uint64_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }

// True when none of the sectors [first, first + count) is listed.
bool AllGood(const BAD_SECTOR_LIST& bad, uint64_t first, uint64_t count) {
    // Comparing the difference with count avoids computing first + count, and the list need not be
    // sorted for this.
    for (uint32_t i = 0; i < bad.Count; i++)
        if (bad.Items[i] >= first && bad.Items[i] - first < count) return false;
    return true;
}

// The first cluster-aligned sector in [at, at + 199) whose `span` sectors
// can all be read; `at` itself when there is none.
uint64_t FirstGoodPlace(const BAD_SECTOR_LIST& bad, uint64_t at, uint32_t spc, uint32_t span, uint32_t total) {
    // Steps of one cluster keep the place aligned as long as `at` is. With at = 32 and 8 sectors
    // per cluster the places tried are 32, 40 and so on up to 224.
    for (uint64_t s = at; s < at + TEST_SECTORS - 1 && s + span <= total; s += spc)
        if (AllGood(bad, s, span)) return s;
    return at;
}

RC Test(BAD_SECTOR_LIST* bad, int slot, uint32_t first, uint32_t count, uint32_t total) {
    if (first >= total) return RC_OK;
    // The range is cut at the end of the partition; a subtraction is used because first + count
    // could overflow.
    if (count > total - first) count = total - first;
    return TestSectors(bad, slot, first, count, MSG_BAD_SECTORS, TEST_NO_LIMIT);
}

}  // namespace

// The size follows from the count of 512-byte sectors: below 512 MB it is 512 bytes, below 1 GB
// 1024, below 2 GB 2048, and from there 4096. A partition of 0x180000 sectors, 768 MB, gets 1024.
uint32_t NtfsClusterSize(const PARTITION_INFO* pi) {
    const uint32_t n = pi->NumSects;
    if (n < 0x100000) return 512;
    if (n < 0x200000) return 1024;
    if (n <= 0x3FFFFF) return 2048;
    return 4096;
}

// Builds one sector and writes it three times: at the start, in the last sector and in the middle.
// Both sector arguments must lie on cluster boundaries, because the divisions below drop any
// remainder.
RC NtfsWriteBootSector(PARTITION_INFO* pi, int slot, uint64_t mftSector, uint64_t mirrorSector) {
    uint8_t* b = nullptr;
    if (kvGetMemoryT(512, &b) != RC_OK || !b) return RC_NO_MEMORY;
    std::memset(b, 0, 512);
    const uint32_t bpc = NtfsClusterSize(pi), spc = bpc / 512, record = RecordBytes(bpc);
    const uint8_t head[11] = {0xEB, 0x5B, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    std::memcpy(b, head, sizeof head);
    Put16(b + BS_BYTES_PER_SECTOR, 512);
    b[BS_SECTS_PER_CLUSTER] = uint8_t(spc);
    b[BS_MEDIA] = 0xF8;
    Put16(b + BS_SECTS_PER_TRACK, pi->Disk->SectsPerTrack);
    Put16(b + BS_HEADS, pi->Disk->Heads);
    Put32(b + BS_HIDDEN_SECTS, (pi->Flags & PI_LOGICAL) ? pi->Disk->SectsPerTrack : pi->StartSect);
    const uint8_t drive[4] = {0x80, 0x00, 0x80, 0x00};
    std::memcpy(b + BS16_DRIVE, drive, sizeof drive);
    // The last sector holds a copy of the boot sector and is not counted as part of the volume.
    Put64(b + NB_TOTAL_SECTORS, uint64_t(pi->NumSects) - 1);
    // Sector 32 with 8 sectors per cluster becomes LCN 4.
    Put64(b + NB_MFT_LCN, mftSector / spc);
    Put64(b + NB_MFTMIRR_LCN, mirrorSector / spc);
    b[NB_CLUSTERS_PER_RECORD] = uint8_t(record / bpc);
    Put32(b + NB_CLUSTERS_PER_INDEX, INDEX_BUFFER_BYTES / bpc);
    const uint32_t s = NewSerialNumber();
    // The product wraps at 32 bits. The same value is kept in the partition entry, and the upper
    // half of the field on disk stays 0.
    const uint32_t serial = s * s;
    Put32(b + NB_SERIAL, serial);
    Put32(b + NB_SERIAL + 4, 0);
    std::memcpy(b + LOADER_OFFSET, g_NtfsLoader, sizeof g_NtfsLoader);
    const uint32_t n = pi->NumSects;
    RC rc = kvLogWrite(slot, 0, b, 1);
    if (rc == RC_OK) rc = kvLogWrite(slot, n - 1, b, 1);
    if (rc == RC_OK) rc = kvLogWrite(slot, n / 2, b, 1);
    if (rc == RC_OK) pi->Serial = serial;
    kvFreeMemoryT(&b);
    return rc;
}

RC NtfsFormat(PARTITION_INFO* pi, const uint16_t* label, int testAll) {
    if (pi->NumSects < MIN_SECTORS) return RC_HPFS_TOO_SMALL;
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (!node) return RC_NO_MEMORY;
    BAD_SECTOR_LIST* bad = new (std::nothrow) BAD_SECTOR_LIST;
    int slot = -1;
    bool locked = false;
    // A failed allocation is carried in rc instead of returning at once, so that the common end
    // still frees the node.
    RC rc = bad ? node->Report(5, 0) : RC(RC_NO_MEMORY);
    if (rc == RC_OK) rc = kvLogOpen(pi, &slot);
    if (rc == RC_OK) {
        rc = kvLogLock(slot);
        locked = rc == RC_OK;
    }
    const uint32_t total = pi->NumSects;
    const uint32_t bpc = NtfsClusterSize(pi), spc = bpc / 512;
    const uint32_t recordSectors = RecordBytes(bpc) / 512;
    uint64_t m = RoundUpTo(32, spc);
    // Sector total / 2 holds a boot sector copy, so the mirror starts behind it. For 4194304
    // sectors and 8 per cluster, 2097153 is rounded up to 2097160.
    uint64_t r = RoundUpTo(total / 2 + 1, spc);
    // The full test covers the whole partition, the quick one only the areas where $MFT and its
    // mirror are to start.
    if (rc == RC_OK && testAll) {
        node->SetRange(5, 50);
        rc = Test(bad, slot, 0, total, total);
    } else if (rc == RC_OK) {
        node->SetRange(5, 10);
        rc = Test(bad, slot, uint32_t(m), TEST_SECTORS, total);
        if (rc == RC_OK) {
            node->SetRange(10, 15);
            rc = Test(bad, slot, uint32_t(r), TEST_SECTORS, total);
        }
    }
    if (rc == RC_OK && bad->Count) {
        bad->Sort();
        // The first record and the whole mirror must lie on good sectors.
        m = FirstGoodPlace(*bad, m, spc, recordSectors > spc ? recordSectors : spc, total);
        // The mirror is searched as four records in one piece: 8 sectors with 512-byte clusters,
        // 32 with 4096-byte clusters.
        r = FirstGoodPlace(*bad, r, spc, 4 * recordSectors, total);
    }
    const uint32_t done = testAll ? 50 : 15;
    // The boot sector comes first and carries both places; NtfsBuildSystemFiles is passed r but
    // not m.
    if (rc == RC_OK) rc = NtfsWriteBootSector(pi, slot, m, r);
    if (rc == RC_OK) rc = node->Report(done + 10, 0);
    if (rc == RC_OK) {
        node->SetRange(done + 10, 95);
        rc = NtfsBuildSystemFiles(pi, label, bad, r);
    }
    if (rc == RC_OK) rc = node->Report(100, 0);
    if (rc == RC_OK) rc = node->Finish();
    // The label in the partition entry changes only when the whole format succeeded.
    if (rc == RC_OK) {
        std::memset(pi->Label, 0, sizeof pi->Label);
        if (label) ConvertString(int(g_Start.CharSet), pi->Label, CS_UTF16, label, sizeof pi->Label);
        pi->Label[sizeof pi->Label - 1] = 0;
    }
    if (locked) (void)kvLogUnlock(slot, 0);   // the first failure is the result
    // The slot is still -1 when opening failed or was never reached.
    if (slot >= 0) CloseSlot(slot);
    delete bad;
    delete node;
    return rc;
}

RC NTFS_VOLUME::Format(const char* label, uint32_t flags) {
    (void)Close();   // the first failure is the result
    // The extra zeroed element leaves room for a terminator, and the size passed below is in
    // bytes, not characters.
    uint16_t wide[LABEL_MAX_CHARS + 1] = {};
    if (label) ConvertString(CS_UTF16, wide, int(g_Start.CharSet), label, sizeof wide);
    return NtfsFormat(Partition, label ? wide : nullptr, (flags & OPF_TEST_SECTORS) ? 1 : 0);
}
