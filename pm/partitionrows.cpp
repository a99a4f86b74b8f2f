// Rows of the engine's partition lists.
#include "pm/partitionrows.h"

#include <cstring>
#include <string>

#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "pm/errorsystem.h"
#include "pm/partitiontexts.h"
#include "pm/texts.h"

// Translates the engine's linked disk and partition records into numbered rows with ready-made
// texts. Disks and rows count from 1, and 0 stands for none. Lookups start from the engine's first
// disk and walk the lists anew, so no record pointer is kept here between calls. WalkRows alone
// decides which records count as rows, which keeps counting, lookup and search in agreement.
int g_CurrentDisk = 1;
int g_CurrentPartition = 1;

namespace {

constexpr uint32_t MSG_PRIMARY = 867;
constexpr uint32_t MSG_LOGICAL = 760;
constexpr uint32_t MSG_CHECK_FAILED = 454;
constexpr uint32_t MSG_ACTIVE = 382;
constexpr uint32_t MSG_BOOT_HIDDEN = 422;
constexpr uint32_t MSG_HIDDEN = 610;
constexpr uint32_t MSG_BOOTABLE = 420;
constexpr uint32_t MSG_NONE = 825;

constexpr uint32_t BM_DEFAULT_ENTRY = 0x01;
constexpr uint32_t BM_ON_MENU = 0x02;
constexpr int TEXT_LENGTH = 30;
// More records than any disk's list holds: the bound of every walk.
constexpr int MAX_RECORDS = 1 << 16;

// Reports a failure to the user itself, so callers just treat null as an empty disk list.
DISK_INFO* FirstDisk() {
    DISK_INFO* disk = nullptr;
    RC rc = enGetFirstDisk(&disk);
    if (rc != RC_OK) {
        DisplayError(rc, ERROR_KIND_PLAIN, nullptr, 0, 0);
        return nullptr;
    }
    return disk;
}

// Calls f(row, record) for the rows of the disk until it returns true; the
// record it stopped at, else null.
template <class F>
PARTITION_INFO* WalkRows(DISK_INFO* disk, F f) {
    if (!disk) return nullptr;
    int row = 0;
    int steps = 0;
    for (PARTITION_INFO* pi = disk->FirstPi; pi && steps < MAX_RECORDS; pi = pi->Next, steps++) {
        // FS_EPBR records get no number: for a normal record, an FS_EPBR one and another normal
        // one, the rows are 1 and 2. They still count as steps towards the bound.
        if (pi->Kind == FS_EPBR) continue;
        if (f(++row, pi)) return pi;
    }
    return nullptr;
}

QString Cut(const QString& text) { return text.left(TEXT_LENGTH); }

QString StatusWord(const PARTITION_INFO* pi) {
    const bool hidden = pi->Ops & OP_UNHIDE;
    const bool bootable = pi->BmCaps & BM_ON_MENU;
    // The order sets the priority: an active primary partition shows as active even if it is also
    // hidden or bootable.
    if ((pi->Flags & PI_ACTIVE) && !(pi->Flags & PI_LOGICAL)) return MessageString(MSG_ACTIVE);
    if (hidden && bootable) return MessageString(MSG_BOOT_HIDDEN);
    if (hidden) return MessageString(MSG_HIDDEN);
    if (bootable) return MessageString(MSG_BOOTABLE);
    return MessageString(MSG_NONE);
}

void FillTexts(PARTITION_INFO* pi, ROW_TEXTS* t) {
    *t = ROW_TEXTS();
    t->Logical = (pi->Flags & PI_LOGICAL) ? 1 : 0;
    t->Letter = pi->Letter ? char(pi->Letter) : '*';
    // The length is bounded by the array, so a label that fills it without a terminating zero is
    // not read past its end.
    t->Label = Cut(DisplayText(std::string(pi->Label, strnlen(pi->Label, sizeof pi->Label))));
    t->Type = Cut(TypeText(pi));
    t->TypeColumn = MessageString(t->Logical ? MSG_LOGICAL : MSG_PRIMARY);
    t->Check = (pi->Flags & PI_UNREADABLE) ? MessageString(MSG_CHECK_FAILED) : t->TypeColumn;
    t->Size = Cut(MegabytesText(pi->NumSects));
    t->Used = Cut(MegabytesText(pi->UsedSects));
    t->Free = Cut(MegabytesText(pi->FreeSects));
    t->TableError = pi->Kind == FS_BAD_TABLE ? pi->TableSect : 0;
    // Packs the four fields at bits 0, 8, 16 and 24: values 1, 2, 4 and 8 in that order give
    // 0x08040201.
    t->FlagsWord = uint32_t(pi->Flags) | uint32_t(pi->State) << 8 | uint32_t(pi->Ops) << 16 |
                   uint32_t(pi->MoreOps) << 24;
    // The star marks the default boot entry and precedes whichever status word applies.
    t->Status = Cut(((pi->BmCaps & BM_DEFAULT_ENTRY) ? QStringLiteral("*") : QString()) + StatusWord(pi));
}

}  // namespace

