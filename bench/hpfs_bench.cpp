// HPFS benchmarks; no Linux tool checks or formats HPFS, so there is no peer.
//   hpfs_bench format [image] [rounds]
//     HpfsFormat of a 2 GiB partition beside mkfs.fat -F 32 of the same
//     size as a reference, alternating on a freshly emptied sparse image;
//     the medians and their ratio (ours / mkfs.fat).
//   hpfs_bench check DIR [rounds] [files...]
//     the engine's check of volumes of 1,000, 10,000 and 50,000 files that
//     the kernel filled (made once into DIR by the engine's format and the
//     HPFS oracle's fill, tools/hpfs-oracle run from the source tree); the
//     median time of each and the time per file.
//   hpfs_bench shrink DIR [rounds]
//     HpfsResize of a 1 GiB volume of 20,000 files that the kernel filled
//     to half its size, beside the way a user would do it without a
//     resizer: the kernel reads every file out, the volume is formatted at
//     the new size and the kernel copies the files back in (the oracle's
//     read-out and fill, each with the time of an empty boot taken off);
//     the medians and their ratio (ours / copy-out, format, copy-in). Both
//     results are judged: the shrunk volume by the engine's check and the
//     kernel's, the copy by the kernel's fill.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/hpfsbench.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/ptable.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/writers.h"
#include "platform/plat.h"

using bench::Median;
using bench::Q;
using bench::QUIET_CALLBACK;
using bench::Seconds;

namespace {

using bench::CYL;
using bench::Fresh;
using bench::Run;
using bench::START;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The engine on the image, its partition given a letter.
PARTITION_INFO* OpenEngine(const std::string& image, char* program) {
    PARTITION_INFO* p = bench::OpenEngine(image, program);
    if (p != nullptr) p->Letter = '*';
    return p;
}

int Format(const std::string& image, int rounds, char* program) {
    const uint32_t sectors = 4192256;
    Fresh(image, sectors, "7");
    PARTITION_INFO* pi = OpenEngine(image, program);
    if (pi == nullptr) return 1;
    const std::string mkfs = "mkfs.fat -F 32 -s 8 -h 63 --offset 63 " + Q(image) + " " + std::to_string(sectors / 2) +
                             " >/dev/null 2>&1";
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; r++) {
        Fresh(image, sectors, "7");
        auto t0 = std::chrono::steady_clock::now();
        const RC rc = HpfsFormat(pi, "BENCH", 0);
        ours.push_back(Seconds(t0));
        if (rc != RC_OK) {
            fprintf(stderr, "HpfsFormat failed: %lu\n", (unsigned long)rc);
            return 1;
        }
        Fresh(image, sectors, "c");
        t0 = std::chrono::steady_clock::now();
        Run(mkfs);
        theirs.push_back(Seconds(t0));
    }
    // What was timed checks clean.
    Fresh(image, sectors, "7");
    if (HpfsFormat(pi, "BENCH", 0) != RC_OK || HpfsCheckDisk(pi, nullptr) != RC_OK) return 1;
    const double a = Median(ours), b = Median(theirs);
    printf("format of %u sectors, %d rounds\n", sectors, rounds);
    printf("  HpfsFormat          median %8.2f ms\n", a * 1000);
    printf("  mkfs.fat -F 32      median %8.2f ms\n", b * 1000);
    printf("  ratio (ours / mkfs.fat) %.2f\n", a / b);
    return 0;
}

// What each file of the kernel-filled volumes holds.
constexpr const char* FILE_TEXT = "echo \"file $i\"";

// A volume of `files` files in 100 directories, formatted by the engine and
// filled by the kernel; kept in dir.
std::string Filled(const std::string& dir, uint32_t files, char* program, uint32_t sectors = 800000) {
    const std::string volume =
        dir + "/filled-" + std::to_string(files) + (sectors == 800000 ? "" : "-" + std::to_string(sectors)) + ".img";
    if (Exists(volume)) return volume;
    const std::string image = dir + "/disk.img", tree = dir + "/tree-" + std::to_string(files);
    Fresh(image, sectors, "7");
    PARTITION_INFO* pi = OpenEngine(image, program);
    if (pi == nullptr || HpfsFormat(pi, "BENCH", 0) != RC_OK) exit(1);
    bench::TakeVolume(image, volume + ".tmp", sectors);
    bench::MakeTree(tree, files, FILE_TEXT);
    Run("tools/hpfs-oracle/hpfs-oracle fill " + Q(volume + ".tmp") + " " + Q(tree) + " | grep -E '^(verdict|fill|boot)'");
    Run("mv " + Q(volume + ".tmp") + " " + Q(volume) + " && rm -rf " + Q(tree));
    return volume;
}

