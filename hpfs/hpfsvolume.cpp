// HPFS_VOLUME: the boot-sector fields, the images of LSN 16 and 17 and the
// file-system operations.
#include "hpfs/hpfsvolume.h"

#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/serialnumber.h"
#include "engine/core/slots.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/volumes/limits.h"
#include "hpfs/convert.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/relocate.h"
#include "hpfs/writers.h"

namespace {

// Carries out the volume operations on one HPFS partition. The object holds its own images of the
// superblock and spare block, read at construction and read again after an operation that may
// rewrite them on disk. The boot sector is not kept: label, serial number and geometry calls each
// read it afresh. Details and free-sector counts go through the global g_Hpfs instead, which is
// loaded by HpfsOpen and cleared before the method returns, so nothing may point into it
// afterwards.
constexpr uint32_t LABEL_CHARS = BS_LABEL_BYTES;
// Check results above this are reported to the user as critical errors.
constexpr RC HPFS_REPORTED_ABOVE = 1000;
// The least margin of the limits above the used sectors.
constexpr uint32_t HPFS_LIMITS_FLOOR = 500;

// One boot sector, read, edited and written back.
struct BOOT {
    // Each BOOT owns its buffer and gives it back on every return path. A failed allocation shows
    // up as an error from Read.
    uint8_t* s = AllocSectorBuffer();
    ~BOOT() {
        if (s) FreeSectorBuffer(&s);
    }
    RC Read(int slot) { return s == nullptr ? RC_NO_SECTOR_BUFFER : kvLogRead(slot, LSN_BOOT, s, 1); }
    // Needs a Read that succeeded before it: the whole sector is written, and a null buffer is not
    // tested here.
    RC Write(int slot) { return kvLogWrite(slot, LSN_BOOT, s, 1); }
};

// The status bits are not the spare block's own. Flags 0x05 (dirty, hot fixes) give 0x01 + 0x08 =
// 0x09; 0x10 appears only when the dirty flag is clear.
uint8_t DetailsStatus(const HPFS_SPAREBLOCK& sp) {
    uint8_t status = (sp.Flags & SPF_DIRTY) ? 0x01 : 0x10;
    if (sp.Flags & SPF_HOTFIXES) status |= 0x08;
    if (sp.Flags & SPF_CORRUPT) status |= 0x04;
    return status;
}

void DateField(uint8_t* field, uint32_t value) {
    std::memset(field, 0, 8);
    // Zero means no date and leaves the field all zeros rather than turning into the first date of
    // the time scale.
    if (value == 0) return;
    TIME_RECORD r{};
    TimeRecord(&r, value);
    std::memcpy(field, &r, sizeof r);
}

}  // namespace

// Both images start as zeros. If the superblock cannot be read, the spare block stays zero and
// ValidImages refuses it by its signature, so the constructor needs no error result.
HPFS_VOLUME::HPFS_VOLUME(PARTITION_INFO* pi) : VOLUME(pi), Superblock{}, SpareBlock{} {
    // The spare block is checked where it is used.
    if (kvLogRead(Slot, LSN_SUPERBLOCK, &Superblock, 1) == RC_OK) (void)kvLogRead(Slot, LSN_SPAREBLOCK, &SpareBlock, 1);
}

RC HPFS_VOLUME::Open() {
    // Images that do not pass only skip the repair. Open reports success in every case, and a
    // failed repair is merely traced.
    if (ValidImages() != RC_OK) return RC_OK;
    bool found = false;
    const RC rc = FinishInterruptedShrink(Partition, Slot, &found);
    if (found && rc == RC_OK)
        kvTrace("HPFS: the interrupted shrink of %s left parent fields behind; they were repaired\n",
                PartitionText(Partition));
    else if (found)
        kvTrace("HPFS: the interrupted shrink of %s could not be repaired: %lu\n", PartitionText(Partition),
                (unsigned long)rc);
    return RC_OK;
}

