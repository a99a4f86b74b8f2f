// The in-memory FAT: geometry from the boot sector, the packed on-disk forms,
// the chain step, searches and counts.
#include "fat/fattable.h"

#include <algorithm>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "fat/bootsector.h"

namespace {

// Turns a packed FAT of any width into an array of signed 32-bit values and back, and answers
// chain, free-space and sector questions from it. FromBootSector comes first, because Unpack sizes
// the array from ClusterCount; Pack reverses Unpack through the same entry codec. Walks, searches
// and counts are bounded by both ClusterCount and EntryCount, so a geometry larger than the loaded
// array does not lead past its end. Prev is a snapshot: Unpack and ResizeEntries drop it, and
// other changes to the entries do not update it.
constexpr uint32_t FAT12_MARK_FIRST = 0xFF7;
constexpr uint32_t FAT16_MARK_FIRST = 0xFFF7;
constexpr uint32_t FAT32_MARK_FIRST = 0x0FFFFFF7;
constexpr uint32_t FAT32_VALUE_MASK = 0x0FFFFFFF;
constexpr uint32_t DIRENT_BYTES = 32;

uint32_t FirstMark(uint8_t kind) {
    return kind == FAT_KIND_12 ? FAT12_MARK_FIRST : kind == FAT_KIND_16 ? FAT16_MARK_FIRST : FAT32_MARK_FIRST;
}

// Bytes that entries 0 .. count - 1 take packed.
uint64_t PackedBytes(uint8_t kind, uint64_t count) {
    // An odd count ends half way into a byte, so the size rounds up: 3 entries are 36 bits, (3 * 3
    // + 1) / 2 = 5 bytes.
    if (kind == FAT_KIND_12) return (count * 3 + 1) / 2;
    if (kind == FAT_KIND_16) return count * 2;
    return count * 4;
}

template <typename T>
RC NewZeroed(uint64_t count, T** out) {
    *out = nullptr;
    // The size is passed on in 32 bits, so a larger product is refused before the cast could cut
    // it. A count of 0 fails too.
    if (count == 0 || count * sizeof(T) > 0xFFFFFFFFull) return RC_NO_MEMORY;
    void* p = nullptr;
    if (kvGetMemory(uint32_t(count * sizeof(T)), &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    std::memset(p, 0, size_t(count * sizeof(T)));
    *out = static_cast<T*>(p);
    return RC_OK;
}

template <typename T>
void FreeArray(T** p) {
    if (*p != nullptr) kvFreeMemoryT(p);
    *p = nullptr;
}

}  // namespace

// FAT12 entry i starts at byte i * 3 / 2: an even entry is the low 12 bits of the word there, an
// odd one the high 12. With bytes 03 40 00 at offset 3, entry 2 reads 0x4003 and keeps 3; entry 3
// reads 0x0040 at offset 4 and gives 4. The length is not known here, so the caller must make sure
// the whole word lies in the buffer.
uint32_t FatStoredEntry(const uint8_t* packed, uint8_t kind, uint64_t i) {
    if (kind == FAT_KIND_12) {
        const uint32_t w = Get16(packed + i + i / 2);
        return (i & 1) ? (w >> 4) : (w & 0xFFF);
    }
    if (kind == FAT_KIND_16) return Get16(packed + 2 * i);
    return Get32(packed + 4 * i);
}

// Values from the kind's first mark upward have 2^bits subtracted, which gives every width the
// same marks: FAT16 0xFFF7 becomes 65527 - 65536 = -9, while 0xFFF6 stays positive.
int32_t FatEntryValue(uint8_t kind, uint32_t stored) {
    const uint32_t bits = kind == FAT_KIND_32 ? 28 : FatEntryBits(kind);
    const uint32_t value = stored & ((1u << bits) - 1);
    return value >= FirstMark(kind) ? int32_t(value - (1u << bits)) : int32_t(value);
}

void FatStoreEntry(uint8_t* packed, uint8_t kind, uint64_t i, int32_t value, uint32_t top) {
    const uint32_t v = uint32_t(value);
    if (kind == FAT_KIND_12) {
        uint8_t* p = packed + i + i / 2;
        if (i & 1) {
            // The low four bits go into the upper half of the first byte, next to the top bits of
            // entry i - 1; the other eight fill the second byte.
            p[0] = uint8_t((p[0] & 0x0F) | ((v & 0x0F) << 4));
            p[1] = uint8_t((v >> 4) & 0xFF);
        } else {
            p[0] = uint8_t(v);
            p[1] = uint8_t((p[1] & 0xF0) | ((v >> 8) & 0x0F));
        }
    } else if (kind == FAT_KIND_16) {
        Put16(packed + 2 * i, uint16_t(v));
    } else {
        // A negative mark has its upper bits set, -8 being 0xFFFFFFF8; without the mask it would
        // overwrite the four bits that `top` supplies.
        Put32(packed + 4 * i, (v & FAT32_VALUE_MASK) | (top << 28));
    }
}

FAT_TABLE::FAT_TABLE()
    : BytesPerSector(0), SectsPerCluster(0), Kind(FAT_KIND_16), Media(FAT_MEDIA_FIXED_DISK), NumFats(0), RootEntries(0),
      ReservedSects(0), RootCluster(0), TotalSects(0), ClusterCount(0), SectsPerFat(0),
      HiddenSects(0), Mirrored(0), ActiveFat(0), Version(0), Serial(0), ExtFlags(0),
      FsInfoSector(1), BackupBootSector(6), Prev(nullptr), EntryCount(0), FreeHint(2), Entries(nullptr),
      TopNibbles(nullptr) {}

FAT_TABLE::~FAT_TABLE() {
    FreeEntries();
    FreePrevLinks();
}

void FAT_TABLE::FreeEntries() {
    FreeArray(&Entries);
    FreeArray(&TopNibbles);
    // With the count at 0, Get, Set and IsCluster stop before they reach the freed array.
    EntryCount = 0;
}

// The new ClusterCount does not resize entries already loaded; that takes Unpack or ResizeEntries.
RC FAT_TABLE::FromBootSector(const uint8_t* sector, uint32_t volumeSectors) {
    FAT_BPB_VALUES v;
    RC rc = CheckFatBootSector(sector, volumeSectors, &v);
    if (rc != RC_OK) return rc;
    BytesPerSector = v.BytesPerSector;
    SectsPerCluster = v.SectsPerCluster;
    Kind = v.Kind;
    Media = v.Media;
    NumFats = v.NumFats;
    RootEntries = v.RootEntries;
    ReservedSects = v.ReservedSects;
    RootCluster = v.RootCluster;
    TotalSects = v.TotalSects;
    ClusterCount = v.ClusterCount;
    SectsPerFat = v.SectsPerFat;
    HiddenSects = v.HiddenSects;
    Mirrored = v.Mirrored;
    ActiveFat = v.ActiveFat;
    Version = v.Version;
    Serial = v.Serial;
    ExtFlags = v.ExtFlags;
    FsInfoSector = v.FsInfoSector;
    BackupBootSector = v.BackupBootSector;
    return RC_OK;
}

RC FAT_TABLE::Unpack(uint8_t* packed, uint32_t length, uint32_t entries, uint8_t kind) {
    FreeEntries();
    FreePrevLinks();
    const uint64_t count = uint64_t(ClusterCount) + 2;
    uint64_t n = std::min<uint64_t>(count, entries);
    RC rc = RC_OK;

    if (kind == FAT_KIND_32) {
        n = std::min<uint64_t>(n, length / 4);
        int32_t* e = nullptr;
        // Both forms take four bytes an entry, so a long enough buffer is converted in place.
        // Clearing packed keeps the free at the end from releasing it.
        if (uint64_t(length) >= count * 4) {
            e = reinterpret_cast<int32_t*>(packed);
            packed = nullptr;
        } else {
            rc = NewZeroed(count, &e);
            if (rc == RC_OK) {
                uint32_t copy = length;
                const uint64_t fatBytes = uint64_t(BytesPerSector) * SectsPerFat;
                if (fatBytes != 0 && copy > fatBytes) copy = uint32_t(fatBytes);
                std::memcpy(e, packed, copy);
            }
        }
        if (rc == RC_OK) rc = NewZeroed(count / 8 + 1, &TopNibbles);
        if (rc != RC_OK) {
            // A block that was taken over goes back to packed and is freed once at the end; a
            // separate array is freed here, and packed still is below.
            if (packed == nullptr) packed = reinterpret_cast<uint8_t*>(e);
            else FreeArray(&e);
        } else {
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(e);
            for (uint64_t i = 0; i < n; i++) {
                const uint32_t stored = FatStoredEntry(raw, FAT_KIND_32, i);
                // Eight entries share a word: entry 10 goes into word 1 at bits 8 to 11. The bits
                // must be saved before the next line overwrites the raw entry.
                TopNibbles[i / 8] |= (stored >> 28) << (4 * (i % 8));
                e[i] = FatEntryValue(FAT_KIND_32, stored);
            }
            // In a block that was taken over, the entries past n still hold raw bytes, so they are
            // made free.
            for (uint64_t i = n; i < count; i++) e[i] = 0;
            Entries = e;
            EntryCount = uint32_t(count);
        }
    } else {
        int32_t* e = nullptr;
        rc = NewZeroed(count, &e);
        if (rc == RC_OK) {
            // FAT12 is limited inside the loop instead: with 512 bytes, entry 341 starts at byte
            // 511 and would need byte 512, so it stays free.
            if (kind != FAT_KIND_12) n = std::min<uint64_t>(n, length / 2);
            for (uint64_t i = 0; i < n; i++) {
                // A FAT12 entry is read as the 16-bit word it shares.
                if (kind == FAT_KIND_12 && i + i / 2 + 1 >= length) break;
                e[i] = FatEntryValue(kind, FatStoredEntry(packed, kind, i));
            }
            Entries = e;
            EntryCount = uint32_t(count);
        }
    }
    if (packed != nullptr) kvFreeMemoryT(&packed);
    return rc;
}

// The ones are cut to the kind's width: media 0xF8 gives 0xFF8, 0xFFF8 or 0x0FFFFFF8, each -8 in
// memory.
int32_t FAT_TABLE::MediaEntry() const { return FatEntryValue(Kind, 0xFFFFFF00u | Media); }

uint32_t FAT_TABLE::PackedSize() const {
    const uint64_t bps = BytesPerSector ? BytesPerSector : SECTOR_SIZE;
    uint64_t bytes = PackedBytes(Kind, uint64_t(ClusterCount) + 2);
    bytes = (bytes + bps - 1) / bps * bps;
    // A FAT may have more sectors than its entries need, and WriteFat writes all SectsPerFat of
    // them from one packed buffer.
    bytes = std::max<uint64_t>(bytes, uint64_t(BytesPerSector) * SectsPerFat);
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
}

// Entries the array lacks go out as free. FAT_RESERVED is not filtered and would be stored as 1,
// so reservations must be released first.
RC FAT_TABLE::Pack(uint8_t* buffer) const {
    std::memset(buffer, 0, PackedSize());
    const uint64_t count = uint64_t(ClusterCount) + 2;
    for (uint64_t i = 0; i < count; i++) {
        const int32_t value = i < EntryCount ? Entries[i] : 0;
        uint32_t top = 0;
        if (Kind == FAT_KIND_32 && TopNibbles != nullptr && i < EntryCount) top = (TopNibbles[i / 8] >> (4 * (i % 8))) & 0xF;
        FatStoreEntry(buffer, Kind, i, value, top);
    }
    return RC_OK;
}

// Both new arrays are allocated before the old ones are freed, so a failure costs only the
// predecessor links. ClusterCount is left to the caller.
RC FAT_TABLE::ResizeEntries(uint32_t count) {
    FreePrevLinks();
    int32_t* e = nullptr;
    RC rc = NewZeroed(count, &e);
    if (rc != RC_OK) return rc;
    uint32_t* nibbles = nullptr;
    if (TopNibbles != nullptr) {
        rc = NewZeroed(uint64_t(count) / 8 + 1, &nibbles);
        if (rc != RC_OK) {
            FreeArray(&e);
            return rc;
        }
        // Each nibble array has count / 8 + 1 words, so this many whole words exist in both.
        std::memcpy(nibbles, TopNibbles, (std::min(count, EntryCount) / 8 + 1) * 4u);
    }
    if (Entries != nullptr) std::memcpy(e, Entries, size_t(std::min(count, EntryCount)) * 4);
    FreeEntries();
    Entries = e;
    TopNibbles = nibbles;
    EntryCount = count;
    return RC_OK;
}

// Entries 0 and 1 are cleared as well and must be set again before the table is packed.
void FAT_TABLE::ClearEntries() {
    if (Entries != nullptr) std::memset(Entries, 0, sizeof(int32_t) * EntryCount);
}

CHAIN_STEP FAT_TABLE::Step(uint32_t* cluster, uint32_t* steps) const {
    const uint32_t c = *cluster;
    if (!IsCluster(c)) return STEP_INVALID;
    // A chain through every cluster still ends in time: with 3 clusters, 2 -> 3 -> 4 takes three
    // steps, while the cycle 2 -> 3 -> 2 is caught on the fourth.
    if (++*steps > ClusterCount) return STEP_LOOP;
    const int32_t v = Entries[c];
    if (v == FAT_FREE) return STEP_FREE;
    if (v == FAT_BAD) return STEP_BAD;
    if (FatIsEndMark(v)) return STEP_END;
    // FAT_RESERVED ends up here, since 1 is no cluster number, as do links past the last cluster.
    if (!IsCluster(uint32_t(v))) return STEP_INVALID;
    *cluster = uint32_t(v);
    return STEP_LINK;
}

RC FAT_TABLE::ChainEnd(uint32_t first, uint32_t* last, uint32_t* length) const {
    *last = 0;
    *length = 0;
    if (first == 0) return RC_OK;
    if (!IsCluster(first)) return RC_FAT_INVALID_ENTRIES;
    // n starts at 1 for the first cluster. Step leaves c alone at the end mark, so c is then the
    // last one.
    uint32_t c = first, steps = 0, n = 1;
    for (;;) {
        CHAIN_STEP s = Step(&c, &steps);
        if (s == STEP_END) break;
        if (s != STEP_LINK) return RC_FAT_INVALID_ENTRIES;
        n++;
    }
    *last = c;
    *length = n;
    return RC_OK;
}

// The cluster is not claimed: until the caller sets its entry, a later search can return it again.
// FreeHint keeps its value when nothing is free.
uint32_t FAT_TABLE::FindFree(uint32_t start) {
    const uint32_t high = std::min(MaxCluster(), EntryCount ? EntryCount - 1 : 0);
    if (high < 2) return 0;
    if (start < 2 || start > high) start = 2;
    for (uint32_t i = start; i <= high; i++) {
        if (Entries[i] == FAT_FREE) {
            FreeHint = i + 1 > high ? 2 : i + 1;
            return i;
        }
    }
    for (uint32_t i = 2; i < start; i++) {
        if (Entries[i] == FAT_FREE) {
            FreeHint = i + 1;
            return i;
        }
    }
    return 0;
}

uint32_t FAT_TABLE::FirstFree() const {
    const uint32_t high = std::min(MaxCluster(), EntryCount ? EntryCount - 1 : 0);
    for (uint32_t i = 2; i <= high; i++)
        if (Entries[i] == FAT_FREE) return i;
    return 0;
}

namespace {

// Cuts [first, last] to the clusters a table holds; false when nothing is left.
bool ClampRange(const FAT_TABLE* t, uint32_t* first, uint32_t* last) {
    // Fewer than three entries means only entries 0 and 1, which are no clusters.
    if (t->EntryCount < 3) return false;
    const uint32_t high = std::min(t->MaxCluster(), t->EntryCount - 1);
    if (*first < 2) *first = 2;
    if (*last > high) *last = high;
    return *first <= *last;
}

}  // namespace

void FAT_TABLE::Reserve(uint32_t first, uint32_t last) {
    if (!ClampRange(this, &first, &last)) return;
    for (uint32_t i = first; i <= last; i++)
        if (Entries[i] == FAT_FREE) Entries[i] = FAT_RESERVED;
}

// Frees every reservation in the range, whichever Reserve call made it.
void FAT_TABLE::Release(uint32_t first, uint32_t last) {
    if (!ClampRange(this, &first, &last)) return;
    for (uint32_t i = first; i <= last; i++)
        if (Entries[i] == FAT_RESERVED) Entries[i] = FAT_FREE;
}

uint32_t FAT_TABLE::CountUsed(uint32_t first, uint32_t last) const {
    if (!ClampRange(this, &first, &last)) return 0;
    uint32_t n = 0;
    for (uint32_t i = first; i <= last; i++) n += Entries[i] != FAT_FREE;
    return n;
}

uint32_t FAT_TABLE::CountFree(uint32_t first, uint32_t last) const {
    if (!ClampRange(this, &first, &last)) return 0;
    uint32_t n = 0;
    for (uint32_t i = first; i <= last; i++) n += Entries[i] == FAT_FREE;
    return n;
}

uint32_t FAT_TABLE::CountBad(uint32_t first, uint32_t last) const {
    if (!ClampRange(this, &first, &last)) return 0;
    uint32_t n = 0;
    for (uint32_t i = first; i <= last; i++) n += Entries[i] == FAT_BAD;
    return n;
}

RC FAT_TABLE::BuildPrevLinks() {
    FreePrevLinks();
    if (EntryCount == 0) return RC_OK;
    RC rc = NewZeroed(EntryCount, &Prev);
    if (rc != RC_OK) return rc;
    const uint32_t high = std::min(MaxCluster(), EntryCount - 1);
    for (uint32_t i = 2; i <= high; i++) {
        const uint32_t v = uint32_t(Entries[i]);
        // Marks read as huge unsigned numbers and FAT_RESERVED as 1, so neither passes as a link.
        // If two clusters link to the same one, the higher is kept.
        if (IsCluster(v)) Prev[v] = i;
    }
    return RC_OK;
}

void FAT_TABLE::FreePrevLinks() { FreeArray(&Prev); }

// Answers from Prev when it is built, so rebuild it after changing links. Otherwise the cluster
// just before is tried first, which spares the full scan in contiguous chains.
uint32_t FAT_TABLE::PrevCluster(uint32_t cluster) const {
    if (!IsCluster(cluster)) return 0;
    if (Prev != nullptr) return Prev[cluster];
    if (cluster > 2 && Entries[cluster - 1] == int32_t(cluster)) return cluster - 1;
    const uint32_t high = std::min(MaxCluster(), EntryCount - 1);
    for (uint32_t i = 2; i <= high; i++)
        if (Entries[i] == int32_t(cluster)) return i;
    return 0;
}

// With data from sector 100 and 4 sectors a cluster, cluster 5 starts at (5 - 2) * 4 + 100 = 112.
uint32_t FAT_TABLE::ClusterToSector(uint32_t cluster) const {
    if (cluster < 2) return RootDirSector();
    return (cluster - 2) * SectsPerCluster + FirstDataSector();
}

// Any sector inside a cluster gives that cluster: with the same numbers, 113 gives 13 / 4 + 2 = 5.
// The upper end is not checked; IsCluster can do that.
uint32_t FAT_TABLE::SectorToCluster(uint32_t sector) const {
    const uint32_t first = FirstDataSector();
    if (sector < first || SectsPerCluster == 0) return 0;
    return (sector - first) / SectsPerCluster + 2;
}

uint32_t FAT_TABLE::RootDirSectors() const {
    if (BytesPerSector == 0) return 0;
    // Rounds up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512. FAT32 has no
    // root entries and gets 0.
    return (uint32_t(RootEntries) * DIRENT_BYTES + BytesPerSector - 1) / BytesPerSector;
}

uint32_t FAT_TABLE::FirstDataSector() const {
    return uint32_t(NumFats) * SectsPerFat + ReservedSects + RootDirSectors();
}

uint32_t FAT_TABLE::RootDirSector() const {
    // The test for 2 or more also ends the recursion, as ClusterToSector calls back here for 0 and
    // 1.
    if (Kind == FAT_KIND_32 && RootCluster >= 2) return ClusterToSector(RootCluster);
    return uint32_t(NumFats) * SectsPerFat + ReservedSects;
}
