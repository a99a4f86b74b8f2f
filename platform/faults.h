// The fault plan, as the disk code consults it.
#pragma once
#include <cstdint>
#include "platform/os2.h"
#include "platform/plat.h"

namespace plat {
// The error a transfer of sectors lba..lba+n-1 must fail with, or 0.
APIRET CheckFault(FaultOp op, int disk, uint64_t lba, uint32_t n);
// Counts one successful write; ends the process when the plan says so.
void NoteWrite();
// Drops rules for disks that are not image files.
void LimitFaultsToImages();
void FlushAllDisks();
int DiskDescriptor(int index);
}  // namespace plat
