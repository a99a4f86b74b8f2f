// The write-back sector cache through which the format and the conversion
// write most of their structures: nothing reaches the disk until a node is
// reused or the cache is closed.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"

constexpr uint32_t CACHE_NODES_PER_BLOCK = 7;
constexpr uint32_t CACHE_DEFAULT_NODES = 50;

// Adds blocks of 7 nodes until the cache holds at least `minimum` (1 for 0).
RC SectorCacheOpen(int slot, uint32_t minimum, uint32_t sectsPerNode);
RC SectorCacheOpenDefault(int slot);
RC SectorCacheRead(uint32_t lsn, void* buffer, uint32_t count);
RC SectorCacheWrite(uint32_t lsn, const void* buffer, uint32_t count);
// Writes every dirty node and frees the cache; the first write failure.
RC SectorCacheClose();
// Frees the cache without writing (after a failure).
void SectorCacheDiscard();
// Nodes the cache holds (0 when closed).
uint32_t SectorCacheNodes();
