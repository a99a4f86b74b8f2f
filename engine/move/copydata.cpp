// The copy engine of the move and the copy. The source's volume names the
// blocks that hold data; the target area is tested when asked; the used
// blocks travel window by window, each window read whole before it is
// written, front to back or (target behind an overlapping source) back to
// front, so that no block is overwritten before it was read. The first
// block, the boot sector's, is read before all others and written after
// them, and the old place's boot sector loses its signature at the point
// of no return: a boot sector at either place stands for a volume whose
// data are whole there, which is what a later start looks for after a
// crash.
#include <algorithm>
#include <new>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/core/surfacetest.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

constexpr uint32_t MSG_CHECKING_BAD_SECTORS = 872;
constexpr uint32_t MSG_VERIFYING_DESTINATION = 887;
constexpr uint32_t MSG_COPYING_DATA = 880;
constexpr uint32_t MSG_MOVING_DATA = 882;
constexpr uint32_t BOOT_SIGNATURE_AT = 510;

struct COPY_JOB {
    PARTITION_INFO* Target = nullptr;
    PARTITION_INFO* Source = nullptr;
    uint8_t* Undo = nullptr;
    uint32_t Flags = 0;
    uint32_t Mode = 0;
    uint8_t Relation = 0;
    int TargetSlot = -1;
    VOLUME* Volume = nullptr;
    BAD_SECTOR_LIST Bad;            // the target area's bad sectors, absolute
    BAD_SECTOR_LIST Lost;           // sectors not carried past the point of no return, absolute
    RC Failure = RC_OK;             // the first transfer that failed past the point of no return
    PROGRESS_NODE* Outer = nullptr;
    PROGRESS_NODE* Inner = nullptr;
    BITMAP* Map = nullptr;          // owned by the volume
    uint32_t SectsPerBlock = 1;
    uint32_t Bits = 0;
    uint8_t* Buffer = nullptr;
    uint32_t Chunk = 0;             // blocks the buffer holds
    uint8_t* First = nullptr;       // the first block, held until the others are written
    uint32_t FirstSectors = 0;
    uint64_t Work = 0;              // sectors to read and to write
    uint64_t Done = 0;
};

bool HasLetter(const PARTITION_INFO* pi) { return pi->Letter >= 'A' && pi->Letter <= 'Z'; }

bool Backward(uint8_t relation) { return (relation & CR_OVERLAP) && (relation & CR_TARGET_AFTER); }

bool Intersects(uint64_t first, uint64_t count, uint64_t areaFirst, uint64_t areaCount) {
    return first < areaFirst + areaCount && areaFirst < first + count;
}

// Open: the slot of the target and the volume of the source.
RC OpenCopy(COPY_JOB* job) {
    *job->Undo = UNDO_TABLES;
    job->Outer = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (job->Outer == nullptr) return RC_NO_MEMORY;
    RC rc = kvLogOpen(job->Target, &job->TargetSlot);
    if (rc != RC_OK) return rc;
    uint8_t volumeFlags = 0;
    rc = CreateVolumeOrWhole(job->Source, &volumeFlags, &job->Volume);
    if (volumeFlags & VF_SECTOR_COPY) job->Relation |= CR_SECTOR_COPY;
    return rc;
}

// Relate: the target before or after the source, and whether they overlap.
void Relate(COPY_JOB* job) {
    const PARTITION_INFO* t = job->Target;
    const PARTITION_INFO* s = job->Source;
    const uint64_t size = s->SavedSize;
    if (job->Mode == COPY_MODE_COPY || t->Disk != s->Disk) {
        job->Relation |= CR_TARGET_BEFORE;
    } else if (t->StartSect < s->StartSect) {
        job->Relation |= CR_TARGET_BEFORE;
        if (t->StartSect + size > s->StartSect) job->Relation |= CR_OVERLAP;
    } else {
        job->Relation |= CR_TARGET_AFTER;
        if (s->StartSect + size > t->StartSect) job->Relation |= CR_OVERLAP;
    }
}

