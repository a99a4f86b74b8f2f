// The "\BOOT.INI" repair: after a partition went or came, the ARC partition
// numbers of the Windows NT boot menu on every FAT and NTFS volume are
// renumbered. A file is read again and rewritten only under its volume's
// lock, its new text is written before the file is shortened, and its old
// text can be kept for an undo.
#include <cstring>
#include <new>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/repairs/repairs.h"
#include "engine/volumes/volumefactory.h"
#include "fat/fatvolume.h"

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

// ------------------------------------------------------------------ FAT files

// Opens "\BOOT.INI" and reads it whole; *file stays null when the volume
// has none (or only a directory of that name, or a file too large to be one).
RC ReadFatBootIni(FAT_VOLUME* v, FAT_FILE** file, HEAP_TEXT* text) {
    *file = nullptr;
    text->Free();
    FAT_FILE* f = nullptr;
    RC rc = v->OpenFile(BOOT_INI_PATH, &f, 0);
    if (rc == RC_FILE_NOT_FOUND) return RC_OK;
    if (rc != RC_OK) return rc;
    const uint32_t length = f->Size();
    if (!f->IsFile() || length > MAX_BOOT_INI_BYTES) {
        if (f->IsFile()) kvTrace("FixBootIni: \\BOOT.INI of %u bytes left alone\n", length);
        delete f;
        return RC_OK;
    }
    rc = text->Make(length);
    if (rc == RC_OK && length) rc = v->ReadFile(f, text->P, length);
    if (rc != RC_OK) {
        delete f;
        text->Free();
        return rc;
    }
    text->P[length] = 0;
    text->Length = length;
    *file = f;
    return RC_OK;
}

uint32_t CeilDiv(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) + b - 1) / b); }

// Grows the file to n bytes of its old text and blanks. The blanks are on
// the medium (the slack of the last cluster, new clusters linked behind it)
// before the entry takes the new size, so the file never shows bytes that
// were not written for it; cut short before that, the chain is merely
// longer than the file.
RC GrowWithBlanks(FAT_VOLUME* v, FAT_FILE* f, uint32_t n) {
    const uint32_t oldLength = f->Size(), cb = v->ClusterBytes;
    // An empty file has no cluster to start from.
    if (oldLength == 0) return v->SetFileSize(f, n);
    HEAP_TEXT cluster;
    RC rc = cluster.Make(cb);
    if (rc == RC_OK) rc = v->SeekFile(f, oldLength - 1);
    uint32_t last = f->CurrentCluster;
    if (rc == RC_OK && oldLength % cb) {
        rc = v->ReadCluster(last, cluster.P);
        if (rc == RC_OK) {
            memset(cluster.P + oldLength % cb, ' ', cb - oldLength % cb);
            rc = v->WriteCluster(last, cluster.P);
        }
    }
    const uint32_t added = CeilDiv(n, cb) - CeilDiv(oldLength, cb);
    if (rc == RC_OK && added) {
        memset(cluster.P, ' ', cb);
        for (uint32_t i = 0; rc == RC_OK && i < added; i++) {
            uint32_t next = 0;
            rc = v->AllocateAfter(last, &next);
            if (rc == RC_OK) rc = v->WriteCluster(next, cluster.P);
            last = next;
        }
        if (rc == RC_OK) rc = v->WriteFat(0);
    }
    if (rc == RC_OK) {
        f->SetSize(n);
        rc = v->WriteEntry(f);
    }
    return rc;
}

// Shortens the file to n bytes: the entry takes the new size before the
// clusters behind it are freed, so the size never runs past the chain.
RC ShrinkTo(FAT_VOLUME* v, FAT_FILE* f, uint32_t n) {
    const uint32_t oldLength = f->Size(), cb = v->ClusterBytes;
    f->SetSize(n);
    RC rc = v->WriteEntry(f);
    if (rc != RC_OK || CeilDiv(n, cb) == CeilDiv(oldLength, cb)) return rc;
    f->SetSize(oldLength);
    return v->SetFileSize(f, n);
}

