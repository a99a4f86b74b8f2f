// Writing table sectors: one entry, whole extended boot records, erased
// sectors, and the MBR slot a new primary partition takes. Every table
// sector is flushed to the medium before and after it is written, so that
// a table never points at data still on its way.
#include <cstring>

#include "engine/core/charset.h"
#include "engine/core/heap.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"

namespace {

// Changes partition table sectors in place or builds them whole in a heap buffer. Edits of an
// existing sector read it, alter 16-byte entries or loader code and send it back through
// WriteTableSector, while new extended boot records start in NewEpbr and get their entries from
// PutEntry. Callers give absolute sectors; RelativeStart or the record writers subtract the base
// the entry is measured from. Records in memory are updated only after the write has succeeded, so
// a failure leaves them as they were.
constexpr uint8_t ERASED_BYTE = 0xF6;

// A 512-byte buffer freed when it goes out of scope.
class SectorBuffer {
public:
    SectorBuffer() : buf_(AllocSectorBuffer()) {}
    ~SectorBuffer() {
        if (buf_) FreeSectorBuffer(&buf_);
    }
    SectorBuffer(const SectorBuffer&) = delete;
    SectorBuffer& operator=(const SectorBuffer&) = delete;
    uint8_t* get() { return buf_; }

private:
    uint8_t* buf_;
};

// The first flush brings out data written earlier, before a table can refer to it; the second
// settles the sector itself before the caller goes on. An error from the last flush can therefore
// come back with the sector already written.
RC WriteTableSector(DISK_INFO* disk, uint32_t sector, const uint8_t* buf) {
    RC rc = FlushDisk(disk);
    if (rc == RC_OK) rc = WriteDiskSectors(disk, sector, buf, 1);
    if (rc == RC_OK) rc = FlushDisk(disk);
    return rc;
}

// Begin or end CHS bytes; a cylinder above 1023 is written as the
// large-drive placeholder.
void PutChs(const DISK_INFO* disk, uint32_t sector, uint8_t* out) {
    CHS_ADDRESS chs = SectorToChs(disk, sector);
    // An entry has ten bits for the cylinder. With 255 heads and 63 sectors per track, everything
    // beyond becomes 1023/254/63, and the 32-bit start and size alone tell the real place.
    if (chs.Cylinder > 1023) chs = CHS_ADDRESS{1023, disk->Heads - 1u, disk->SectsPerTrack};
    PutChsBytes(chs, out);
}

// One entry of a table sector; type 0 is sixteen zero bytes.
RC PutEntry(const DISK_INFO* disk, uint8_t* sector, uint8_t slot, uint64_t rel, uint32_t first, uint32_t last,
            uint8_t bootInd, uint8_t type) {
    uint8_t* e = sector + TABLE_OFFSET + 16u * slot;
    memset(e, 0, 16);
    // An empty entry leaves before the range check, so its start and last sector may hold
    // anything.
    if (type == TYPE_EMPTY) return RC_OK;
    // A refused range has already zeroed the slot, but only in the buffer: the callers write the
    // sector just on RC_OK. The count is formed in 64 bits because sectors 0 to 0xFFFFFFFF would
    // be 4294967296, one more than the field holds.
    if (last < first || rel > 0xFFFFFFFFull || uint64_t(last) - first + 1 > 0xFFFFFFFFull) return RC_BAD_ARGUMENT;
    e[0] = bootInd;
    PutChs(disk, first, e + 1);
    e[4] = type;
    PutChs(disk, last, e + 5);
    // This field is relative to the caller's base, while the CHS bytes around it come from
    // absolute sectors.
    Put32(e + 8, uint32_t(rel));
    Put32(e + 12, last - first + 1);
    return RC_OK;
}

// The start a table sector stores for an entry: absolute in the MBR,
// relative to the extended partition for a link, else to the table sector.
RC RelativeStart(const DISK_INFO* disk, uint32_t tableSect, uint8_t type, uint32_t start, uint64_t* rel) {
    // With the extended partition at 1000 and a table sector at 5000, a link to 9000 is stored as
    // 8000 and a logical partition at 5063 as 63.
    uint32_t base = 0;
    if (tableSect != 0 && type == TYPE_EXTENDED) {
        if (!disk->Extended) return RC_NO_EXTENDED;
        base = disk->Extended->StartSect;
    } else if (tableSect != 0) {
        base = tableSect;
    }
    // The difference is unsigned, so a start below its base would wrap to a huge number.
    if (type != TYPE_EMPTY && start < base) return RC_BAD_ARGUMENT;
    *rel = type == TYPE_EMPTY ? 0 : start - base;
    return RC_OK;
}

uint8_t BootIndicator(const PARTITION_INFO* pi) { return (pi->Flags & PI_ACTIVE) ? 0x80 : 0x00; }

// The type byte the table holds for a record (the moving marker while set).
uint8_t TableType(const PARTITION_INFO* pi) { return (pi->State & PS_MOVING) ? MOVING_TYPE : pi->Type; }

// A new extended boot record: zeros, the signature and the Boot Manager
// flag and name.
void NewEpbr(uint8_t* buf, uint8_t bmFlag, const char* bmName) {
    memset(buf, 0, SECTOR_SIZE);
    Put16(buf + BS_SIGNATURE, BOOT_SIGNATURE);
    buf[BM_FLAG_OFFSET] = bmFlag;
    if (bmName && *bmName) {
        char name[9] = {};
        ConvertString(CS_OEM, name, int(g_Start.CharSet), bmName, sizeof name);
        // The field is eight bytes padded with blanks and has no terminator; the ninth byte of the
        // local array is there for the conversion. "DOS" becomes three letters and five blanks.
        size_t n = strnlen(name, 8);
        memset(name + n, ' ', 8 - n);
        memcpy(buf + BM_NAME_OFFSET, name, 8);
    }
}

// The walk ends at the first record that is not logical, so a link is found only within the same
// run of logical records; null means pi is followed by none.
PARTITION_INFO* LinkAfter(PARTITION_INFO* pi) {
    for (PARTITION_INFO* p = pi->Next; p && (p->Flags & PI_LOGICAL); p = p->Next)
        if (PiClass(p) == PC_LINK) return p;
    return nullptr;
}

}  // namespace

