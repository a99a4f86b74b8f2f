// FAT_LIMITS: the choice of a cluster size and FAT kind whose row holds the
// size, and the root-directory entries.
#include "fat/fatlimits.h"

#include <algorithm>

#include "engine/core/callback.h"
#include "engine/prefs/preferences.h"
#include "fat/fatgeometry.h"
#include "fat/fatkind.h"

namespace {

// Holds the pending choice of a FAT resize (size, cluster size, FAT kind, root entries) and moves
// it onto a table row, one per kind and cluster size, that gives the partition sizes possible
// there. Init fills the tables and zeroes the rows the preferences rule out; it has to run before
// the setters, since row lookups go through BytesPerSector. SetNewSize, SetClusterSize and
// SetFatKind start again from the remembered wishes (RequestedSize, PreferredClusterSize,
// RequestedFatKind), then adjust the New fields until a row fits. They also ask for the minimum
// root entries again, so a count given to SetRootEntries has to come after them.
constexpr uint32_t DIRENT_BYTES = 32;
constexpr uint32_t MAX_CLUSTER_BYTES = 65536;
constexpr uint32_t KB = 1024;

// The sum is taken in 64 bits, so a value near the top of the range ends at 0xFFFFFFFF and does
// not wrap. A step of 0, which a BytesPerSector below 32 produces, returns the value as it is and
// avoids a division by zero.
uint32_t RoundUpTo(uint32_t value, uint32_t step) {
    if (step == 0) return value;
    const uint64_t r = (uint64_t(value) + step - 1) / step * step;
    return uint32_t(std::min<uint64_t>(r, 0xFFFFFFFFu));
}

// Both ends are allowed results. The callers check first that neither end is 0, because 0 means no
// row here and not a size.
uint32_t Clamp(uint32_t v, uint32_t low, uint32_t high) { return v < low ? low : v > high ? high : v; }

// The smaller of two values of which 0 means none.
uint32_t SmallerNonZero(uint32_t a, uint32_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

// One step of a fallback order. The cluster size is in bytes and not an index, because the index
// of a size depends on the sector size of the volume.
struct ROW {
    uint8_t kind;
    uint32_t bytes;
};

// The rows SetNewSize tries for a size no row of the present choice holds.
constexpr ROW SIZE_ORDER[] = {
    {LIMITS_FAT16, 2 * KB},  {LIMITS_FAT16, 4 * KB},  {LIMITS_FAT16, 8 * KB},  {LIMITS_FAT32, 4 * KB},
    {LIMITS_FAT16, 16 * KB}, {LIMITS_FAT16, 32 * KB}, {LIMITS_FAT16, 64 * KB}, {LIMITS_FAT32, 8 * KB},
    {LIMITS_FAT32, 16 * KB}, {LIMITS_FAT32, 32 * KB}, {LIMITS_FAT16, 512},     {LIMITS_FAT16, 1 * KB},
};
// The cluster sizes SetFatKind tries, by kind.
constexpr uint32_t FAT32_ORDER[] = {4 * KB, 8 * KB, 16 * KB, 32 * KB, 2 * KB};
// The 512-byte and 1 KB sizes are left out, so SetFatKind lands on one of them only when it is
// already the preferred size.
constexpr uint32_t FAT16_ORDER[] = {2 * KB, 4 * KB, 8 * KB, 16 * KB, 32 * KB, 64 * KB};
// The steps GetRecommendedClusterSize walks.
constexpr uint32_t RECOMMENDED_ORDER[] = {2 * KB, 4 * KB, 8 * KB, 16 * KB};

// Null without a callback or without preferences in it; Init then drops the FAT32 rows just as if
// FAT32 were disabled.
PREFERENCES* CurrentPreferences() { return g_Callback != nullptr ? g_Callback->Prefs : nullptr; }

}  // namespace

// With 512-byte sectors a sector holds 16 entries, so 520 entries in use give 528, while 100 give
// the plain minimum.
uint32_t FatMinRootEntries(uint32_t used, uint32_t bytesPerSector) {
    return used <= FAT_MIN_ROOT_ENTRIES ? FAT_MIN_ROOT_ENTRIES : RoundUpTo(used, bytesPerSector / DIRENT_BYTES);
}

// Past 1024 entries in use this gives the same count as FatMinRootEntries, which leaves a single
// value to choose: 1030 in use with 512-byte sectors make both 1040.
uint32_t FatMaxRootEntries(uint32_t used, uint32_t bytesPerSector) {
    constexpr uint32_t OFFERED = 1024;
    return used <= OFFERED ? OFFERED : RoundUpTo(used, bytesPerSector / DIRENT_BYTES);
}

// -------------------------------------------------------------- FAT_LIMITS

FAT_LIMITS::FAT_LIMITS()
    : Fat16Min{}, Fat16Max{}, Fat32Min{}, Fat32Max{}, SlackBytes{}, BytesInUse{}, RequestedSize(0),
      CurrentClusterSize(0), NewClusterSize(0), PreferredClusterSize(0), CurrentRootEntries(0), NewRootEntries(0),
      CurrentFatKind(LIMITS_FAT16), NewFatKind(LIMITS_FAT16), RequestedFatKind(LIMITS_FAT16), UsedRootEntries(0),
      BytesPerSector(0), NewClusterIndex(LIMITS_NO_INDEX) {}

FAT_LIMITS::~FAT_LIMITS() = default;

// Sizes double from one sector upward: with 512-byte sectors, 4096 is 512 << 3 and gives index 3.
// A size that is no such multiple, or lies past the eighth step, gives LIMITS_NO_INDEX. The shift
// is done in 64 bits so that it cannot wrap onto a matching value.
uint32_t FAT_LIMITS::ClusterIndex(uint32_t bytes) const {
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++)
        if (uint64_t(BytesPerSector) << i == bytes) return i;
    return LIMITS_NO_INDEX;
}