// Rewrites a file of one sector in place so that, whenever the writing is
// cut short, the file holds the old or the new text in full, with at most
// blanks after it, and the volume stays consistent: a growing file first
// takes blanks behind its old text, then the new text (padded with blanks
// to the old length) is written, and only then is the file shortened.
RC RewriteInPlace(FAT_VOLUME* v, FAT_FILE* f, HEAP_TEXT* text) {
    const uint32_t oldLength = f->Size(), n = text->Length;
    const uint32_t whole = n > oldLength ? n : oldLength;
    if (text->Capacity < whole) return RC_INTERNAL;
    RC rc = n > oldLength ? GrowWithBlanks(v, f, n) : RC_OK;
    if (rc == RC_OK) rc = v->SeekFile(f, 0);
    if (rc == RC_OK) {
        memset(text->P + n, ' ', whole - n);
        rc = v->WriteFile(f, text->P, whole);
        text->P[n] = 0;
    }
    if (rc == RC_OK && n < oldLength) rc = ShrinkTo(v, f, n);
    return rc;
}

// A chain of `count` free clusters, linked in memory only; 2008 (and
// nothing taken) when the volume has too few.
RC TakeChain(FAT_VOLUME* v, uint32_t count, uint32_t* first) {
    *first = v->Table->FindFree(0);
    if (*first == 0) return RC_FAT_NO_SPACE;
    v->Table->Set(*first, FAT_EOC);
    uint32_t last = *first;
    for (uint32_t i = 1; i < count; i++) {
        RC rc = v->AllocateAfter(last, &last);
        if (rc != RC_OK) {
            v->FreeChain(*first);
            *first = 0;
            return rc;
        }
    }
    return RC_OK;
}

// Rewrites a file of more than one sector, whose sectors cannot all change
// at once, by copy on write: the new text goes into free clusters, the FAT
// takes their chain, one write of the entry switches the file over, and
// the old chain is freed. Cut short, the file is the old or the new one in
// full; the volume may then hold a lost chain. 2008 with nothing written
// when the volume has no room for the copy.
RC RewriteByCopy(FAT_VOLUME* v, FAT_FILE* f, const HEAP_TEXT& text) {
    const uint32_t cb = v->ClusterBytes, n = text.Length, count = CeilDiv(n, cb);
    HEAP_TEXT cluster;
    RC rc = cluster.Make(cb);
    uint32_t first = 0;
    if (rc == RC_OK) rc = TakeChain(v, count, &first);
    if (rc != RC_OK) return rc;
    uint32_t c = first, steps = 0;
    for (uint32_t i = 0; rc == RC_OK && i < count; i++) {
        const uint32_t k = n - i * cb < cb ? n - i * cb : cb;
        memcpy(cluster.P, text.P + i * cb, k);
        memset(cluster.P + k, 0, cb - k);
        rc = v->WriteCluster(c, cluster.P);
        if (rc == RC_OK && i + 1 < count && v->Table->Step(&c, &steps) != STEP_LINK) rc = RC_INTERNAL;
    }
    if (rc == RC_OK) rc = v->WriteFat(0);
    const uint32_t old = f->StartCluster();
    if (rc == RC_OK) {
        uint16_t date, time;
        FAT_VOLUME::Now(&date, &time);
        f->Entry[DE_TIME] = uint8_t(time);
        f->Entry[DE_TIME + 1] = uint8_t(time >> 8);
        f->Entry[DE_DATE] = uint8_t(date);
        f->Entry[DE_DATE + 1] = uint8_t(date >> 8);
        f->Entry[DE_ATTR] |= ATTR_ARCHIVE;
        f->SetStartCluster(first);
        f->SetSize(n);
        rc = v->WriteEntry(f);
    }
    if (rc == RC_OK) {
        if (old) v->FreeChain(old);
        rc = v->WriteFat(0);
    }
    return rc;
}

