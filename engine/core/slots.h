// Partition slots: sector I/O relative to a partition's start, and volume locks.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

constexpr int MAX_SLOTS = 8;

RC kvLogOpen(PARTITION_INFO* pi, int* slot);
RC kvLogClose(int slot);
// Closes a slot the caller opened and holds: only a slot that is not open
// fails to close, so nothing is left to report.
inline void CloseSlot(int slot) { (void)kvLogClose(slot); }
RC kvLogGetPi(int slot, PARTITION_INFO** pi);
RC kvLogRead(int slot, uint32_t sector, void* buffer, uint32_t count);
RC kvLogWrite(int slot, uint32_t sector, const void* buffer, uint32_t count);
RC kvLogReadFsSectors(int slot, uint32_t sector, void* buffer, uint32_t count);
RC kvLogWriteFsSectors(int slot, uint32_t sector, const void* buffer, uint32_t count);
RC kvLogLock(int slot);
RC kvLogUnlock(int slot, uint32_t changed);
RC CheckFormattedSinceStart(int slot);
// Releases every used slot (library close).
void ReleaseAllSlots();
