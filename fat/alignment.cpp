// Alignment for larger clusters: every chain must lie in whole groups of
// `ratio` old clusters, one group to each new cluster and no group shared,
// before the new FAT can describe the data where they are.
//
// Group g covers old clusters shift + 2 + g x ratio onward. The shift is the
// phase most chains already have, so that the fewest clusters move.
#include <cstring>

#include "engine/core/bitmap.h"
#include "engine/core/heap.h"
#include "fat/clusterchange.h"
#include "fat/fattable.h"

namespace {

constexpr uint32_t MAX_VOTED_PHASES = 64;
constexpr uint32_t MAX_RATIO = 128;

// A chain head: data that no cluster links to.
bool IsHead(const FAT_TABLE* t, uint32_t c) { return t->HoldsData(c) && t->PrevCluster(c) == 0; }

struct GROUPS {
    uint32_t ratio, shift, first, last;   // first and last old cluster usable groups may hold
    uint32_t count;                       // whole groups inside the old clusters

    GROUPS(const FAT_TABLE* t, uint32_t newSpc, uint32_t s, uint32_t firstCluster, uint32_t lastCluster)
        : ratio(newSpc / t->SectsPerCluster), shift(s), first(firstCluster), last(lastCluster) {
        count = t->ClusterCount > shift ? (t->ClusterCount - shift) / ratio : 0;
    }
    uint32_t Start(uint32_t g) const { return shift + 2 + g * ratio; }
    // The group an old cluster lies in, and its place there; false before group 0.
    bool Of(uint32_t c, uint32_t* g, uint32_t* phase) const {
        if (c < shift + 2) return false;
        *g = (c - shift - 2) / ratio;
        *phase = (c - shift - 2) % ratio;
        return *g < count;
    }
    bool Usable(uint32_t g) const { return g < count && Start(g) >= first && Start(g) + ratio - 1 <= last; }
};

// Walks a chain from its head in runs of `ratio` clusters. Each call fills
// `run` (at most ratio clusters) and returns its length, 0 at the end.
class RUNS {
public:
    RUNS(const FAT_TABLE* t, uint32_t head, uint32_t ratio) : t_(t), next_(head), ratio_(ratio) {}
    uint32_t Next(uint32_t* run) {
        uint32_t n = 0;
        while (n < ratio_ && next_ != 0) {
            run[n++] = next_;
            uint32_t c = next_;
            next_ = t_->Step(&c, &steps_) == STEP_LINK ? c : 0;
        }
        return n;
    }

private:
    const FAT_TABLE* t_;
    uint32_t next_;
    uint32_t ratio_;
    uint32_t steps_ = 0;
};

}  // namespace

uint32_t ChooseAlignmentShift(const FAT_TABLE* t, uint32_t newSpc) {
    if (t == nullptr || !t->Loaded() || t->SectsPerCluster == 0 || newSpc <= t->SectsPerCluster) return 0;
    const uint32_t r = newSpc / t->SectsPerCluster;
    if (r > MAX_RATIO) return 0;
    uint32_t votes[MAX_VOTED_PHASES] = {};
    uint32_t run[MAX_RATIO];
    const uint32_t high = t->MaxCluster();
    for (uint32_t head = 2; head <= high; head++) {
        if (!IsHead(t, head)) continue;
        RUNS runs(t, head, r);
        for (uint32_t n = runs.Next(run); n != 0; n = runs.Next(run)) {
            const uint32_t f = run[0], phase = (f - 2) % r;
            // A group that would reach past the volume gets no vote.
            if (phase >= MAX_VOTED_PHASES || (f - phase - 2) / r >= (t->ClusterCount - phase) / r) continue;
            uint32_t vote = 1;
            for (uint32_t i = 1; i < n; i++) vote += run[i] == f + i;
            votes[phase] += vote;
        }
    }
    uint32_t best = 0;
    for (uint32_t p = 1; p < r && p < MAX_VOTED_PHASES; p++)
        if (votes[p] > votes[best]) best = p;
    return best;
}

