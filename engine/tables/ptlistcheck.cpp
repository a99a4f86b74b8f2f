// Checking a disk's list as a whole (overlaps, the extended partition and
// its chain, active marks) and writing the partition information table to
// the trace.
#include <cstdio>

#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"

namespace {

constexpr const char* RULE = "========================================================================\n";

// The column widths here and in TraceRecord have to match: 14 for letter and label, 16 for type, 9
// for Pri/Log, 7 for size, 10 for table sector and slot, then 8 and 8.
void TraceHeader(const DISK_INFO* disk) {
    char mb[24];
    FormatMegabytes(uint64_t(disk->Cylinders) * SectsPerCyl(disk), mb, sizeof mb);
    kvTrace("\n");
    kvTrace("%sDisk %d:  %s Megabytes\n", RULE, int(disk->Number), mb);
    kvTrace("============================= Partition Information ====================\n");
    kvTrace("%-14s%-25s%7s%10s%8s%8s\n", "Volume", "Partition", "Size", "Table  ", "Start", "Num");
    kvTrace("%-14s%-16s%-9s%7s%10s%8s%8s\n", "Letter Label", "Type", "Pri/Log", "(MB)", "Sector #", "Sect",
            "Sects");
    kvTrace("%-14s%-16s%-9s%7s%10s%8s%8s\n", "-------------", "---------------", "--------", "------",
            "------- -", "-------", "-------");
}

void TraceRecord(const PARTITION_INFO* pi) {
    char line[160], mb[24], where[16];
    int n;
    // The letter '*' means no drive letter. With no label either, the first column is filled with
    // 14 blanks so the rest stays aligned.
    if (pi->Letter == '*' && !pi->Label[0]) {
        n = snprintf(line, sizeof line, "%14s", "");
    } else {
        // A question mark after the letter shows that it has not been confirmed; a record without
        // a letter gets the colon.
        char mark = pi->Letter == '*' || (pi->State & PS_LETTER_CONFIRMED) ? ':' : '?';
        n = snprintf(line, sizeof line, "%c%c%-12s", pi->Letter, mark, pi->Label);
    }
    snprintf(where, sizeof where, "%s%s", (pi->Flags & PI_LOGICAL) ? "Log" : "Pri",
             (pi->Flags & PI_ACTIVE) ? ",Boot" : "");
    FormatMegabytes(pi->NumSects, mb, sizeof mb);
    n += snprintf(line + n, sizeof line - n, "%-16s%-9s%7s", TypeName(pi, 1), where, mb);
    if (pi->Slot == NO_SLOT) n += snprintf(line + n, sizeof line - n, "    None -");
    else n += snprintf(line + n, sizeof line - n, "%8lu %d", (unsigned long)pi->TableSect, int(pi->Slot));
    snprintf(line + n, sizeof line - n, "%8lu%8lu\n", (unsigned long)pi->StartSect, (unsigned long)pi->NumSects);
    kvTrace("%s", line);
}

}  // namespace

// Works in tenths of a megabyte, with 2048 sectors to the megabyte; adding 1024 rounds to the
// nearest tenth. For 3000 sectors, (30000 + 1024) / 2048 is 15, printed as "1.5".
void FormatMegabytes(uint64_t sectors, char* text, uint32_t size) {
    uint64_t tenths = (sectors * 10 + 1024) / 2048;
    snprintf(text, size, "%llu.%llu", (unsigned long long)(tenths / 10), (unsigned long long)(tenths % 10));
}

