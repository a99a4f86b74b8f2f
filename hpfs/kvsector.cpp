// The KV sector of a conversion or a grow.
#include "hpfs/kvsector.h"

#include <cstring>

#include "engine/core/slots.h"

// Builds, tests, reads, writes and clears the one-sector progress record; InitKvSector only fills
// a caller's 512-byte image, and nothing reaches the disk until WriteKvSector.
void InitKvSector(void* sector, uint32_t operation) {
    std::memset(sector, 0, 512);
    KV_CONVERT_SECTOR* kv = static_cast<KV_CONVERT_SECTOR*>(sector);
    kv->Signature = KV_SIGNATURE;
    kv->Operation = operation;
    if (operation == KV_OP_CONVERT) std::memcpy(kv->Mark, "KV", 2);
}

bool IsKvSector(const void* sector, uint32_t operation) {
    const KV_CONVERT_SECTOR* kv = static_cast<const KV_CONVERT_SECTOR*>(sector);
    if (kv->Signature != KV_SIGNATURE || kv->Operation != operation) return false;
    // The mark counts for a conversion only, because a grow image carries none: InitKvSector
    // leaves those bytes zero.
    return operation != KV_OP_CONVERT || std::memcmp(kv->Mark, "KV", 2) == 0;
}

RC ReadKvSector(int slot, uint32_t lsn, void* sector) { return kvLogRead(slot, lsn, sector, 1); }

RC WriteKvSector(int slot, uint32_t lsn, const void* sector) { return kvLogWrite(slot, lsn, sector, 1); }

RC EraseKvSector(int slot, uint32_t lsn) {
    uint8_t zero[512] = {};
    return kvLogWrite(slot, lsn, zero, 1);
}