// The signatures come first because ulSectsOnVol means something only in a real superblock; only
// then is it compared with the boot sector and the partition.
RC HPFS_VOLUME::ValidImages() const {
    if (Superblock.Signature1 != SUPER_SIG1 || Superblock.Signature2 != SUPER_SIG2) return RC_HPFS_SUPERBLOCK;
    if (SpareBlock.Signature1 != SPARE_SIG1 || SpareBlock.Signature2 != SPARE_SIG2) return RC_HPFS_SPAREBLOCK;
    BOOT boot;
    RC rc = boot.Read(Slot);
    if (rc == RC_OK) rc = CheckVolumeSize(Partition, boot.s, Superblock.ulSectsOnVol);
    return rc;
}

// The superblock, and the spare block with both checksums made anew.
RC HPFS_VOLUME::WriteSuperblock() {
    // The spare block's checksum field lies inside the bytes it covers, so it is zeroed before
    // summing. The superblock's sum is stored first, since the spare block's sum covers that field
    // as well.
    SpareBlock.SpareChecksum = 0;
    (void)HpfsChecksum(&SpareBlock.SuperChecksum, &Superblock, HPFS_SECTOR);   // it cannot fail
    uint32_t sum = 0;
    (void)HpfsChecksum(&sum, &SpareBlock, HPFS_SECTOR);   // it cannot fail
    SpareBlock.SpareChecksum = sum;
    RC rc = kvLogWrite(Slot, LSN_SUPERBLOCK, &Superblock, 1);
    if (rc == RC_OK) rc = kvLogWrite(Slot, LSN_SPAREBLOCK, &SpareBlock, 1);
    return rc;
}

RC HPFS_VOLUME::SetSerialNumber(uint32_t serial) {
    // Zero is a request for a new number, so it can't be set as a serial number itself.
    if (serial == 0) serial = NewSerialNumber();
    BOOT boot;
    RC rc = boot.Read(Slot);
    if (rc != RC_OK) return rc;
    Put32(boot.s + BS16_SERIAL, serial);
    rc = boot.Write(Slot);
    // The partition record follows only after the disk write succeeded, so the two do not drift
    // apart.
    if (rc == RC_OK) Partition->Serial = serial;
    return rc;
}

// The caller's buffer needs LABEL_CHARS + 1 bytes. An unreadable boot sector gives an empty label
// and still RC_OK.
RC HPFS_VOLUME::GetLabel(char* label) {
    label[0] = 0;
    BOOT boot;
    if (boot.Read(Slot) != RC_OK) return RC_OK;
    // A label that fills the field has no terminating zero, so the scan is bounded and the zero is
    // added after the copy.
    uint32_t n = 0;
    while (n < LABEL_CHARS && boot.s[BS16_LABEL + n] != 0) n++;
    std::memcpy(label, boot.s + BS16_LABEL, n);
    label[n] = 0;
    return RC_OK;
}

RC HPFS_VOLUME::SetGeometry(uint16_t heads, uint16_t sectsPerTrack) {
    BOOT boot;
    RC rc = boot.Read(Slot);
    if (rc != RC_OK) return rc;
    if (Get16(boot.s + BS_SECTS_PER_TRACK) != sectsPerTrack || Get16(boot.s + BS_HEADS) != heads) {
        Put16(boot.s + BS_SECTS_PER_TRACK, sectsPerTrack);
        Put16(boot.s + BS_HEADS, heads);
    }
    return boot.Write(Slot);
}

RC HPFS_VOLUME::Format(const char* label, uint32_t flags) {
    char oem[LABEL_CHARS + 1] = {};
    if (label != nullptr) ConvertString(CS_OEM, oem, int(g_Start.CharSet), label, sizeof oem);
    // A null label is passed on as null, which keeps it distinct from an empty one. The images are
    // read again even when formatting fails, as the disk may already have changed.
    RC rc = HpfsFormat(Partition, label != nullptr ? oem : nullptr, flags & OPF_TEST_SECTORS, Changes);
    // The spare block is checked where it is used.
    if (kvLogRead(Slot, LSN_SUPERBLOCK, &Superblock, 1) == RC_OK) (void)kvLogRead(Slot, LSN_SPAREBLOCK, &SpareBlock, 1);
    return rc;
}

