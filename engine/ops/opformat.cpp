// Format: a new, empty file system of the chosen kind over a partition, and
// the kinds the format screens may offer.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/charset.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/move/inprogress.h"
#include "engine/ops/opjoin.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t LABEL_CHARS = 11;
constexpr uint32_t NTFS_LABEL_BYTES = 514;
constexpr uint8_t TYPE_IFS = 0x07;
// The largest FAT16 partitions: 65,280 clusters of 128 or 64 sectors.
constexpr uint32_t FAT16_MAX_64K = 65280u * 128;
constexpr uint32_t FAT16_MAX_32K = 65280u * 64;

// The type byte of a new FAT file system, from its layout.
uint8_t NewFatType(const FAT_TABLE* t) {
    if (uint64_t(t->ClusterCount) + 2 <= 4086) return 0x01;
    if (t->TotalSects <= 0xFFFF) return 0x04;
    if (t->Kind == FAT_KIND_32) return 0x0B;
    return 0x06;
}

void OemLabel(const char* label, char* oem) {
    memset(oem, 0, LABEL_CHARS + 1);
    if (label) ConvertString(CS_OEM, oem, int(g_Start.CharSet), label, LABEL_CHARS + 1);
}

RC FormatFat(PARTITION_INFO* pi, const char* label, uint32_t flags, bool hidden) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (!v) return RC_NO_MEMORY;
    char oem[LABEL_CHARS + 1];
    OemLabel(label, oem);
    RC rc = FatFormat(v, label ? oem : nullptr, flags & OPF_TEST_SECTORS);
    if (rc == RC_OK && !v->Table) rc = RC_FAT_NOT_LOADED;
    if (rc == RC_OK) rc = SetPiType(pi, HideType(NewFatType(v->Table), hidden), FS_FAT);
    delete v;
    if (rc == RC_OK) rc = ProbeBootSector(pi);
    return rc;
}

RC FormatNtfs(PARTITION_INFO* pi, const char* label, uint32_t flags, bool hidden) {
    uint16_t name[NTFS_LABEL_BYTES / 2] = {};
    if (label) ConvertString(CS_UTF16, name, int(g_Start.CharSet), label, sizeof name);
    RC rc = NtfsFormatVolume(pi, label ? name : nullptr, flags & OPF_TEST_SECTORS);
    if (rc == RC_OK) rc = SetPiType(pi, HideType(TYPE_IFS, hidden), FS_NTFS);
    return rc;
}

RC FormatHpfs(PARTITION_INFO* pi, const char* label, uint32_t flags, bool hidden) {
    RC rc = HpfsFormatVolume(pi, label, flags & OPF_TEST_SECTORS);
    if (rc == RC_OK) rc = SetPiType(pi, HideType(TYPE_IFS, hidden), FS_HPFS);
    return rc;
}

}  // namespace

RC enFormat(PARTITION_INFO* pi, uint32_t kind, const char* label, uint32_t flags) {
    if (!pi || !pi->Disk) return RC_BAD_ARGUMENT;
    if (kind != FS_FAT && kind != FS_NTFS && kind != FS_HPFS) return RC_WRONG_KIND;
    // A partition left in progress may still hold whole data.
    RC answer = AskLeftInProgress(pi);
    if (answer != RC_OK) return answer;
    const bool hidden = IsHiddenType(pi->Type) != 0;
    RC rc;
    switch (kind) {
    case FS_FAT: rc = FormatFat(pi, label, flags, hidden); break;
    case FS_NTFS: rc = FormatNtfs(pi, label, flags, hidden); break;
    case FS_HPFS: rc = FormatHpfs(pi, label, flags, hidden); break;
    default: return RC_WRONG_KIND;
    }
    if (rc == RC_OK) {
        pi->Flags &= uint8_t(~PI_UNREADABLE);
        rc = FirstDiskCleanup(pi);
    }
    if (rc == RC_OK) rc = GetPartitionUsage(pi);
    if (rc == RC_OK) ComputeOperations(pi);
    return rc;
}

RC enGetFormatInfo(PARTITION_INFO* pi, FORMAT_INFO* out) {
    if (!pi || !pi->Disk || !out) return RC_BAD_ARGUMENT;
    if (pi->Kind == FS_EXTENDED || pi->Type == TYPE_EXTENDED) return RC_WRONG_KIND;
    out->SectorBytes = 512;
    out->CylinderLimit = 1024;
    out->Kinds = OFFER_HPFS | OFFER_NTFS;
    const PREFERENCES* prefs = g_Callback ? g_Callback->Prefs : nullptr;
    const bool fat32 = prefs && prefs->GetFAT32Enabled();
    const bool nt64k = prefs && prefs->GetAllowNT64K();
    const uint32_t fat16Max = nt64k ? FAT16_MAX_64K : FAT16_MAX_32K;
    if (PiEnd(pi) <= pi->Disk->LimitSects && (fat32 || pi->NumSects <= fat16Max)) out->Kinds |= OFFER_FAT;
    return RC_OK;
}
