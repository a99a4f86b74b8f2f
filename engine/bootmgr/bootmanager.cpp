// The BOOT_MANAGER object: finding the boot manager partition, its menu
// table and entries, the default entry and the preferences.
#include "engine/bootmgr/bootmanager.h"

#include <cstdio>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/core/slots.h"
#include "engine/core/bootrecord.h"

namespace {

// Records that have an entry in their disk's block of the table.
constexpr uint8_t TABLE_CLASSES = PC_PRIMARY | PC_CONTAINER;

// Links, free space, logicals and records of a bad table never take up an entry; the code that
// fills, counts or compares entries asks here so that it agrees on which records count.
bool HasTableEntry(const PARTITION_INFO* pi) {
    return (PiClass(pi) & TABLE_CLASSES) && pi->Kind != FS_BAD_TABLE;
}

bool SameChs(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 3) == 0; }

// The menu name of a record, blank-padded to 8 bytes.
void PadName(char* out, const char* name) {
    // The result has no terminating NUL. A null name gives all blanks, and a name of full length
    // is copied without needing a NUL.
    memset(out, ' ', BM_NAME_SIZE);
    if (name) memcpy(out, name, strnlen(name, BM_NAME_SIZE));
}

// 8 bytes from the disk as a record's name: NUL-terminated, trailing blanks
// removed.
void TakeName(char* out, const char* field) {
    // The output needs BM_NAME_SIZE + 1 bytes, one more than the field on disk.
    memcpy(out, field, BM_NAME_SIZE);
    out[BM_NAME_SIZE] = 0;
    TrimTrailingBlanks(out);
}

// Number of records of the disk with a table entry whose start gives these
// CHS bytes.
uint32_t RecordsWithChs(DISK_INFO* disk, const uint8_t* chs) {
    uint32_t n = 0;
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
        if (!HasTableEntry(p)) continue;
        uint8_t own[3];
        BmChsBytes(disk, p->StartSect, own);
        if (SameChs(own, chs)) n++;
    }
    return n;
}

// Entries whose bytes stand for more than one record are taken off the
// menu, and so are those records.
void DropSharedEntries(BM_ENTRY* block, DISK_INFO* disk) {
    for (uint32_t i = 0; i < BM_ENTRIES_PER_DISK; i++) {
        BM_ENTRY* e = &block[i];
        // CHS sectors count from 1, so a sector number of 0 marks an entry that is zeroed and
        // stands for no partition.
        if ((e->Chs[1] & 0x3F) == 0 || RecordsWithChs(disk, e->Chs) < 2) continue;
        e->Flag = 0;
        memset(e->Name, ' ', BM_NAME_SIZE);
        for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
            uint8_t own[3];
            BmChsBytes(disk, p->StartSect, own);
            if (HasTableEntry(p) && SameChs(own, e->Chs)) {
                p->BmFlag = 0;
                p->BmName[0] = 0;
            }
        }
    }
}

void TraceTable(const uint8_t* table) {
    kvTrace("LoadBMTable: H  S Boot Alias      Reserved\n");
    const BM_ENTRY* e = reinterpret_cast<const BM_ENTRY*>(table);
    for (uint32_t i = 0; i < 2 * BM_ENTRIES_PER_DISK; i++, e++) {
        // The cylinder has 10 bits: the low eight in Chs[2], the top two in bits 6 and 7 of
        // Chs[1]. With Chs[1] = 0x41 and Chs[2] = 0x05 the cylinder is 5 + 256 = 261 and the
        // sector 1.
        unsigned cyl = e->Chs[2] | ((e->Chs[1] & 0xC0u) << 2);
        unsigned reserved = e->Reserved[0] | (e->Reserved[1] << 8) | (e->Reserved[2] << 16);
        kvTrace("  %3u,%4u,%3u,%2u 0x%02X \"%8.8s\" 0x%06X\n", unsigned(e->Disk), cyl, unsigned(e->Chs[0]),
                unsigned(e->Chs[1] & 0x3F), unsigned(e->Flag), e->Name, reserved);
    }
}

