// HPFS_VOLUME: the VOLUME of an HPFS partition. It keeps its own images of
// the superblock and spare block and edits the band bitmaps and the
// bad-block list on disk, without the engine's HPFS working state; the
// file-system operations (format, check, details, usage) run on that state.
#pragma once
#include <cstdint>

#include "engine/volumes/volume.h"
#include "hpfs/hpfsstruct.h"

class HPFS_VOLUME : public VOLUME {
public:
    HPFS_SUPERBLOCK Superblock;
    HPFS_SPAREBLOCK SpareBlock;

    explicit HPFS_VOLUME(PARTITION_INFO* pi);

    // The VOLUME operations, in slot order.
    // A shrink cut short in its relocation walk has its parent fields
    // repaired here; the trace says so.
    RC Open() override;
    RC AddBadSectors(BAD_SECTOR_LIST* list) override;
    RC ClearBadSectors() override;
    RC GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount) override;
    RC GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* bad, PARTITION_INFO* target, uint32_t* sectsPerBit,
                        uint32_t* bitCount) override;
    RC SetBadSectors(BAD_SECTOR_LIST* list) override;
    RC SetSerialNumber(uint32_t serial) override;
    // The label in the OEM code page: the 11 bytes as stored up to a zero, and a NUL.
    RC GetLabel(char* label) override;
    RC SetGeometry(uint16_t heads, uint16_t sectsPerTrack) override;
    RC GetBadSectors(BAD_SECTOR_LIST** list) override;

    // Limits from the record's counts: the used sectors and a margin of a
    // sixteenth, no more than the free sectors or two per entry, at least
    // 500.
    RC GetLimits(uint32_t flags, LIMITS** limits) override;
    // The size on whole cylinders, then the volume grown or shrunk to it.
    RC Resize(LIMITS* limits, uint32_t flags) override;
    RC Format(const char* label, uint32_t flags) override;
    RC RecordFormat(bool hidden) override;
    // Results above 1000 are reported as critical findings.
    RC Check(CHECK_STATISTICS* stats) override;
    RC AddOperations() override;
    RC GetDetails(PARTITION_DETAILS* details) override;
    RC GetFreeSectors(uint32_t* free) override;
    RC ReadLabel(uint16_t* label, uint32_t capacity) override;
    RC WriteLabel(const char* label) override;
    // A FAT12 or FAT16 partition becomes this HPFS volume.
    RC Convert(const CONVERT_REQUEST* request, uint32_t* need) override;
    RC FinishConversion(uint32_t* done) override;

    // The band bitmaps on disk. The first free sector (count 1) or the first
    // 4-aligned run of count free sectors within one band; 1046 when none.
    RC FindFreeOnDisk(uint32_t* lsn, uint32_t count);
    // Records [first, first + count) used or free; 967 past the volume.
    RC EditOnDisk(uint32_t first, uint32_t count, bool used);

private:
    // 0 when the images describe a volume of this partition.
    RC ValidImages() const;
    RC WriteSuperblock();
    // The bad-block list: every entry (and the last block read, with the
    // next free index) within the bound of the superblock's count.
    RC ReadBadList(BAD_SECTOR_LIST* out, uint32_t* lastLsn, uint32_t* lastBlock, uint32_t* next);
};
