// The reserved records 0 to 15: their system files' names, first sizes and
// security descriptors, as the format builds them and the check knows them.
#pragma once
#include <cstdint>

struct NTFS_SYSTEM_ROW {
    const char* Name12;     // version 1.2; null for a record without a name
    const char* Name3;      // version 3 and later
    uint32_t Size;          // records for rows 0 and 1, else bytes
    uint32_t Kind;          // security descriptor kind
};

// The row of a reserved record; records from 16 on get the row of 15.
const NTFS_SYSTEM_ROW& SystemRow(uint32_t record);
// The name a record's $FILE_NAME carries at that version, or null.
const char* SystemRowName(uint32_t record, uint32_t version);
// The name for the trace: the system file's, ". (root)", or "FRS n".
const char* SystemTraceName(uint32_t record, uint32_t version);
