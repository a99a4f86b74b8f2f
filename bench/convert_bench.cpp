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

constexpr uint32_t START = 63;
constexpr uint32_t SECTORS = 2097152 - 63 - 2097152 % 16065 + 16065;   // whole cylinders past 1 GiB

void Run(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

double Timed(const std::string& cmd) {
    const auto t0 = std::chrono::steady_clock::now();
    Run(cmd);
    return Seconds(t0);
}

PARTITION_INFO* OpenEngine(const std::string& image, char* program) {
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();   // tear-down
    setenv("CORVALE_DISKS", image.c_str(), 1);
    static char* args[2];
    args[0] = program;
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    if (kvLibOpen() != RC_OK) return nullptr;
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // a missing disk fails what follows
    for (PARTITION_INFO* p = disk != nullptr ? disk->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == START && p->Kind != FS_FREE) return p;
    return nullptr;
}

std::string Image(const std::string& dir) { return dir + "/fat.img"; }
std::string At(const std::string& image) { return image + "@@" + std::to_string(START * 512); }

// The filled FAT volume, made once.
void MakeFat(const std::string& dir, uint32_t files) {
    const std::string image = Image(dir), tree = dir + "/tree";
    if (access((image + ".done").c_str(), F_OK) == 0) return;
    Run("mkdir -p " + Q(dir) + " && rm -f " + Q(image) + " && truncate -s " +
        std::to_string((uint64_t(START) + SECTORS) * 512) + " " + Q(image) + " && printf 'start=63, size=" +
        std::to_string(SECTORS) + ", type=6\\n' | sfdisk -q " + Q(image));
    Run("mkfs.fat -F 16 -h 63 --offset 63 " + Q(image) + " " + std::to_string(SECTORS / 2) + " >/dev/null");
    Run("rm -rf " + Q(tree) + " && mkdir -p " + Q(tree) + " && cd " + Q(tree) +
        " && for d in $(seq 1 100); do mkdir \"Directory $d\"; done && for i in $(seq 1 " + std::to_string(files) +
        "); do head -c $(( (i * 7919) % 20000 )) /dev/zero | tr '\\0' x > \"Directory $((i % 100 + 1))/File number $i.txt\"; done");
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
        PARTITION_INFO* pi = OpenEngine(work, argv[0]);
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
        pi = OpenEngine(work, argv[0]);
        if (pi == nullptr) return 1;
        t0 = std::chrono::steady_clock::now();
        if (HpfsFormat(pi, "BENCH", 0) != RC_OK) return 1;
        formatTimes.push_back(Seconds(t0));
        (void)kvLibClose();   // tear-down
        Run("dd if=" + Q(work) + " of=" + Q(part) + " bs=512 skip=63 count=" + std::to_string(SECTORS) +
            " conv=sparse status=none");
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
