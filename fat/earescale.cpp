// The OS/2 extended-attribute file through a cluster-size change. Its
// offsets count clusters, so the work copy is rescaled before the change
// (larger clusters: every record padded to whole new clusters by clusters
// linked into the file's chain) and compacted after it (clusters past what
// each record needs are unlinked). Free markers (0xFFFF) keep their value.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "fat/clusterrun.h"
#include "fat/eafile.h"
#include "fat/fatbuffer.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t GROUPS_OFFSET = offsetof(EA_FILE_HEADER, Groups);
constexpr uint32_t MAX_OFFSET = 0xFFFE;     // the largest offset that is no free marker

// The work copy's header and allocation table in memory, its chain as an
// array, and where its records lie.
class EA_IMAGE {
public:
    FAT_VOLUME* V;
    FAT_FILE* File = nullptr;
    uint8_t* Head = nullptr;            // header and table: G0 clusters
    uint32_t HeadBytes = 0;
    uint32_t* Chain = nullptr;          // the file's clusters in order
    uint32_t Length = 0;                // clusters in the chain
    uint32_t G0 = 0;                    // first group offset: clusters of header and table

    explicit EA_IMAGE(FAT_VOLUME* v) : V(v) {}
    ~EA_IMAGE() {
        delete File;
        if (Head != nullptr) kvFreeMemoryT(&Head);
        if (Chain != nullptr) kvFreeMemoryT(&Chain);
    }
    EA_IMAGE(const EA_IMAGE&) = delete;
    EA_IMAGE& operator=(const EA_IMAGE&) = delete;

    uint32_t Entries() const { return (HeadBytes - sizeof(EA_FILE_HEADER)) / 2; }
    uint16_t Group(uint32_t g) const { return Get16(Head + GROUPS_OFFSET + 2 * g); }
    void SetGroup(uint32_t g, uint16_t v) { Put16(Head + GROUPS_OFFSET + 2 * g, v); }
    uint16_t Entry(uint32_t h) const { return Get16(Head + sizeof(EA_FILE_HEADER) + 2 * h); }
    void SetEntry(uint32_t h, uint16_t v) { Put16(Head + sizeof(EA_FILE_HEADER) + 2 * h, v); }
    // The file offset (clusters) of a used handle's record; false when free.
    bool Record(uint32_t h, uint32_t* at) const {
        const uint32_t g = h / EA_PAGE_ENTRIES;
        if (g >= EA_GROUPS || Group(g) == EA_UNUSED || Entry(h) == EA_UNUSED) return false;
        *at = uint32_t(Group(g)) + Entry(h);
        return true;
    }

    RC Load(const char* path) {
        RC rc = V->OpenFile(path, &File, 0);
        if (rc != RC_OK) return rc;
        const FAT_TABLE* t = V->Table;
        const uint32_t cb = t->ClusterBytes();
        uint32_t last = 0;
        rc = t->ChainEnd(File->StartCluster(), &last, &Length);
        if (rc != RC_OK || Length == 0) return RC_FAT_EA_FILE_CORRUPT;
        if (kvGetMemoryT(Length, &Chain) != RC_OK || Chain == nullptr) return RC_NO_MEMORY;
        uint32_t c = File->StartCluster(), steps = 0;
        for (uint32_t i = 0; i < Length; i++) {
            Chain[i] = c;
            if (i + 1 < Length && t->Step(&c, &steps) != STEP_LINK) return RC_FAT_EA_FILE_CORRUPT;
        }
        uint8_t first[sizeof(EA_FILE_HEADER)];
        if (File->Size() < sizeof first) return RC_FAT_EA_FILE_CORRUPT;
        rc = V->ReadFile(File, first, sizeof first);
        if (rc != RC_OK) return rc;
        if (first[0] != 'E' || first[1] != 'D') return RC_FAT_EA_FILE_CORRUPT;
        G0 = Get16(first + GROUPS_OFFSET);
        const uint64_t headBytes = uint64_t(G0) * cb;
        if (G0 == 0 || G0 == EA_UNUSED || G0 > Length || headBytes < sizeof(EA_FILE_HEADER) ||
            headBytes - sizeof(EA_FILE_HEADER) > uint64_t(EA_MAX_PAGES) * EA_PAGE_ENTRIES * 2)
            return RC_FAT_EA_FILE_CORRUPT;
        HeadBytes = uint32_t(headBytes);
        return ReadHead(HeadBytes);
    }