// Survey: reads the part of the target area the source does not cover and
// lists its bad sectors as absolute numbers.
RC TestTarget(COPY_JOB* job, uint64_t estimate) {
    const PARTITION_INFO* t = job->Target;
    const PARTITION_INFO* s = job->Source;
    const bool sectorCopy = job->Relation & CR_SECTOR_COPY;
    if (!(job->Flags & MOVE_TEST_SECTORS) && !sectorCopy) return RC_OK;
    int slot = job->TargetSlot;
    const PARTITION_INFO* through = t;
    uint32_t first = 0, count = s->SavedSize;
    if ((job->Relation & CR_OVERLAP) && !sectorCopy) {
        if (job->Relation & CR_TARGET_BEFORE) {
            count = s->StartSect - t->StartSect;
        } else {
            count = t->StartSect - s->StartSect;
            first = s->SavedSize - count;
        }
    } else if (job->Relation & CR_OVERLAP) {
        // Sector by sector the whole span of both areas is read.
        if (job->Relation & CR_TARGET_BEFORE) {
            count = t->NumSects;
        } else {
            slot = job->Volume->Slot;
            through = s;
            count = s->NumSects;
        }
    }
    const uint64_t share = count * uint64_t(100) / (count + estimate);
    job->Outer->SetRange(0, uint32_t(share));
    const uint32_t message = (job->Flags & MOVE_TEST_SECTORS) ? MSG_CHECKING_BAD_SECTORS : MSG_VERIFYING_DESTINATION;
    const uint32_t before = job->Bad.Count;
    RC rc = TestSectors(&job->Bad, slot, first, count, message, sectorCopy ? 1 : TEST_NO_LIMIT);
    for (uint32_t i = before; i < job->Bad.Count; i++) {
        job->Bad.Items[i] += through->StartSect;
        kvTrace("Bad physical sector # %ld\n", long(job->Bad.Items[i]));
    }
    job->Outer->SetRange(uint32_t(share), 100);
    return rc;
}

// Map: the blocks to carry, after the file system made room around the
// target's bad sectors. The map must describe no more than the partition.
RC GetMap(COPY_JOB* job) {
    RC rc = job->Volume->GetTargetUsedMap(&job->Map, &job->Bad, job->Target, &job->SectsPerBlock, &job->Bits);
    if (rc != RC_OK) return rc;
    const uint64_t size = job->Source->SavedSize;
    if (job->Map == nullptr || job->SectsPerBlock == 0 || job->Bits > job->Map->Capacity() ||
        uint64_t(job->Bits) * job->SectsPerBlock >= size + job->SectsPerBlock) {
        kvTrace("CopyPartitionData: used map of %lu blocks of %lu sectors does not fit %lu sectors\n",
                (unsigned long)job->Bits, (unsigned long)job->SectsPerBlock, (unsigned long)size);
        return RC_BAD_BOOT_SECTOR;
    }
    if (job->Target->NumSects < size) return RC_INTERNAL;
    const uint64_t used = job->Bits ? job->Map->CountSet(0, job->Bits - 1, job->Bits) : 0;
    job->Work = 2 * std::min<uint64_t>(used * job->SectsPerBlock, size);
    if (job->Work == 0) job->Work = 1;
    return RC_OK;
}

// Buffer: one buffer of whole blocks from the free heap, never more than
// COPY_BUFFER_LIMIT bytes, at most the map and, back to front, the shift.
RC AllocateBuffer(COPY_JOB* job) {
    const uint64_t blockBytes = uint64_t(SECTOR_SIZE) * job->SectsPerBlock;
    const uint64_t heap = uint64_t(kvQueryCoreOpt()) * 8 / 10;
    uint64_t chunk = std::min<uint64_t>(heap, COPY_BUFFER_LIMIT) / blockBytes;
    if (chunk == 0) return RC_NO_MEMORY;
    chunk = std::min<uint64_t>(chunk, job->Bits);
    if (Backward(job->Relation)) {
        const uint64_t shift = (job->Target->StartSect - job->Source->StartSect) / job->SectsPerBlock;
        chunk = std::min<uint64_t>(chunk, std::max<uint64_t>(shift, 1));
    }
    if (chunk == 0) chunk = 1;
    job->Chunk = uint32_t(chunk);
    void* p = nullptr;
    RC rc = kvGetMemory(uint32_t(chunk * blockBytes), &p);
    if (rc != RC_OK || p == nullptr) return RC_NO_MEMORY;
    job->Buffer = static_cast<uint8_t*>(p);
    kvTrace("CopyPartitionData: windows of %lu blocks of %lu sectors, relation %02X\n", (unsigned long)job->Chunk,
            (unsigned long)job->SectsPerBlock, unsigned(job->Relation));
    return RC_OK;
}

