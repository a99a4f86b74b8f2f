// A move cut short at every one of its writes: the process ends right after
// the k-th disk write, for every k. The next start names the partition (an
// entry of the in-progress type) unless the move was finished; wherever the
// old place is still whole the engine offers the way back, and wherever it
// offers one, taking it gives a volume that fsck.fat finds clean with every
// file as it was.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/move/inprogress.h"
#include "engine/move/move.h"
#include "engine/tables/ptable.h"
#include "platform/plat.h"
#include "tests/engine/faultloop.h"
#include "tests/engine/movefixture.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"

using namespace movefix;
using fixtures::Quote;

namespace {

constexpr int PARALLEL = 4;

struct CrashCase {
    const char* name;
    uint32_t start;
    uint32_t newStart;
    uint32_t filled;        // the volume whose files are judged
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// What the next start after one crash found, as the child reports it.
struct NEXT_START {
    std::string State;              // "marked", "finished" or "lost"
    unsigned Finding = IP_NOTHING;
    unsigned long Restored = 0;     // enRestoreInProgress's result
    int Fsck = -1;                  // of the volume given back (or at the new place)
    int SumsEqual = 0;
    int TableVerifies = 0;
    size_t OldChanged = 0;          // sectors of the old place that differ
    size_t Parts = 0;               // partitions sfdisk lists afterwards
};

std::string Encode(const NEXT_START& n) {
    std::ostringstream out;
    out << n.State << " " << n.Finding << " " << n.Restored << " " << n.Fsck << " " << n.SumsEqual << " "
        << n.TableVerifies << " " << n.OldChanged << " " << n.Parts;
    return out.str();
}

NEXT_START Decode(const std::string& text) {
    NEXT_START n;
    std::istringstream in(text);
    in >> n.State >> n.Finding >> n.Restored >> n.Fsck >> n.SumsEqual >> n.TableVerifies >> n.OldChanged >> n.Parts;
    return n;
}

RC RunMove(const CrashCase& c) {
    PARTITION_INFO* pi = Partition(c.start);
    return pi ? enMove(pi, c.newStart, 0) : RC_BAD_ARGUMENT;
}

class MoveCrashTest : public ::testing::TestWithParam<CrashCase> {
protected:
    Disk d;
    void TearDown() override { ptfix::Close(); }

    // The next start on the crashed image: what it lists, what the engine
    // finds in a partition left in progress, and the judges' word on what
    // it gives back.
    NEXT_START NextStart(const CrashCase& c, const std::string& img, const std::string& original,
                         const std::string& sums) {
        NEXT_START n;
        const Volume* v = VolumeAt(c.start);
        const Volume* filled = VolumeAt(c.filled);
        if (v != nullptr) n.OldChanged = ChangedInside(original, img, {c.start, v->size}, 1).size();
        RECORDING_CALLBACK cb;
        if (ptfix::Open({img}) != 0) return n;
        PARTITION_INFO* marked = nullptr;
        for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
            if (p->Kind == FS_MOVING) marked = p;
        uint32_t judged = 0;
        if (marked != nullptr) {
            n.State = "marked";
            IN_PROGRESS_INFO found{};
            (void)enGetInProgress(marked, &found);   // only the finding is looked at
            n.Finding = found.Finding;
            if (found.Finding == IP_VOLUME || found.Finding == IP_CHAIN) {
                n.Restored = enRestoreInProgress(marked);
                // The volumes of a chain keep their places.
                judged = found.Finding == IP_VOLUME ? found.Start : c.filled;
            }
        } else {
            // Nothing written yet but the lock's test of the sectors, or done.
            PARTITION_INFO* old = Partition(c.start);
            if (old != nullptr && old->NumSects == (v ? v->size : EXT_SIZE)) {
                n.State = "untouched";
                judged = c.start == EXT ? c.filled : c.start;
            } else if (Partition(c.newStart) != nullptr) {
                n.State = "finished";
                judged = c.start == EXT ? c.filled : c.newStart;
            } else {
                n.State = "lost";
            }
        }
        ptfix::Close();
        if (judged != 0) {
            Disk judge;     // its own scratch files: the children run side by side
            n.Fsck = judge.Fsck(judged, filled->size, nullptr, img);
            n.SumsEqual = judge.FileSums(judged, filled->size, img) == sums;
            n.TableVerifies = ptfix::SfdiskVerifies(img);
            n.Parts = ptfix::SfdiskParts(img).size();
        }
        return n;
    }
};

TEST_P(MoveCrashTest, EveryWriteLeavesThePartitionNamedAndTheWayBackClean) {
    const CrashCase& c = GetParam();
    ASSERT_NE(VolumeAt(c.filled), nullptr);
    d.Make(c.filled, true);
    const std::string sums = d.FileSums(c.filled, VolumeAt(c.filled)->size);
    auto work = faultloop::FastTempDir();
    const std::string original = work->file("original.img");
    fixtures::RunOk("cp --sparse=always " + Quote(d.img) + " " + Quote(original));

    const std::string probeImg = work->file("probe.img");
    fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(probeImg));
    const faultloop::PROBE probe = faultloop::Probe(probeImg, [&] { return RunMove(c); });
    ASSERT_EQ(probe.Result, 0u);
    ASSERT_GT(probe.Writes, 3u);