RC HPFS_VOLUME::Check(CHECK_STATISTICS* stats) {
    RC rc = HpfsCheckDisk(Partition, stats);
    HpfsClearState();
    // Codes up to 1000 go back unchanged. A higher one, such as 1041, goes to the error counter,
    // whose answer replaces it.
    if (rc > HPFS_REPORTED_ABOVE) rc = g_ErrorCounter->ReportError(rc, SEV_CRITICAL);
    return rc;
}

RC HPFS_VOLUME::GetLimits(uint32_t, LIMITS** limits) {
    // The margin is the smallest of the free sectors, a sixteenth of the used ones and two per
    // entry. With 160000 used, 50000 free and 3000 entries: 10000, 50000 and 6000, so 6000.
    auto margin = [](const PARTITION_INFO* pi, uint64_t used, uint64_t free) -> uint64_t {
        const uint64_t m = free < used / 16 ? free : used / 16;
        return m < 2ull * pi->EntryCount ? m : 2ull * pi->EntryCount;
    };
    return EstimateLimits(Partition, margin, HPFS_LIMITS_FLOOR, limits);
}

RC HPFS_VOLUME::Resize(LIMITS* limits, uint32_t flags) {
    uint32_t size = 0;
    // The size passed on is the one this call returns, not limits->NewSize itself. A failure here
    // returns before anything is resized.
    RC rc = ResizeOnCylinders(Partition, limits->NewSize, &size);
    if (rc != RC_OK) return rc;
    rc = HpfsResize(Partition, size, (flags & OPF_TEST_SECTORS) ? HPFS_RESIZE_TEST : 0, Changes);
    // The spare block is checked where it is used.
    if (kvLogRead(Slot, LSN_SUPERBLOCK, &Superblock, 1) == RC_OK) (void)kvLogRead(Slot, LSN_SPAREBLOCK, &SpareBlock, 1);
    return rc;
}

RC HPFS_VOLUME::Convert(const CONVERT_REQUEST* request, uint32_t* need) {
    RC rc = ConvertFatToHpfs(Partition, need, request, Changes);
    // The spare block is checked where it is used.
    if (kvLogRead(Slot, LSN_SUPERBLOCK, &Superblock, 1) == RC_OK) (void)kvLogRead(Slot, LSN_SPAREBLOCK, &SpareBlock, 1);
    return rc;
}

RC HPFS_VOLUME::FinishConversion(uint32_t* done) {
    // The :: is needed because this method hides the free function of the same name.
    RC rc = ::FinishConversion(Partition, done, Changes);
    // The spare block is checked where it is used.
    if (kvLogRead(Slot, LSN_SUPERBLOCK, &Superblock, 1) == RC_OK) (void)kvLogRead(Slot, LSN_SPAREBLOCK, &SpareBlock, 1);
    return rc;
}

RC HPFS_VOLUME::RecordFormat(bool hidden) { return Changes->SetType(Partition, HideType(TYPE_IFS, hidden), FS_HPFS); }

RC HPFS_VOLUME::AddOperations() { return OfferChangeableVolume(this); }