// Writes a whole new text over the file so that a cut never leaves it
// truncated. `text` has room for the old length.
RC WriteFatText(FAT_VOLUME* v, FAT_FILE* f, HEAP_TEXT* text) {
    const uint32_t sector = v->Table->BytesPerSector;
    if (text->Length > sector || f->Size() > sector) {
        RC rc = RewriteByCopy(v, f, *text);
        if (rc != RC_FAT_NO_SPACE) return rc;
        kvTrace("FixBootIni: no room for a copy of \\BOOT.INI, rewritten in place\n");
    }
    return RewriteInPlace(v, f, text);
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
RC LockForRepair(FAT_VOLUME* v, bool* own) {
    *own = !(v->Partition->Flags & PI_LOCKED);
    if (!*own) return RC_OK;
    RC rc = v->Lock();
    if (rc != RC_OK) {
        *own = false;
        kvTrace("FixBootIni: Error %u locking the partition at sector %u\n", rc, v->Partition->StartSect);
    }
    return rc;
}

// The repair of one FAT volume: looked at without a lock, then read again,
// renumbered and rewritten under the lock, the old text saved first.
RC RepairFatVolume(PARTITION_INFO* pi, const PLAN& plan, BOOT_INI_UNDO* undo) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->Slot == NO_VOLUME_SLOT ? RC_BAD_HANDLE : v->Open();
    if (IsUnreadableFat(rc)) {
        kvTrace("FixBootIni: Error %u reading the FAT at sector %u, passed over\n", rc, pi->StartSect);
        delete v;
        return RC_OK;
    }
    FAT_FILE* f = nullptr;
    HEAP_TEXT old, text;
    bool changed = false;
    if (rc == RC_OK) rc = ReadFatBootIni(v, &f, &old);
    if (rc == RC_OK && f) rc = NewText(plan, old, &text, &changed);
    delete f;
    f = nullptr;

    bool own = false, wrote = false;
    if (rc == RC_OK && changed) {
        rc = LockForRepair(v, &own);
        // What the system may have changed before the lock is read anew.
        if (rc == RC_OK) rc = v->Open();
        if (rc == RC_OK) rc = ReadFatBootIni(v, &f, &old);
        if (rc == RC_OK && f) rc = NewText(plan, old, &text, &changed);
        if (rc == RC_OK && f && changed && undo) rc = undo->Save(pi, old.P, old.Length);
        if (rc == RC_OK && f && changed) {
            wrote = true;
            rc = WriteFatText(v, f, &text);
        }
        delete f;
    }
    if (own) {
        RC unlock = v->Unlock(wrote ? 1 : 0);
        if (rc == RC_OK) rc = unlock;
    }
    delete v;
    return rc;
}

// Puts a saved text back into a FAT volume's "\BOOT.INI".
RC RestoreFatVolume(PARTITION_INFO* pi, const BOOT_INI_SAVED& saved) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (!v) return RC_NO_MEMORY;
    bool own = false, wrote = false;
    RC rc = v->Slot == NO_VOLUME_SLOT ? RC_BAD_HANDLE : LockForRepair(v, &own);
    if (rc == RC_OK) rc = v->Open();
    FAT_FILE* f = nullptr;
    if (rc == RC_OK) rc = v->OpenFile(BOOT_INI_PATH, &f, 0);
    if (rc == RC_OK && !f->IsFile()) rc = RC_FILE_NOT_FOUND;
    HEAP_TEXT text;
    if (rc == RC_OK) {
        const uint32_t size = f->Size();
        rc = text.Make(size > saved.Length ? size : saved.Length);
    }
    if (rc == RC_OK) {
        memcpy(text.P, saved.Text, saved.Length);
        text.Length = saved.Length;
        wrote = true;
        rc = WriteFatText(v, f, &text);
    }
    delete f;
    if (own) {
        RC unlock = v->Unlock(wrote ? 1 : 0);
        if (rc == RC_OK) rc = unlock;
    }
    delete v;
    return rc;
}

// ----------------------------------------------------------------- NTFS files

// Opens an NTFS volume's "\BOOT.INI" and reads it whole; *file stays null
// when the volume has none (or one too large to be one).
RC ReadNtfsBootIni(VOLUME* v, VOLUME_FILE** file, HEAP_TEXT* text) {
    *file = nullptr;
    text->Free();
    VOLUME_FILE* f = nullptr;
    RC rc = v->OpenFile(BOOT_INI_PATH, &f);
    if (rc == RC_FILE_NOT_FOUND) return RC_OK;
    if (rc != RC_OK) return rc;
    const uint32_t length = f->Size;
    if (length > MAX_BOOT_INI_BYTES) {
        kvTrace("FixBootIni: \\BOOT.INI of %u bytes left alone\n", length);
        v->CloseFile(f);
        return RC_OK;
    }
    uint32_t done = 0;
    rc = text->Make(length);
    if (rc == RC_OK && length) rc = v->ReadFile(f, 0, text->P, length, &done);
    if (rc == RC_OK && done != length) rc = RC_END_OF_FILE;
    if (rc != RC_OK) {
        v->CloseFile(f);
        text->Free();
        return rc;
    }
    text->P[length] = 0;
    text->Length = length;
    *file = f;
    return RC_OK;
}