// The index is tested first, so LIMITS_NO_INDEX may be passed in and gives false before a table is
// read. A row with a 0 at either end counts as missing.
bool FAT_LIMITS::RowExists(uint8_t kind, uint32_t i) const {
    return i < LIMITS_CLUSTER_SIZES && MinTable(kind)[i] != 0 && MaxTable(kind)[i] != 0;
}

// Both ends of the row belong to it. A cluster size outside the tables holds no size at all.
bool FAT_LIMITS::RowHolds(uint8_t kind, uint32_t bytes, uint32_t size) const {
    const uint32_t i = ClusterIndex(bytes);
    return RowExists(kind, i) && size >= MinTable(kind)[i] && size <= MaxTable(kind)[i];
}

void FAT_LIMITS::Init(const uint32_t* fat16Min, const uint32_t* fat16Max, const uint32_t* fat32Min,
                      const uint32_t* fat32Max, const uint64_t* slackBytes, const uint64_t* bytesInUse,
                      uint32_t currentSize, uint32_t sectsPerCluster, uint32_t bytesPerSector,
                      uint32_t rootEntriesInUse, uint32_t rootEntries, uint32_t firstDataSector, uint32_t,
                      PARTITION_INFO* pi) {
    // These come first because ClusterIndex and the 64 KB test below read them.
    BytesPerSector = bytesPerSector;
    UsedRootEntries = rootEntriesInUse;
    CurrentClusterSize = sectsPerCluster * bytesPerSector;
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++) {
        Fat16Min[i] = fat16Min[i];
        Fat16Max[i] = fat16Max[i];
        Fat32Min[i] = fat32Min[i];
        Fat32Max[i] = fat32Max[i];
        SlackBytes[i] = slackBytes[i];
        BytesInUse[i] = bytesInUse[i];
    }

    const PREFERENCES* prefs = CurrentPreferences();
    // Zeroed rows are how a combination is withdrawn: every later search skips them through
    // RowExists, so no setter needs to ask the preferences again.
    if (prefs == nullptr || !prefs->GetFAT32Enabled()) {
        std::fill(Fat32Min, Fat32Min + LIMITS_CLUSTER_SIZES, 0u);
        std::fill(Fat32Max, Fat32Max + LIMITS_CLUSTER_SIZES, 0u);
    }
    // 64 KB clusters only for Windows NT, unless the volume has them now.
    const uint32_t i64 = ClusterIndex(MAX_CLUSTER_BYTES);
    // With 512-byte sectors 64 KB is index 7, with 4096-byte sectors index 4. The index test keeps
    // the write inside the tables when no shift of the sector size gives 64 KB.
    if ((prefs == nullptr || !prefs->GetAllowNT64K()) && CurrentClusterSize < MAX_CLUSTER_BYTES &&
        i64 < LIMITS_CLUSTER_SIZES)
        Fat16Min[i64] = Fat16Max[i64] = Fat32Min[i64] = Fat32Max[i64] = 0;

    // The overall range spans the remaining rows of both kinds. It may contain gaps that no row
    // covers, which is why the setters still check single rows.
    uint32_t minimum = 0, maximum = 0;
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++) {
        minimum = SmallerNonZero(minimum, SmallerNonZero(Fat16Min[i], Fat32Min[i]));
        maximum = std::max({maximum, Fat16Max[i], Fat32Max[i]});
    }
    // No row at all: the size can only stay as it is.
    if (minimum == 0 || maximum == 0) minimum = maximum = currentSize;

    // The new choice starts equal to the present one. The recommended size computed at the end
    // goes only into PreferredClusterSize and takes effect with the next SetNewSize or SetFatKind.
    NewClusterSize = CurrentClusterSize;
    NewClusterIndex = ClusterIndex(NewClusterSize);
    RequestedSize = currentSize;
    // The present kind, by the cluster count every reader computes.
    const uint32_t clusters =
        sectsPerCluster != 0 && currentSize > firstDataSector ? (currentSize - firstDataSector) / sectsPerCluster : 0;
    CurrentFatKind = FatKindOfClusters(clusters) == FAT_KIND_32 ? LIMITS_FAT32 : LIMITS_FAT16;
    NewFatKind = RequestedFatKind = CurrentFatKind;

    LIMITS::Init(pi, minimum, maximum, currentSize);
    CurrentRootEntries = NewRootEntries = rootEntries;
    PreferredClusterSize = GetRecommendedClusterSize();
}