// Reads the sector first so that its other three entries and its code survive. NO_SLOT means the
// record has no entry, which counts as success without touching the disk.
RC WriteTableEntry(DISK_INFO* disk, uint32_t tableSect, uint8_t slot, uint32_t start, uint32_t last,
                   uint8_t bootInd, uint8_t type) {
    if (slot == NO_SLOT) return RC_OK;
    if (slot > 3) return RC_BAD_ARGUMENT;
    uint64_t rel = 0;
    RC rc = RelativeStart(disk, tableSect, type, start, &rel);
    if (rc) return rc;
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    rc = ReadDiskSectors(disk, tableSect, buf.get(), 1);
    if (rc == RC_OK) rc = PutEntry(disk, buf.get(), slot, rel, start, last, bootInd, type);
    if (rc == RC_OK) rc = WriteTableSector(disk, tableSect, buf.get());
    return rc;
}

RC WriteEpbr(DISK_INFO* disk, uint32_t containerStart, uint32_t epbrSect, uint32_t partStart, uint32_t partLast,
             uint8_t bootInd, uint8_t type, uint32_t linkStart, uint32_t linkLast, uint8_t bmFlag,
             const char* bmName) {
    // A start of 0 means the entry is absent. The others must not lie before their base, or the
    // subtractions below would wrap.
    if ((partStart && partStart < epbrSect) || (linkStart && linkStart < containerStart)) return RC_BAD_ARGUMENT;
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    NewEpbr(buf.get(), bmFlag, bmName);
    uint8_t slot = 0;
    RC rc = RC_OK;
    // The slot advances only when a partition is written, so a record holding just a link has it
    // in slot 0. The partition counts from this boot record, the link from the container.
    if (partStart) rc = PutEntry(disk, buf.get(), slot++, partStart - epbrSect, partStart, partLast, bootInd, type);
    if (rc == RC_OK && linkStart)
        rc = PutEntry(disk, buf.get(), slot, linkStart - containerStart, linkStart, linkLast, 0, TYPE_EXTENDED);
    if (rc == RC_OK) rc = WriteTableSector(disk, epbrSect, buf.get());
    return rc;
}

// The link's start is stored relative to this sector, so the sector has to be where the extended
// partition begins. Slot 0 stays empty for a partition in front of the link, which itself goes
// into slot 1.
RC WriteFirstEpbr(PARTITION_INFO* pi, uint32_t sector) {
    DISK_INFO* disk = pi->Disk;
    PARTITION_INFO* link = LinkAfter(pi);
    if (link && sector >= link->StartSect) return RC_FIRST_EPBR_ORDER;
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    NewEpbr(buf.get(), 0, nullptr);
    RC rc = RC_OK;
    if (link) {
        // A record of no sectors has no last sector to store.
        if (link->NumSects == 0) return RC_BAD_ARGUMENT;
        rc = PutEntry(disk, buf.get(), 1, link->StartSect - sector, link->StartSect,
                      uint32_t(PiEnd(link) - 1), 0, TYPE_EXTENDED);
    }
    if (rc == RC_OK) rc = WriteTableSector(disk, sector, buf.get());
    if (rc == RC_OK && link) {
        link->TableSect = sector;
        link->Slot = 1;
    }
    return rc;
}

// Rebuilds the record at the link's start from the records in memory, with the logical partition
// behind it if there is one. A nextStart of 0 writes no onward link and so ends the chain.
RC RewriteEpbr(PARTITION_INFO* link, uint32_t nextStart, uint32_t nextLast) {
    DISK_INFO* disk = link->Disk;
    if (!disk->Extended) return RC_NO_EXTENDED;
    PARTITION_INFO* part = NextLogical(link);
    RC rc;
    if (part) {
        if (part->NumSects == 0) return RC_BAD_ARGUMENT;
        rc = WriteEpbr(disk, disk->Extended->StartSect, link->StartSect, part->StartSect, uint32_t(PiEnd(part) - 1),
                       BootIndicator(part), TableType(part), nextStart, nextLast, part->BmFlag, part->BmName);
    } else {
        rc = WriteEpbr(disk, disk->Extended->StartSect, link->StartSect, 0, 0, 0, 0, nextStart, nextLast, 0,
                       nullptr);
    }
    // WriteEpbr puts the partition into slot 0 of this sector, and its record must now say the
    // same for later entry writes to hit the right place.
    if (rc == RC_OK && part) {
        part->TableSect = link->StartSect;
        part->Slot = 0;
    }
    return rc;
}

