// Checking one table entry against the disk's geometry: cylinder alignment,
// CHS values against the sector numbers, large-drive placeholders, and the
// direction of the extended chain.
#include <cstdio>

#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"

namespace {

// Fields are 32 bits wide so that true cylinders beyond 1023 fit as well as the 10-bit ones from
// the table.
struct Chs {
    uint32_t cyl, head, sect;
};

// The top two bits of the sector byte are bits 8 and 9 of the cylinder. Sector byte 0xC1 with
// cylinder byte 0xFF gives cylinder 1023, sector 1.
Chs Decode(uint8_t head, uint8_t sectByte, uint8_t cylByte) {
    return Chs{uint32_t(cylByte) | (uint32_t(sectByte & 0xC0) << 2), head, uint32_t(sectByte & 0x3F)};
}

// The true CHS of a sector; the cylinder is not clipped.
Chs TrueChs(const DISK_INFO* disk, uint64_t sector) {
    const CHS_ADDRESS a = SectorToChs(disk, sector);
    return Chs{a.Cylinder, a.Head, a.Sector};
}

// The sector number a CHS value names (a sector byte of 0 names the sector
// before, as the arithmetic goes).
int64_t ChsToSector(const DISK_INFO* disk, const Chs& c) {
    // Sectors count from 1, cylinders and heads from 0: with 63 sectors per track, C,H,S 0,1,1 is
    // sector 63. The result is signed because 0,0,0 gives -1.
    return (int64_t(c.cyl) * disk->Heads + c.head) * disk->SectsPerTrack + int64_t(c.sect) - 1;
}

// The CHS values are passed in separately from the entry, so the same line can be printed with the
// stored values and again with the true ones.
void TraceEntryLine(const PARTITION_INFO* pi, const PARTITION_ENTRY* e, const Chs& b, const Chs& en) {
    char line[160];
    int n = pi->Slot == NO_SLOT ? snprintf(line, sizeof line, "   None -")
                                : snprintf(line, sizeof line, "%7lu %d", (unsigned long)pi->TableSect, int(pi->Slot));
    n += snprintf(line + n, sizeof line - n, " %02X%6u%5u%5u %02X", unsigned(e->BootInd), unsigned(b.cyl),
                  unsigned(b.head), unsigned(b.sect), unsigned(e->Type));
    snprintf(line + n, sizeof line - n, "%5u%5u%5u%8lu%8lu\n", unsigned(en.cyl), unsigned(en.head),
             unsigned(en.sect), (unsigned long)e->RelStart, (unsigned long)e->NumSects);
    kvTrace("%s", line);
}

// Lets ValidateEntry trace every problem and still return the one found first, so the order of its
// checks decides the result.
class ErrorKeeper {
public:
    void Note(RC rc) {
        if (first_ == RC_OK) first_ = rc;
    }
    RC First() const { return first_; }

private:
    RC first_ = RC_OK;
};

}  // namespace

// Tells whether a CHS value merely stands for a sector that CHS cannot express, in which case
// ValidateEntry works out the true one from the sector number.
int IsChsPlaceholder(uint32_t cyl, uint32_t head, uint32_t sect, const DISK_INFO* disk, uint8_t type,
                     uint64_t sector) {
    if (cyl == 1023 && head + 1 == disk->Heads && sect == disk->SectsPerTrack) return 1;
    if (cyl == 1023 && head == 255 && sect == 63) return 1;
    if (cyl == 1022 && type == 0x65) return 1;
    // For these types any CHS value is accepted. CreatePi has already given partitions that end
    // within LimitSects their classic type, so those do not get this exemption.
    if (type == TYPE_FAT16_LBA || type == TYPE_HIDDEN_FAT16_LBA || type == TYPE_FAT32_LBA ||
        type == TYPE_HIDDEN_FAT32_LBA || type == TYPE_EXTENDED_LBA)
        return 1;
    Chs t = TrueChs(disk, sector);
    // Catches cylinders that wrapped at 10 bits: true cylinder 1500 stored as 476. Below 1024 a
    // match is simply a correct value and not a placeholder.
    return t.cyl > 1023 && cyl == t.cyl % 1024 && head == t.head && sect == t.sect;
}

