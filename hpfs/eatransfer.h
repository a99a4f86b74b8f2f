// EA_TRANSFER: the extended attributes of a FAT volume's "EA DATA. SF" into
// HPFS structures: the FNODE's EA area, runs of sectors, or an ALSEC.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"
#include "engine/tables/partinfo.h"
#include "hpfs/hpfsstruct.h"

class FAT_VOLUME;

constexpr uint32_t EA_SET_BUFFER = 65536;
constexpr uint32_t EA_INLINE_VALUE_MAX = 128;      // longer values go to a run
constexpr uint32_t EA_RUN_TABLE = 128;

// One run of an EA value or list.
struct EA_RUN {
    uint32_t Bytes;
    uint32_t Lsn;
};

class EA_TRANSFER {
public:
    FAT_VOLUME* source = nullptr;
    uint8_t* spare = nullptr;           // not used
    uint8_t* buffer = nullptr;          // EA_SET_BUFFER bytes
    uint32_t loaded = 0;                // 1: the buffer holds the current entry's set

    EA_TRANSFER() = default;
    ~EA_TRANSFER() { Close(); }
    EA_TRANSFER(const EA_TRANSFER&) = delete;
    EA_TRANSFER& operator=(const EA_TRANSFER&) = delete;

    RC Open(PARTITION_INFO* pi);
    // Loads the set of an EA handle; 0 and a handle the file does not hold
    // give no EAs.
    RC ReadEaSet(uint16_t handle);
    void GetEaName(char* name);
    void Close();
    // Writes the loaded set into new HPFS structures and attaches it to the
    // FNODE and directory entry images (the caller writes both).
    RC WriteEas(uint8_t* fnode, uint32_t fnodeLsn, uint8_t* dirEntry, int slot);
};

// One contiguous run for `bytes` of data, written and appended to the
// table; 1000 when the table is full.
RC WriteRuns(EA_RUN* table, uint32_t* count, uint32_t maximum, const uint8_t* data, uint32_t bytes, int slot);
// Leaf entries for the runs from `firstLogical`; returns the logical sector
// after the last. The caller sets the ALSEC's own and parent LSNs.
uint32_t BuildAlsec(HPFS_ALSEC* alsec, const EA_RUN* runs, uint32_t count, uint32_t firstLogical);
// More than 40 runs: the top ALSEC (its own LSN set) becomes a node over
// leaf ALSECs of 40 runs each, written here.
RC BuildAlsecTree(const EA_RUN* runs, uint32_t count, HPFS_ALSEC* top, int slot);