void TracePrefs(const uint8_t* s) {
    unsigned cyl = s[PF_CHS3 + 2] | ((s[PF_CHS3 + 1] & 0xC0u) << 2);
    kvTrace("GetBootManagerPrefs: dchs 0x%02X %u %u %u mu 0x%04X tt 0x%04X\n  ss 0x%02X ee 0x%02X id 0x%02X rb "
            "0x%02X\n",
            unsigned(s[PF_DRIVE]), cyl, unsigned(s[PF_CHS3]), unsigned(s[PF_CHS3 + 1] & 0x3F),
            unsigned(Get16(s + PF_MU)), unsigned(Get16(s + PF_TICKS)), unsigned(s[PF_SS]), unsigned(s[PF_MODE]),
            unsigned(s[PF_ID]), unsigned(s[PF_RB]));
    const char* n = reinterpret_cast<const char*>(s);
    kvTrace("  default \"%8.8s\"\n  index 1 \"%8.8s\"\n  index 2 \"%8.8s\"\n  index 3 \"%8.8s\"\n", n + PF_DEFAULT,
            n + PF_INDEX1, n + PF_INDEX2, n + PF_INDEX3);
    kvTrace("  immed   \"%8.8s\"\n  last    \"%8.8s\"\n", n + PF_IMMED, n + PF_LAST);
}

// One sector buffer for the length of a call.
class Sector {
public:
    // The allocation can fail, so each user tests get() before the buffer is used.
    Sector() : buf_(AllocSectorBuffer()) {}
    ~Sector() {
        if (buf_) FreeSectorBuffer(&buf_);
    }
    // A copy would free the same buffer a second time, hence no copying.
    Sector(const Sector&) = delete;
    Sector& operator=(const Sector&) = delete;
    uint8_t* get() { return buf_; }

private:
    uint8_t* buf_;
};

}  // namespace

void BmChsBytes(const DISK_INFO* disk, uint32_t sector, uint8_t out[3]) {
    // Sector 0 and a disk without geometry give three zero bytes, the same bytes a cleared entry
    // holds. MoveEntry relies on this to find a free entry.
    memset(out, 0, 3);
    if (sector == 0 || disk->SectsPerTrack == 0 || disk->Heads == 0) return;
    CHS_ADDRESS chs = SectorToChs(disk, sector);
    // Only 10 bits of the cylinder are kept, so cylinder 1029 becomes 5. Two partitions whose
    // cylinders differ by 1024 can thus get the same bytes, which is why sharing is checked for.
    chs.Cylinder &= 0x3FF;
    PutChsBytes(chs, out);
}

// True when another record with a table entry on the same disk yields the same three bytes. Such a
// record cannot be found by its entry, so GetEntry, SetEntry and BuildTable treat it apart.
bool BmChsShared(const PARTITION_INFO* pi) {
    if (!pi->Disk || !HasTableEntry(pi)) return false;
    uint8_t chs[3];
    BmChsBytes(pi->Disk, pi->StartSect, chs);
    for (PARTITION_INFO* p = pi->Disk->FirstPi; p; p = p->Next) {
        if (p == pi || !HasTableEntry(p)) continue;
        uint8_t other[3];
        BmChsBytes(p->Disk, p->StartSect, other);
        if (SameChs(other, chs)) return true;
    }
    return false;
}

BOOT_MANAGER::BOOT_MANAGER() : partition_(nullptr), table_(nullptr), slot_(-1) {}

BOOT_MANAGER::~BOOT_MANAGER() { Close(); }

void BOOT_MANAGER::Close() {
    if (table_) kvFreeMemoryT(&table_);
    partition_ = nullptr;
    if (slot_ >= 0) {
        (void)kvLogUnlock(slot_, 0);   // closing: the slot goes either way
        CloseSlot(slot_);
        // The reset keeps a later Close, such as the destructor's, from closing the slot again.
        slot_ = -1;
    }
}

