// The conversion of a FAT12 or FAT16 volume into an HPFS volume in place:
// every file keeps its data sectors, which become its runs; every HPFS
// structure is built in the FAT volume's free space, and the FAT system
// area is overwritten only after the KV sector records that the HPFS
// structures are complete.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"

struct FAT_INFO;
class EA_TRANSFER;

// The FAT check flags of the conversion's pre-check.
constexpr uint32_t CONVERT_CHECK_FLAGS = 0x4012;

// 507 for a target other than HPFS and for a FAT32 volume; *need gets the
// sectors the HPFS structures were estimated to take.
RC ConvertFatToHpfs(PARTITION_INFO* pi, uint32_t* need, const CONVERT_REQUEST* request);
RC RunConversion(PARTITION_INFO* pi, FAT_INFO* info, uint32_t* need, const CONVERT_REQUEST* request,
                 uint32_t checkFlags);
// The FAT walk's call for every file and directory, parents first.
RC ConvertEntry(int slot, FAT_INFO* info, const char* path, const uint8_t* entry, uint32_t* out);
// The running conversion's EA transfer (null when none runs) and options.
RC GetConversionEa(EA_TRANSFER** transfer, uint32_t* options);
// 507 when the partition's type or boot sector is FAT32's; nothing written.
RC RefuseFat32(PARTITION_INFO* pi);

// What the engine's start did with a partition of type 0x3C.
enum : uint32_t {
    CONVERT_FINISH_NONE = 0,        // no conversion's KV sector at its end
    CONVERT_FINISH_UNDONE = 1,      // the FAT volume was intact: its type is back
    CONVERT_FINISH_DONE = 2,        // the HPFS volume was completed
};
// Finishes or undoes an interrupted conversion from its KV sector.
RC FinishConversion(PARTITION_INFO* pi, uint32_t* done);
