// Whether an extended partition left in progress can have its type back:
// its chain, read from the container's first sector, must be whole. Each
// EPBR carries its signature, at most one logical partition and one link;
// links go forward and stay inside, each as long as the EPBR and logical
// partition it points at (a link taken from the wrong start would point
// elsewhere); every FAT volume of the chain checks clean.
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/move/inprogress.h"
#include "engine/tables/ptable.h"
#include "fat/bootsector.h"

namespace {

struct EPBR_ENTRIES {
    const PARTITION_ENTRY* Logical = nullptr;
    const PARTITION_ENTRY* Link = nullptr;
};

bool Split(const TABLE_SECTOR& t, EPBR_ENTRIES* out) {
    for (const PARTITION_ENTRY& e : t.Entries) {
        if (e.Type == TYPE_EMPTY) continue;
        const PARTITION_ENTRY** slot = e.Type == TYPE_EXTENDED ? &out->Link : &out->Logical;
        if (*slot != nullptr) return false;
        *slot = &e;
    }
    return true;
}

// The logical partition of the EPBR at `sector`: inside the container, as
// long as the link to it said, and its FAT volume (if any) whole.
bool LogicalIsWhole(PARTITION_INFO* container, uint64_t sector, const PARTITION_ENTRY& e, uint64_t expected) {
    const uint64_t first = sector + e.RelStart, end = first + e.NumSects;
    if (e.RelStart == 0 || e.NumSects == 0 || end > PiEnd(container)) return false;
    if (expected != 0 && expected != uint64_t(e.RelStart) + e.NumSects) return false;
    FAT_BPB_VALUES values{};
    const uint32_t size = FatSizeAt(container->Disk, first, &values);
    if (size == 0) return true;
    uint8_t type = 0;
    uint32_t serial = 0;
    return size <= e.NumSects && FatVolumeIsWhole(container, uint32_t(first), size, &type, &serial);
}

}  // namespace

bool ChainIsWhole(PARTITION_INFO* container) {
    DISK_INFO* disk = container->Disk;
    const uint64_t start = container->StartSect, end = PiEnd(container);
    uint64_t sector = start, expected = 0;
    for (uint32_t links = 0; links < MAX_CHAIN_LINKS; links++) {
        TABLE_SECTOR t{};
        EPBR_ENTRIES entries;
        if (ReadTableSector(disk, uint32_t(sector), &t) != RC_OK || t.Signature != BOOT_SIGNATURE ||
            !Split(t, &entries))
            return false;
        if (entries.Logical != nullptr && !LogicalIsWhole(container, sector, *entries.Logical, expected)) return false;
        if (entries.Link == nullptr) return true;
        const uint64_t next = start + entries.Link->RelStart;
        if (next <= sector || next >= end) return false;
        kvTrace("ChainIsWhole: EPBR at %lu links to %lu\n", (unsigned long)sector, (unsigned long)next);
        sector = next;
        expected = entries.Link->NumSects;
    }
    return false;
}