// The sectors that failed past the point of no return, made absolute.
void NoteLost(COPY_JOB* job, const BAD_SECTOR_LIST& failed, uint32_t base) {
    for (uint32_t i = 0; i < failed.Count; i++) {
        const uint32_t sector = base + failed.Items[i];
        kvTrace("Lost physical sector # %lu\n", (unsigned long)sector);
        // A list without room misses the sector; the copy's failure is kept.
        (void)job->Lost.Add(sector);
    }
}

// The old place is no longer whole from the point of no return on: its
// boot sector loses its signature (nothing else of it), so that no later
// start takes the old place for a whole volume.
RC ClearOldSignature(COPY_JOB* job) {
    if (job->First == nullptr) return RC_OK;
    uint8_t* s = AllocSectorBuffer();
    if (s == nullptr) return RC_NO_SECTOR_BUFFER;
    std::copy(job->First, job->First + SECTOR_SIZE, s);
    Put16(s + BOOT_SIGNATURE_AT, 0);
    RC rc = kvLogWrite(job->Volume->Slot, 0, s, 1);
    FreeSectorBuffer(&s);
    return rc;
}

// Before the point of no return a failed transfer ends the copy. After it
// each sector is tried again and the copy goes on, but the first failure
// is kept: the move cannot end as a success.
RC ReadRun(COPY_JOB* job, uint32_t sector, uint32_t count, uint8_t* data) {
    RC rc = kvLogRead(job->Volume->Slot, sector, data, count);
    if (rc == RC_OK || *job->Undo != UNDO_NONE) return rc;
    if (job->Failure == RC_OK) job->Failure = rc;
    BAD_SECTOR_LIST failed;
    (void)ReadSectorsRetry(job->Volume->Slot, data, sector, count, SECTOR_SIZE, &failed);   // the failed ones are listed
    NoteLost(job, failed, job->Source->StartSect);
    return RC_OK;
}

// The first write into the source's area is the point of no
// return; from there on nothing stops the copy.
RC WriteRun(COPY_JOB* job, uint32_t sector, uint32_t count, const uint8_t* data) {
    const uint64_t absolute = uint64_t(job->Target->StartSect) + sector;
    if (*job->Undo != UNDO_NONE && (job->Relation & CR_OVERLAP) &&
        Intersects(absolute, count, job->Source->StartSect, job->Source->SavedSize)) {
        kvTrace("CopyPartitionData: point of no return at sector %lu\n", (unsigned long)absolute);
        *job->Undo = UNDO_NONE;
        (void)job->Inner->DisallowCancel();   // from here the copy is not stopped
        RC cleared = ClearOldSignature(job);
        if (cleared != RC_OK && job->Failure == RC_OK) job->Failure = cleared;
    }
    RC rc = kvLogWrite(job->TargetSlot, sector, data, count);
    if (rc == RC_OK || *job->Undo != UNDO_NONE) return rc;
    if (job->Failure == RC_OK) job->Failure = rc;
    BAD_SECTOR_LIST failed;
    (void)WriteSectorsRetry(job->TargetSlot, data, sector, count, SECTOR_SIZE, &failed);   // the failed ones are listed
    NoteLost(job, failed, job->Target->StartSect);
    return RC_OK;
}

RC Progress(COPY_JOB* job, uint32_t sectors) {
    job->Done += sectors;
    const uint64_t percent = std::min<uint64_t>(job->Done * 100 / job->Work, 100);
    RC rc = job->Inner->Report(uint32_t(percent), 100);
    return *job->Undo != UNDO_NONE ? rc : RC_OK;
}

// One pass over the runs of a window, reading them all into the
// buffer or writing them all from it. *end: the block after the last run.
RC PassOverWindow(COPY_JOB* job, uint32_t start, uint32_t count, bool write, uint32_t* end) {
    const uint64_t size = job->Source->SavedSize;
    const uint32_t spb = job->SectsPerBlock;
    uint32_t block = start, due = count;
    uint64_t offset = 0;
    RC rc = RC_OK;
    while (due != 0 && rc == RC_OK) {
        const uint32_t first = job->Map->NextSet(block);
        if (first == BIT_NONE || first >= job->Bits) break;
        // The run ends at the next block without data, looked for only as
        // far as the run may reach.
        const uint32_t reach = uint32_t(std::min<uint64_t>(uint64_t(first) + std::min(due, COPY_RUN_BLOCKS), job->Bits));
        uint32_t stop = reach;
        if (job->Map->CountSet(first, reach - 1, reach - first) != reach - first) {
            stop = job->Map->NextClear(first);
            if (stop == BIT_NONE || stop > reach) stop = reach;
        }
        const uint32_t blocks = stop - first;
        const uint64_t sector = uint64_t(first) * spb;
        const uint32_t sectors = uint32_t(std::min<uint64_t>(uint64_t(blocks) * spb, size - sector));
        uint8_t* data = job->Buffer + offset * SECTOR_SIZE;
        rc = write ? WriteRun(job, uint32_t(sector), sectors, data) : ReadRun(job, uint32_t(sector), sectors, data);
        if (rc == RC_OK) rc = Progress(job, sectors);
        offset += uint64_t(blocks) * spb;
        due -= blocks;
        block = first + blocks;
    }
    *end = block;
    return rc;
}

