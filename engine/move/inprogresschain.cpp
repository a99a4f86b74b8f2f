// Whether an extended partition left in progress can have its type back:
// its chain, read from the container's first sector, must be whole. Each
// EPBR carries its signature, at most one logical partition and one link;
// links go forward and stay inside, each as long as the EPBR and logical
// partition it points at, and every FAT volume of the chain checks clean.
// A move of the container's start rewrites the links one by one, so a
// link may still count from the old start: when the container's start
// gives no such EPBR, a start of an EPBR met earlier in the chain (the old
// first one) may; such a link is written anew from the container's start
// when the chain is given back.
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/move/inprogress.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volume.h"

namespace {

struct EPBR_ENTRIES {
    int Logical = -1;       // entry indexes, -1 when none
    int Link = -1;
};

bool Split(const TABLE_SECTOR& t, EPBR_ENTRIES* out) {
    for (int i = 0; i < 4; i++) {
        if (t.Entries[i].Type == TYPE_EMPTY) continue;
        int* slot = t.Entries[i].Type == TYPE_EXTENDED ? &out->Link : &out->Logical;
        if (*slot >= 0) return false;
        *slot = i;
    }
    return true;
}

// The EPBR at `sector`, when it is one: its entries split.
bool ReadEpbr(DISK_INFO* disk, uint64_t sector, TABLE_SECTOR* t, EPBR_ENTRIES* entries) {
    return sector < disk->Extent && ReadTableSector(disk, uint32_t(sector), t) == RC_OK &&
           t->Signature == BOOT_SIGNATURE && Split(*t, entries);
}

// A link of `size` sectors may point at the EPBR at `target`: it lies after
// `from` inside the container, and a logical partition it describes ends
// where the link does. Counted from a start other than the container's,
// only such a logical partition makes it fit.
bool LinkFits(PARTITION_INFO* container, uint64_t from, uint64_t target, uint32_t size, bool otherStart) {
    if (target <= from || target >= PiEnd(container)) return false;
    TABLE_SECTOR t{};
    EPBR_ENTRIES e;
    if (!ReadEpbr(container->Disk, target, &t, &e)) return false;
    if (e.Logical < 0) return !otherStart;
    const PARTITION_ENTRY& l = t.Entries[e.Logical];
    return uint64_t(l.RelStart) + l.NumSects == size;
}

// The logical partition of the EPBR at `sector`: inside the container and
// its FAT volume (if any) whole.
bool LogicalIsWhole(PARTITION_INFO* container, uint64_t sector, const PARTITION_ENTRY& e) {
    const uint64_t first = sector + e.RelStart, end = first + e.NumSects;
    if (e.RelStart == 0 || e.NumSects == 0 || end > PiEnd(container)) return false;
    BOOT_SECTOR_FACTS values{};
    if (FatSizeAt(container->Disk, first, &values) == 0) return true;
    uint8_t type = 0;
    uint32_t serial = 0;
    return FatVolumeIsWhole(container, uint32_t(first), e.NumSects, &type, &serial);
}

// Writes the link entry of the EPBR at `sector` counted from the container's start.
RC RewriteLink(PARTITION_INFO* container, uint64_t sector, int slot, uint64_t target) {
    uint8_t* s = AllocSectorBuffer();
    if (s == nullptr) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadDiskSectors(container->Disk, uint32_t(sector), s, 1);
    uint8_t* entry = s + TABLE_OFFSET + 16 * slot;
    if (rc == RC_OK) {
        const uint32_t rel = uint32_t(target - container->StartSect);
        kvTrace("ChainIsWhole: link of the EPBR at %lu written from the container's start (%lu)\n",
                (unsigned long)sector, (unsigned long)rel);
        Put32(entry + 8, rel);
        rc = WriteDiskSectors(container->Disk, uint32_t(sector), s, 1);
    }
    if (rc == RC_OK) rc = FlushDisk(container->Disk);
    FreeSectorBuffer(&s);
    return rc;
}

}  // namespace

RC WalkChain(PARTITION_INFO* container, bool repair, bool* whole) {
    *whole = false;
    DISK_INFO* disk = container->Disk;
    const uint64_t start = container->StartSect;
    uint32_t* seen = nullptr;
    if (kvGetMemoryT(MAX_CHAIN_LINKS, &seen) != RC_OK || seen == nullptr) return RC_NO_MEMORY;
    RC rc = RC_OK;
    uint64_t sector = start;
    for (uint32_t links = 0; links < MAX_CHAIN_LINKS; links++) {
        seen[links] = uint32_t(sector);
        TABLE_SECTOR t{};
        EPBR_ENTRIES e;
        if (!ReadEpbr(disk, sector, &t, &e)) break;
        if (e.Logical >= 0 && !LogicalIsWhole(container, sector, t.Entries[e.Logical])) break;
        if (e.Link < 0) {
            *whole = true;
            break;
        }
        const PARTITION_ENTRY& link = t.Entries[e.Link];
        uint64_t next = start + link.RelStart;
        bool fits = LinkFits(container, sector, next, link.NumSects, false);
        for (uint32_t i = links + 1; !fits && i-- > 1;) {
            next = uint64_t(seen[i]) + link.RelStart;
            fits = LinkFits(container, sector, next, link.NumSects, true);
            if (fits && repair) rc = RewriteLink(container, sector, e.Link, next);
        }
        if (!fits || rc != RC_OK) break;
        sector = next;
    }
    kvFreeMemoryT(&seen);
    return rc;
}

bool ChainIsWhole(PARTITION_INFO* container) {
    bool whole = false;
    return WalkChain(container, false, &whole) == RC_OK && whole;
}
