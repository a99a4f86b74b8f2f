// Allocation sectors: a fresh ALSEC image, and the allocation tree of a file
// built from its runs.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "hpfs/hpfsstruct.h"

// Signature, own LSN, parent and header flags (ALF_FNODE_PARENT when the
// parent is an FNODE); an empty leaf.
void InitAlsec(HPFS_ALSEC* alsec, uint32_t self, uint32_t parent, uint8_t flags);

// The runs of a file (in file order, each starting where the one before
// ends) into its FNODE image: up to 8 in the FNODE itself, else a tree of
// ALSECs of one sector each, taken with `allocFlags` and written through
// the sector cache. The FNODE is filled, not written.
RC WriteFileAllocation(HPFS_FNODE* fnode, uint32_t fnodeLsn, const ALLOC_LEAF* runs, uint32_t count,
                       uint8_t allocFlags);