// The size goes first because GetRootEntryStep, which SetRootEntries consults, compares NewSize
// with CurrentSize.
uint32_t FAT_LIMITS::ApplySize(uint32_t size) {
    const uint32_t v = LIMITS::SetNewSize(size);
    SetRootEntries(GetMinRootEntries());
    return v;
}

// NewClusterSize and NewClusterIndex must change together; SetClusterSize indexes the tables with
// the latter.
void FAT_LIMITS::ApplyClusterSize(uint32_t bytes) {
    NewClusterSize = bytes;
    NewClusterIndex = ClusterIndex(bytes);
    SetRootEntries(GetMinRootEntries());
}

// The preferred cluster size and requested kind are tried first, then SIZE_ORDER, whose first row
// holding the size wins. The fallback changes only the New fields, so the next call tries the same
// wishes again. When no row holds the size, the preferred choice stays in place.
uint32_t FAT_LIMITS::SetNewSize(uint32_t size) {
    RequestedSize = ApplySize(size);
    ApplyClusterSize(PreferredClusterSize);
    StoreFatKind(RequestedFatKind);
    SetRootEntries(GetMinRootEntries());
    if (RowHolds(NewFatKind, NewClusterSize, NewSize)) return ApplySize(NewSize);
    for (const ROW& r : SIZE_ORDER) {
        if (!RowHolds(r.kind, r.bytes, NewSize)) continue;
        StoreFatKind(r.kind);
        ApplyClusterSize(r.bytes);
        break;
    }
    return NewSize;
}