// A given record is taken as it is, without a look at its type or boot sector; null searches all
// disks. Either way the old state is closed first, including a loaded table, and on success the
// slot stays open for the later reads and writes of the table and preferences.
RC BOOT_MANAGER::Find(PARTITION_INFO* pi) {
    Close();
    if (pi) {
        int slot = -1;
        RC rc = kvLogOpen(pi, &slot);
        if (rc) return rc;
        partition_ = pi;
        slot_ = slot;
        return RC_OK;
    }
    Sector buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    for (; disk; disk = disk->Next) {
        // Only a primary partition can be started from the MBR; looking at
        // those alone also bounds the reads of every capability computation.
        for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
            if (p->Type != BM_PARTITION_TYPE || (p->Flags & PI_LOGICAL)) continue;
            int slot = -1;
            // A partition that cannot be opened or read does not end the search; the next
            // candidate is tried.
            if (kvLogOpen(p, &slot) != RC_OK) continue;
            if (kvLogRead(slot, 0, buf.get(), 1) == RC_OK &&
                memcmp(buf.get() + BS_ID_OFFSET, BS_ID, sizeof BS_ID - 1) == 0) {
                partition_ = p;
                slot_ = slot;
                return RC_OK;
            }
            // Only the matching partition's slot is kept, so a rejected candidate gives its slot
            // back here.
            CloseSlot(slot);
        }
    }
    return RC_NO_BOOT_MANAGER;
}

RC BOOT_MANAGER::IsPresent() {
    if (partition_) return RC_OK;
    return Find(nullptr);
}

// RC_OK does not mean that a table is there: without a boot manager table_ stays null. GetEntry
// and MoveEntry then do nothing, while SetEntry and BuildTable return RC_NO_BOOT_MANAGER. A table
// already loaded is not read again.
RC BOOT_MANAGER::LoadBMTable() {
    if (table_) return RC_OK;
    if (!partition_) {
        RC rc = Find(nullptr);
        if (rc == RC_NO_BOOT_MANAGER) return RC_OK;
        if (rc) return rc;
    }
    uint8_t* table = nullptr;
    if (kvGetMemoryT(BM_TABLE_SIZE, &table)) return RC_NO_MEMORY;
    RC rc = kvLogRead(slot_, BM_TABLE_SECTOR, table, BM_TABLE_SECTORS);
    if (rc) {
        kvFreeMemoryT(&table);
        return rc;
    }
    // The member is set only after a complete read, so a failed load leaves no half-filled table
    // behind.
    table_ = table;
    TraceTable(table_);
    return RC_OK;
}

// The table is a row of equal blocks, one per disk number. Null means no table or a disk beyond
// the last block, and callers must expect it.
BM_ENTRY* BOOT_MANAGER::DiskBlock(const DISK_INFO* disk) {
    if (!table_ || !disk || disk->Number >= BM_TABLE_DISKS) return nullptr;
    return reinterpret_cast<BM_ENTRY*>(table_ + uint32_t(disk->Number) * BM_DISK_BLOCK);
}

// This writes the blocks of all disks, even after a change to one, so the table in memory must be
// current for the others too.
RC BOOT_MANAGER::WriteTable() {
    if (!table_ || slot_ < 0) return RC_NO_BOOT_MANAGER;
    return kvLogWrite(slot_, BM_TABLE_SECTOR, table_, BM_TABLE_SECTORS);
}

// When there is no usable entry, name and flag are left untouched and the result is still RC_OK,
// so the caller sets both beforehand.
RC BOOT_MANAGER::GetEntry(const PARTITION_INFO* pi, char* name, uint8_t* flag) {
    BM_ENTRY* block = DiskBlock(pi->Disk);
    if (!block || !HasTableEntry(pi) || BmChsShared(pi)) return RC_OK;
    uint8_t chs[3];
    BmChsBytes(pi->Disk, pi->StartSect, chs);
    for (uint32_t i = 0; i < BM_ENTRIES_PER_DISK; i++) {
        if (!SameChs(block[i].Chs, chs)) continue;
        TakeName(name, block[i].Name);
        *flag = block[i].Flag;
        return RC_OK;
    }
    return RC_OK;
}

