// The small file interface of an NTFS volume: paths, files and listings.
#include <cstring>
#include <new>
#include "engine/core/charset.h"
#include "engine/core/dirlist.h"
#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"

// The limit includes the terminating zero, so the longest path accepted has 255 characters.
constexpr uint32_t PATH_MAX_CHARS = 256;

// Walks the path one component at a time from the root directory, looking each up in the index of
// the directory before it. On success `record` is the last component's file record and `parent`
// the directory it was found in.
RC NTFS_VOLUME::LookupPath(const char* path, uint32_t* record, uint32_t* parent) {
    if (!IsOpen()) return RC_NOT_LOADED;
    if (std::strlen(path) >= PATH_MAX_CHARS) return RC_FILE_NOT_FOUND;
    if (*path == '\\') path++;
    // An empty path or a lone backslash means the root, which is found through the "." entry that
    // the root directory's index holds for itself.
    if (*path == 0) path = ".";
    uint16_t wide[PATH_MAX_CHARS] = {};
    ConvertString(CS_UTF16, wide, CS_OEM, path, sizeof wide);
    *parent = REC_ROOT;
    NTFS_FRS dir;
    NTFS_INDEX index;
    RC rc = dir.Load(this, REC_ROOT, LOAD_IN_USE);
    if (rc == RC_OK) rc = index.Open(&dir, OPEN_EXISTING);
    const uint16_t* p = wide;
    while (rc == RC_OK) {
        const uint16_t* cut = p;
        while (*cut && *cut != '\\') cut++;
        uint8_t* entry = nullptr;
        // An empty component is not found, so a trailing or doubled backslash makes the lookup
        // fail: "dir\" finds dir and then stops at the empty name after it.
        rc = cut == p ? RC(RC_FILE_NOT_FOUND) : index.Find(uint32_t(cut - p), p, &entry);
        if (rc == RC_OK && !entry) rc = RC_FILE_NOT_FOUND;
        if (rc != RC_OK) break;
        const uint32_t found = Get32(entry + IE_REFERENCE);
        if (*cut == 0) {
            *record = found;
            break;
        }
        // The index was opened on `dir`, so it is closed before `dir` is loaded with the next
        // record.
        rc = index.Close();
        if (rc == RC_OK) rc = dir.Load(this, found, LOAD_IN_USE);
        if (rc == RC_OK) rc = index.Open(&dir, OPEN_EXISTING);
        // A component in the middle of the path that has no index is a file and not a directory,
        // so nothing can be found below it.
        if (rc == RC_NTFS_ATTR_MISSING) rc = RC_FILE_NOT_FOUND;
        *parent = found;
        p = cut + 1;
    }
    return rc;
}

RC NTFS_VOLUME::OpenFile(const char* path, NTFS_FILE** file) {
    *file = nullptr;
    NTFS_FILE* f = new (std::nothrow) NTFS_FILE;
    if (!f) return RC_NO_MEMORY;
    f->Record = new (std::nothrow) NTFS_FRS;
    f->Stream = new (std::nothrow) NTFS_ATTRIBUTE;
    uint32_t number = 0, parent = 0;
    RC rc = f->Record && f->Stream ? LookupPath(path, &number, &parent) : RC(RC_NO_MEMORY);
    if (rc == RC_OK) rc = f->Record->Load(this, number, LOAD_IN_USE);
    if (rc == RC_OK) rc = f->Stream->Open(f->Record, RES_EITHER, AT_DATA, 0, nullptr, OPEN_EXISTING);
    // A directory has no data stream: it is no file of this interface.
    if (rc == RC_NTFS_ATTR_MISSING) rc = RC_FILE_NOT_FOUND;
    if (rc != RC_OK) {
        delete f;
        return rc;
    }
    f->Size = GetFileSize(f);
    *file = f;
    return RC_OK;
}

// Writes change the record in memory and set NF_MODIFIED; the record is stored here, followed by
// the changed bitmaps. The first error is the one returned, but the stream is closed and the
// handle freed in any case, so the caller must not use it again.
RC NTFS_VOLUME::CloseFile(NTFS_FILE* f) {
    if (!f) return RC_OK;
    RC rc = RC_OK;
    if ((f->Flags & NF_MODIFIED) && f->Record) rc = f->Record->Store();
    if (rc == RC_OK && (f->Flags & NF_MODIFIED)) rc = WriteChangedBitmaps();
    RC closed = f->Stream ? f->Stream->Close() : RC(RC_OK);
    if (rc == RC_OK) rc = closed;
    delete f;
    return rc;
}

RC NTFS_VOLUME::ReadFile(NTFS_FILE* f, void* buffer, uint32_t length) {
    if (!f || !f->Stream) return RC_NOT_OPEN;
    RC rc = f->Stream->Read(f->Position, buffer, length);
    f->Position += length;
    return rc;
}

RC NTFS_VOLUME::SeekFile(NTFS_FILE* f, uint32_t position) {
    if (!f || !f->Stream) return RC_NOT_OPEN;
    f->Position = position;
    return RC_OK;
}

