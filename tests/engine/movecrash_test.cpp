// A move cut short at every write before its point of no return: the
// process ends right after the k-th disk write, for every such k. The data
// at the old place are whole, and the next start shows the partition either
// as it was or as one of type 0x3C spanning both areas, which the user
// turns back by giving the entry its type, start and size again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "engine/core/callback.h"
#include "engine/move/move.h"
#include "engine/tables/ptable.h"
#include "platform/plat.h"
#include "tests/engine/movefixture.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"

using namespace movefix;
using fixtures::Quote;

namespace {

constexpr int PARALLEL = 12;

struct CrashCase {
    const char* name;
    uint32_t start;
    uint32_t newStart;
    int number;             // sfdisk's partition number
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// Notes how many writes were done when cancel stopped being offered: the
// point of no return of the move.
class PROBE_CALLBACK : public RECORDING_CALLBACK {
public:
    uint64_t WritesBeforeNoReturn = 0;
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override {
        if (!(mode & PROGRESS_MODE_CANCEL) && WritesBeforeNoReturn == 0) WritesBeforeNoReturn = plat::WriteCount();
        return RECORDING_CALLBACK::ShowProgress(block, mode);
    }
};

// Runs the move in a child process; `crashAfter` 0 probes the whole move
// and leaves "writes-before-no-return total-writes result" in `report`.
pid_t StartChild(const std::string& img, const CrashCase& c, uint64_t crashAfter, const std::string& report) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    PROBE_CALLBACK cb;
    if (ptfix::Open({img}) != 0) _exit(2);
    PARTITION_INFO* pi = Partition(c.start);
    if (pi == nullptr) _exit(3);
    plat::CrashAfterWrites(crashAfter);
    RC rc = enMove(pi, c.newStart, 0);
    if (!report.empty()) {
        FILE* f = fopen(report.c_str(), "w");
        if (f) {
            fprintf(f, "%llu %llu %lu\n", (unsigned long long)cb.WritesBeforeNoReturn,
                    (unsigned long long)plat::WriteCount(), (unsigned long)rc);
            fclose(f);
        }
    }
    _exit(rc == RC_OK ? 0 : 1);
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class MoveCrashTest : public ::testing::TestWithParam<CrashCase> {
protected:
    Disk d;
    void TearDown() override { ptfix::Close(); }
};

TEST_P(MoveCrashTest, EveryWriteBeforeThePointOfNoReturnLeavesTheDataWhole) {
    const CrashCase& c = GetParam();
    const Volume* v = VolumeAt(c.start);
    ASSERT_NE(v, nullptr);
    d.Make(c.start, true);
    const std::string sums = d.FileSums(c.start, v->size);
    const auto table = ptfix::SfdiskParts(d.img);
    // The images of the children live in memory when it can be had: every
    // table write is flushed to the medium, and a flush to a real disk is slow.
    const char* saved = getenv("TMPDIR");
    const std::string savedDir = saved ? saved : "";
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    fixtures::TempDir work;
    if (saved) setenv("TMPDIR", savedDir.c_str(), 1);
    else unsetenv("TMPDIR");
    const std::string original = work.file("original.img");
    fixtures::RunOk("cp --sparse=always " + Quote(d.img) + " " + Quote(original));

    // The whole move once, to count its writes.
    const std::string probe = work.file("probe.img"), report = work.file("probe.txt");
    fixtures::RunOk("cp --sparse=always " + Quote(d.img) + " " + Quote(probe));
    ASSERT_EQ(Wait(StartChild(probe, c, 0, report)), 0);
    unsigned long long before = 0, total = 0;
    unsigned long rc = 0;
    FILE* f = fopen(report.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%llu %llu %lu", &before, &total, &rc), 3);
    fclose(f);
    ASSERT_EQ(rc, 0u);
    ASSERT_GT(before, 3u);
    ASSERT_LT(before, total);

    const uint64_t end = uint64_t(std::max(c.start, c.newStart)) + v->size;
    const uint64_t first = std::min(c.start, c.newStart);
    uint32_t marked = 0;
    for (uint64_t batch = 1; batch <= before; batch += PARALLEL) {
        std::map<uint64_t, std::pair<pid_t, std::string>> children;
        for (uint64_t k = batch; k < batch + PARALLEL && k <= before; k++) {
            std::string img = work.file("crash" + std::to_string(k) + ".img");
            fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(img));
            children[k] = {StartChild(img, c, k, ""), img};
        }
        for (auto& [k, child] : children) {
            ASSERT_EQ(Wait(child.first), plat::CRASH_EXIT_STATUS) << "write " << k;
            const std::string& img = child.second;
            // The next start reads the table; the old place holds the volume.
            ASSERT_EQ(ptfix::Open({img}), 0u) << "write " << k;
            PARTITION_INFO* pi = Partition(c.start);
            const bool isMarked = pi == nullptr || pi->Kind == FS_MOVING;
            if (isMarked) {
                PARTITION_INFO* m = ptfix::Find(uint32_t(first), FS_MOVING);
                if (m == nullptr) m = pi;
                ASSERT_NE(m, nullptr) << "write " << k << "\n" << ptfix::ListText(&g_Disks[0]);
                EXPECT_EQ(m->Type, MOVING_TYPE);
                // Marked in place, or already spanning both areas.
                const bool inPlace = m->StartSect == c.start && m->NumSects == v->size;
                EXPECT_TRUE(inPlace || (m->StartSect == first && PiEnd(m) == end))
                    << "write " << k << ": " << m->StartSect << "+" << m->NumSects;
                marked++;
            } else {
                EXPECT_EQ(pi->Kind, FS_FAT) << "write " << k;
                EXPECT_EQ(pi->NumSects, v->size) << "write " << k;
            }
            ptfix::Close();
            // The old place is byte for byte as it was; fsck.fat and the
            // files' checksums judge it too, every few writes.
            const auto changed = ChangedInside(original, img, {c.start, v->size});
            EXPECT_TRUE(changed.empty()) << "write " << k << ": " << Describe(changed);
            if (k % 16 == 1 || k == before) {
                std::string text;
                EXPECT_EQ(d.Fsck(c.start, v->size, &text, img), 0) << "write " << k << "\n" << text;
                EXPECT_EQ(d.FileSums(c.start, v->size, img), sums) << "write " << k;
            }
            // A primary entry of type 0x3C is turned back with its type, start
            // and size (the size is the boot sector's total; the start of a
            // move to the left is where that many sectors end the entry).
            if (isMarked) {
                if (!v->logical) {
                    fixtures::RunOk("echo 'start=" + std::to_string(c.start) + ", size=" + std::to_string(v->size) +
                                    ", type=" + (v->bits == 32 ? "b" : "6") + "' | sfdisk -q --no-reread -N " +
                                    std::to_string(c.number) + " " + Quote(img));
                    EXPECT_EQ(ptfix::SfdiskParts(img), table) << "write " << k;
                }
            }
            fixtures::Run("rm -f " + Quote(img));
        }
    }
    EXPECT_GT(marked, 0u);
    RecordProperty("writes", int(before));
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveCrashTest,
                         ::testing::Values(CrashCase{"Fat16PrimaryRightApart", P1, 7 * C, 1},
                                           CrashCase{"Fat32PrimaryLeftOverlapping", P2, 11 * C, 2},
                                           CrashCase{"Fat32LogicalLeftApart", L6, 28 * C + T, 6}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