// The fill goes out without a flush of its own; the next WriteTableSector on the disk flushes
// before it writes.
RC EraseSector(DISK_INFO* disk, uint32_t sector) {
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    memset(buf.get(), ERASED_BYTE, SECTOR_SIZE);
    return WriteDiskSectors(disk, sector, buf.get(), 1);
}

RC SetEntryExtent(PARTITION_INFO* pi, uint32_t newStart, uint64_t newEnd) {
    // newEnd is the sector after the last one, so 0x100000000 is still valid and makes 0xFFFFFFFF
    // the last sector.
    if (newEnd <= newStart || newEnd > 0x100000000ull) return RC_BAD_ARGUMENT;
    if (pi->Slot != NO_SLOT) {
        RC rc = WriteTableEntry(pi->Disk, pi->TableSect, pi->Slot, newStart, uint32_t(newEnd - 1), BootIndicator(pi),
                                TableType(pi));
        if (rc) return rc;
    }
    pi->StartSect = newStart;
    pi->NumSects = uint32_t(newEnd - newStart);
    // A start of 63 with 16065 sectors per cylinder leaves 16002. A start on a boundary gives a
    // full cylinder, not 0.
    if (pi->SectsPerCyl) pi->ToNextCyl = pi->SectsPerCyl - newStart % pi->SectsPerCyl;
    return RC_OK;
}

uint8_t FindFreeMbrSlot(DISK_INFO* disk, uint8_t preferred) {
    PARTITION_INFO* first = disk->FirstPi;
    // A disk with no records, or with one stretch of free space, has every slot open.
    if (!first || (first->Kind == FS_FREE && !first->Next)) return preferred <= 3 ? preferred : 0;
    bool used[4] = {};
    // Logical partitions are passed over because their slot numbers belong to extended boot
    // records. With slots 0 and 2 taken and 2 preferred, the answer is 1.
    for (PARTITION_INFO* p = first; p; p = p->Next)
        if (!(p->Flags & PI_LOGICAL) && p->Kind != FS_FREE && p->Slot < 4) used[p->Slot] = true;
    if (preferred <= 3 && !used[preferred]) return preferred;
    for (uint8_t i = 0; i < 4; i++)
        if (!used[i]) return i;
    return NO_SLOT;
}

RC WriteEntryType(DISK_INFO* disk, uint32_t tableSect, uint8_t slot, uint8_t type) {
    if (slot > 3) return RC_BAD_ARGUMENT;
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadDiskSectors(disk, tableSect, buf.get(), 1);
    if (rc == RC_OK) {
        // The type is byte 4 of its entry, so slot 1 changes byte 20 of the table and nothing
        // else.
        buf.get()[TABLE_OFFSET + 16u * slot + 4] = type;
        rc = WriteTableSector(disk, tableSect, buf.get());
    }
    return rc;
}

RC MoveBootIndicator(DISK_INFO* disk, uint32_t tableSect, uint8_t toSlot, uint8_t fromSlot) {
    if (toSlot > 3 || fromSlot > 3) return RC_BAD_ARGUMENT;
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadDiskSectors(disk, tableSect, buf.get(), 1);
    if (rc == RC_OK) {
        // Clearing comes before setting, so equal slots end up active. Both changes go out in a
        // single sector write.
        buf.get()[TABLE_OFFSET + 16u * fromSlot] = 0;
        buf.get()[TABLE_OFFSET + 16u * toSlot] = 0x80;
        rc = WriteTableSector(disk, tableSect, buf.get());
    }
    return rc;
}

RC WriteMbrTemplateIfNone(DISK_INFO* disk) {
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadDiskSectors(disk, 0, buf.get(), 1);
    // The template replaces the whole sector, table included, which is why a sector with the
    // signature is left alone.
    if (rc == RC_OK && Get16(buf.get() + BS_SIGNATURE) != BOOT_SIGNATURE) rc = WriteTableSector(disk, 0, g_MbrTemplate);
    return rc;
}

RC WriteMbrLoaderIfNoCode(DISK_INFO* disk) {
    SectorBuffer buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadDiskSectors(disk, 0, buf.get(), 1);
    if (rc != RC_OK) return rc;
    // A single nonzero byte counts as code and keeps the sector unwritten.
    for (uint32_t i = 0; i < MBR_CODE_SIZE; i++)
        if (buf.get()[i] != 0) return RC_OK;
    // Only the code area is copied, so the partition entries and the signature read from the disk
    // stay.
    memcpy(buf.get(), g_MbrTemplate, MBR_CODE_SIZE);
    return WriteTableSector(disk, 0, buf.get());
}
