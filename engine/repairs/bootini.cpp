// The "\BOOT.INI" repair: after a partition went or came, the ARC partition
// numbers of the Windows NT boot menu on every volume that may hold one (FAT
// and NTFS) are renumbered. On a volume the system may have mounted a file
// is read again and rewritten only under the volume's lock; its new text is
// written before the file is shortened, and its old text can be kept for an
// undo.
#include <cstring>
#include <new>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/repairs/repairs.h"
#include "engine/volumes/volumefactory.h"
#include "engine/volumes/volume.h"

namespace {

constexpr char BOOT_INI_PATH[] = "\\BOOT.INI";
// A larger file is no boot menu; it is left alone.
constexpr uint32_t MAX_BOOT_INI_BYTES = 64 * 1024;
constexpr uint32_t MBR_SLOTS = 4;

struct PLAN {
    uint32_t Mode;
    uint32_t Rdisk;
    uint32_t Number;
};

// A block of the engine heap, freed when it goes out of scope.
struct HEAP_TEXT {
    char* P = nullptr;
    uint32_t Length = 0;
    uint32_t Capacity = 0;
    HEAP_TEXT() = default;
    HEAP_TEXT(const HEAP_TEXT&) = delete;
    HEAP_TEXT& operator=(const HEAP_TEXT&) = delete;
    ~HEAP_TEXT() { Free(); }
    void Free() {
        if (P) kvFreeMemoryT(&P);
        Length = Capacity = 0;
    }
    RC Make(uint32_t capacity) {
        Free();
        if (capacity == 0xFFFFFFFFu || kvGetMemoryT(capacity + 1, &P) != RC_OK || !P) return RC_NO_MEMORY;
        Capacity = capacity;
        return RC_OK;
    }
};

// ------------------------------------------------------------------ the files

// Closes a handle through which nothing was written: there is nothing to
// report.
void CloseUnwritten(VOLUME* v, VOLUME_FILE* f) { (void)v->CloseFile(f); }

// Opens "\BOOT.INI" and reads it whole; *file stays null when the volume
// has none (or one too large to be one).
RC ReadBootIni(VOLUME* v, VOLUME_FILE** file, HEAP_TEXT* text) {
    *file = nullptr;
    text->Free();
    VOLUME_FILE* f = nullptr;
    RC rc = v->OpenFile(BOOT_INI_PATH, &f);
    if (rc == RC_FILE_NOT_FOUND) return RC_OK;
    if (rc != RC_OK) return rc;
    const uint32_t length = f->Size;
    if (length > MAX_BOOT_INI_BYTES) {
        kvTrace("FixBootIni: \\BOOT.INI of %u bytes left alone\n", length);
        CloseUnwritten(v, f);
        return RC_OK;
    }
    uint32_t done = 0;
    rc = text->Make(length);
    if (rc == RC_OK && length) rc = v->ReadFile(f, 0, text->P, length, &done);
    if (rc == RC_OK && done != length) rc = RC_END_OF_FILE;
    if (rc != RC_OK) {
        CloseUnwritten(v, f);
        text->Free();
        return rc;
    }
    text->P[length] = 0;
    text->Length = length;
    *file = f;
    return RC_OK;
}

// Writes a whole new text over the file; the handle is closed.
RC WriteText(VOLUME* v, VOLUME_FILE* f, HEAP_TEXT* text) {
    RC rc = v->RewriteFile(f, text->P, text->Length, text->Capacity);
    RC closed = v->CloseFile(f);
    return rc != RC_OK ? rc : closed;
}

// The file's new text; *changed false when the renumbering leaves it as it is.
RC NewText(const PLAN& plan, const HEAP_TEXT& old, HEAP_TEXT* out, bool* changed) {
    out->Free();
    *changed = false;
    char* p = nullptr;
    uint32_t n = 0, capacity = 0;
    RC rc = RenumberArcPaths(old.P, old.Length, plan.Mode, plan.Rdisk, plan.Number, &p, &n, &capacity);
    if (rc != RC_OK) return rc;
    out->P = p;
    out->Length = n;
    out->Capacity = capacity - 1;
    *changed = n != old.Length || memcmp(p, old.P, n) != 0;
    return RC_OK;
}

// Locks the volume for a rewrite unless the running operation holds its
// lock already; *own tells whether this routine took it.
RC LockForRepair(VOLUME* v, bool* own) {
    *own = !(v->Partition->Flags & PI_LOCKED);
    if (!*own) return RC_OK;
    RC rc = v->Lock();
    if (rc != RC_OK) {
        *own = false;
        kvTrace("FixBootIni: Error %u locking the partition at sector %u\n", rc.Code, v->Partition->StartSect);
    }
    return rc;
}

// Whether the system may have the volume mounted (it gives its kind drive
// letters): its file is then changed only under the volume's lock.
bool Mountable(const PARTITION_INFO* pi) { return KindGetsDriveLetter(pi->Kind); }

// The repair of a volume the system may have mounted: looked at without a
// lock, then read again, renumbered and rewritten under the lock, the old
// text saved first.
RC RepairMountedVolume(PARTITION_INFO* pi, const PLAN& plan, BOOT_INI_UNDO* undo) {
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->Slot == NO_VOLUME_SLOT ? RC_BAD_HANDLE : v->Open();
    if (IsUnreadableFat(rc)) {
        kvTrace("FixBootIni: Error %u reading the FAT at sector %u, passed over\n", rc.Code, pi->StartSect);
        delete v;
        return RC_OK;
    }
    VOLUME_FILE* f = nullptr;
    HEAP_TEXT old, text;
    bool changed = false;
    if (rc == RC_OK) rc = ReadBootIni(v, &f, &old);
    if (rc == RC_OK && f) rc = NewText(plan, old, &text, &changed);
    if (f) CloseUnwritten(v, f);
    f = nullptr;

    bool own = false, wrote = false;
    if (rc == RC_OK && changed) {
        rc = LockForRepair(v, &own);
        // What the system may have changed before the lock is read anew.
        if (rc == RC_OK) rc = v->Open();
        if (rc == RC_OK) rc = ReadBootIni(v, &f, &old);
        if (rc == RC_OK && f) rc = NewText(plan, old, &text, &changed);
        if (rc == RC_OK && f && changed && undo) rc = undo->Save(pi, old.P, old.Length);
        if (rc == RC_OK && f && changed) {
            wrote = true;
            rc = WriteText(v, f, &text);
            f = nullptr;
        }
        if (f) CloseUnwritten(v, f);
    }
    if (own) {
        RC unlock = v->Unlock(wrote ? 1 : 0);
        if (rc == RC_OK) rc = unlock;
    }
    delete v;
    return rc;
}

// Puts a saved text back into the "\BOOT.INI" of a volume the system may
// have mounted, under its lock.
RC RestoreMountedVolume(PARTITION_INFO* pi, const BOOT_INI_SAVED& saved) {
    VOLUME* v = NewVolume(pi, pi->Kind);
    if (!v) return RC_NO_MEMORY;
    bool own = false, wrote = false;
    RC rc = v->Slot == NO_VOLUME_SLOT ? RC_BAD_HANDLE : LockForRepair(v, &own);
    if (rc == RC_OK) rc = v->Open();
    VOLUME_FILE* f = nullptr;
    if (rc == RC_OK) rc = v->OpenFile(BOOT_INI_PATH, &f);
    HEAP_TEXT text;
    if (rc == RC_OK) {
        const uint32_t size = f->Size;
        rc = text.Make(size > saved.Length ? size : saved.Length);
    }
    if (rc == RC_OK) {
        memcpy(text.P, saved.Text, saved.Length);
        text.Length = saved.Length;
        wrote = true;
        rc = WriteText(v, f, &text);
        f = nullptr;
    }
    if (f) CloseUnwritten(v, f);
    if (own) {
        RC unlock = v->Unlock(wrote ? 1 : 0);
        if (rc == RC_OK) rc = unlock;
    }
    delete v;
    return rc;
}

// ---------------------------------------------------- volumes never mounted

// The volume of a partition the system does not mount; *skip when its
// engine does not serve the volume's version, which the repair passes over.
RC OpenUnmounted(PARTITION_INFO* pi, VOLUME** v, bool* skip) {
    *skip = false;
    RC rc = CreateVolume(pi, nullptr, v);
    if (rc == RC_NTFS_VERSION) {
        kvTrace("FixBootIni: NTFS version not served at sector %u, passed over\n", pi->StartSect);
        *skip = true;
        return RC_OK;
    }
    return rc;
}

// The repair of a volume the system does not mount: read, renumbered and
// rewritten through the volume's file interface, the old text saved first.
RC RepairUnmountedVolume(PARTITION_INFO* pi, const PLAN& plan, BOOT_INI_UNDO* undo) {
    VOLUME* v = nullptr;
    bool skip = false;
    RC rc = OpenUnmounted(pi, &v, &skip);
    if (rc != RC_OK || skip) return rc;
    VOLUME_FILE* f = nullptr;
    HEAP_TEXT old, text;
    bool changed = false;
    rc = ReadBootIni(v, &f, &old);
    if (rc == RC_OK && f) rc = NewText(plan, old, &text, &changed);
    if (rc == RC_OK && f && changed && undo) rc = undo->Save(pi, old.P, old.Length);
    if (rc == RC_OK && f && changed) {
        rc = WriteText(v, f, &text);
        f = nullptr;
    }
    if (f) CloseUnwritten(v, f);
    delete v;
    return rc;
}

// Puts a saved text back into the "\BOOT.INI" of a volume the system does
// not mount.
RC RestoreUnmountedVolume(PARTITION_INFO* pi, const BOOT_INI_SAVED& saved) {
    VOLUME* v = nullptr;
    bool skip = false;
    RC rc = OpenUnmounted(pi, &v, &skip);
    if (rc != RC_OK || skip) return rc;
    VOLUME_FILE* f = nullptr;
    rc = v->OpenFile(BOOT_INI_PATH, &f);
    if (rc == RC_OK) {
        HEAP_TEXT text;
        rc = text.Make(saved.Length);
        if (rc == RC_OK) {
            memcpy(text.P, saved.Text, saved.Length);
            text.Length = saved.Length;
            rc = WriteText(v, f, &text);
        } else {
            CloseUnwritten(v, f);
        }
    }
    delete v;
    return rc;
}

// ---------------------------------------------------------------------------

bool IsMbrRecord(const PARTITION_INFO* p) {
    return p->TableSect == 0 && p->Slot < MBR_SLOTS && p->Kind != FS_FREE;
}

PARTITION_INFO* FindPartition(uint16_t disk, uint32_t start) {
    for (DISK_INFO* d = g_DiskCount ? &g_Disks[0] : nullptr; d; d = d->Next) {
        if (d->Number != disk) continue;
        for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next)
            if (p->StartSect == start && KindHoldsBootIni(p->Kind)) return p;
    }
    return nullptr;
}

}  // namespace