void FAT_LIMITS::SetClusterSize(uint32_t bytes) {
    const uint32_t previous = NewClusterSize;
    ApplyClusterSize(bytes);
    PreferredClusterSize = bytes;
    // Back to the size last asked for, so that a clamp made for an earlier cluster size does not
    // carry over.
    ApplySize(RequestedSize);
    StoreFatKind(RequestedFatKind);
    SetRootEntries(GetMinRootEntries());

    const uint8_t other = NewFatKind == LIMITS_FAT32 ? LIMITS_FAT16 : LIMITS_FAT32;
    if (RowHolds(NewFatKind, bytes, NewSize)) return;
    if (RowHolds(other, bytes, NewSize)) {
        StoreFatKind(other);
        return;
    }
    const uint32_t i = NewClusterIndex;
    const uint32_t low = i < LIMITS_CLUSTER_SIZES ? SmallerNonZero(Fat16Min[i], Fat32Min[i]) : 0;
    const uint32_t high = i < LIMITS_CLUSTER_SIZES ? std::max(Fat16Max[i], Fat32Max[i]) : 0;
    // Neither kind has a row for this cluster size, so both the choice and the preference return
    // to the previous one.
    if (low == 0 || high == 0) {
        ApplyClusterSize(previous);
        PreferredClusterSize = previous;
        return;
    }
    ApplySize(Clamp(NewSize, low, high));
    if (NewFatKind == LIMITS_FAT32 && RowHolds(LIMITS_FAT16, bytes, NewSize)) StoreFatKind(LIMITS_FAT16);
    else if (NewFatKind == LIMITS_FAT16 && RowHolds(LIMITS_FAT32, bytes, NewSize)) StoreFatKind(LIMITS_FAT32);
    if (RowHolds(NewFatKind, bytes, NewSize)) return;
    // Between the rows, or beside the one row this size has: the nearest end
    // of a row of this cluster size.
    if (!RowExists(NewFatKind, i)) StoreFatKind(NewFatKind == LIMITS_FAT32 ? LIMITS_FAT16 : LIMITS_FAT32);
    // Example: with FAT16 at 100-200, FAT32 at 300-400 and a size of 250, the kind in force
    // decides. FAT16 gives 200, FAT32 gives 300.
    const uint32_t rowMin = MinTable(NewFatKind)[i], rowMax = MaxTable(NewFatKind)[i];
    ApplySize(NewSize < rowMin ? rowMin : rowMax);
}

// A count outside the minimum and maximum is ignored and the old one stays. So is any count while
// the layout is unchanged and clusters are 16 KB or more, since the step is then 16384 / 32 = 512.
// The rounding runs in either case, so 600 becomes 608 with 512-byte sectors.
void FAT_LIMITS::SetRootEntries(uint32_t count) {
    if (GetRootEntryStep() < FAT_MIN_ROOT_ENTRIES && count >= GetMinRootEntries() && count <= GetMaxRootEntries())
        NewRootEntries = count;
    NewRootEntries = RoundUpTo(NewRootEntries, BytesPerSector / DIRENT_BYTES);
}

// Needs a row of the kind that holds the size once clamped to the kind's whole range. The
// preferred cluster size is tried first, then the order table. If none fits, the kind in force
// before the call becomes both the new and the requested one.
void FAT_LIMITS::SetFatKind(uint8_t kind) {
    const uint8_t previous = NewFatKind;
    StoreFatKind(kind);
    RequestedFatKind = kind;
    ApplySize(RequestedSize);
    ApplyClusterSize(PreferredClusterSize);

    uint32_t low = 0, high = 0;
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++) {
        if (!RowExists(kind, i)) continue;
        low = SmallerNonZero(low, MinTable(kind)[i]);
        high = std::max(high, MaxTable(kind)[i]);
    }
    if (low == 0 || high == 0) {
        StoreFatKind(previous);
        RequestedFatKind = previous;
        return;
    }
    ApplySize(Clamp(NewSize, low, high));
    if (RowHolds(kind, NewClusterSize, NewSize)) return;
    const uint32_t* order = kind == LIMITS_FAT32 ? FAT32_ORDER : FAT16_ORDER;
    const size_t count = kind == LIMITS_FAT32 ? std::size(FAT32_ORDER) : std::size(FAT16_ORDER);
    for (size_t k = 0; k < count; k++) {
        if (!RowHolds(kind, order[k], NewSize)) continue;
        ApplyClusterSize(order[k]);
        return;
    }
    StoreFatKind(previous);
    RequestedFatKind = previous;
}

// Rows at indexes 2 and 3 give 0x0C. A FAT32 row at the last index does not count, so 128 sectors
// per cluster is offered only through FAT16.
uint32_t FAT_LIMITS::GetClusterChoices() {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++)
        if (RowExists(LIMITS_FAT16, i) || (i + 1 < LIMITS_CLUSTER_SIZES && RowExists(LIMITS_FAT32, i)))
            mask |= 1u << i;
    return mask;
}

