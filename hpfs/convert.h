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
class PARTITION_CHANGES;

// The FAT check flags of the conversion's pre-check.
constexpr uint32_t CONVERT_CHECK_FLAGS = 0x4012;

// 507 for a target other than HPFS and for a FAT32 volume; *need gets the
// sectors the HPFS structures were estimated to take. The type and the
// system's notice go through `changes`.
RC ConvertFatToHpfs(PARTITION_INFO* pi, uint32_t* need, const CONVERT_REQUEST* request, PARTITION_CHANGES* changes);
RC RunConversion(PARTITION_INFO* pi, FAT_INFO* info, uint32_t* need, const CONVERT_REQUEST* request,
                 uint32_t checkFlags, PARTITION_CHANGES* changes);
// The FAT walk's call for every file and directory, parents first.
RC ConvertEntry(int slot, FAT_INFO* info, const char* path, const uint8_t* entry, uint32_t* out);
// 507 when the partition's type or boot sector is FAT32's; nothing written.
RC RefuseFat32(PARTITION_INFO* pi);

// Finishes or undoes an interrupted conversion from its KV sector; *done
// as VOLUME::FinishConversion gives it.
RC FinishConversion(PARTITION_INFO* pi, uint32_t* done, PARTITION_CHANGES* changes);
