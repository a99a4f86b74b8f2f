// Partition slots: the handles of sector I/O relative to a partition's start.
// No transfer reaches beyond the partition's size.
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/slots.h"
#include "engine/core/bootrecord.h"

namespace {

enum : uint32_t { SLOT_FREE = 0, SLOT_DISK = 3, SLOT_PARTITION = 5 };

struct LOG_SLOT {
    uint32_t State;
    void* Target;  // PARTITION_INFO (partition slot) or DISK_INFO (whole-disk slot)
};

LOG_SLOT g_Slots[MAX_SLOTS];

PARTITION_INFO* SlotPi(int slot) {
    if (slot < 0 || slot >= MAX_SLOTS) return nullptr;
    if ((g_Slots[slot].State & SLOT_PARTITION) != SLOT_PARTITION) return nullptr;
    return static_cast<PARTITION_INFO*>(g_Slots[slot].Target);
}

// The absolute first sector of a transfer of `count` sectors at `sector`,
// when it lies inside the partition (bounds taken in 64 bits).
bool InBounds(const PARTITION_INFO* pi, uint64_t sector, uint64_t count, uint32_t* absolute) {
    if (uint64_t(pi->NumSects) < sector + count) return false;
    uint64_t first = uint64_t(pi->StartSect) + sector;
    if (first + count > 0x100000000ull) return false;
    *absolute = uint32_t(first);
    return true;
}

RC Transfer(int slot, uint64_t sector, void* buffer, uint64_t count, bool write) {
    PARTITION_INFO* pi = SlotPi(slot);
    if (!pi) return RC_BAD_HANDLE;
    uint32_t first;
    if (!InBounds(pi, sector, count, &first)) return RC_INTERNAL;
    if (write) return WriteDiskRun(pi->Disk, first, buffer, uint32_t(count));
    return ReadDiskRun(pi->Disk, first, buffer, uint32_t(count));
}

RC FsTransfer(int slot, uint32_t sector, void* buffer, uint32_t count, bool write) {
    PARTITION_INFO* pi = SlotPi(slot);
    if (!pi) return RC_BAD_HANDLE;
    uint64_t m = pi->SectMultiplier;
    if (uint64_t(pi->NumSects) < m * (uint64_t(sector) + count)) return RC_INTERNAL;
    if (m == 0) return RC_WRONG_KIND;
    return Transfer(slot, sector * m, buffer, count * m, write);
}

}  // namespace

RC kvLogOpen(PARTITION_INFO* pi, int* slot) {
    // A private copy of a record (a partition's old place during a move)
    // serves as well as a record of the list.
    if (!pi || !(pi->Flags & (PI_LINKED | PI_PRIVATE_COPY))) return RC_BAD_ARGUMENT;
    for (int i = 0; i < MAX_SLOTS; i++) {
        if (g_Slots[i].State == SLOT_FREE) {
            g_Slots[i].State = SLOT_PARTITION;
            g_Slots[i].Target = pi;
            *slot = i;
            return RC_OK;
        }
    }
    return RC_BAD_HANDLE;
}

RC kvLogClose(int slot) {
    if (slot < 0 || slot >= MAX_SLOTS || g_Slots[slot].State != SLOT_PARTITION) return RC_BAD_ARGUMENT;
    g_Slots[slot] = LOG_SLOT{};
    return RC_OK;
}

RC kvLogGetPi(int slot, PARTITION_INFO** pi) {
    PARTITION_INFO* p = SlotPi(slot);
    if (!p) return RC_BAD_HANDLE;
    *pi = p;
    return RC_OK;
}

RC kvLogRead(int slot, uint32_t sector, void* buffer, uint32_t count) {
    return Transfer(slot, sector, buffer, count, false);
}

RC kvLogWrite(int slot, uint32_t sector, const void* buffer, uint32_t count) {
    return Transfer(slot, sector, const_cast<void*>(buffer), count, true);
}

RC kvLogReadFsSectors(int slot, uint32_t sector, void* buffer, uint32_t count) {
    return FsTransfer(slot, sector, buffer, count, false);
}

RC kvLogWriteFsSectors(int slot, uint32_t sector, const void* buffer, uint32_t count) {
    return FsTransfer(slot, sector, const_cast<void*>(buffer), count, true);
}

RC CheckFormattedSinceStart(int slot) {
    if (!SlotPi(slot)) return RC_BAD_HANDLE;
    uint8_t* buf = AllocSectorBuffer();
    if (!buf) return RC_NO_SECTOR_BUFFER;
    RC rc = kvLogRead(slot, 0, buf, 1);
    if (rc == RC_OK && Get16(buf + BS_SIGNATURE) == BOOT_SIGNATURE) rc = RC_FORMATTED_SINCE_START;
    FreeSectorBuffer(&buf);
    return rc;
}

void ReleaseAllSlots() {
    for (auto& s : g_Slots) s = LOG_SLOT{};
}
