// A copy cut short at every one of its writes: the next start never lists
// the unfinished copy as a finished partition. Its place shows nothing or a
// partition of the in-progress type; only after the last write is it a FAT
// partition, clean, with the source's files and a serial number of its own.
// Where the engine offers to give an unfinished copy its type, the volume
// is whole.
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
constexpr uint32_t FAT16_SERIAL = 0x27, FAT32_SERIAL = 0x43;

struct CopyCrashCase {
    const char* name;
    uint32_t source;
    uint32_t into;          // a sector of the free space
    uint32_t copy;          // where the copy starts
};
void PrintTo(const CopyCrashCase& c, std::ostream* os) { *os << c.name; }

struct NEXT_START {
    std::string State;              // "none", "marked" or "listed" (a partition of its own type)
    unsigned Kind = 0;
    unsigned Finding = IP_NOTHING;
    unsigned long Restored = 0;
    int Fsck = -1;                  // of a listed or given-back copy
    int SumsEqual = 0;
    int OwnSerial = 0;
};

std::string Encode(const NEXT_START& n) {
    std::ostringstream out;
    out << n.State << " " << n.Kind << " " << n.Finding << " " << n.Restored << " " << n.Fsck << " " << n.SumsEqual
        << " " << n.OwnSerial;
    return out.str();
}

NEXT_START Decode(const std::string& text) {
    NEXT_START n;
    std::istringstream in(text);
    in >> n.State >> n.Kind >> n.Finding >> n.Restored >> n.Fsck >> n.SumsEqual >> n.OwnSerial;
    return n;
}

RC RunCopy(const CopyCrashCase& c) {
    PARTITION_INFO* p = Partition(c.source);
    PARTITION_INFO* f = nullptr;
    for (PARTITION_INFO* r = g_Disks[0].FirstPi; r; r = r->Next)
        if (r->Kind == FS_FREE && r->StartSect <= c.into && c.into < PiEnd(r)) f = r;
    return p && f ? kvCopyPartition(p, f, 0, 0) : RC_BAD_ARGUMENT;
}

class CopyCrashTest : public ::testing::TestWithParam<CopyCrashCase> {
protected:
    Disk d;
    void TearDown() override { ptfix::Close(); }

    NEXT_START NextStart(const CopyCrashCase& c, const std::string& img, const std::string& sums, uint32_t serial) {
        NEXT_START n;
        const Volume* v = VolumeAt(c.source);
        bool judge = false;
        {
            RECORDING_CALLBACK cb;
            if (ptfix::Open({img}) != 0) return n;
            PARTITION_INFO* copy = Partition(c.copy);
            n.State = copy == nullptr ? "none" : copy->Kind == FS_MOVING ? "marked" : "listed";
            if (copy != nullptr) n.Kind = copy->Kind;
            judge = copy != nullptr && copy->Kind != FS_MOVING;
            if (copy != nullptr && copy->Kind == FS_MOVING) {
                IN_PROGRESS_INFO found{};
                (void)enGetInProgress(copy, &found);   // only the finding is looked at
                n.Finding = found.Finding;
                if (found.Finding == IP_VOLUME) {
                    n.Restored = enRestoreInProgress(copy);
                    judge = true;
                }
            }
            ptfix::Close();
        }
        if (judge) {
            Disk scratch;   // its own scratch files: the children run side by side
            n.Fsck = scratch.Fsck(c.copy, v->size, nullptr, img);
            n.SumsEqual = scratch.FileSums(c.copy, v->size, img) == sums;
            n.OwnSerial = d.BootField(c.copy, v->bits == 32 ? FAT32_SERIAL : FAT16_SERIAL, img) != serial;
        }
        return n;
    }
};

TEST_P(CopyCrashTest, AnUnfinishedCopyIsNeverListedAsAFinishedPartition) {
    const CopyCrashCase& c = GetParam();
    const Volume* v = VolumeAt(c.source);
    ASSERT_NE(v, nullptr);
    d.Make(c.source, true);
    const std::string sums = d.FileSums(c.source, v->size);
    const uint32_t serial = d.BootField(c.source, v->bits == 32 ? FAT32_SERIAL : FAT16_SERIAL);
    auto work = faultloop::FastTempDir();
    const std::string original = work->file("original.img");
    fixtures::RunOk("cp --sparse=always " + Quote(d.img) + " " + Quote(original));

    const std::string probeImg = work->file("probe.img");
    fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(probeImg));
    const faultloop::PROBE probe = faultloop::Probe(probeImg, [&] { return RunCopy(c); });
    ASSERT_EQ(probe.Result, 0u);
    ASSERT_GT(probe.Writes, 3u);

    uint32_t marked = 0;
    faultloop::CrashAtEveryWrite(
        original, *work, probe.Writes, PARALLEL, [&] { return RunCopy(c); },
        [&](const std::string& img) { return Encode(NextStart(c, img, sums, serial)); },
        [&](uint64_t k, const std::string& text) {
            const NEXT_START n = Decode(text);
            ASSERT_TRUE(n.State == "none" || n.State == "marked" || n.State == "listed") << "write " << k << ": "
                                                                                          << text;
            if (n.State == "listed") {
                EXPECT_EQ(k, probe.Writes) << "write " << k << ": an unfinished copy is listed as kind " << n.Kind;
                EXPECT_EQ(n.Kind, unsigned(FS_FAT)) << "write " << k;
            }
            if (n.State == "marked") marked++;
            if (n.State == "listed" || n.Finding == IP_VOLUME) {
                EXPECT_EQ(n.Restored, 0u) << "write " << k;
                EXPECT_EQ(n.Fsck, 0) << "write " << k;
                EXPECT_TRUE(n.SumsEqual) << "write " << k;
                EXPECT_TRUE(n.OwnSerial) << "write " << k;
            }
        });
    EXPECT_GT(marked, 0u);
    RecordProperty("writes", int(probe.Writes));
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyCrashTest,
                         ::testing::Values(CopyCrashCase{"Fat32PrimaryIntoPrimaryFreeSpace", P2, 7 * C, 7 * C},
                                           CopyCrashCase{"Fat16LogicalIntoLogicalFreeSpace", L5, 30 * C, 28 * C + T}),
                         [](const ::testing::TestParamInfo<CopyCrashCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
