// The reserved records' table.
#include "ntfs/ntfssystem.h"

#include <cstdio>
#include "ntfs/ntfsdefs.h"

namespace {

// Answers by record number what a reserved record is called, how large its file starts and which
// security descriptor kind it gets, with names chosen by volume version. The trace lookup builds a
// text where the table has no name.
const NTFS_SYSTEM_ROW ROWS[RESERVED_RECORDS] = {
    {"$MFT", "$MFT", 16, 1},
    {"$MFTMirr", "$MFTMirr", 4, 1},
    {"$LogFile", "$LogFile", 1048576, 1},
    {"$Volume", "$Volume", 0, 2},
    {"$AttrDef", "$AttrDef", 36000, 1},
    {".", ".", 0, 3},
    {"$Bitmap", "$Bitmap", 0, 1},
    {"$Boot", "$Boot", 8192, 1},
    {"$BadClus", "$BadClus", 0, 1},
    {"$Quota", "$Secure", 0, 3},
    {"$UpCase", "$UpCase", 131072, 1},
    {nullptr, "$Extend", 0, 2},
    {nullptr, nullptr, 0, 2},
    {nullptr, nullptr, 0, 2},
    {nullptr, nullptr, 0, 2},
    {nullptr, nullptr, 0, 2},
};

// Texts for SystemTraceName, picked by record modulo 16: those of 20 and 36 share slot 4, so the
// later call overwrites the earlier text.
char g_Frs[16][16];

}  // namespace

const NTFS_SYSTEM_ROW& SystemRow(uint32_t record) { return ROWS[record < RESERVED_RECORDS ? record : 15]; }

const char* SystemRowName(uint32_t record, uint32_t version) {
    if (record >= RESERVED_RECORDS) return nullptr;
    return version >= 3 ? ROWS[record].Name3 : ROWS[record].Name12;
}

const char* SystemTraceName(uint32_t record, uint32_t version) {
    if (record == REC_ROOT) return ". (root)";
    const char* name = SystemRowName(record, version);
    if (name) return name;
    char* out = g_Frs[record % 16];
    std::snprintf(out, sizeof g_Frs[0], "FRS %u", unsigned(record));
    return out;
}