bool IsUnreadableFat(RC rc) {
    return rc == RC_BAD_BOOT_SECTOR || rc == RC_OVERLAP || rc == RC_FS_VERSION || rc == RC_FAT_CLUSTER_TOO_BIG ||
           rc == RC_FAT_BAD_GEOMETRY;
}

uint8_t ArcPartitionNumber(const PARTITION_INFO* pi) {
    const DISK_INFO* disk = pi ? pi->Disk : nullptr;
    if (!disk) return 0;
    uint32_t primaries = 0;
    bool used[MBR_SLOTS] = {};
    for (const PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
        if (!IsMbrRecord(p)) continue;
        used[p->Slot] = true;
        if (PiClass(p) == PC_PRIMARY) primaries++;
    }
    uint32_t number = 0;
    if (IsLogicalPartition(pi)) {
        uint32_t position = 0;
        for (const PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
            if (!IsLogicalPartition(p)) continue;
            position++;
            if (p == pi || p->StartSect == pi->StartSect) break;
        }
        number = primaries + position;
    } else {
        const uint32_t slot = pi->Slot < MBR_SLOTS ? pi->Slot : MBR_SLOTS;
        const PARTITION_INFO* x = disk->Extended;
        const bool extendedBelow = x && IsMbrRecord(x) && x->Slot < slot;
        uint32_t unused = 0;
        for (uint32_t s = 0; s < slot; s++)
            if (!used[s]) unused++;
        number = slot + (extendedBelow ? 0 : 1) - unused;
    }
    return uint8_t(number > 255 ? 255 : number);
}