RC BuildAlignmentMap(FAT_TABLE* t, uint32_t* map, uint32_t newSpc, uint32_t shift, uint32_t firstGroupCluster,
                     uint32_t lastUsable) {
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    if (newSpc <= t->SectsPerCluster || newSpc / t->SectsPerCluster > MAX_RATIO) return RC_BAD_ARGUMENT;
    const GROUPS gr(t, newSpc, shift, firstGroupCluster, lastUsable);
    const uint32_t r = gr.ratio;
    BITMAP taken, blocked;
    if (taken.Create(uint64_t(gr.count) + 1) != RC_OK || blocked.Create(uint64_t(gr.count) + 1) != RC_OK)
        return RC_NO_MEMORY;
    const uint32_t high = t->MaxCluster();
    // Groups with a bad cluster, and groups outside the usable range.
    for (uint32_t g = 0; g < gr.count; g++) {
        bool bad = false;
        for (uint32_t i = 0; i < r && !bad; i++) bad = t->Get(gr.Start(g) + i) == FAT_BAD;
        if (bad) {
            if (gr.Start(g) < firstGroupCluster) return RC_BAD_SECTOR_IN_FS;
            taken.Set(g);
            blocked.Set(g);
        }
        if (!gr.Usable(g)) blocked.Set(g);
    }
    const bool prev = t->Prev != nullptr;
    RC rc = prev ? RC(RC_OK) : t->BuildPrevLinks();
    if (rc != RC_OK) return rc;
    uint32_t run[MAX_RATIO];
    // Runs that start a usable group keep it; their other clusters join them there.
    for (uint32_t head = 2; head <= high; head++) {
        if (!IsHead(t, head)) continue;
        RUNS runs(t, head, r);
        for (uint32_t n = runs.Next(run); n != 0; n = runs.Next(run)) {
            uint32_t g, phase;
            if (!gr.Of(run[0], &g, &phase) || phase != 0 || blocked.IsSet(g) || taken.IsSet(g)) continue;
            taken.Set(g);
            for (uint32_t i = 1; i < n; i++)
                if (run[i] != gr.Start(g) + i) map[run[i]] = gr.Start(g) + i;
        }
    }
    // Every other run goes to the lowest group that is neither taken nor blocked.
    uint32_t nextGroup = 0;
    for (uint32_t head = 2; head <= high && rc == RC_OK; head++) {
        if (!IsHead(t, head)) continue;
        RUNS runs(t, head, r);
        for (uint32_t n = runs.Next(run); n != 0 && rc == RC_OK; n = runs.Next(run)) {
            uint32_t g, phase;
            // A run kept in the first pass has its first cluster in place.
            if (gr.Of(run[0], &g, &phase) && phase == 0 && taken.IsSet(g) && !blocked.IsSet(g) && map[run[0]] == 0)
                continue;
            while (nextGroup < gr.count && (taken.IsSet(nextGroup) || blocked.IsSet(nextGroup))) nextGroup++;
            if (nextGroup >= gr.count) {
                rc = RC_FAT_NO_SPACE;
                break;
            }
            taken.Set(nextGroup);
            for (uint32_t i = 0; i < n; i++)
                if (run[i] != gr.Start(nextGroup) + i) map[run[i]] = gr.Start(nextGroup) + i;
            nextGroup++;
        }
    }
    if (!prev) t->FreePrevLinks();
    return rc;
}

int VerifyAlignment(const FAT_TABLE* t, uint32_t newSpc, uint32_t shift, uint32_t firstGroupCluster,
                    uint32_t lastUsable) {
    if (t == nullptr || !t->Loaded() || newSpc <= t->SectsPerCluster) return 0;
    const GROUPS gr(t, newSpc, shift, firstGroupCluster, lastUsable);
    const uint32_t r = gr.ratio;
    const uint32_t high = t->MaxCluster();
    for (uint32_t c = 2; c < firstGroupCluster && c <= high; c++)
        if (t->HoldsData(c)) return 0;
    BITMAP owned;
    if (owned.Create(uint64_t(gr.count) + 1) != RC_OK) return 0;
    FAT_TABLE* mt = const_cast<FAT_TABLE*>(t);
    const bool prev = t->Prev != nullptr;
    if (!prev && mt->BuildPrevLinks() != RC_OK) return 0;
    int ok = 1;
    uint32_t run[MAX_RATIO];
    for (uint32_t head = 2; head <= high && ok; head++) {
        if (!IsHead(t, head)) continue;
        RUNS runs(t, head, r);
        for (uint32_t n = runs.Next(run); n != 0 && ok; n = runs.Next(run)) {
            uint32_t g, phase;
            if (!gr.Of(run[0], &g, &phase) || phase != 0 || !gr.Usable(g) || owned.IsSet(g)) ok = 0;
            for (uint32_t i = 1; i < n && ok; i++)
                if (run[i] != run[0] + i) ok = 0;
            if (ok) owned.Set(g);
        }
    }
    // A bad cluster shares its group with nothing but free or bad clusters.
    for (uint32_t g = 0; g < gr.count && ok; g++) {
        bool bad = false, data = false;
        for (uint32_t i = 0; i < r; i++) {
            const uint32_t c = gr.Start(g) + i;
            bad |= t->Get(c) == FAT_BAD;
            data |= t->HoldsData(c);
        }
        if (bad && data) ok = 0;
    }
    // Data past the usable groups would be cut off.
    for (uint32_t c = lastUsable + 1; c <= high && ok; c++)
        if (t->HoldsData(c)) ok = 0;
    if (!prev) mt->FreePrevLinks();
    return ok;
}