// Disk 3 is reached by two steps from the first. Numbers below 1 or above MAX_DISKS, and numbers
// past the end of the list, give null.
DISK_INFO* DiskRecord(int number) {
    if (number < 1) return nullptr;
    DISK_INFO* disk = FirstDisk();
    for (int n = 1; disk && n < number && n <= MAX_DISKS; n++) disk = disk->Next;
    return number <= MAX_DISKS ? disk : nullptr;
}

int DiskCount() {
    int count = 0;
    for (DISK_INFO* disk = FirstDisk(); disk && count < MAX_DISKS; disk = disk->Next) count++;
    return count;
}

uint32_t DiskSizeMB(int number) {
    DISK_INFO* disk = DiskRecord(number);
    if (!disk || (disk->Flags & DI_BAD_TABLE)) return 0;
    // Widened to 64 bits before multiplying, so large geometries do not overflow. With 2048
    // sectors to a megabyte, 1024 * 255 * 63 = 16450560 sectors give 8032, rounded down.
    return uint32_t(uint64_t(disk->Cylinders) * disk->Heads * disk->SectsPerTrack / 2048);
}

// The callback never stops the walk, so the last row number seen is the count.
int RowCount(int disk) {
    int count = 0;
    WalkRows(DiskRecord(disk), [&](int row, PARTITION_INFO*) {
        count = row;
        return false;
    });
    return count;
}

// Either output may be null, and neither is written when the row does not exist.
bool GetPartitionRow(int disk, int row, PARTITION_INFO** record, ROW_TEXTS* texts) {
    if (row < 1) return false;
    PARTITION_INFO* pi = WalkRows(DiskRecord(disk), [&](int n, PARTITION_INFO*) { return n == row; });
    if (!pi) return false;
    if (record) *record = pi;
    if (texts) FillTexts(pi, texts);
    return true;
}

// Compares addresses, so the record must come from the engine's present list; 0 when it is not
// among the rows.
int RowOfRecord(int disk, const PARTITION_INFO* record) {
    int found = 0;
    WalkRows(DiskRecord(disk), [&](int n, PARTITION_INFO* pi) {
        if (pi != record) return false;
        found = n;
        return true;
    });
    return found;
}

uint32_t CurrentCylinderSize() {
    PARTITION_INFO* pi = nullptr;
    if (!GetPartitionRow(g_CurrentDisk, g_CurrentPartition, &pi, nullptr)) return 0;
    return enGetCylinderSize(pi);
}

// Returns 0 when no row of the disk can be a copy target.
int FirstCopyTargetRow(int disk) {
    int found = 0;
    WalkRows(DiskRecord(disk), [&](int n, PARTITION_INFO* pi) {
        if (!(pi->State & PS_COPY_TARGET)) return false;
        found = n;
        return true;
    });
    return found;
}