    RC ReadHead(uint32_t bytes) {
        if (kvGetMemoryT(bytes, &Head) != RC_OK || Head == nullptr) return RC_NO_MEMORY;
        const uint32_t cb = V->Table->ClusterBytes();
        for (uint32_t i = 0; i < bytes / cb; i++) {
            RC rc = V->ReadCluster(Chain[i], Head + i * cb);
            if (rc != RC_OK) return rc;
        }
        return RC_OK;
    }

    // The used records' offsets, ascending and without repeats; each must
    // lie in the file, after the header.
    RC Starts(uint32_t** out, uint32_t* count) const {
        *out = nullptr;
        *count = 0;
        const uint32_t n = std::min(Entries(), EA_MAX_HANDLES);
        uint32_t* s = nullptr;
        if (kvGetMemoryT(n + 1, &s) != RC_OK || s == nullptr) return RC_NO_MEMORY;
        uint32_t k = 0;
        for (uint32_t h = 0; h < n; h++) {
            uint32_t at;
            if (!Record(h, &at)) continue;
            if (at < G0 || at >= Length) {
                kvFreeMemoryT(&s);
                return RC_FAT_EA_FILE_CORRUPT;
            }
            s[k++] = at;
        }
        std::sort(s, s + k);
        *count = uint32_t(std::unique(s, s + k) - s);
        *out = s;
        return RC_OK;
    }

    // Rewrites the header and table over the file's first clusters (which
    // may have grown), the size as the chain's bytes, the entry and the FAT.
    RC Store(uint32_t headBytes) {
        const FAT_TABLE* t = V->Table;
        const uint32_t cb = t->ClusterBytes();
        RC rc = V->WriteFat(0);
        uint32_t c = File->StartCluster(), steps = 0;
        for (uint32_t i = 0; rc == RC_OK && i < headBytes / cb; i++) {
            rc = V->WriteCluster(c, Head + i * cb);
            if (rc == RC_OK && i + 1 < headBytes / cb && t->Step(&c, &steps) != STEP_LINK) rc = RC_FAT_EA_FILE_CORRUPT;
        }
        uint32_t last = 0, length = 0;
        if (rc == RC_OK) rc = t->ChainEnd(File->StartCluster(), &last, &length);
        if (rc == RC_OK) {
            File->SetSize(uint32_t(std::min<uint64_t>(uint64_t(length) * cb, 0xFFFFFFFFu)));
            rc = V->WriteEntry(File);
        }
        return rc;
    }
};

// Where a position of the old file lies in the new one, given the clusters
// added (positive) or taken out (negative) at boundaries before it.
struct SHIFT {
    uint32_t At;        // old position where the change happens
    int64_t Delta;
};
uint64_t Moved(const SHIFT* s, uint32_t n, uint32_t p) {
    int64_t d = 0;
    for (uint32_t i = 0; i < n && s[i].At <= p; i++) d += s[i].Delta;
    return uint64_t(int64_t(p) + d);
}