// A start of 0 has a meaning on either side: oldStart 0 is a new partition, newStart 0 a deleted
// one. With oldStart 0 the bytes looked for are all zero, which matches the first cleared entry.
// If nothing matches, nothing is written.
RC BOOT_MANAGER::MoveEntry(PARTITION_INFO* pi, uint32_t oldStart, uint32_t newStart) {
    BM_ENTRY* block = DiskBlock(pi->Disk);
    if (!block || !HasTableEntry(pi)) return RC_OK;
    uint8_t oldChs[3], newChs[3];
    BmChsBytes(pi->Disk, oldStart, oldChs);
    BmChsBytes(pi->Disk, newStart, newChs);
    BM_ENTRY* e = nullptr;
    for (uint32_t i = 0; i < BM_ENTRIES_PER_DISK && !e; i++)
        if (SameChs(block[i].Chs, oldChs)) e = &block[i];
    if (!e) return RC_OK;
    if (newStart == 0) {
        // The partition is gone: its entry keeps no name or flag that a
        // partition made later would take over.
        memset(e, 0, sizeof *e);
    } else {
        // Only the position changes for a moved partition; its name and flag stay in the entry.
        memcpy(e->Chs, newChs, 3);
        if (oldStart == 0) {
            // A new partition takes a free entry, off the menu.
            e->Disk = uint8_t(pi->Disk->Number);
            e->Flag = 0;
            memset(e->Name, ' ', BM_NAME_SIZE);
        }
        // The new position may give the bytes of another record. The check counts by the StartSect
        // values in the disk's list, not by newStart.
        DropSharedEntries(block, pi->Disk);
    }
    return WriteTable();
}

// Rebuilds the blocks in memory from the records; the caller must call WriteTable to save them. A
// negative number means every disk. Entries follow the order of the disk's list, and records
// beyond BM_ENTRIES_PER_DISK get none.
RC BOOT_MANAGER::BuildTable(int32_t diskNumber) {
    if (!table_) return RC_NO_BOOT_MANAGER;
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    for (; disk; disk = disk->Next) {
        if (diskNumber >= 0 && disk->Number != diskNumber) continue;
        BM_ENTRY* block = DiskBlock(disk);
        if (!block) continue;
        // Clearing first leaves the unused entries zero, the form in which MoveEntry finds a free
        // one.
        memset(block, 0, BM_DISK_BLOCK);
        uint32_t n = 0;
        for (PARTITION_INFO* p = disk->FirstPi; p && n < BM_ENTRIES_PER_DISK; p = p->Next) {
            if (!HasTableEntry(p)) continue;
            BM_ENTRY* e = &block[n++];
            // The top bit marks the boot manager's own partition: on disk 1 its entry holds 0x81,
            // the others 0x01.
            e->Disk = uint8_t(disk->Number | (p == partition_ ? 0x80 : 0));
            BmChsBytes(disk, p->StartSect, e->Chs);
            bool shared = BmChsShared(p);
            e->Flag = shared ? 0 : p->BmFlag;
            PadName(e->Name, shared ? nullptr : p->BmName);
        }
    }
    return RC_OK;
}

// A logical partition has no entry in the table. Its flag and name are kept in the first sector of
// the link record before it, which is read, checked for its signature and written back so that the
// other bytes survive.
RC BOOT_MANAGER::WriteLogicalEntry(PARTITION_INFO* pi) {
    PARTITION_INFO* link = FindEpbrBefore(pi);
    if (!link) return RC_NO_EPBR;
    Sector buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    int slot = -1;
    RC rc = kvLogOpen(link, &slot);
    if (rc) return rc;
    rc = kvLogRead(slot, 0, buf.get(), 1);
    if (rc == RC_OK && Get16(buf.get() + BS_SIGNATURE) != BOOT_SIGNATURE) rc = RC_NO_EPBR;
    if (rc == RC_OK) {
        buf.get()[BM_FLAG_OFFSET] = pi->BmFlag;
        PadName(reinterpret_cast<char*>(buf.get() + BM_NAME_OFFSET), pi->BmName);
        rc = kvLogWrite(slot, 0, buf.get(), 1);
    }
    CloseSlot(slot);
    return rc;
}