// Makes one pass over the list and relies on InsertPi's order: ascending start, with the extended
// partition ahead of the EPBR that shares its start. Every record is traced even after an error;
// the first noted error is returned, or RC_OK when tolerate is set. Messages that do not call note
// never change the result.
RC CheckDiskList(DISK_INFO* disk, int tolerate) {
    RC first = RC_OK;
    auto note = [&first](RC rc) {
        if (first == RC_OK) first = rc;
    };
    TraceHeader(disk);

    const PARTITION_INFO* prevPrimary = nullptr;
    PARTITION_INFO* lastLink = nullptr;
    bool haveContainer = false, outOfOrder = false;
    uint64_t cStart = 0, cEnd = 0, prevEnd = 0;
    int prevSlot = -1, actives = 0;
    for (PARTITION_INFO* pi = disk->FirstPi; pi; pi = pi->Next) {
        TraceRecord(pi);
        uint64_t start = pi->StartSect, end = PiEnd(pi);
        if (!(pi->Flags & PI_LOGICAL)) {
            // Comparing with the previous primary only is enough to notice neighbours that
            // collide, because starts ascend. The end is exclusive: after a primary at 63 with
            // 1000 sectors, the next may start at 1063.
            if (prevPrimary && start < PiEnd(prevPrimary)) {
                kvTrace("Error #%u: Primary partition starting at %lu overlaps previous partition.\n",
                        unsigned(RC_OVERLAP), (unsigned long)start);
                note(RC_OVERLAP);
            }
            if (pi->Kind == FS_EXTENDED) {
                // The bounds are kept for the EPBR and logical checks below, which is why the
                // container must come earlier in the list than its contents.
                haveContainer = true;
                cStart = start;
                cEnd = end;
            }
            if (disk->Number == 0 && (pi->Flags & PI_ACTIVE)) {
                if (pi->Kind == FS_EXTENDED) kvTrace("Error: Extended partition is marked active, which is illegal.\n");
                // The post-increment lets the first active partition pass silently; the warning
                // comes from the second one on.
                if (actives++) kvTrace("Warning: More than one partition is marked active.\n");
            }
            if (pi->Slot != NO_SLOT) {
                // Records come in order of start, so a falling slot number means the table itself
                // is not sorted, as when slot 1 lies before slot 0 on the disk. Records without a
                // slot are left out.
                if (pi->Slot < prevSlot) outOfOrder = true;
                prevSlot = pi->Slot;
            }
            prevPrimary = pi;
        } else if (pi->Kind == FS_EPBR) {
            if (lastLink && start < PiEnd(lastLink))
                kvTrace("Warning #%u: EPBR partition starting at %lu overlaps previous EPBR partition.\n",
                        unsigned(RC_OVERLAP), (unsigned long)start);
            // An EPBR before the container is an error that counts; one that runs past the
            // container's end is only traced.
            if (haveContainer && start < cStart) {
                kvTrace("Error #%u: EPBR partition starting at %lu overlaps extended partition.\n",
                        unsigned(RC_OVERLAP), (unsigned long)start);
                note(RC_OVERLAP);
            }
            if (haveContainer && end > cEnd)
                kvTrace("Warning #%u: EPBR partition starting at %lu overlaps extended partition.\n",
                        unsigned(RC_OVERLAP), (unsigned long)start);
            // The EPBR at the very start of the extended partition is excused, since it may head
            // the chain without having a logical partition of its own.
            if (!IsLogicalPartition(pi->Next) && start != cStart)
                kvTrace("Warning: EPBR partition starting at %lu is without logical partition.\n",
                        (unsigned long)start);
            lastLink = pi;
        } else if (pi->Kind != FS_FREE) {
            // A logical partition with no extended partition before it in the list is treated like
            // one that lies outside its bounds.
            if (!haveContainer || start < cStart || end > cEnd) {
                kvTrace("Error #%u: Logical starting at %lu overlaps extended partition.\n", unsigned(RC_OVERLAP),
                        (unsigned long)start);
                note(RC_OVERLAP);
            } else if ((lastLink && start < lastLink->StartSect) || end < prevEnd) {
                kvTrace("Warning #%u: Logical starting at %lu overlaps enclosing extended volume.\n",
                        unsigned(RC_OVERLAP), (unsigned long)start);
            }
            // Without an EPBR record before it, the logical partition is measured from the start
            // of the extended partition.
            uint64_t linkStart = lastLink ? lastLink->StartSect : cStart;
            // The expected gap is one track: with 63 sectors per track and an EPBR at 16065, the
            // logical partition should start at 16128. Only strict types turn a different gap into
            // an error.
            if (start != linkStart + disk->SectsPerTrack) {
                if (IsStrictType(pi->Type)) {
                    kvTrace("Error #%u", unsigned(RC_LOGICAL_VS_EPBR_START));
                    note(RC_LOGICAL_VS_EPBR_START);
                } else {
                    kvTrace("Info");
                }
                kvTrace(": Logical starting at %lu is not one head away from EPBR.\n", (unsigned long)start);
            }
            // The EPBR record is resized in memory to reach from its own sector to the end of its
            // logical partition. An EPBR at 16065 whose logical partition ends at 32130 gets 16065
            // sectors. The overlap check of the next EPBR then uses this new size.
            if (lastLink && end > lastLink->StartSect) {
                uint64_t size = end - lastLink->StartSect;
                lastLink->NumSects = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
            }
        }
        prevEnd = end;
    }
    if (outOfOrder) kvTrace("Info: MBR Partition Table not in sequential order.\n");
    // Runs after the walk because the walk may have changed the sizes of EPBR records.
    RefreshDiskOperations(disk);
    return tolerate ? RC_OK : first;
}