    const size_t parts = ptfix::SfdiskParts(original).size();
    uint32_t offered = 0, whole = 0;
    faultloop::CrashAtEveryWrite(
        original, *work, probe.Writes, PARALLEL, [&] { return RunMove(c); },
        [&](const std::string& img) { return Encode(NextStart(c, img, original, sums)); },
        [&](uint64_t k, const std::string& text) {
            const NEXT_START n = Decode(text);
            ASSERT_TRUE(n.State == "marked" || n.State == "finished" || n.State == "untouched")
                << "write " << k << ": " << text;
            if (n.State == "finished") {
                EXPECT_EQ(k, probe.Writes) << "only the last write finishes the move";
            } else if (n.State == "marked" && n.OldChanged == 0 && c.start != EXT) {
                // The old place is whole: the engine must find a whole volume.
                EXPECT_EQ(n.Finding, unsigned(IP_VOLUME)) << "write " << k;
                whole++;
            }
            if (n.State != "marked" || n.Finding == IP_VOLUME || n.Finding == IP_CHAIN) {
                EXPECT_EQ(n.Restored, 0u) << "write " << k;
                EXPECT_EQ(n.Fsck, 0) << "write " << k;
                EXPECT_TRUE(n.SumsEqual) << "write " << k << ": " << text;
                EXPECT_TRUE(n.TableVerifies) << "write " << k;
                EXPECT_EQ(n.Parts, parts) << "write " << k << ": every partition is listed again";
                offered += n.State == "marked";
            }
        });
    EXPECT_GT(offered, 0u);
    if (c.start != EXT) EXPECT_GT(whole, 0u);
    RecordProperty("writes", int(probe.Writes));
    RecordProperty("offered", int(offered));
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveCrashTest,
                         ::testing::Values(CrashCase{"Fat16PrimaryRightApart", P1, 7 * C, P1},
                                           CrashCase{"Fat16PrimaryRightOverlapping", P1, 5 * C, P1},
                                           CrashCase{"Fat32PrimaryLeftOverlapping", P2, 11 * C, P2},
                                           CrashCase{"Fat32LogicalLeftApart", L6, 28 * C + T, L6},
                                           CrashCase{"ExtendedStartLeft", EXT, 23 * C, L6}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Cut short half way between its point of no return and its end, a move
// to the right over its old place has overwritten part of the old data but
// not yet its boot sector and FATs: the old place must not be offered,
// though its structures would still check clean.
TEST(MoveCrashSplitTest, AMoveHalfWayPastItsPointOfNoReturnOffersNothing) {
    Disk d;
    d.Make(P1, true);
    d.AddFile(P1, "BIG.BIN", 12 << 20);
    auto work = faultloop::FastTempDir();
    const std::string img = work->file("crash.img");
    fixtures::RunOk("cp --sparse=always " + Quote(d.img) + " " + Quote(img));
    const CrashCase c{"", P1, 5 * C, P1};
    const faultloop::PROBE probe = faultloop::Probe(img, [&] { return RunMove(c); });
    ASSERT_EQ(probe.Result, 0u);
    ASSERT_LT(probe.BeforeNoReturn + 2, probe.Writes);
    fixtures::RunOk("cp --sparse=always " + Quote(d.img) + " " + Quote(img));
    const uint64_t k = (probe.BeforeNoReturn + probe.Writes) / 2;
    ASSERT_EQ(faultloop::RunUntilCrash(img, k, [&] { return RunMove(c); }), plat::CRASH_EXIT_STATUS);
    RECORDING_CALLBACK cb;
    ASSERT_EQ(ptfix::Open({img}), 0u);
    PARTITION_INFO* marked = ptfix::Find(P1, FS_MOVING);
    ASSERT_NE(marked, nullptr) << ptfix::ListText(&g_Disks[0]);
    IN_PROGRESS_INFO found{};
    ASSERT_EQ(enGetInProgress(marked, &found), RC_OK);
    EXPECT_EQ(found.Finding, IP_NOTHING) << "offered " << found.Start << "+" << found.Size;
    ptfix::Close();
}

}  // namespace