RC HPFS_VOLUME::GetDetails(PARTITION_DETAILS* details) {
    details->Kind = DETAILS_HPFS;
    details->HasFsDetails = 1;
    RC rc = HpfsOpen(Partition);
    // The state is cleared after a failed open too, so buffers it may have loaded are not left
    // behind.
    if (rc != RC_OK) {
        HpfsClearState();
        return rc;
    }
    const HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    const HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    HPFS_DETAILS* d = &details->Hpfs;
    const PARTITION_INFO* pi = Partition;
    d->FirstSect = pi->StartSect;
    // An empty partition has no last sector, so its start is used instead of end minus one.
    d->LastSect = pi->NumSects ? uint32_t(PiEnd(pi) - 1) : pi->StartSect;
    d->NumSects = pi->NumSects;
    (void)LbaToChs(d->FirstSect, pi->Disk, &d->First.Cylinder, &d->First.Head, &d->First.Sector);   // it cannot fail
    (void)LbaToChs(d->LastSect, pi->Disk, &d->Last.Cylinder, &d->Last.Head, &d->Last.Sector);   // it cannot fail
    // Summed in 64 bits so it cannot wrap. A volume of 100000 sectors with 100 bad and 30000 free
    // shows 69900 used; if the sum exceeds the volume, the result is 0 and not a huge number.
    const uint64_t taken = uint64_t(sb.BadSectors) + pi->FreeSects;
    d->UsedSects = sb.ulSectsOnVol > taken ? uint32_t(sb.ulSectsOnVol - taken) : 0;
    d->FreeSects = pi->FreeSects;
    d->BadSects = sb.BadSectors;
    d->VolumeSects = sb.ulSectsOnVol;
    d->Status = DetailsStatus(sp);
    DateField(d->LastCheck, sb.LastCheck);
    DateField(d->LastOptimize, sb.LastOptimize);
    d->DirBandFirst = sb.DirBandFirst;
    d->DirBandLast = sb.DirBandLast;
    d->DirBandFree = DirBandFreeSlots();
    d->DirBandBlocks = sb.DirBandSects / DIRBLK_SECTORS;
    d->SpareDirBlocks = sp.SpareDirblks;
    d->SpareDirBlocksUsed = sp.SpareDirblks > sp.SpareDirblksFree ? sp.SpareDirblks - sp.SpareDirblksFree : 0;
    d->HotFixesUsed = sp.HotFixesUsed;
    d->HotFixes = sp.HotFixes;
    d->Cylinders = pi->Disk->Cylinders;
    d->Heads = pi->Disk->Heads;
    d->SectsPerTrack = pi->Disk->SectsPerTrack;
    d->FuncVersion = sb.FuncVersion;
    // Must stay after the last use of sb and sp, which refer into the state cleared here.
    HpfsClearState();
    return RC_OK;
}

// The free bits of the whole volume less the reserve.
RC HPFS_VOLUME::GetFreeSectors(uint32_t* free) {
    RC rc = HpfsOpen(Partition);
    if (rc == RC_OK) {
        const uint32_t sects = g_Hpfs.superblock.ulSectsOnVol;
        const uint32_t bits = CountFreeSectors(0, sects);
        const uint32_t reserve = HpfsReserve(sects);
        *free = bits > reserve ? bits - reserve : 0;
        const uint32_t estimate = HpfsEntryEstimate();
        // A count of 0 or 1 is taken as not yet known and replaced by the estimate. GetLimits
        // depends on it: its margin is at most twice this count.
        if (Partition->EntryCount < 2 && estimate != 0) Partition->EntryCount = estimate;
    }
    HpfsClearState();
    return rc;
}

RC HPFS_VOLUME::ReadLabel(uint16_t* label, uint32_t capacity) {
    // Even an empty label needs room for its terminator.
    if (capacity == 0) return RC_BAD_ARGUMENT;
    label[0] = 0;
    char oem[LABEL_CHARS + 1] = {};
    (void)GetLabel(oem);   // without a label it stays empty
    TrimTrailingBlanks(oem);
    // The capacity counts 16-bit units, while the conversion takes bytes.
    ConvertString(CS_UTF16, label, CS_OEM, oem, capacity * 2);
    return RC_OK;
}

// The label lives in the boot sector only; the record keeps it in the
// interfaces' set.
RC HPFS_VOLUME::WriteLabel(const char* label) {
    const int set = int(g_Start.CharSet);
    // Twice the size, since the interfaces' set may be UTF-16 with two bytes a character. A null
    // label leaves it empty, which clears the label on disk.
    char text[2 * (LABEL_CHARS + 1)] = {};
    if (label != nullptr) ConvertString(set, text, set, label, set == CS_UTF16 ? sizeof text : LABEL_CHARS + 1);
    char oem[LABEL_CHARS + 1] = {};
    ConvertString(CS_OEM, oem, set, text, sizeof oem);
    BOOT boot;
    RC rc = boot.Read(Slot);
    if (rc != RC_OK) return rc;
    // The whole field is cleared first, or the tail of a longer old label would show after a
    // shorter new one.
    std::memset(boot.s + BS16_LABEL, 0, LABEL_CHARS);
    std::memcpy(boot.s + BS16_LABEL, oem, std::strlen(oem));
    rc = boot.Write(Slot);
    if (rc == RC_OK) {
        std::memset(Partition->Label, 0, sizeof Partition->Label);
        if (oem[0]) ConvertString(set, Partition->Label, set, text, sizeof Partition->Label);
    }
    return rc;
}
