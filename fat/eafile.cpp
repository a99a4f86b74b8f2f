// "EA DATA. SF": opening it, the lookup from handle to EA set, and the check
// of its header, allocation table, records and EA values. Every offset and
// size read from the file is checked against the file before it sizes a
// read or indexes a table.
#include "fat/eafile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "fat/fatbuffer.h"
#include "fat/fatvolume.h"

namespace {

const EA_FILE_HEADER* Header(const FAT_VOLUME* v) {
    return reinterpret_cast<const EA_FILE_HEADER*>(v->EaHeader);
}
uint16_t Group(const FAT_VOLUME* v, uint32_t g) { return Get16(v->EaHeader + offsetof(EA_FILE_HEADER, Groups) + 2 * g); }

uint64_t EaFileSize(const FAT_VOLUME* v) { return v->EaFile != nullptr ? v->EaFile->Size() : 0; }

// Reads `length` bytes at `offset` of the EA file; the caller has checked
// that they lie inside it.
RC ReadAt(FAT_VOLUME* v, uint64_t offset, uint8_t* buffer, uint32_t length) {
    if (length == 0) return RC_OK;
    RC rc = v->SeekFile(v->EaFile, uint32_t(offset));
    if (rc == RC_OK) rc = v->ReadFile(v->EaFile, buffer, length);
    return rc;
}

// Opens the file and reads its header. 504 when the root holds no such file;
// 2024 when it is too short for a header.
RC OpenEaFile(FAT_VOLUME* v) {
    if (v->EaFile != nullptr) return RC_OK;
    FAT_FILE* f = nullptr;
    RC rc = v->OpenFile(EA_FILE_PATH, &f, 0);
    if (rc != RC_OK) return rc;
    if (!f->IsFile()) {
        delete f;
        return RC_FILE_NOT_FOUND;
    }
    v->EaFileBytes = f->Size();
    v->EaFile = f;
    std::memset(v->EaHeader, 0, sizeof v->EaHeader);
    if (f->Size() < sizeof(EA_FILE_HEADER)) rc = RC_FAT_EA_FILE_CORRUPT;
    if (rc == RC_OK) rc = ReadAt(v, 0, v->EaHeader, sizeof(EA_FILE_HEADER));
    if (rc != RC_OK) {
        delete f;
        v->EaFile = nullptr;
    }
    return rc;
}

// Bytes of the allocation table: the first group offset in clusters, less
// the header. 2024 unless it is a whole number of 256-byte pages, at most
// EA_MAX_PAGES of them, inside the file.
RC TableBytes(const FAT_VOLUME* v, uint32_t* bytes) {
    const uint64_t first = uint64_t(Group(v, 0)) * v->ClusterBytes;
    *bytes = 0;
    if (first < sizeof(EA_FILE_HEADER) || first > EaFileSize(v)) return RC_FAT_EA_FILE_CORRUPT;
    const uint64_t table = first - sizeof(EA_FILE_HEADER);
    if (table > uint64_t(EA_MAX_PAGES) * EA_PAGE_ENTRIES * 2) return RC_FAT_EA_FILE_CORRUPT;
    *bytes = uint32_t(table);
    return RC_OK;
}

RC LoadEaTable(FAT_VOLUME* v) {
    if (v->EaAllocTable != nullptr) return RC_OK;
    uint32_t bytes = 0;
    RC rc = TableBytes(v, &bytes);
    if (rc != RC_OK) return rc;
    void* p = nullptr;
    if (kvGetMemory(std::max<uint32_t>(bytes, 2), &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    uint8_t* raw = static_cast<uint8_t*>(p);
    rc = ReadAt(v, sizeof(EA_FILE_HEADER), raw, bytes);
    if (rc != RC_OK) {
        kvFreeMemoryT(&raw);
        return rc;
    }
    // The table stays little-endian words; read through Get16 by TableEntry.
    v->EaAllocTable = reinterpret_cast<uint16_t*>(raw);
    v->EaAllocEntries = bytes / 2;
    return RC_OK;
}

uint16_t TableEntry(const FAT_VOLUME* v, uint32_t h) {
    return Get16(reinterpret_cast<const uint8_t*>(v->EaAllocTable) + 2 * h);
}

// Handles the table and the header can both describe.
uint32_t HandleLimit(const FAT_VOLUME* v) { return std::min(v->EaAllocEntries, EA_MAX_HANDLES); }

// The cluster offset of a used handle's record, or false for a free one.
bool RecordCluster(const FAT_VOLUME* v, uint32_t h, uint32_t* cluster) {
    const uint16_t g = Group(v, h / EA_PAGE_ENTRIES), t = TableEntry(v, h);
    if (g == EA_UNUSED || t == EA_UNUSED) return false;
    *cluster = uint16_t(g + t);
    return true;
}

RC Fail(const char* line) {
    kvTrace("%s", line);
    return RC_FAT_EA_FILE_CORRUPT;
}

bool SimpleType(uint16_t t) {
    return t == EAT_BINARY || t == EAT_ASCII || t == EAT_BITMAP || t == EAT_METAFILE || t == EAT_ICON ||
           t == EAT_EA;
}

// The header and the allocation table (checks 1 to 4).
RC CheckEaTables(FAT_VOLUME* v, uint32_t* pages) {
    const EA_FILE_HEADER* h = Header(v);
    if (h->Signature[0] != 'E' || h->Signature[1] != 'D') return Fail("EA Signature invalid\r\n");
    const int64_t n = int64_t(v->Table->BytesPerSector / 256) *
                      (int64_t(v->Table->SectsPerCluster) * Group(v, 0) - 1);
    if (n < 0 || n > int64_t(EA_MAX_PAGES)) return Fail("Too many pages allocated in the EA file\r\n");
    uint32_t bytes = 0;
    if (TableBytes(v, &bytes) != RC_OK) return Fail("EA allocation table larger than the EA file\r\n");
    *pages = uint32_t(n);
    for (uint32_t g = 1; g < EA_GROUPS; g++)
        if (Group(v, g) < Group(v, g - 1)) return Fail("Invalid EA header (values decreased)\r\n");
    RC rc = LoadEaTable(v);
    if (rc != RC_OK) return rc;
    const uint32_t entries = std::min(*pages * EA_PAGE_ENTRIES, v->EaAllocEntries);
    for (uint32_t first = 0; first < entries; first += EA_PAGE_ENTRIES) {
        const uint16_t lead = TableEntry(v, first);
        if (lead != EA_UNUSED && lead != 0) return Fail("Invalid EA page (first entry is not 0xFFFF)\r\n");
        uint32_t last = 0;
        const uint32_t end = std::min(first + EA_PAGE_ENTRIES, entries);
        for (uint32_t i = first; i < end; i++) {
            const uint16_t t = TableEntry(v, i);
            if (t == EA_UNUSED) continue;
            if (t < last) return Fail("Invalid EA page (values decreased)\r\n");
            last = t;
        }
    }
    return RC_OK;
}

// One EA set as ReadEaData gave it: the signature, the clusters it has
// before the next record, and its EAs.
RC CheckEaRecord(const FAT_VOLUME* v, const uint8_t* rec, uint32_t available) {
    if (rec[0] != 'E' || rec[1] != 'A') return Fail("EAFATHEAD Signature invalid\r\n");
    const uint32_t size = Get32(rec + EA_LIST_SIZE_OFFSET);
    const uint64_t need = (uint64_t(size) + EA_LIST_SIZE_OFFSET + v->ClusterBytes - 1) / v->ClusterBytes;
    if (available < need) return Fail("EA Allocation too small for contained EA\r\n");
    // The list size counts its own four bytes: every EA lies inside it.
    uint64_t total = 4;
    if (size < total) return Fail("EA Size field too small\r\n");
    const uint32_t end = EA_LIST_SIZE_OFFSET + size;
    uint32_t pos = EA_FIRST_ENTRY;
    while (pos < end) {
        if (end - pos < sizeof(EA_ENTRY_HEAD)) return Fail("EA Size field too small\r\n");
        const uint8_t flags = rec[pos];
        const uint32_t nameLength = rec[pos + 1];
        const uint32_t valueLength = Get16(rec + pos + 2);
        if (flags != 0 && flags != EA_CRITICAL) return Fail("EA Stored externally\r\n");
        total += nameLength + valueLength + 5;
        if (total > size) return Fail("EA Size field too small\r\n");
        const uint32_t value = pos + sizeof(EA_ENTRY_HEAD) + nameLength + 1;
        uint32_t used = 0;
        RC rc = CheckEaValue(rec + value, valueLength, 1, &used);
        if (rc != RC_OK) return rc;
        pos = value + valueLength;
    }
    return RC_OK;
}

}  // namespace

RC CheckEaValue(const uint8_t* value, uint32_t size, uint32_t depth, uint32_t* used) {
    *used = size;
    if (depth > EA_MAX_DEPTH) return Fail("EA Recursion level exceeded\r\n");
    if (size < 2) return RC_OK;
    const uint16_t type = Get16(value);
    // `rest` counts the bytes after the type word; nothing is read past it.
    uint32_t rest = size - 2;
    const uint8_t* p = value + 2;
    if (type == EAT_MVST) {
        if (rest < 6) return Fail("EA Attribute size exceeded\r\n");
        const uint32_t count = Get16(p + 2);
        const uint16_t itemType = Get16(p + 4);
        rest -= 6;
        p += 6;
        for (uint32_t i = 0; i < count; i++) {
            if (!SimpleType(itemType)) {
                if (itemType & 0x8000) return Fail("EA Contains invalid EA type\r\n");
                break;
            }
            if (rest < 2) return Fail("EA MVST Attribute size exceeded\r\n");
            const uint32_t length = Get16(p);
            if (rest < length + 2) return Fail("EA MVST Attribute size exceeded\r\n");
            rest -= length + 2;
            p += length + 2;
        }
        *used = size - rest;
        return RC_OK;
    }
    if (type == EAT_MVMT) {
        if (rest < 4) return Fail("EA Attribute size exceeded\r\n");
        const uint32_t count = Get16(p + 2);
        rest -= 4;
        p += 4;
        for (uint32_t i = 0; i < count && rest > 0; i++) {
            uint32_t n = 0;
            RC rc = CheckEaValue(p, rest, depth + 1, &n);
            if (rc != RC_OK) return rc;
            n = std::min(n, rest);
            rest -= n;
            p += n;
        }
        *used = size - rest;
        return RC_OK;
    }
    if (SimpleType(type)) {
        if (rest < 2) return Fail("EA MVST Attribute size exceeded\r\n");
        const uint32_t length = Get16(p);
        if (rest < length + 2) return Fail("EA MVST Attribute size exceeded\r\n");
        *used = 2 + 2 + length;
        return RC_OK;
    }
    if (type & 0x8000) kvTrace("EA Contains invalid EA type\r\n");
    return RC_OK;
}

RC FAT_VOLUME::ReadEaData(uint32_t handle, uint8_t* buffer, uint32_t bufferSize) {
    if (Table == nullptr || ClusterBuf == nullptr) return RC_FAT_NOT_LOADED;
    RC rc = OpenEaFile(this);
    // Without the file there is nothing to read.
    if (rc == RC_FILE_NOT_FOUND) return RC_OK;
    if (rc == RC_OK) rc = LoadEaTable(this);
    if (rc != RC_OK) return rc;
    if (handle >= HandleLimit(this)) return RC_FAT_EA_INDEX_RANGE;
    uint32_t cluster = 0;
    if (!RecordCluster(this, handle, &cluster)) return RC_FAT_EA_INDEX_DELETED;
    const uint64_t fileSize = EaFileSize(this);
    const uint64_t offset = uint64_t(cluster) * ClusterBytes;
    if (offset + sizeof(EA_RECORD_HEAD) > fileSize) return RC_FAT_EA_FILE_CORRUPT;
    const uint32_t first = uint32_t(std::min<uint64_t>(ClusterBytes, fileSize - offset));
    if (first > bufferSize) return RC_FAT_EA_ALLOCATION;
    rc = ReadAt(this, offset, buffer, first);
    if (rc != RC_OK) return rc;
    const uint64_t need = uint64_t(Get32(buffer + EA_LIST_SIZE_OFFSET)) + EA_LIST_SIZE_OFFSET;
    if (need > bufferSize) return RC_FAT_EA_ALLOCATION;
    if (need <= first) return RC_OK;
    if (offset + need > fileSize) return RC_FAT_EA_FILE_CORRUPT;
    return ReadAt(this, offset + first, buffer + first, uint32_t(need - first));
}

RC FAT_VOLUME::FindEaFile() {
    FAT_FILE* f = nullptr;
    RC rc = OpenFile(EA_FILE_PATH, &f, 0);
    delete f;
    EaFileAbsent = rc == RC_FILE_NOT_FOUND ? 1 : 0;
    return rc == RC_FILE_NOT_FOUND ? RC_OK : rc;
}

RC FAT_VOLUME::CheckEas() {
    if (Table == nullptr || ClusterBuf == nullptr) return RC_FAT_NOT_LOADED;
    RC rc = OpenEaFile(this);
    if (rc == RC_FILE_NOT_FOUND) return RC_OK;
    if (rc == RC_FAT_EA_FILE_CORRUPT) return Fail("EA Signature invalid\r\n");
    if (rc != RC_OK) return rc;
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node == nullptr) return RC_NO_MEMORY;
    FAT_BUFFER record(EA_RECORD_BUFFER);
    uint32_t* next = nullptr;
    uint32_t pages = 0;
    if (!record.Ok()) rc = RC_NO_MEMORY;
    if (rc == RC_OK) rc = CheckEaTables(this, &pages);
    // Each used record's room: the clusters up to the next used record, or
    // up to the file's end for the last.
    const uint32_t limit = HandleLimit(this);
    if (rc == RC_OK) {
        void* p = nullptr;
        if (kvGetMemory(std::max<uint32_t>(limit, 1) * sizeof(uint32_t), &p) != RC_OK || p == nullptr)
            rc = RC_NO_MEMORY;
        next = static_cast<uint32_t*>(p);
    }
    if (rc == RC_OK) {
        uint32_t after = uint32_t((EaFileSize(this) + ClusterBytes - 1) / ClusterBytes);
        for (uint32_t h = limit; h-- > 0;) {
            next[h] = after;
            uint32_t c;
            if (RecordCluster(this, h, &c)) after = c;
        }
    }
    const uint32_t total = std::max<uint32_t>(pages * EA_PAGE_ENTRIES, 1);
    for (uint32_t h = 0; rc == RC_OK && h < limit; h++) {
        rc = node->Report(h, total);
        if (rc != RC_OK) break;
        RC read = ReadEaData(h, record.Data(), record.Bytes());
        if (read == RC_FAT_EA_INDEX_DELETED) continue;
        if (read == RC_FAT_EA_INDEX_RANGE || read == RC_FAT_EA_ALLOCATION) break;
        if (read == RC_FAT_EA_FILE_CORRUPT) {
            rc = Fail("EA record lies outside the EA file\r\n");
            break;
        }
        if (read != RC_OK) {
            rc = read;
            break;
        }
        uint32_t c = 0;
        RecordCluster(this, h, &c);
        rc = CheckEaRecord(this, record.Data(), next[h] > c ? next[h] - c : 0);
    }
    if (next != nullptr) kvFreeMemoryT(&next);
    if (rc == RC_OK) rc = node->Finish();
    delete node;
    return rc;
}

RC CheckEaFileForPi(PARTITION_INFO* pi) {
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (v == nullptr) return RC_NO_MEMORY;
    RC rc = v->Open();
    if (rc == RC_OK) rc = v->CheckEas();
    delete v;
    return rc;
}
