// Format: a new, empty file system of the chosen kind over a partition, and
// the kinds the format screens may offer.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/move/inprogress.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "engine/repairs/repairs.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

namespace {

// The largest FAT16 partitions: 65,280 clusters of 128 or 64 sectors.
constexpr uint32_t FAT16_MAX_64K = 65280u * 128;
constexpr uint32_t FAT16_MAX_32K = 65280u * 64;

}  // namespace

RC enFormat(PARTITION_INFO* pi, uint32_t kind, const char* label, uint32_t flags) {
    if (!pi || !pi->Disk) return RC_BAD_ARGUMENT;
    if (kind > 0xFF || !HasVolumeClass(uint8_t(kind))) return RC_WRONG_KIND;
    // A partition left in progress may still hold whole data.
    RC answer = AskLeftInProgress(pi);
    if (answer != RC_OK) return answer;
    const bool hidden = IsHiddenType(pi->Type) != 0;
    // The record's kind is still the old file system's: the volume is made
    // for the new one.
    VOLUME* v = NewVolume(pi, uint8_t(kind));
    if (!v) return RC_NO_MEMORY;
    RC rc = v->Format(label, flags & OPF_TEST_SECTORS);
    if (rc == RC_OK) rc = v->RecordFormat(hidden);
    delete v;
    if (rc == RC_OK) {
        pi->Flags &= uint8_t(~PI_UNREADABLE);
        rc = FirstDiskCleanup(pi);
    }
    if (rc == RC_OK) rc = GetPartitionUsage(pi);
    if (rc == RC_OK) RefreshOperations(pi);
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