// The first block is read now and left out of the windows.
RC HoldFirstBlock(COPY_JOB* job) {
    if (job->Bits == 0 || !job->Map->IsSet(0)) return RC_OK;
    job->FirstSectors = uint32_t(std::min<uint64_t>(job->SectsPerBlock, job->Source->SavedSize));
    void* p = nullptr;
    RC rc = kvGetMemory(job->FirstSectors * SECTOR_SIZE, &p);
    if (rc != RC_OK || p == nullptr) return RC_NO_MEMORY;
    job->First = static_cast<uint8_t*>(p);
    rc = ReadRun(job, 0, job->FirstSectors, job->First);
    if (rc == RC_OK) job->Map->Clear(0);
    return rc;
}

// The first block is written after every other one.
RC WriteFirstBlock(COPY_JOB* job) {
    if (job->First == nullptr) return RC_OK;
    job->Map->Set(0);
    RC rc = WriteRun(job, 0, job->FirstSectors, job->First);
    if (rc == RC_OK) rc = Progress(job, 2 * job->FirstSectors);
    return rc;
}

// Windows: every window, read pass then write pass.
RC CopyWindows(COPY_JOB* job) {
    job->Inner = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (job->Inner == nullptr) return RC_NO_MEMORY;
    job->Inner->SetMessage(job->Mode == COPY_MODE_COPY ? MSG_COPYING_DATA : MSG_MOVING_DATA);
    const bool backward = Backward(job->Relation);
    uint32_t position = backward ? job->Bits : 0;
    RC rc = RC_OK;
    while (rc == RC_OK) {
        uint32_t count = 0;
        const uint32_t start = NextCopyWindow(position, job->Relation, job->Map, job->Bits, job->Chunk, &count);
        if (start == BIT_NONE || count == 0) break;
        uint32_t end = start;
        rc = PassOverWindow(job, start, count, false, &end);
        if (rc == RC_OK) rc = PassOverWindow(job, start, count, true, &end);
        position = backward ? start : end;
    }
    return rc;
}

// Hand over: the volume moves to the target, takes its bad sectors and its
// new place, after everything written is on the medium.
RC AttachTarget(COPY_JOB* job) {
    PARTITION_INFO* t = job->Target;
    RC rc = FlushDisk(t->Disk);
    if (rc == RC_OK) rc = job->Volume->SetPartition(t);
    if (rc == RC_OK) rc = job->Volume->SetBadSectors(&job->Bad);
    if (rc == RC_OK) {
        const uint32_t size = t->NumSects;
        t->NumSects = t->SavedSize;
        rc = job->Volume->UpdateHiddenSectors();
        t->NumSects = size;
    }
    if (rc == RC_OK) rc = FlushDisk(t->Disk);
    // Without overlap the old data are still whole: a failure here can
    // still be rolled back.
    if (rc == RC_OK) *job->Undo = UNDO_NONE;
    if (job->Inner != nullptr) (void)job->Inner->Finish();   // a break comes too late to stop anything
    if (HasLetter(job->Source)) NoteRebootNeeded();
    return rc;
}

void CloseCopy(COPY_JOB* job) {
    if (job->TargetSlot >= 0) CloseSlot(job->TargetSlot);
    delete job->Volume;
    delete job->Inner;
    delete job->Outer;
    if (job->Buffer != nullptr) {
        void* p = job->Buffer;
        kvFreeMemoryT(&p);
    }
    if (job->First != nullptr) kvFreeMemoryT(&job->First);
}

}  // namespace

