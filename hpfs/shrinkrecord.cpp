// The shrink record at LSN 18 and the repair of the next open.
#include <cstring>

#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/relocate.h"

namespace {

// Marks a shrink in progress with a one-sector record on the volume, so that an interrupted one
// can be recognised and repaired later. WriteShrinkRecord puts the record there, EraseShrinkRecord
// overwrites it with zeros, and FinishInterruptedShrink looks for it, repairs and erases it.
constexpr uint32_t KV_SIGNATURE = 0x2A201A4C;
constexpr uint32_t KV_OPERATION_SHRINK = 4;

#pragma pack(push, 1)
// Must fill exactly one sector, as it is read and written as such: 20 bytes of fields, 490 of
// zeros and 2 of mark make 512.
struct SHRINK_RECORD {
    uint32_t Signature;
    uint32_t Operation;
    uint32_t lsnSelf;
    uint32_t OldVolumeSects;
    uint32_t NewEnd;
    uint8_t Zero14[490];
    char Mark[2];               // "KV"
};
#pragma pack(pop)
static_assert(sizeof(SHRINK_RECORD) == HPFS_SECTOR);

bool IsShrinkRecord(const SHRINK_RECORD& r) {
    return r.Signature == KV_SIGNATURE && r.Operation == KV_OPERATION_SHRINK && r.lsnSelf == LSN_SHRINK_RECORD &&
           std::memcmp(r.Mark, "KV", 2) == 0;
}

}  // namespace

RC WriteShrinkRecord(int slot, uint32_t oldVolume, uint32_t newEnd) {
    SHRINK_RECORD r{};
    r.Signature = KV_SIGNATURE;
    r.Operation = KV_OPERATION_SHRINK;
    r.lsnSelf = LSN_SHRINK_RECORD;
    r.OldVolumeSects = oldVolume;
    r.NewEnd = newEnd;
    std::memcpy(r.Mark, "KV", 2);
    return kvLogWrite(slot, LSN_SHRINK_RECORD, &r, 1);
}

RC EraseShrinkRecord(int slot) {
    const SHRINK_RECORD zero{};
    return kvLogWrite(slot, LSN_SHRINK_RECORD, &zero, 1);
}

RC FinishInterruptedShrink(PARTITION_INFO* pi, int slot, bool* found) {
    *found = false;
    SHRINK_RECORD r;
    // A sector that can't be read counts as no record, so the open is not refused.
    if (kvLogRead(slot, LSN_SHRINK_RECORD, &r, 1) != RC_OK || !IsShrinkRecord(r)) return RC_OK;
    *found = true;
    RC rc = HpfsRepairParents(pi);
    HpfsClearState();
    // Erased only after a successful repair; after a failure the record stays and the next call
    // tries again.
    if (rc == RC_OK) rc = EraseShrinkRecord(slot);
    return rc;
}