// Writes a whole new text over the file: the new text, padded with blanks to
// the old length, then the file takes the new length; the handle is closed.
RC WriteNtfsText(VOLUME* v, VOLUME_FILE* f, const HEAP_TEXT& text) {
    const uint32_t old = f->Size, n = text.Length, whole = n > old ? n : old;
    HEAP_TEXT padded;
    RC rc = padded.Make(whole);
    if (rc == RC_OK) {
        memcpy(padded.P, text.P, n);
        memset(padded.P + n, ' ', whole - n);
        rc = v->WriteFile(f, 0, padded.P, whole);
    }
    if (rc == RC_OK && n < whole) rc = v->SetFileSize(f, n);
    RC closed = v->CloseFile(f);
    return rc != RC_OK ? rc : closed;
}

// The volume of an NTFS partition; *skip when its engine does not serve the
// volume's version, which the repair passes over.
RC OpenNtfs(PARTITION_INFO* pi, VOLUME** v, bool* skip) {
    *skip = false;
    RC rc = CreateVolume(pi, nullptr, v);
    if (rc == RC_NTFS_VERSION) {
        kvTrace("FixBootIni: NTFS version not served at sector %u, passed over\n", pi->StartSect);
        *skip = true;
        return RC_OK;
    }
    return rc;
}

// The repair of one NTFS volume: read, renumbered and rewritten through the
// volume's file interface, the old text saved first.
RC RepairNtfsVolume(PARTITION_INFO* pi, const PLAN& plan, BOOT_INI_UNDO* undo) {
    VOLUME* v = nullptr;
    bool skip = false;
    RC rc = OpenNtfs(pi, &v, &skip);
    if (rc != RC_OK || skip) return rc;
    VOLUME_FILE* f = nullptr;
    HEAP_TEXT old, text;
    bool changed = false;
    rc = ReadNtfsBootIni(v, &f, &old);
    if (rc == RC_OK && f) rc = NewText(plan, old, &text, &changed);
    if (rc == RC_OK && f && changed && undo) rc = undo->Save(pi, old.P, old.Length);
    if (rc == RC_OK && f && changed) {
        rc = WriteNtfsText(v, f, text);
        f = nullptr;
    }
    if (f) v->CloseFile(f);
    delete v;
    return rc;
}

// Puts a saved text back into an NTFS volume's "\BOOT.INI".
RC RestoreNtfsVolume(PARTITION_INFO* pi, const BOOT_INI_SAVED& saved) {
    VOLUME* v = nullptr;
    bool skip = false;
    RC rc = OpenNtfs(pi, &v, &skip);
    if (rc != RC_OK || skip) return rc;
    VOLUME_FILE* f = nullptr;
    rc = v->OpenFile(BOOT_INI_PATH, &f);
    if (rc == RC_OK) {
        HEAP_TEXT text;
        rc = text.Make(saved.Length);
        if (rc == RC_OK) {
            memcpy(text.P, saved.Text, saved.Length);
            text.Length = saved.Length;
            rc = WriteNtfsText(v, f, text);
        } else {
            v->CloseFile(f);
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
            if (p->StartSect == start && (p->Kind == FS_FAT || p->Kind == FS_NTFS)) return p;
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
        RC rc = pi->Kind == FS_FAT ? RestoreFatVolume(pi, Saved[i]) : RestoreNtfsVolume(pi, Saved[i]);
        if (rc != RC_OK) {
            kvTrace("FixBootIni: Error %u restoring \\BOOT.INI at disk %u sector %u\n", rc, Saved[i].Disk,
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
            if (p->Kind != FS_FAT && p->Kind != FS_NTFS) continue;
            // The files of a partition that goes, go with it.
            if (mode == BOOTINI_PARTITION_DELETED && p == changed) continue;
            RC rc = p->Kind == FS_FAT ? RepairFatVolume(p, plan, undo) : RepairNtfsVolume(p, plan, undo);
            if (rc != RC_OK) {
                kvTrace("FixBootIni: Error %u at disk %u sector %u\n", rc, d->Number, p->StartSect);
                return rc;
            }
        }
    }
    return RC_OK;
}