uint32_t FAT_LIMITS::GetClusterSize() { return NewClusterSize; }

// NewRootEntries keeps its value under FAT32 and shows again when the kind goes back to FAT16.
uint32_t FAT_LIMITS::GetRootEntries() { return NewFatKind == LIMITS_FAT32 ? 0 : NewRootEntries; }

uint32_t FAT_LIMITS::GetCurrentRootEntries() { return CurrentRootEntries; }

// An unchanged layout moves in whole clusters, a changed one in whole sectors: 8 KB clusters give
// 256, 512-byte sectors give 16.
uint32_t FAT_LIMITS::GetRootEntryStep() {
    if (NewClusterSize == CurrentClusterSize && NewSize == CurrentSize) return NewClusterSize / DIRENT_BYTES;
    return BytesPerSector / DIRENT_BYTES;
}

uint8_t FAT_LIMITS::GetFatKind() { return NewFatKind; }

uint32_t FAT_LIMITS::GetUsedRootEntries() { return UsedRootEntries; }

uint32_t FAT_LIMITS::GetMinRootEntries() { return FatMinRootEntries(UsedRootEntries, BytesPerSector); }

uint32_t FAT_LIMITS::GetMaxRootEntries() { return FatMaxRootEntries(UsedRootEntries, BytesPerSector); }

// The outputs are zeroed first, so an unknown cluster size reports 0 throughout. Bytes are cut
// down to whole sectors: 1,000,000 in use plus 24,000 of slack give 2000 allocated and 46 of slack
// with 512-byte sectors.
void FAT_LIMITS::GetClusterSizeInfo(uint32_t bytes, uint32_t* allocated, uint32_t* slack, uint32_t* minimum,
                                    uint32_t* maximum) {
    *allocated = *slack = *minimum = *maximum = 0;
    const uint32_t i = ClusterIndex(bytes);
    if (i >= LIMITS_CLUSTER_SIZES || BytesPerSector == 0) return;
    auto sectors = [&](uint64_t b) { return uint32_t(std::min<uint64_t>(b / BytesPerSector, 0xFFFFFFFFu)); };
    *allocated = sectors(BytesInUse[i] + SlackBytes[i]);
    *slack = sectors(SlackBytes[i]);
    *minimum = SmallerNonZero(Fat16Min[i], Fat32Min[i]);
    *maximum = std::max(Fat16Max[i], Fat32Max[i]);
}

// Takes the first step that is the present choice or has a row of either kind; whether the row
// holds the size is not asked. With 8 KB chosen and no 2 KB row, an existing 4 KB row wins.
uint32_t FAT_LIMITS::GetRecommendedClusterSize() {
    for (uint32_t step : RECOMMENDED_ORDER) {
        if (NewClusterSize == step) return step;
        const uint32_t i = ClusterIndex(step);
        if (RowExists(LIMITS_FAT16, i) || RowExists(LIMITS_FAT32, i)) return step;
    }
    return NewClusterSize;
}

int FAT_LIMITS::HasFat16Choice() {
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++)
        if (RowExists(LIMITS_FAT16, i)) return 1;
    return 0;
}

int FAT_LIMITS::HasFat32Choice() {
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++)
        if (RowExists(LIMITS_FAT32, i)) return 1;
    return 0;
}

// A FAT32 volume counts as having 0 root entries at present, to match what GetRootEntries reports
// for that kind.
int FAT_LIMITS::IsChanged() {
    return NewSize != CurrentSize || NewFatKind != CurrentFatKind || NewClusterSize != CurrentClusterSize ||
           GetRootEntries() != (CurrentFatKind == LIMITS_FAT32 ? 0 : CurrentRootEntries);
}

// SetNewSize may move to another cluster size, so the old one is saved and set again. That can
// clamp the size, hence the result is read back and may differ from the argument.
uint32_t FAT_LIMITS::SetNewSizeKeepingLayout(uint32_t size) {
    const uint32_t clusterBytes = GetClusterSize();
    SetNewSize(size);
    SetClusterSize(clusterBytes);
    return GetNewSize();
}