// Expects the record that CreatePi made from this entry, with RelStart already absolute. Besides
// checking, it sets PS_STRICT_TYPE, which ResizePi later uses to insist on cylinder alignment.
RC ValidateEntry(DISK_INFO* disk, const PARTITION_ENTRY* e, PARTITION_INFO* pi, int tolerate) {
    if (SectsPerCyl(disk) == 0) return RC_BAD_ARGUMENT;
    ErrorKeeper err;
    // A table sector other than 0 tells a link in the chain from the extended partition in the
    // MBR.
    bool link = e->Type == TYPE_EXTENDED && pi->TableSect != 0;
    bool container = (e->Type == TYPE_EXTENDED || e->Type == TYPE_EXTENDED_LBA) && pi->TableSect == 0;
    bool strict = IsStrictType(pi->Type);
    if (strict) pi->State |= PS_STRICT_TYPE;

    Chs b = Decode(e->BeginHead, e->BeginSector, e->BeginCyl);
    Chs en = Decode(e->EndHead, e->EndSector, e->EndCyl);
    TraceEntryLine(pi, e, b, en);

    uint64_t start = pi->StartSect;
    // For an empty partition the last sector is taken as its start, so it never falls before it.
    uint64_t last = start + pi->NumSects - (pi->NumSects ? 1 : 0);
    // The checks below then use the true values, so a placeholder is not reported as an
    // inconsistent start.
    if (IsChsPlaceholder(b.cyl, b.head, b.sect, disk, pi->Type, start)) {
        b = TrueChs(disk, start);
        kvTrace("Info: Begin C,H,S values were large drive placeholders.\n");
    }
    if (IsChsPlaceholder(en.cyl, en.head, en.sect, disk, pi->Type, last)) {
        en = TrueChs(disk, last);
        kvTrace("Info: End C,H,S values were large drive placeholders.\n");
        kvTrace("  Actual values are:\n");
        TraceEntryLine(pi, e, b, en);
    }

    // Tests every bit except 0x80; an odd flag is traced but is not an error.
    if (e->BootInd & 0x7F)
        kvTrace("Warning: Partition boot flag expected to be 0x00 or 0x80,\n  not 0x%02X. This should not be a problem.\n",
                unsigned(e->BootInd));
    if (b.cyl >= disk->Cylinders)
        kvTrace("Error #%u: Partition begins after end of disk.\n  ucBeginCylinder (%u) must be less than %u.\n",
                unsigned(RC_BEGINS_AFTER_END), unsigned(b.cyl), unsigned(disk->Cylinders));
    // A partition normally begins at head 0 of a cylinder, or at head 1 when the first track holds
    // its table. Anything else is an error for strict types only.
    if (b.head >= 2) {
        if (strict) {
            err.Note(RC_WRONG_BOUNDARY);
            kvTrace("Error #%u", unsigned(RC_WRONG_BOUNDARY));
        } else {
            kvTrace("Info");
        }
        kvTrace(": Partition didn't begin on head boundary.\n  ucBeginHead expected to be 0 or 1, not %u.\n",
                unsigned(b.head));
    }
    if (b.sect != 1) {
        if (strict) {
            err.Note(RC_NOT_SECTOR_ONE);
            kvTrace("Error #%u", unsigned(RC_NOT_SECTOR_ONE));
        } else {
            kvTrace("Info");
        }
        kvTrace(": Partition didn't begin on head boundary.\n  ucBeginSector expected to be 1, not %u.\n",
                unsigned(b.sect));
    }
    // Links are exempt from the end rules.
    bool strictEnd = strict && !link;
    if (en.cyl >= disk->Cylinders) {
        // The reader has grown the disk to every cylinder it could read: a
        // file system past that end has lost its last sectors.
        if (strictEnd) err.Note(RC_ENDS_AFTER_END);
        kvTrace("%s #%u: Partition ends after end of disk.\n  ucEndCylinder (%u) must be less than %u.\n",
                link ? "Warning" : "Error", unsigned(RC_ENDS_AFTER_END), unsigned(en.cyl),
                unsigned(disk->Cylinders));
    }
    // Heads count from 0, so the last of 255 is 254, while the sector test below compares directly
    // because sectors count from 1.
    if (en.head + 1 != disk->Heads) {
        if (strictEnd) {
            err.Note(RC_NOT_CYLINDER_END);
            kvTrace("Error #%u", unsigned(RC_NOT_CYLINDER_END));
        } else {
            kvTrace("Info");
        }
        kvTrace(": Partition didn't end on cylinder boundary.\n  ucEndHead expected to be %u, not %u.\n",
                unsigned(disk->Heads - 1), unsigned(en.head));
    }
    if (en.sect != disk->SectsPerTrack) {
        if (strictEnd) {
            err.Note(RC_NOT_CYLINDER_END);
            kvTrace("Error #%u", unsigned(RC_NOT_CYLINDER_END));
        } else {
            kvTrace("Info");
        }
        kvTrace(": Partition didn't end on cylinder boundary.\n  ucEndSector expected to be %u, not %u.\n",
                unsigned(disk->SectsPerTrack), unsigned(en.sect));
    }
    int64_t beginSector = ChsToSector(disk, b);
    if (beginSector != int64_t(start)) {
        kvTrace("Error #%u: Starting sector of partition is inconsistent.\n  ulStartSect = %lu\n  Begin C,H,S = %lu\n",
                unsigned(RC_BEGIN_START_INCONSISTENT), (unsigned long)start, (unsigned long)beginSector);
        err.Note(RC_BEGIN_START_INCONSISTENT);
    }
    // The chain runs forwards only: nothing lies before its table, and an
    // extended entry never points at its own table (or, in the MBR, at it).
    if (start < pi->TableSect || ((link || container) && start <= pi->TableSect)) {
        kvTrace("Error #%u: Logical Drive chain extends toward start of drive.\n", unsigned(RC_CHAIN_INCOMPATIBLE));
        err.Note(RC_CHAIN_INCOMPATIBLE);
    }
    if (pi->NumSects == 0) {
        if (strict && !link) {
            err.Note(RC_NO_SECTORS);
            kvTrace("Error #%u: This partition unexpectedly contains no sectors.\n", unsigned(RC_NO_SECTORS));
        } else {
            kvTrace("Info: This partition unexpectedly contains no sectors.\n");
        }
    }
    // Both ends are inclusive, hence the plus one: sectors 63 to 16064 make 16002. For a link a
    // different size is only a warning.
    int64_t chsSize = ChsToSector(disk, en) - beginSector + 1;
    if (chsSize != int64_t(pi->NumSects)) {
        if (!link) err.Note(RC_SIZE_INCONSISTENT);
        kvTrace("%s #%u: Number of sectors in partition is inconsistent.\n  ucSectors   = %lu\n  end - begin = %lu\n",
                link ? "Warning" : "Error", unsigned(RC_SIZE_INCONSISTENT), (unsigned long)pi->NumSects,
                (unsigned long)chsSize);
    }
    // Tolerance changes only the returned code; the tracing and the state flag are the same either
    // way.
    return tolerate ? RC_OK : err.First();
}
