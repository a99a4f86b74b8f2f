// A write error at every write of one move to the right, one to the left
// and one copy: the k-th write fails once, for every k. No run reports
// success. Before the point of no return the table and the volume are as
// they were; after it the entry keeps the in-progress type, the user is
// told so, and the next start gives the volume back whole. A failed copy
// leaves no partition behind.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/messages/messages.h"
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
constexpr uint32_t OS2_WRITE_FAULT = 29;
constexpr uint32_t MSG_LEFT_IN_PROGRESS = 831;

struct FaultCase {
    const char* name;
    bool copy;
    uint32_t start;
    uint32_t target;        // the new start, or a sector of the free space for a copy
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// One run with a failing write, as the child reports it.
struct RUN {
    unsigned long Result = 0;
    int HasText = 0;                // the result has a message
    int ToldInProgress = 0;         // the user was told the partition stays in progress
    int TableSame = 0;              // sfdisk reads the table as before
    size_t OldChanged = 0;          // sectors of the old place (the source) that differ
    unsigned Finding = IP_NOTHING;  // at the next start, of a partition left in progress
    unsigned long Restored = 0;
    int Fsck = -1;                  // of the volume as it stands (or was given back)
    int SumsEqual = 0;
    size_t Parts = 0;
};

std::string Encode(const RUN& r) {
    std::ostringstream out;
    out << r.Result << " " << r.HasText << " " << r.ToldInProgress << " " << r.TableSame << " " << r.OldChanged
        << " " << r.Finding << " " << r.Restored << " " << r.Fsck << " " << r.SumsEqual << " " << r.Parts;
    return out.str();
}

RUN Decode(const std::string& text) {
    RUN r;
    std::istringstream in(text);
    in >> r.Result >> r.HasText >> r.ToldInProgress >> r.TableSame >> r.OldChanged >> r.Finding >> r.Restored >>
        r.Fsck >> r.SumsEqual >> r.Parts;
    return r;
}

PARTITION_INFO* FreeAt(uint32_t sector) {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE && p->StartSect <= sector && sector < PiEnd(p)) return p;
    return nullptr;
}

RC RunCase(const FaultCase& c) {
    PARTITION_INFO* pi = Partition(c.start);
    if (pi == nullptr) return RC_BAD_ARGUMENT;
    if (!c.copy) return enMove(pi, c.target, 0);
    PARTITION_INFO* f = FreeAt(c.target);
    return f ? kvCopyPartition(pi, f, 0, 0) : RC_BAD_ARGUMENT;
}

class MoveFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    Disk d;
    void TearDown() override { ptfix::Close(); }

    // The run with the k-th write failing once, then the judges.
    RUN FailAt(const FaultCase& c, uint64_t k, const std::string& img, const std::string& original,
               const std::string& sums) {
        RUN r;
        const Volume* v = VolumeAt(c.start);
        {
            RECORDING_CALLBACK cb;
            if (ptfix::Open({img}) != 0) return r;
            plat::AddFault(plat::FaultOp::Write, 0, 0, g_Disks[0].Extent, OS2_WRITE_FAULT, 1, int(k - 1));
            r.Result = RunCase(c);
            r.HasText = GetErrorText(r.Result)[0] != '\0';
            for (const auto& m : cb.Messages) r.ToldInProgress |= m.Text == MSG_LEFT_IN_PROGRESS;
            ptfix::Close();
            plat::ClearFaults();
        }
        r.TableSame = ptfix::SfdiskParts(img) == ptfix::SfdiskParts(original);
        r.OldChanged = ChangedInside(original, img, {c.start, v->size}, 1).size();
        uint32_t judged = c.start;
        if (!r.TableSame && !c.copy) {
            // The next start: what the engine finds, and the way back.
            RECORDING_CALLBACK cb;
            if (ptfix::Open({img}) != 0) return r;
            for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next) {
                if (p->Kind != FS_MOVING) continue;
                IN_PROGRESS_INFO found{};
                (void)enGetInProgress(p, &found);   // only the finding is looked at
                r.Finding = found.Finding;
                judged = found.Start;
                if (found.Finding == IP_VOLUME) r.Restored = enRestoreInProgress(p);
            }
            ptfix::Close();
        }
        Disk judge;     // its own scratch files: the children run side by side
        r.Fsck = judge.Fsck(judged, v->size, nullptr, img);
        r.SumsEqual = judge.FileSums(judged, v->size, img) == sums;
        r.Parts = ptfix::SfdiskParts(img).size();
        return r;
    }
};