// The record is changed before the disk because BuildTable and WriteLogicalEntry take the name and
// flag from it. The old values are kept aside and put back if the write fails.
RC BOOT_MANAGER::SetEntry(PARTITION_INFO* pi, const char* name, uint8_t flag) {
    if (!table_) return RC_NO_BOOT_MANAGER;
    uint8_t cls = PiClass(pi);
    if (cls == PC_LINK || cls == PC_FREE || pi->Kind == FS_BAD_TABLE) return RC_WRONG_KIND;
    bool logical = cls == PC_LOGICAL;
    // A primary whose CHS bytes another record shares cannot be told apart
    // by its entry.
    if (flag && !logical && BmChsShared(pi)) return RC_BAD_ARGUMENT;
    char text[BM_NAME_SIZE + 1] = {};
    if (flag == 0) {
        // A logical taken off the menu is named by its start in eight hex digits: sector 63 gives
        // "0000003f", which just fills the field.
        if (logical) snprintf(text, sizeof text, "%08lx", (unsigned long)pi->StartSect);
    } else if (name) {
        memcpy(text, name, strnlen(name, BM_NAME_SIZE));
    }
    char oldName[sizeof pi->BmName];
    memcpy(oldName, pi->BmName, sizeof oldName);
    uint8_t oldFlag = pi->BmFlag;
    pi->BmFlag = flag;
    char padded[BM_NAME_SIZE];
    // Padding and then trimming gives the record the same form of name that a read from disk would
    // give.
    PadName(padded, text);
    TakeName(pi->BmName, padded);

    RC rc;
    if (logical) {
        rc = WriteLogicalEntry(pi);
    } else {
        rc = BuildTable(pi->Disk->Number);
        if (rc == RC_OK) rc = WriteTable();
    }
    if (rc) {
        // The record keeps what the disk still says.
        memcpy(pi->BmName, oldName, sizeof oldName);
        pi->BmFlag = oldFlag;
        // The write's failure is the one reported.
        if (!logical) (void)BuildTable(pi->Disk->Number);
        return rc;
    }
    // The preferences hold the default by name, so a renamed default must be stored again. A
    // failure here is returned although the entry itself is already written.
    if (pi->BmCaps & BMC_DEFAULT) rc = SetDefault(pi);
    return rc;
}

// Besides filling the sector this makes sure that partition_ and slot_ are set, which the
// kvLogWrite calls of SetDefault and SetPrefs depend on.
RC BOOT_MANAGER::ReadPrefs(uint8_t* sector) {
    if (!partition_) {
        RC rc = Find(nullptr);
        if (rc) return rc;
    }
    return kvLogRead(slot_, BM_PREFS_SECTOR, sector, 1);
}

RC BOOT_MANAGER::SetDefault(PARTITION_INFO* pi) {
    Sector buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadPrefs(buf.get());
    if (rc) return rc;
    // Only the default name is replaced in the sector just read, so the other preferences are
    // written back unchanged.
    PadName(reinterpret_cast<char*>(buf.get() + PF_DEFAULT), pi->BmName);
    rc = kvLogWrite(slot_, BM_PREFS_SECTOR, buf.get(), 1);
    // Reading the sector again moves the BMC_DEFAULT mark from the old record to the new one.
    if (rc == RC_OK) rc = MarkDefault(nullptr);
    return rc;
}

// Matches the stored default name against the records of all disks and sets or clears BMC_DEFAULT
// on each. If several have that name, all are marked and out gets the last; if none has, out gets
// null.
RC BOOT_MANAGER::MarkDefault(PARTITION_INFO** out) {
    Sector buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadPrefs(buf.get());
    if (rc) return rc;
    char name[BM_NAME_SIZE + 1];
    TakeName(name, reinterpret_cast<const char*>(buf.get() + PF_DEFAULT));
    PARTITION_INFO* found = nullptr;
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    for (; disk; disk = disk->Next) {
        for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
            // Both names must be non-empty, or a blank default would match each record without a
            // name.
            if (name[0] && p->BmName[0] && strncmp(p->BmName, name, sizeof p->BmName) == 0) {
                p->BmCaps |= BMC_DEFAULT;
                found = p;
            } else {
                p->BmCaps &= ~BMC_DEFAULT;
            }
        }
    }
    if (out) *out = found;
    return RC_OK;
}

