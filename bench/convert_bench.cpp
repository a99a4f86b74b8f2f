// The FAT-to-HPFS conversion against the way a user goes without one: the
// files copied out of the FAT volume (mcopy -s), the partition formatted as
// HPFS by the engine, and the files copied back in by the kernel (the HPFS
// oracle's fill, the time of a boot with nothing to copy taken off).
//   convert_bench [dir] [rounds] [files]
// A 1 GiB FAT16 volume of `files` files (20,000) in 100 directories is made
// once into dir by mkfs.fat and mcopy; each round converts a fresh copy and
// times the reference on another. The medians and their ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/hpfsbench.h"
#include "engine/core/kvlib.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/ptable.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/writers.h"

using bench::Median;
using bench::Q;
using bench::QUIET_CALLBACK;
using bench::Seconds;

namespace {

using bench::Run;
using bench::START;
using bench::Timed;

constexpr uint32_t SECTORS = 2097152 - 63 - 2097152 % 16065 + 16065;   // whole cylinders past 1 GiB

std::string Image(const std::string& dir) { return dir + "/fat.img"; }
std::string At(const std::string& image) { return image + "@@" + std::to_string(START * 512); }

// The filled FAT volume, made once.
void MakeFat(const std::string& dir, uint32_t files) {
    const std::string image = Image(dir), tree = dir + "/tree";
    if (access((image + ".done").c_str(), F_OK) == 0) return;
    Run("mkdir -p " + Q(dir));
    bench::Fresh(image, SECTORS, "6");
    Run("mkfs.fat -F 16 -h 63 --offset 63 " + Q(image) + " " + std::to_string(SECTORS / 2) + " >/dev/null");
    bench::MakeTree(tree, files, "head -c $(( (i * 7919) % 20000 )) /dev/zero | tr '\\0' x");
    Run("cd " + Q(tree) + " && mcopy -s -Q -i " + Q(At(image)) + " * ::/");
    Run("touch " + Q(image + ".done"));
}

}  // namespace

int main(int argc, char** argv) {
    PREFERENCES prefs;
    QUIET_CALLBACK callback(&prefs);
    g_Callback = &callback;
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corvale-convert-bench";
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    const uint32_t files = argc > 3 ? uint32_t(atoi(argv[3])) : 20000;
    MakeFat(dir, files);
    const std::string work = dir + "/work.img", out = dir + "/out", part = dir + "/part.img";
    const std::string oracle = std::string(CORVALE_SOURCE_DIR) + "/tools/hpfs-oracle/hpfs-oracle";
    std::vector<double> ours, outTimes, formatTimes, inTimes;
    for (int r = 0; r < rounds; r++) {
        Run("cp --sparse=always " + Q(Image(dir)) + " " + Q(work));
        PARTITION_INFO* pi = bench::OpenEngine(work, argv[0]);
        if (pi == nullptr) return 1;
        CONVERT_REQUEST request{FS_HPFS, 0};
        auto t0 = std::chrono::steady_clock::now();
        const RC rc = enConvert(pi, &request);
        ours.push_back(Seconds(t0));
        if (rc != RC_OK) {
            fprintf(stderr, "enConvert failed: %lu\n", (unsigned long)rc);
            return 1;
        }

        // The reference on a fresh copy: out, format, in.
        Run("cp --sparse=always " + Q(Image(dir)) + " " + Q(work));
        outTimes.push_back(Timed("rm -rf " + Q(out) + " && mkdir " + Q(out) + " && mcopy -s -n -Q -i " + Q(At(work)) +
                                 " '::/*' " + Q(out)));
        pi = bench::OpenEngine(work, argv[0]);
        if (pi == nullptr) return 1;
        t0 = std::chrono::steady_clock::now();
        if (HpfsFormat(pi, "BENCH", 0) != RC_OK) return 1;
        formatTimes.push_back(Seconds(t0));
        (void)kvLibClose();   // tear-down
        bench::TakeVolume(work, part, SECTORS);
        const std::string empty = dir + "/empty-tree";
        Run("rm -rf " + Q(empty) + " && mkdir -p " + Q(empty));
        const double boot = Timed(Q(oracle) + " check " + Q(part) + " >/dev/null");
        const double fill = Timed(Q(oracle) + " fill " + Q(part) + " " + Q(out) + " >/dev/null");
        inTimes.push_back(fill - boot);
    }
    const double a = Median(ours), o = Median(outTimes), f = Median(formatTimes), i = Median(inTimes);
    printf("1 GiB FAT16 volume of %u files, %d rounds\n", files, rounds);
    printf("  enConvert (with its checks)   median %8.2f s\n", a);
    printf("  copy out (mcopy -s)           median %8.2f s\n", o);
    printf("  format (HpfsFormat)           median %8.2f s\n", f);
    printf("  copy in (kernel, boot off)    median %8.2f s\n", i);
    printf("  ratio (ours / out+format+in)  %.3f\n", a / (o + f + i));
    return 0;
}