RC BOOT_INI_UNDO::Save(const PARTITION_INFO* pi, const char* text, uint32_t length) {
    if (Count == Capacity) {
        const uint32_t capacity = Capacity ? Capacity * 2 : 8;
        BOOT_INI_SAVED* grown = nullptr;
        if (kvGetMemoryT(capacity, &grown) != RC_OK || !grown) return RC_NO_MEMORY;
        if (Count) memcpy(grown, Saved, Count * sizeof *Saved);
        if (Saved) kvFreeMemoryT(&Saved);
        Saved = grown;
        Capacity = capacity;
    }
    char* copy = nullptr;
    if (kvGetMemoryT(length + 1, &copy) != RC_OK || !copy) return RC_NO_MEMORY;
    memcpy(copy, text, length);
    copy[length] = 0;
    Saved[Count++] = BOOT_INI_SAVED{pi->Disk->Number, pi->StartSect, copy, length};
    return RC_OK;
}

void BOOT_INI_UNDO::Release() {
    for (uint32_t i = 0; i < Count; i++)
        if (Saved[i].Text) kvFreeMemoryT(&Saved[i].Text);
    if (Saved) kvFreeMemoryT(&Saved);
    Saved = nullptr;
    Count = Capacity = 0;
}

RC BOOT_INI_UNDO::Restore() {
    RC first = RC_OK;
    for (uint32_t i = Count; i-- > 0;) {
        // A partition that is gone took its file along.
        PARTITION_INFO* pi = FindPartition(Saved[i].Disk, Saved[i].Start);
        if (!pi) continue;
        RC rc = Mountable(pi) ? RestoreMountedVolume(pi, Saved[i]) : RestoreUnmountedVolume(pi, Saved[i]);
        if (rc != RC_OK) {
            kvTrace("FixBootIni: Error %u restoring \\BOOT.INI at disk %u sector %u\n", rc.Code, Saved[i].Disk,
                    Saved[i].Start);
            if (first == RC_OK) first = rc;
        }
    }
    Release();
    return first;
}