RC BOOT_MANAGER::GetBootManagerPrefs(BOOT_MANAGER_PREFS* out) {
    Sector buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadPrefs(buf.get());
    if (rc) return rc;
    TracePrefs(buf.get());
    uint16_t ticks = Get16(buf.get() + PF_TICKS);
    out->WaitForever = ticks == BM_WAIT_TICKS ? 1 : 0;
    // The division drops a remainder, so a tick count that is no whole number of seconds is
    // rounded down.
    out->Seconds = ticks == BM_WAIT_TICKS ? BM_WAIT_SECONDS : uint16_t(ticks / BM_TICKS_PER_SECOND);
    out->Mode = buf.get()[PF_MODE];
    return RC_OK;
}

RC BOOT_MANAGER::SetPrefs(const BOOT_MANAGER_PREFS* prefs) {
    uint32_t ticks = prefs->WaitForever ? BM_WAIT_TICKS : uint32_t(prefs->Seconds) * BM_TICKS_PER_SECOND;
    // BM_WAIT_TICKS itself is refused too, since it would be read back as waiting forever. The
    // product is checked in 32 bits, before it is cut to the 16-bit field.
    if (!prefs->WaitForever && ticks >= BM_WAIT_TICKS) return RC_BAD_ARGUMENT;
    Sector buf;
    if (!buf.get()) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadPrefs(buf.get());
    if (rc) return rc;
    Put16(buf.get() + PF_TICKS, uint16_t(ticks));
    buf.get()[PF_MODE] = prefs->Mode;
    return kvLogWrite(slot_, BM_PREFS_SECTOR, buf.get(), 1);
}

// Looks for the named entry nearest to the sector whose start no current record has. The result is
// the start as a sector number, or 0 if no entry qualifies.
uint32_t BOOT_MANAGER::FindNearestEntry(DISK_INFO* disk, uint32_t sector) {
    BM_ENTRY* block = DiskBlock(disk);
    if (!block) return 0;
    uint64_t best = 0, bestDistance = UINT64_MAX;
    for (uint32_t i = 0; i < BM_ENTRIES_PER_DISK; i++) {
        const BM_ENTRY* e = &block[i];
        bool named = false;
        for (uint32_t k = 0; k < BM_NAME_SIZE; k++) named = named || (e->Name[k] != ' ' && e->Name[k] != 0);
        uint32_t head = e->Chs[0], sect = e->Chs[1] & 0x3Fu, cyl = e->Chs[2] | ((e->Chs[1] & 0xC0u) << 2);
        // Entries without a name, or whose head or sector lies outside the disk's geometry, cannot
        // be turned into a usable start.
        if (!named || sect == 0 || sect > disk->SectsPerTrack || head >= disk->Heads) continue;
        // The sector is counted from 1, hence the minus 1. With 3 heads and 32 sectors, cylinder
        // 5, head 1, sector 1 gives (5 * 3 + 1) * 32 + 0 = 512.
        uint64_t start = (uint64_t(cyl) * disk->Heads + head) * disk->SectsPerTrack + sect - 1;
        // An exact hit is returned at once, even when a record already starts there.
        if (start == sector) return sector;
        bool taken = false;
        for (PARTITION_INFO* p = disk->FirstPi; p && !taken; p = p->Next) taken = p->StartSect == start;
        if (taken) continue;
        uint64_t distance = start > sector ? start - sector : sector - start;
        // At equal distance the earlier entry wins.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = start;
        }
    }
    return best > 0xFFFFFFFFull ? 0 : uint32_t(best);
}