RC CopyPartitionData(PARTITION_INFO* target, PARTITION_INFO* source, uint8_t* undo, uint32_t flags, uint32_t mode) {
    if (target == nullptr || source == nullptr || undo == nullptr || source->SavedSize == 0) return RC_BAD_ARGUMENT;
    COPY_JOB job;
    job.Target = target;
    job.Source = source;
    job.Undo = undo;
    job.Flags = flags;
    job.Mode = mode;
    RC rc = OpenCopy(&job);
    if (rc == RC_OK) {
        Relate(&job);
        const uint64_t size = source->SavedSize;
        const uint64_t used = source->UsedSects != 0 && source->UsedSects < size ? source->UsedSects : size;
        rc = TestTarget(&job, 2 * ((job.Relation & CR_SECTOR_COPY) ? size : used));
    }
    if (rc == RC_OK) rc = GetMap(&job);
    if (rc == RC_OK) rc = AllocateBuffer(&job);
    if (rc == RC_OK) rc = HoldFirstBlock(&job);
    if (rc == RC_OK) rc = CopyWindows(&job);
    if (rc == RC_OK || *undo == UNDO_NONE) {
        RC first = WriteFirstBlock(&job);
        if (rc == RC_OK) rc = first;
    }
    // Past the point of no return the copy always ends: the data are at
    // the new place, and the file system must follow them there.
    if (rc == RC_OK || *undo == UNDO_NONE) {
        RC attached = AttachTarget(&job);
        if (rc == RC_OK) rc = attached;
    }
    if (job.Lost.Count != 0)
        kvTrace("CopyPartitionData: %lu sectors could not be carried\n", (unsigned long)job.Lost.Count);
    if (rc == RC_OK) rc = job.Failure;
    if (rc == RC_OK) rc = job.Outer->Finish();
    CloseCopy(&job);
    return rc;
}

uint32_t NextCopyWindow(uint32_t position, uint8_t relation, const BITMAP* map, uint32_t bits, uint32_t chunk,
                        uint32_t* count) {
    *count = 0;
    if (map == nullptr || bits == 0 || chunk == 0) return BIT_NONE;
    if (!Backward(relation)) {
        if (position >= bits) return BIT_NONE;
        const uint32_t first = map->NextSet(position);
        if (first == BIT_NONE || first >= bits) return BIT_NONE;
        *count = map->CountSet(first, bits - 1, chunk);
        return first;
    }
    const uint32_t last = map->PrevSet(std::min(position, bits));
    if (last == BIT_NONE) return BIT_NONE;
    const uint32_t first = last >= chunk - 1 ? last - (chunk - 1) : 0;
    *count = map->CountSet(first, last, chunk);
    return first;
}

namespace {

template <typename TRANSFER>
RC TransferRetry(TRANSFER transfer, uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t bytesPerSector,
                 BAD_SECTOR_LIST* failed, bool read) {
    RC rc = transfer(sector, buffer, count);
    if (rc == RC_OK) return RC_OK;
    RC first = RC_OK;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t* data = buffer + uint64_t(i) * bytesPerSector;
        rc = RC_BAD_ARGUMENT;
        for (uint32_t attempt = 0; attempt < COPY_SECTOR_TRIES && rc != RC_OK; attempt++) rc = transfer(sector + i, data, 1);
        if (rc == RC_OK) continue;
        // What the sector held is unknown: it is carried as zeros, not as
        // whatever another sector left in the buffer.
        if (read) std::fill(data, data + bytesPerSector, uint8_t(0));
        // A list without room misses the sector; the first failure is returned.
        if (failed != nullptr) (void)failed->Add(sector + i);
        if (first == RC_OK) first = rc;
    }
    return first;
}

}  // namespace

RC ReadSectorsRetry(int slot, void* buffer, uint32_t sector, uint32_t count, uint32_t bytesPerSector,
                    BAD_SECTOR_LIST* failed) {
    return TransferRetry([slot](uint32_t s, uint8_t* b, uint32_t n) { return kvLogRead(slot, s, b, n); },
                         static_cast<uint8_t*>(buffer), sector, count, bytesPerSector, failed, true);
}

RC WriteSectorsRetry(int slot, const void* buffer, uint32_t sector, uint32_t count, uint32_t bytesPerSector,
                     BAD_SECTOR_LIST* failed) {
    return TransferRetry([slot](uint32_t s, uint8_t* b, uint32_t n) { return kvLogWrite(slot, s, b, n); },
                         static_cast<uint8_t*>(const_cast<void*>(buffer)), sector, count, bytesPerSector, failed,
                         false);
}

void SaveExtent(PARTITION_INFO* pi) {
    pi->SavedStart = pi->StartSect;
    pi->SavedSize = pi->NumSects;
    pi->SavedTableSect = pi->TableSect;
    pi->SavedSlot = pi->Slot;
    pi->SavedType = pi->Type;
    pi->SavedKind = pi->Kind;
}
