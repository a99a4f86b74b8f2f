// FAT_VOLUME's small file interface for the repairs of other systems'
// files, and its rewrite of a whole text that a cut never leaves truncated.
#include <cstring>
#include <new>

#include "engine/core/kvlib.h"
#include "fat/fatbuffer.h"
#include "fat/fatvolume.h"

namespace {

// The handle of the volume interface around an open FAT file.
class FAT_VOLUME_FILE : public VOLUME_FILE {
public:
    FAT_FILE* File = nullptr;
    ~FAT_VOLUME_FILE() override { delete File; }
};

FAT_FILE* FileOf(VOLUME_FILE* file) { return static_cast<FAT_VOLUME_FILE*>(file)->File; }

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
    FAT_BUFFER cluster(cb);
    RC rc = cluster.Ok() ? RC(RC_OK) : RC(RC_NO_MEMORY);
    if (rc == RC_OK) rc = v->SeekFile(f, oldLength - 1);
    uint32_t last = f->CurrentCluster;
    if (rc == RC_OK && oldLength % cb) {
        rc = v->ReadCluster(last, cluster.Data());
        if (rc == RC_OK) {
            memset(cluster.Data() + oldLength % cb, ' ', cb - oldLength % cb);
            rc = v->WriteCluster(last, cluster.Data());
        }
    }
    const uint32_t added = CeilDiv(n, cb) - CeilDiv(oldLength, cb);
    if (rc == RC_OK && added) {
        memset(cluster.Data(), ' ', cb);
        for (uint32_t i = 0; rc == RC_OK && i < added; i++) {
            uint32_t next = 0;
            rc = v->AllocateAfter(last, &next);
            if (rc == RC_OK) rc = v->WriteCluster(next, cluster.Data());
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
RC RewriteInPlace(FAT_VOLUME* v, FAT_FILE* f, char* text, uint32_t n, uint32_t capacity) {
    const uint32_t oldLength = f->Size();
    const uint32_t whole = n > oldLength ? n : oldLength;
    if (capacity < whole) return RC_INTERNAL;
    RC rc = n > oldLength ? GrowWithBlanks(v, f, n) : RC_OK;
    if (rc == RC_OK) rc = v->SeekFile(f, 0);
    if (rc == RC_OK) {
        memset(text + n, ' ', whole - n);
        rc = v->WriteFile(f, text, whole);
        text[n] = 0;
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
            (void)v->FreeChain(*first);   // the table is loaded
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
RC RewriteByCopy(FAT_VOLUME* v, FAT_FILE* f, const char* text, uint32_t n) {
    const uint32_t cb = v->ClusterBytes, count = CeilDiv(n, cb);
    FAT_BUFFER cluster(cb);
    RC rc = cluster.Ok() ? RC(RC_OK) : RC(RC_NO_MEMORY);
    uint32_t first = 0;
    if (rc == RC_OK) rc = TakeChain(v, count, &first);
    if (rc != RC_OK) return rc;
    uint32_t c = first, steps = 0;
    for (uint32_t i = 0; rc == RC_OK && i < count; i++) {
        const uint32_t k = n - i * cb < cb ? n - i * cb : cb;
        memcpy(cluster.Data(), text + i * cb, k);
        memset(cluster.Data() + k, 0, cb - k);
        rc = v->WriteCluster(c, cluster.Data());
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
        if (old) (void)v->FreeChain(old);   // the table is loaded
        rc = v->WriteFat(0);
    }
    return rc;
}

}  // namespace

// Only files open through this interface: a directory or label entry of
// the name is a file that is not there.
RC FAT_VOLUME::OpenFile(const char* path, VOLUME_FILE** file) {
    *file = nullptr;
    FAT_FILE* f = nullptr;
    RC rc = OpenFile(path, &f, 0);
    if (rc != RC_OK) return rc;
    if (!f->IsFile()) {
        delete f;
        return RC_FILE_NOT_FOUND;
    }
    FAT_VOLUME_FILE* handle = new (std::nothrow) FAT_VOLUME_FILE;
    if (!handle) {
        delete f;
        return RC_NO_MEMORY;
    }
    handle->File = f;
    handle->Size = f->Size();
    *file = handle;
    return RC_OK;
}

RC FAT_VOLUME::ReadFile(VOLUME_FILE* file, uint32_t offset, void* buffer, uint32_t length, uint32_t* done) {
    FAT_FILE* f = FileOf(file);
    *done = 0;
    const uint32_t size = f->Size();
    if (offset >= size) return RC_OK;
    if (length > size - offset) length = size - offset;
    RC rc = SeekFile(f, offset);
    if (rc == RC_OK) rc = ReadFile(f, buffer, length);
    if (rc == RC_OK) *done = length;
    return rc;
}

RC FAT_VOLUME::WriteFile(VOLUME_FILE* file, uint32_t offset, const void* buffer, uint32_t length) {
    FAT_FILE* f = FileOf(file);
    RC rc = SeekFile(f, offset);
    if (rc == RC_OK) rc = WriteFile(f, buffer, length);
    file->Size = f->Size();
    return rc;
}

RC FAT_VOLUME::SetFileSize(VOLUME_FILE* file, uint32_t size) {
    FAT_FILE* f = FileOf(file);
    RC rc = SetFileSize(f, size);
    file->Size = f->Size();
    return rc;
}

RC FAT_VOLUME::CloseFile(VOLUME_FILE* file) {
    delete file;
    return RC_OK;
}

RC FAT_VOLUME::DeleteFile(const char* path) { return DeleteFile(path, 0); }

// A text of more than one sector is written by copy on write; without room
// for the copy, or for one sector, in place.
RC FAT_VOLUME::RewriteFile(VOLUME_FILE* file, char* text, uint32_t length, uint32_t capacity) {
    FAT_FILE* f = FileOf(file);
    const uint32_t sector = Table->BytesPerSector;
    RC rc = RC_FAT_NO_SPACE;
    if (length > sector || f->Size() > sector) {
        rc = RewriteByCopy(this, f, text, length);
        if (rc == RC_FAT_NO_SPACE) kvTrace("FixBootIni: no room for a copy of \\BOOT.INI, rewritten in place\n");
    }
    if (rc == RC_FAT_NO_SPACE) rc = RewriteInPlace(this, f, text, length, capacity);
    file->Size = f->Size();
    return rc;
}