// New group offsets and table entries from a map of positions: each group's
// base at or below its new place on the scale `divide`, entries relative to
// it. 2024 when a value would not fit a 16-bit offset.
template <typename MAP>
RC Reoffset(EA_IMAGE& ea, uint8_t* head, uint32_t divide, MAP moved) {
    const uint32_t n = std::min(ea.Entries(), EA_MAX_HANDLES);
    uint16_t bases[EA_GROUPS];
    for (uint32_t g = 0; g < EA_GROUPS; g++) {
        const uint16_t b = ea.Group(g);
        if (b == EA_UNUSED) {
            bases[g] = EA_UNUSED;
            continue;
        }
        const uint64_t nb = moved(b) / divide;
        if (nb > MAX_OFFSET) return RC_FAT_EA_FILE_CORRUPT;
        bases[g] = uint16_t(nb);
    }
    for (uint32_t h = 0; h < n; h++) {
        uint32_t at;
        if (!ea.Record(h, &at)) continue;
        const uint64_t np = moved(at);
        const uint32_t g = h / EA_PAGE_ENTRIES;
        if (np % divide != 0 || np / divide < bases[g] || np / divide - bases[g] > MAX_OFFSET)
            return RC_FAT_EA_FILE_CORRUPT;
        Put16(head + sizeof(EA_FILE_HEADER) + 2 * h, uint16_t(np / divide - bases[g]));
    }
    for (uint32_t g = 0; g < EA_GROUPS; g++) Put16(head + GROUPS_OFFSET + 2 * g, bases[g]);
    return RC_OK;
}

}  // namespace

RC CLUSTER_CHANGE::RescaleEaFile(const char* path) {
    if (!ClusterSizeChanges()) return RC_OK;
    EA_IMAGE ea(Volume);
    RC rc = ea.Load(path);
    if (rc != RC_OK) return rc;
    const uint32_t cb = Old->ClusterBytes();
    if (Smaller()) {
        // Every offset counts r times as many clusters; the chain stays.
        const uint32_t r = OldSpc() / NewSpc;
        rc = Reoffset(ea, ea.Head, 1, [r](uint32_t p) { return uint64_t(p) * r; });
        return rc == RC_OK ? ea.Store(ea.HeadBytes) : rc;
    }
    const uint32_t r = NewSpc / OldSpc();
    // Segments: the header, then from each record to the next; each is
    // padded at its end to a multiple of r clusters.
    uint32_t* starts = nullptr;
    uint32_t count = 0;
    rc = ea.Starts(&starts, &count);
    if (rc != RC_OK) return rc;
    SHIFT* shifts = nullptr;
    if (kvGetMemoryT(count + 2, &shifts) != RC_OK || shifts == nullptr) {
        kvFreeMemoryT(&starts);
        return RC_NO_MEMORY;
    }
    uint32_t n = 0, from = 0;
    for (uint32_t i = 0; i <= count + 1; i++) {
        // Boundaries: G0, every record start after it, the file's end.
        uint32_t to;
        if (i == 0) to = ea.G0;
        else if (i <= count) to = starts[i - 1];
        else to = ea.Length;
        if (to <= from && i != 0) continue;
        const uint32_t pad = (r - (to - from) % r) % r;
        if (pad != 0) shifts[n++] = SHIFT{to, int64_t(pad)};
        from = to;
    }
    kvFreeMemoryT(&starts);
    const uint32_t headPad = n != 0 && shifts[0].At == ea.G0 ? uint32_t(shifts[0].Delta) : 0;
    const uint64_t newHead = uint64_t(ea.G0 + headPad) * cb;
    uint8_t* head = nullptr;
    if (kvGetMemoryT(uint32_t(newHead), &head) != RC_OK || head == nullptr) {
        kvFreeMemoryT(&shifts);
        return RC_NO_MEMORY;
    }
    std::memset(head, 0xFF, size_t(newHead));
    std::memcpy(head, ea.Head, ea.HeadBytes);
    rc = Reoffset(ea, head, r, [&](uint32_t p) { return Moved(shifts, n, p); });
    // The clusters go into the chain from the last boundary down, so that
    // the positions of the earlier ones stay as computed.
    FAT_BUFFER fill(cb);
    if (rc == RC_OK && !fill.Ok()) rc = RC_NO_MEMORY;
    for (uint32_t i = n; rc == RC_OK && i-- > 0;) {
        uint32_t after = ea.Chain[shifts[i].At - 1];
        std::memset(fill.Data(), shifts[i].At == ea.G0 ? 0xFF : 0, cb);
        for (int64_t k = 0; rc == RC_OK && k < shifts[i].Delta; k++) {
            rc = Volume->AllocateAfter(after, &after);
            if (rc == RC_OK) rc = Volume->WriteCluster(after, fill.Data());
        }
    }
    kvFreeMemoryT(&shifts);
    if (rc == RC_OK) {
        kvFreeMemoryT(&ea.Head);
        ea.Head = head;
        head = nullptr;
        rc = ea.Store(uint32_t(newHead));
    }
    if (head != nullptr) kvFreeMemoryT(&head);
    return rc;
}