RC FixBootIni(uint32_t mode, PARTITION_INFO* changed, BOOT_INI_UNDO* undo) {
    if (mode != BOOTINI_PARTITION_DELETED && mode != BOOTINI_PARTITION_ADDED) return RC_BAD_ARGUMENT;
    if (!changed || !changed->Disk) return RC_BAD_ARGUMENT;
    if (changed->Kind == FS_FREE || changed->Kind == FS_EXTENDED || changed->Kind == FS_EPBR) return RC_OK;
    const PLAN plan{mode, changed->Disk->Number, ArcPartitionNumber(changed)};
    for (DISK_INFO* d = g_DiskCount ? &g_Disks[0] : nullptr; d; d = d->Next) {
        for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next) {
            if (!KindHoldsBootIni(p->Kind)) continue;
            // The files of a partition that goes, go with it.
            if (mode == BOOTINI_PARTITION_DELETED && p == changed) continue;
            RC rc = Mountable(p) ? RepairMountedVolume(p, plan, undo) : RepairUnmountedVolume(p, plan, undo);
            if (rc != RC_OK) {
                kvTrace("FixBootIni: Error %u at disk %u sector %u\n", rc.Code, d->Number, p->StartSect);
                return rc;
            }
        }
    }
    return RC_OK;
}