// The result saturates: a stream of 5 GiB reports 0xFFFFFFFF. A null handle, a missing stream or a
// size with the top bit set reports 0.
uint32_t NTFS_VOLUME::GetFileSize(NTFS_FILE* f) {
    const uint64_t size = f && f->Stream ? f->Stream->GetStreamSize() : 0;
    if (int64_t(size) < 0) return 0;
    return size >= 0x100000000ull ? 0xFFFFFFFFu : uint32_t(size);
}

namespace {

// Grows a non-resident stream to `end` bytes; the bytes between its old
// initialized size and `from` become zeros.
RC GrowStream(NTFS_VOLUME* v, NTFS_ATTRIBUTE* s, uint64_t end, uint64_t from) {
    // Both sizes are taken before anything grows, because the zero fill below has to start at the
    // old initialized size.
    const uint64_t allocated = s->GetAllocatedSize(), initialized = s->GetInitializedSize();
    RC rc = RC_OK;
    if (end > allocated) {
        // Only the missing clusters are added: with 4096-byte clusters, 8192 bytes allocated and
        // an `end` of 10000, the target rounds to 12288 and one cluster is allocated. Their bits
        // reach the disk now, well before CloseFile stores the record that uses them.
        rc = s->AllocateClusters(uint32_t((v->RoundToClusters(end) - allocated) / v->BytesPerCluster));
        if (rc == RC_OK) rc = v->WriteClusterBitmap(v->UsedMap);
    }
    if (rc == RC_OK && end > s->GetStreamSize()) rc = s->SetSizes(end, ALL_ONES, ALL_ONES, false, false);
    static const uint8_t zeros[512] = {};
    // The gap is filled in pieces of at most 512 bytes: from 1000 to 2000 takes one write of 512
    // and one of 488. With `from` at or below the initialized size nothing is written.
    for (uint64_t at = initialized; rc == RC_OK && at < from;) {
        const uint32_t n = from - at < sizeof zeros ? uint32_t(from - at) : uint32_t(sizeof zeros);
        rc = s->Write(at, zeros, n);
        at += n;
    }
    return rc;
}

// Turns the resident $DATA of the file into a non-resident one of `end`
// bytes that holds the old value.
RC MakeNonResident(NTFS_VOLUME* v, NTFS_FILE* f, uint64_t end) {
    uint32_t oldLength = 0;
    const uint8_t* value = f->Stream->ResidentValue(&oldLength);
    uint8_t* old = nullptr;
    // The value is copied out first, since the attribute that holds it is removed before the new
    // stream exists. The extra byte keeps the request above zero for an empty value.
    if (kvGetMemoryT(oldLength + 1, &old) != RC_OK) return RC_NO_MEMORY;
    std::memcpy(old, value, oldLength);
    // The header is remembered before the stream is closed, as RemoveAttribute needs it
    // afterwards. The same stream object is then reopened on the new attribute, so pointers to it
    // held by WriteAt stay good.
    uint8_t* header = f->Stream->Header;
    RC rc = f->Stream->Close();
    if (rc == RC_OK) rc = f->Record->RemoveAttribute(header);
    if (rc == RC_OK) rc = f->Record->InsertNonResident(f->Record->Buffer, AT_DATA, 0, nullptr, nullptr);
    if (rc == RC_OK) rc = f->Stream->Open(f->Record, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
    if (rc == RC_OK) rc = GrowStream(v, f->Stream, end, 0);
    if (rc == RC_OK && oldLength) rc = f->Stream->Write(0, old, oldLength);
    kvFreeMemoryT(&old);
    return rc;
}

// Writes at the handle's position without freeing the handle on failure.
RC WriteAt(NTFS_VOLUME* v, NTFS_FILE* f, const void* data, uint32_t length) {
    if (!f || !f->Stream || !f->Stream->IsOpen()) return RC_NOT_OPEN;
    RC rc = v->Writable();
    if (rc != RC_OK) return rc;
    const uint64_t end = uint64_t(f->Position) + length;
    NTFS_ATTRIBUTE* s = f->Stream;
    if (!s->IsNonResident()) {
        uint32_t oldLength = 0;
        s->ResidentValue(&oldLength);
        const uint32_t inUse = Get32(f->Record->Buffer + FR_BYTES_IN_USE);
        // A write inside the old value must not shorten it, so the new length is the larger of the
        // old length and the end of the write.
        const uint64_t newLength = end > oldLength ? end : oldLength;
        // The value stays resident while its rounded length is below the record's free space plus
        // the space of the old value. With a 1024-byte record, 416 bytes in use and an old length
        // of 100, the limit is 1024 + 104 - 416 = 712: 700 bytes round to 704 and stay, 705 round
        // to 712 and move out. The cap keeps a huge length from wrapping in 32 bits.
        if (RoundUp8(uint32_t(newLength > 0xFFFFFFF0ull ? 0xFFFFFFF0ull : newLength)) <
            uint64_t(v->RecordSize) + RoundUp8(oldLength) - inUse) {
            uint8_t* value = nullptr;
            if (kvGetMemoryT(uint32_t(newLength) + 1, &value) != RC_OK) return RC_NO_MEMORY;
            // Zeros go in first, then the old value, then the new data over it, so a gap between
            // the old end and the position reads as zeros.
            std::memset(value, 0, uint32_t(newLength));
            std::memcpy(value, s->ResidentValue(nullptr), oldLength);
            std::memcpy(value + f->Position, data, length);
            rc = s->ResizeResident(oldLength, uint32_t(newLength), value);
            kvFreeMemoryT(&value);
            if (rc == RC_OK) rc = s->SetSizes(newLength, ALL_ONES, ALL_ONES, false, false);
        } else {
            rc = MakeNonResident(v, f, newLength);
            if (rc == RC_OK) rc = s->Write(f->Position, data, length);
        }
    } else {
        rc = GrowStream(v, s, end, f->Position);
        if (rc == RC_OK) rc = s->Write(f->Position, data, length);
    }
    if (rc == RC_OK) {
        f->Position = uint32_t(end);
        f->Flags |= NF_MODIFIED;
    }
    return rc;
}

}  // namespace

// A failed write closes and frees the handle, so the caller may use it only after success. The
// VOLUME form calls WriteAt instead and keeps its handle.
RC NTFS_VOLUME::WriteFile(NTFS_FILE* f, const void* data, uint32_t length) {
    RC rc = WriteAt(this, f, data, length);
    if (rc != RC_OK) (void)CloseFile(f);   // the open's failure is the one reported
    return rc;
}

RC NTFS_VOLUME::SetFileSize(NTFS_FILE* f, uint32_t size) {
    if (!f || !f->Stream) return RC_NOT_OPEN;
    RC rc = Writable();
    if (rc != RC_OK) return rc;
    const uint64_t allocated = f->Stream->GetAllocatedSize();
    if (int64_t(allocated) < 0) return RC_UNKNOWN_MEDIA;
    // The size can move only within the space already allocated: with 8192 bytes allocated, 8000
    // is accepted and 8193 is refused. The record is just marked here and stored by CloseFile.
    if (size > allocated) return RC_END_OF_FILE;
    rc = f->Stream->SetSizes(size, allocated, ALL_ONES, false, true);
    if (rc == RC_OK) f->Flags |= NF_MODIFIED;
    return rc;
}

RC NTFS_VOLUME::ListDirectory(DIRLIST* list, const char* path, int mode) {
    uint32_t number = 0, parent = 0;
    RC rc = LookupPath(path, &number, &parent);
    if (rc == RC_FILE_NOT_FOUND) return RC_PATH_NOT_FOUND;
    NTFS_FRS dir;
    NTFS_INDEX index;
    if (rc == RC_OK) rc = dir.Load(this, number, LOAD_IN_USE);
    if (rc == RC_OK) rc = index.Open(&dir, OPEN_EXISTING);
    // The path exists but names something without an index, so it is no directory to list.
    if (rc == RC_NTFS_ATTR_MISSING) return RC_PATH_NOT_FOUND;
    if (rc == RC_OK) rc = index.List(mode, list);
    return rc;
}

// The VOLUME forms of the file interface.
RC NTFS_VOLUME::ListDirectory(DIRLIST* list, const char* path) { return ListDirectory(list, path, LIST_ALL); }

RC NTFS_VOLUME::OpenFile(const char* path, VOLUME_FILE** file) {
    NTFS_FILE* f = nullptr;
    // The called form clears its result before it can fail, so the caller gets a null file on
    // error.
    RC rc = OpenFile(path, &f);
    *file = f;
    return rc;
}

RC NTFS_VOLUME::ReadFile(VOLUME_FILE* file, uint32_t offset, void* buffer, uint32_t length, uint32_t* done) {
    NTFS_FILE* f = static_cast<NTFS_FILE*>(file);
    *done = 0;
    const uint32_t size = GetFileSize(f);
    if (offset >= size) return RC_OK;
    // Comparing with the remainder avoids adding offset and length, which could overflow. At
    // offset 900 of 1000 bytes, a request for 200 reads 100; at or past the end the call succeeds
    // with nothing read.
    if (length > size - offset) length = size - offset;
    RC rc = SeekFile(f, offset);
    if (rc == RC_OK) rc = ReadFile(f, buffer, length);
    if (rc == RC_OK) *done = length;
    return rc;
}

RC NTFS_VOLUME::WriteFile(VOLUME_FILE* file, uint32_t offset, const void* buffer, uint32_t length) {
    NTFS_FILE* f = static_cast<NTFS_FILE*>(file);
    RC rc = SeekFile(f, offset);
    if (rc == RC_OK) rc = WriteAt(this, f, buffer, length);
    // The size is refreshed even after an error, because the stream may have grown before the
    // failing step. That needs the handle to outlive a failed write.
    f->Size = GetFileSize(f);
    return rc;
}

RC NTFS_VOLUME::SetFileSize(VOLUME_FILE* file, uint32_t size) {
    NTFS_FILE* f = static_cast<NTFS_FILE*>(file);
    RC rc = SetFileSize(f, size);
    f->Size = GetFileSize(f);
    return rc;
}

RC NTFS_VOLUME::CloseFile(VOLUME_FILE* file) { return CloseFile(static_cast<NTFS_FILE*>(file)); }
