// Moving a partition to a new start on its disk, copying one into free space,
// and the copy engine both run on: only the blocks the file system uses are
// carried, in an order that never overwrites unread data.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

class BITMAP;
class BAD_SECTOR_LIST;

// Flags of kvMove, kvCopyPartition and the copy engine (which reads bit 0 only).
enum : uint32_t {
    MOVE_TEST_SECTORS = 0x0001,     // test the target area for bad sectors first
    COPY_KEEP_SIZE = 0x1000,        // the copy is not grown to the end of its cylinder
    COPY_NO_SOURCE_CHECK = 0x2000,
    COPY_NO_TARGET_CHECK = 0x4000,
    COPY_NO_REPAIRS = 0x8000,       // other systems' files are left alone
};

// Modes of the copy engine.
enum : uint32_t {
    COPY_MODE_MOVE = 0x10,          // areas may overlap; step text "Moving data"
    COPY_MODE_COPY = 0x20,          // never overlapping, front to back; "Copying data"
};

// The undo state a move and its copy engine share.
enum : uint8_t {
    UNDO_NONE = 0,                  // nothing to roll back: not begun, or past the point of no return
    UNDO_TABLES = 3,                // the table changes so far can be rolled back
};

// How target and source of a copy lie to each other.
enum : uint8_t {
    CR_SECTOR_COPY = 0x01,          // carried sector by sector (unknown file system)
    CR_TARGET_AFTER = 0x02,         // the target starts at or after the source
    CR_TARGET_BEFORE = 0x04,
    CR_OVERLAP = 0x08,
};

// A start at or past this is no partition start a table can hold.
constexpr uint32_t MOVE_START_LIMIT = 4026531840u;
// The most blocks one transfer carries, and the most bytes the copy buffer
// takes whatever memory the machine has: a window that stays in the
// processor's cache between its read and its write.
constexpr uint32_t COPY_RUN_BLOCKS = 5000;
constexpr uint32_t COPY_BUFFER_LIMIT = 1u << 20;
// Tries of each sector once a transfer failed past the point of no return.
constexpr uint32_t COPY_SECTOR_TRIES = 10;

// Moves a primary or logical partition to start `newStart`, or an extended
// partition's start (its end stays). Flags: MOVE_TEST_SECTORS.
RC kvMove(PARTITION_INFO* pi, uint32_t newStart, uint32_t flags);
// kvMove, then the record's usage and operation flags; the entry point both
// interfaces call.
RC enMove(PARTITION_INFO* pi, uint32_t newStart, uint32_t flags);

// Copies `source`'s saved extent onto `target` (sector 0 onto its sector 0).
// *undo is UNDO_TABLES on entry and UNDO_NONE once the source's old data are
// no longer whole or the copy has ended.
RC CopyPartitionData(PARTITION_INFO* target, PARTITION_INFO* source, uint8_t* undo, uint32_t flags,
                     uint32_t mode);
// Checks the partition's file system before and after a change; 507 for a
// kind the engine may not change or cannot check.
RC VerifyFileSystem(PARTITION_INFO* pi);
// One transfer of `count` sectors; when it fails, each sector alone with up
// to COPY_SECTOR_TRIES tries. A sector that cannot be read is zeroed in the
// buffer. Every sector that failed (slot-relative) goes into `failed` when
// given; the result is the first failure.
RC ReadSectorsRetry(int slot, void* buffer, uint32_t sector, uint32_t count, uint32_t bytesPerSector,
                    BAD_SECTOR_LIST* failed);
RC WriteSectorsRetry(int slot, const void* buffer, uint32_t sector, uint32_t count, uint32_t bytesPerSector,
                     BAD_SECTOR_LIST* failed);
// The next window of a copy: its first block (BIT_NONE when none is left)
// and in *count the used blocks it holds, at most `chunk`. Front to back
// `position` is where the search starts; back to front (target after an
// overlapping source) it is the previous window's first block, `bits` at
// the start.
uint32_t NextCopyWindow(uint32_t position, uint8_t relation, const BITMAP* map, uint32_t bits, uint32_t chunk,
                        uint32_t* count);
// Keeps the record's extent and entry in its saved-extent fields.
void SaveExtent(PARTITION_INFO* pi);

// Creates a partition in the free space `freeSpace` (at its start + offset)
// and fills it with a copy of `source`. Flags: MOVE_TEST_SECTORS and the
// COPY_ bits.
RC kvCopyPartition(PARTITION_INFO* source, PARTITION_INFO* freeSpace, uint32_t offset, uint32_t flags);
// Copies the first track of one disk to another, the partition table cleared.
RC CopyBootTrack(DISK_INFO* source, DISK_INFO* target);

// What the moves of a primary and of a logical partition share.
class PROGRESS_NODE;
struct MOVE_JOB {
    PARTITION_INFO* Pi;
    uint32_t NewStart;
    uint8_t* Undo;
    uint32_t Flags;
    PARTITION_INFO* Copy = nullptr;     // the record at the old place
    PROGRESS_NODE* Node = nullptr;
    bool HadFreeSpace = false;
    uint8_t* Erased = nullptr;          // what the new place's first sector held
};
// The file system's check, reported in low..high of the job's progress.
RC VerifyMoveJob(MOVE_JOB* m, uint32_t low, uint32_t high);
// The private record of the old place is made and the free-space records go.
RC BeginMoveJob(MOVE_JOB* m);
// The first sector of the new place is erased when it lies outside the
// old one, so that no old boot sector there passes for the moved volume's
// before the copy has written its own; a move rolled back puts it back.
RC EraseNewPlace(MOVE_JOB* m);
// The end of a move that began to copy: past the point of no return the
// table follows the data (`writeFinal`) whatever the copy reported, and the
// type comes back only after a clean check there; otherwise the check.
RC CompleteMoveJob(MOVE_JOB* m, RC rc, bool begun, RC (*writeFinal)(MOVE_JOB*));
// Drops the progress node and the private record, puts back the first
// sector of the new place of a move rolled back, and builds the free space
// again when there was some; `rc` stands unless it is 0.
RC EndMoveJob(MOVE_JOB* m, RC rc);
// The record of the EPBR at the container's start, when the list has one.
PARTITION_INFO* FirstEpbrRecord(PARTITION_INFO* container);

// When the logical partition no longer starts the chain at the container's
// start, an empty EPBR there links to the partition's EPBR.
RC KeepFirstEpbr(PARTITION_INFO* pi);

// The move's phases by kind of partition (movelogical.cpp, moveprimary.cpp).
RC MovePrimary(PARTITION_INFO* pi, uint32_t newStart, uint8_t* undo, uint32_t flags);
RC MoveLogical(PARTITION_INFO* pi, uint32_t newStart, uint8_t* undo, uint32_t flags);
// Moves only the start of the extended partition; its end and its logical
// partitions stay. On a failure the chain is put back, or, when that fails
// too, left marked as moving; the first failure is returned.
RC MoveExtendedStart(PARTITION_INFO* container, uint32_t newStart);