TEST_P(MoveFaultTest, EveryWriteErrorIsReportedAndLosesNothing) {
    const FaultCase& c = GetParam();
    const Volume* v = VolumeAt(c.start);
    ASSERT_NE(v, nullptr);
    d.Make(c.start, true);
    const std::string sums = d.FileSums(c.start, v->size);
    auto work = faultloop::FastTempDir();
    const std::string original = work->file("original.img");
    fixtures::RunOk("cp --sparse=always " + Quote(d.img) + " " + Quote(original));
    const size_t parts = ptfix::SfdiskParts(original).size();

    const std::string probeImg = work->file("probe.img");
    fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(probeImg));
    const faultloop::PROBE probe = faultloop::Probe(probeImg, [&] { return RunCase(c); });
    ASSERT_EQ(probe.Result, 0u);
    ASSERT_GT(probe.Writes, 3u);

    uint64_t firstLeft = 0;     // the first write whose failure leaves the partition in progress
    faultloop::ForEach(
        probe.Writes, PARALLEL,
        [&](uint64_t k) {
            const std::string img = work->file("fault" + std::to_string(k) + ".img");
            fixtures::Run("cp --sparse=always " + Quote(original) + " " + Quote(img));
            const std::string report = Encode(FailAt(c, k, img, original, sums));
            fixtures::Run("rm -f " + Quote(img));
            return report;
        },
        [&](uint64_t k, const std::string& text) {
            const RUN r = Decode(text);
            EXPECT_NE(r.Result, 0u) << "write " << k << " failed, yet the run reported success";
            EXPECT_TRUE(r.HasText) << "write " << k << ": code " << r.Result;
            EXPECT_EQ(r.Fsck, 0) << "write " << k << ": " << text;
            EXPECT_TRUE(r.SumsEqual) << "write " << k << ": " << text;
            EXPECT_EQ(r.Parts, parts) << "write " << k << ": " << text;
            if (r.TableSame) {
                // Before the point of no return (a copy has none): all as it was.
                EXPECT_EQ(firstLeft, 0u) << "write " << k << " after write " << firstLeft;
                EXPECT_EQ(r.OldChanged, 0u) << "write " << k;
                EXPECT_FALSE(r.ToldInProgress) << "write " << k;
            } else {
                ASSERT_FALSE(c.copy) << "write " << k << ": the failed copy was left behind";
                if (firstLeft == 0) firstLeft = k;
                EXPECT_TRUE(r.ToldInProgress) << "write " << k;
                EXPECT_EQ(r.Finding, unsigned(IP_VOLUME)) << "write " << k;
                EXPECT_EQ(r.Restored, 0u) << "write " << k;
            }
        });
    if (!c.copy) EXPECT_NE(firstLeft, 0u) << "no write past the point of no return";
    RecordProperty("writes", int(probe.Writes));
    RecordProperty("first_left_in_progress", int(firstLeft));
}

INSTANTIATE_TEST_SUITE_P(Operations, MoveFaultTest,
                         ::testing::Values(FaultCase{"Fat16PrimaryRightOverlapping", false, P1, 5 * C},
                                           FaultCase{"Fat32PrimaryLeftOverlapping", false, P2, 11 * C},
                                           FaultCase{"Fat32CopyIntoPrimaryFreeSpace", true, P2, 7 * C}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