RC CLUSTER_CHANGE::CompactEaFile(const char* path) {
    EA_IMAGE ea(Volume);
    RC rc = ea.Load(path);
    if (rc != RC_OK) return rc;
    const FAT_TABLE* t = Volume->Table;
    const uint32_t cb = t->ClusterBytes();
    uint32_t* starts = nullptr;
    uint32_t count = 0;
    rc = ea.Starts(&starts, &count);
    if (rc != RC_OK) return rc;
    SHIFT* shifts = nullptr;
    if (kvGetMemoryT(count + 1, &shifts) != RC_OK || shifts == nullptr) {
        kvFreeMemoryT(&starts);
        return RC_NO_MEMORY;
    }
    // Each record keeps the clusters its list needs (the 32-bit list size at
    // offset 26, plus 26 bytes); the rest up to the next record goes.
    FAT_BUFFER sector(t->BytesPerSector);
    uint32_t n = 0;
    for (uint32_t i = 0; rc == RC_OK && i < count; i++) {
        const uint32_t at = starts[i], next = i + 1 < count ? starts[i + 1] : ea.Length;
        rc = sector.Ok() ? Volume->ReadSectors(t->ClusterToSector(ea.Chain[at]), sector.Data(), 1) : RC(RC_NO_MEMORY);
        if (rc != RC_OK) break;
        const uint64_t bytes = uint64_t(Get32(sector.Data() + EA_LIST_SIZE_OFFSET)) + EA_LIST_SIZE_OFFSET;
        const uint64_t need = std::max<uint64_t>(1, (bytes + cb - 1) / cb);
        if (need < next - at) shifts[n++] = SHIFT{uint32_t(at + need), -int64_t(next - at - need)};
    }
    kvFreeMemoryT(&starts);
    if (rc == RC_OK && n != 0) {
        // Positions inside a removed run fall to its start.
        auto moved = [&](uint32_t p) {
            int64_t d = 0;
            for (uint32_t i = 0; i < n && shifts[i].At <= p; i++) {
                const uint32_t end = shifts[i].At + uint32_t(-shifts[i].Delta);
                d += p < end ? -int64_t(p - shifts[i].At) : shifts[i].Delta;
            }
            return uint64_t(int64_t(p) + d);
        };
        rc = Reoffset(ea, ea.Head, 1, moved);
        // The chain without the removed runs.
        FAT_TABLE* table = Volume->Table;
        uint32_t s = 0, prev = 0;
        for (uint32_t i = 0; rc == RC_OK && i < ea.Length; i++) {
            while (s < n && shifts[s].At + uint32_t(-shifts[s].Delta) <= i) s++;
            const bool removed = s < n && i >= shifts[s].At;
            const uint32_t c = ea.Chain[i];
            if (removed) {
                table->Set(c, FAT_FREE);
                continue;
            }
            if (prev != 0) table->Set(prev, int32_t(c));
            prev = c;
        }
        if (rc == RC_OK && prev != 0) table->Set(prev, FAT_EOC);
    }
    kvFreeMemoryT(&shifts);
    if (rc == RC_OK) rc = ea.Store(ea.HeadBytes);
    return rc;
}
