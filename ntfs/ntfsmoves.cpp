// The move log of a resize and the writes of parts of the cluster bitmap.
#include <cstring>
#include <new>
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

// Logs the clusters a resize claims and releases, and writes the parts of the cluster bitmap that
// cover them. Note puts each move into two CLUSTER_RANGES lists, where Add extends the last range
// if the new one follows it directly and otherwise appends, doubling the array when full.
// WriteClaims and WriteReleases hand a list to WriteRanges, which sorts it, joins ranges close
// together in the bitmap and calls WriteClusterBitmapRange. A list is cleared only on success, so
// after a failed write its ranges are still there.
RC CLUSTER_RANGES::Add(uint32_t first, uint32_t count) {
    if (count == 0) return RC_OK;
    // With {100, 8} last, adding 4 clusters at 108 makes it {100, 12}.
    if (Count && Items[Count - 1][0] + Items[Count - 1][1] == first) {
        Items[Count - 1][1] += count;
        return RC_OK;
    }
    if (Count == Capacity) {
        const uint32_t grown = Capacity ? Capacity * 2 : 16;
        uint32_t (*n)[2] = new (std::nothrow) uint32_t[grown][2];
        if (!n) return RC_NO_MEMORY;
        if (Items) std::memcpy(n, Items, sizeof(uint32_t[2]) * Count);
        delete[] Items;
        Items = n;
        Capacity = grown;
    }
    Items[Count][0] = first;
    Items[Count][1] = count;
    Count++;
    return RC_OK;
}

RC NTFS_MOVES::Note(uint32_t from, uint32_t to, uint32_t count) {
    RC rc = Claimed.Add(to, count);
    return rc == RC_OK ? Released.Add(from, count) : rc;
}

RC NTFS_VOLUME::WriteClusterBitmapRange(uint32_t first, uint32_t count, NTFS_ATTRIBUTE* stream) {
    if (!HasBitmaps()) return RC_BITMAPS_NOT_LOADED;
    if (count == 0) return RC_OK;
    NTFS_FRS r;
    NTFS_ATTRIBUTE own;
    NTFS_ATTRIBUTE& a = stream ? *stream : own;
    RC rc = stream ? RC(RC_OK) : r.Load(this, REC_BITMAP, LOAD_IN_USE);
    if (rc == RC_OK && !stream) rc = a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING);
    if (rc != RC_OK) return rc;
    // Whole clusters of the stream, within its size and the map.
    uint64_t low = uint64_t(first) / 8 / BytesPerCluster * BytesPerCluster;
    // Bits become bytes, rounded up, then whole clusters: with 4096-byte clusters, bits 40000 to
    // 40099 lie in bytes 5000 to 5012, so low is 4096 and high 8192.
    uint64_t high = (uint64_t(first) + count + 7) / 8;
    high = (high + BytesPerCluster - 1) / BytesPerCluster * BytesPerCluster;
    if (high > a.GetStreamSize()) high = a.GetStreamSize();
    if (high > UsedMap->Capacity() / 8) high = UsedMap->Capacity() / 8;
    if (low < high) rc = a.Write(low, reinterpret_cast<uint8_t*>(UsedMap->Words) + low, uint32_t(high - low));
    // A stream passed in belongs to the caller and stays open.
    if (stream) return rc;
    RC closed = a.Close();
    return rc != RC_OK ? rc : closed;
}

namespace {

// The parts of $Bitmap that hold the listed ranges' bits, each written once.
RC WriteRanges(NTFS_VOLUME* v, CLUSTER_RANGES* list, NTFS_ATTRIBUTE* stream = nullptr) {
    // By first cluster; ranges whose bits share a cluster of the stream
    // are written together.
    for (uint32_t i = 1; i < list->Count; i++)
        for (uint32_t j = i; j > 0 && list->Items[j - 1][0] > list->Items[j][0]; j--) {
            uint32_t t[2] = {list->Items[j][0], list->Items[j][1]};
            list->Items[j][0] = list->Items[j - 1][0];
            list->Items[j][1] = list->Items[j - 1][1];
            list->Items[j - 1][0] = t[0];
            list->Items[j - 1][1] = t[1];
        }
    const uint64_t bitsPerCluster = uint64_t(v->BytesPerCluster) * 8;
    RC rc = RC_OK;
    for (uint32_t i = 0; rc == RC_OK && i < list->Count;) {
        const uint64_t first = list->Items[i][0] / bitsPerCluster * bitsPerCluster;
        uint64_t end = uint64_t(list->Items[i][0]) + list->Items[i][1];
        uint32_t j = i + 1;
        // The list is sorted, so a range joins when its bitmap cluster starts no later than the
        // rounded end so far. With 32768 bits to a cluster, ranges at 100 and 40000 go out in one
        // write.
        for (; j < list->Count && list->Items[j][0] / bitsPerCluster * bitsPerCluster <=
                                      (end + bitsPerCluster - 1) / bitsPerCluster * bitsPerCluster;
             j++) {
            const uint64_t e = uint64_t(list->Items[j][0]) + list->Items[j][1];
            if (e > end) end = e;
        }
        rc = v->WriteClusterBitmapRange(uint32_t(first), uint32_t(end - first), stream);
        i = j;
    }
    if (rc == RC_OK) list->Clear();
    return rc;
}

}  // namespace

RC NTFS_VOLUME::WriteClaims(NTFS_ATTRIBUTE* stream) {
    return Moves ? WriteRanges(this, &Moves->Claimed, stream) : RC(RC_OK);
}

RC NTFS_VOLUME::WriteReleases() {
    if (!Moves) return RC_OK;
    // The bits are cleared before the write, because WriteRanges takes its bytes from UsedMap.
    for (uint32_t i = 0; i < Moves->Released.Count; i++)
        UsedMap->ClearRange(Moves->Released.Items[i][0], Moves->Released.Items[i][1]);
    return WriteRanges(this, &Moves->Released);
}