int Check(const std::string& dir, int rounds, const std::vector<uint32_t>& counts, char* program) {
    Run("mkdir -p " + Q(dir));
    printf("check of kernel-filled volumes of 800,000 sectors, %d rounds\n", rounds);
    for (uint32_t files : counts) {
        const std::string volume = Filled(dir, files, program);
        const std::string image = dir + "/check.img";
        Fresh(image, 800000, "7");
        bench::PutVolume(volume, image);
        PARTITION_INFO* pi = OpenEngine(image, program);
        if (pi == nullptr) return 1;
        std::vector<double> t;
        CHECK_STATISTICS st{};
        for (int r = 0; r < rounds; r++) {
            auto t0 = std::chrono::steady_clock::now();
            const RC rc = HpfsCheckDisk(pi, &st);
            t.push_back(Seconds(t0));
            HpfsClearState();
            if (rc != RC_OK) {
                fprintf(stderr, "check failed: %lu\n", (unsigned long)rc);
                return 1;
            }
        }
        const double m = Median(t);
        printf("  %6u files  %5u directories  median %8.2f ms  %6.2f us per file\n", st.Words[18], st.Words[19],
               m * 1000, m * 1e6 / files);
    }
    return 0;
}

// The seconds the oracle takes over `args` (one boot).
double Oracle(const std::string& args) {
    const auto t0 = std::chrono::steady_clock::now();
    Run("tools/hpfs-oracle/hpfs-oracle " + args + " | grep -E '^verdict: clean' >/dev/null");
    return Seconds(t0);
}

int Shrink(const std::string& dir, int rounds, char* program) {
    constexpr uint32_t files = 20000;
    const uint32_t sectors = uint32_t(130 * CYL - START), half = uint32_t(65 * CYL - START);
    Run("mkdir -p " + Q(dir));
    const std::string volume = Filled(dir, files, program, sectors);
    const std::string image = dir + "/shrink.img", empty = dir + "/empty.img", tree = dir + "/tree-back";
    // The tree the kernel copies back in: the same files.
    bench::MakeTree(tree, files, FILE_TEXT);
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; r++) {
        Fresh(image, sectors, "7");
        bench::PutVolume(volume, image);
        PARTITION_INFO* pi = OpenEngine(image, program);
        if (pi == nullptr || GetPartitionUsage(pi) != RC_OK) return 1;
        auto t0 = std::chrono::steady_clock::now();
        const RC rc = HpfsResize(pi, half, 0);
        ours.push_back(Seconds(t0));
        if (rc != RC_OK) {
            fprintf(stderr, "HpfsResize failed: %lu\n", (unsigned long)rc);
            return 1;
        }
        // Ours judged too: the engine's check and the kernel's, outside the time.
        pi = OpenEngine(image, program);
        if (pi == nullptr || HpfsCheckDisk(pi, nullptr) != RC_OK) {
            fprintf(stderr, "the shrunk volume does not check clean\n");
            return 1;
        }
        HpfsClearState();
        bench::TakeVolume(image, image + ".vol", half);
        Oracle("check " + Q(image + ".vol"));
        // The reference: an empty boot, the read-out, the format, the fill.
        Fresh(empty, half, "7");
        pi = OpenEngine(empty, program);
        if (pi == nullptr || HpfsFormat(pi, "BENCH", 0) != RC_OK) return 1;
        bench::TakeVolume(empty, empty + ".vol", half);
        const double boot = Oracle("check " + Q(empty + ".vol"));
        const double out = Oracle("check " + Q(volume)) - boot;
        t0 = std::chrono::steady_clock::now();
        if (HpfsFormat(pi, "BENCH", 0) != RC_OK) return 1;
        const double format = Seconds(t0);
        const double in = Oracle("fill " + Q(empty + ".vol") + " " + Q(tree)) - boot;
        theirs.push_back(out + format + in);
        printf("  round %d: resize %.2f s; read-out %.2f s, format %.2f s, fill %.2f s (boot %.2f s)\n", r + 1,
               ours.back(), out, format, in, boot);
    }
    const double a = Median(ours), b = Median(theirs);
    printf("shrink of %u sectors with %u files to %u, %d rounds\n", sectors, files, half, rounds);
    printf("  HpfsResize                       median %8.2f s\n", a);
    printf("  copy out, format, copy back in   median %8.2f s\n", b);
    printf("  ratio (ours / copy-out, format, copy-in) %.3f\n", a / b);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    PREFERENCES prefs;
    QUIET_CALLBACK callback(&prefs);
    g_Callback = &callback;
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "format")
        return Format(argc > 2 ? argv[2] : "/tmp/corvale-hpfsformat-bench.img", argc > 3 ? atoi(argv[3]) : 7, argv[0]);
    if (what == "check") {
        std::vector<uint32_t> counts;
        for (int i = 4; i < argc; i++) counts.push_back(uint32_t(atoi(argv[i])));
        if (counts.empty()) counts = {1000, 10000, 50000};
        return Check(argc > 2 ? argv[2] : "/tmp/corvale-hpfscheck-bench", argc > 3 ? atoi(argv[3]) : 5, counts,
                     argv[0]);
    }
    if (what == "shrink")
        return Shrink(argc > 2 ? argv[2] : "/tmp/corvale-hpfsshrink-bench", argc > 3 ? atoi(argv[3]) : 3, argv[0]);
    fprintf(stderr, "hpfs_bench format [image] [rounds] | check [dir] [rounds] [files...] | shrink [dir] [rounds]\n");
    return 2;
}
