// A grow and a shrink ended after every write they make. Until the
// superblock names the new size the volume is whole at its old size; after
// it, at the new size; a grow cut short after its first change of the table
// leaves the partition typed 0x3C, and the next start reports it. A shrink
// cut short while a moved structure's children still name its old place is
// repaired by the next start. The engine's check judges every state:
// sectors recorded used that nothing names yet are what a move cut short may
// leave, and the kernel judges a spread of the states in one boot, every
// file's checksum the same.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfsstate.h"
#include "tests/engine/faultloop.h"
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/ptfixtures.h"

using namespace hpfstest;

namespace {

constexpr uint32_t SMALL = 30000;
constexpr uint32_t CYL = ptfix::CYL;
constexpr uint32_t KERNEL_SAMPLES = 19;
constexpr uint32_t KERNEL_JOBS = 20;

// The one check finding a cut-short move may leave: sectors recorded used
// that nothing names.
bool Leak(unsigned long rc) { return rc == RC_HPFS_SECTORS_UNACCOUNTED; }
constexpr int PARALLEL = 6;

struct CrashCase {
    const char* name;
    uint32_t newSize;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

PARTITION_INFO* Record() {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->StartSect == START && p->Kind != FS_FREE) return p;
    return nullptr;
}

unsigned long RunResize(uint32_t newSize) {
    PARTITION_INFO* pi = Record();
    if (pi == nullptr || GetPartitionUsage(pi) != RC_OK) return 1;
    return ResizeThroughVolume(pi, newSize);
}

// A shrink record in LSN 18 of the partition.
bool Recorded(const std::string& img) {
    const std::vector<uint8_t> r = fixtures::ReadImage(img, START + 18, 1);
    return Get32(r, 0) == 0x2A201A4C && r[510] == 'K' && r[511] == 'V';
}

// What the next start finds: "moving", or "hpfs <partition> <volume> <check>
// <repaired>", the last 1 when it met a shrink record and erased it.
std::string NextStart(const std::string& img) {
    const bool recorded = Recorded(img);
    fixtures::UseDisks({img});
    char program[] = "corvalot";
    char* argv[] = {program, nullptr};
    void* engine = nullptr;
    if (enStartEngine(2, nullptr, 1, argv, 0, &engine, 0) != RC_OK) return "start failed";
    PARTITION_INFO* pi = Record();
    std::ostringstream out;
    if (pi == nullptr) {
        out << "no partition";
    } else if (pi->Kind == FS_MOVING && pi->Type == MOVING_TYPE) {
        out << "moving";
    } else {
        const uint32_t partition = pi->NumSects;
        const RC rc = HpfsCheckRecord(pi, nullptr);
        const std::vector<uint8_t> sb = fixtures::ReadImage(img, START + LSN_SUPERBLOCK, 1);
        out << (pi->Kind == FS_HPFS ? "hpfs " : "other ") << partition << " " << Get32(sb, 0x10) << " " << rc << " "
            << (recorded && !Recorded(img) ? 1 : recorded ? 2 : 0);
    }
    (void)enStopEngine();   // tear-down
    return out.str();
}

class HpfsResizeCrashOracle : public ::testing::TestWithParam<CrashCase> {};

}  // namespace

TEST_P(HpfsResizeCrashOracle, EveryWriteLeavesAWholeVolume) {
    const CrashCase& c = GetParam();
    std::string why;
    const std::string volume = FilledVolume(SMALL, &why, true);
    if (volume.empty() && !hpfsoracle::Unavailable().empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(volume.empty()) << why;
    const hpfsoracle::Report filled = FillReport(volume);

    // The volume in a partition that ends on a cylinder, as the engine's
    // operations open it.
    FilledDisk d(volume, 2 * CYL - START, 4 * CYL);
    auto work = faultloop::FastTempDir();
    const std::string original = work->file("original.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.img) + " " + fixtures::Quote(original));
    const std::string probeImg = work->file("probe.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(original) + " " + fixtures::Quote(probeImg));
    const faultloop::PROBE probe = faultloop::Probe(probeImg, [&] { return RunResize(c.newSize); });
    ASSERT_EQ(probe.Result, 0u);
    ASSERT_GT(probe.Writes, 10u);
    RecordProperty("writes", int(probe.Writes));

    std::set<uint64_t> sample;
    for (uint64_t i = 1; i <= KERNEL_SAMPLES; i++) sample.insert(1 + (probe.Writes - 1) * i / (KERNEL_SAMPLES + 1));
    fixtures::TempDir kept;
    const uint32_t oldVolume = SMALL & ~3u, newVolume = c.newSize & ~3u;
    bool committed = false;
    uint32_t moving = 0, repaired = 0;
    std::vector<std::pair<uint64_t, uint32_t>> judged;   // write, volume size
    faultloop::CrashAtEveryWrite(
        original, *work, probe.Writes, PARALLEL, [&] { return RunResize(c.newSize); },
        [&](const std::string& img) {
            std::string text = NextStart(img);
            if (sample.count(std::stoull(img.substr(img.rfind("crash") + 5))))
                fixtures::Run("cp --sparse=always " + fixtures::Quote(img) + " " +
                              fixtures::Quote(kept.file(img.substr(img.rfind('/') + 1))));
            return text;
        },
        [&](uint64_t k, const std::string& text) {
            std::istringstream in(text);
            std::string state;
            uint32_t partition = 0, sects = 0;
            unsigned long rc = 0;
            int repair = 0;
            in >> state >> partition >> sects >> rc >> repair;
            if (state == "moving") {
                EXPECT_GT(c.newSize, SMALL) << "write " << k << ": only a grow marks the partition";
                moving++;
                return;
            }
            ASSERT_EQ(state, "hpfs") << "write " << k << ": " << text;
            EXPECT_TRUE(rc == RC_OK || Leak(rc)) << "write " << k << ": " << text;
            EXPECT_NE(repair, 2) << "write " << k << ": the shrink record outlives the next start";
            repaired += repair == 1;
            EXPECT_TRUE(sects == oldVolume || sects == newVolume) << "write " << k << ": " << text;
            if (sects == newVolume) committed = true;
            else EXPECT_FALSE(committed) << "write " << k << ": back at the old size";
            if (sample.count(k) && judged.size() < KERNEL_JOBS) judged.push_back({k, sects});
        });
    if (c.newSize > SMALL) EXPECT_GT(moving, 0u);
    else EXPECT_GT(repaired, 0u);

    std::vector<hpfsoracle::Job> jobs;
    for (const auto& [k, sects] : judged) jobs.emplace_back(kept.file("crash" + std::to_string(k) + ".img"), 1);
    if (jobs.empty()) return;
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, {}, &output)) << output;
    ASSERT_EQ(reports.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); i++) {
        EXPECT_TRUE(reports[i].clean) << "write " << judged[i].first << "\n" << reports[i].text;
        EXPECT_EQ(reports[i].md5, filled.md5) << "write " << judged[i].first;
        EXPECT_EQ(reports[i].statfs.blocks, judged[i].second) << "write " << judged[i].first;
    }
}

INSTANTIATE_TEST_SUITE_P(Resizes, HpfsResizeCrashOracle,
                         ::testing::Values(CrashCase{"Shrink", 1 * CYL - START}, CrashCase{"Grow", 3 * CYL - START}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });
