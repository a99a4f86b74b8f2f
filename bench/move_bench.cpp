// Partition move and copy beside sfdisk --move-data and dd: a 1 GiB FAT32
// partition (DOS cylinder layout) with 100 MiB free on either side, filled
// full and half, is moved 13 cylinders (100 MiB) to the right and to the
// left by the engine and by sfdisk --move-data, and copied to a second disk
// by the engine and by dd, on identical copies, alternating, several times.
// Prints the median of each and their ratio; every result of either side is
// checked with fsck.fat -n on the partition where it now lies, and the moves'
// tables with sfdisk -V.
//
//   move_bench [runs] [directory]
//   move_bench move IMAGE START NEWSTART
//   move_bench copy IMAGE SECOND START
//
// The directory (default /tmp) holds the fixtures and the working copies,
// about 6 GiB.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"

using bench::Median;
using bench::Q;
using bench::QUIET_CALLBACK;
using bench::Seconds;
using bench::Sh;

namespace {

constexpr uint32_t SPT = 63;
constexpr uint32_t CYL = 255 * SPT;
constexpr uint32_t SHIFT = 13;                  // cylinders: 101.9 MiB
constexpr uint32_t SIZE = 131;                  // cylinders: 1026 MiB
constexpr uint32_t START = 1 + SHIFT;           // cylinder of the partition
constexpr uint32_t CYLINDERS = START + SIZE + SHIFT;

PARTITION_INFO* Record(DISK_INFO* disk, uint32_t start, bool free) {
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (free ? p->Kind == FS_FREE && p->StartSect <= start && start < PiEnd(p)
                 : p->StartSect == start && p->Kind != FS_FREE && p->Kind != FS_EPBR)
            return p;
    return nullptr;
}

// The engine's side, run in a child process: opens the disks and moves or
// copies; the exit status is 0 on success.
int Engine(int argc, char** argv) {
    const bool copy = std::string(argv[1]) == "copy";
    if (argc < 5) return 2;
    std::string disks = argv[2];
    if (copy) disks += std::string(":") + argv[3];
    setenv("CORVALE_DISKS", disks.c_str(), 1);
    char* args[] = {argv[0], nullptr};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    QUIET_CALLBACK cb;
    g_Callback = &cb;
    if (kvLibOpen() != RC_OK) return 3;
    DISK_INFO* first = nullptr;
    (void)kvGetDiskList(&first);   // a missing disk fails what follows
    RC rc;
    if (copy) {
        PARTITION_INFO* p = Record(first, uint32_t(strtoul(argv[4], nullptr, 10)), false);
        PARTITION_INFO* f = first->Next ? Record(first->Next, SPT, true) : nullptr;
        if (!p || !f) return 4;
        rc = kvCopyPartition(p, f, 0, COPY_KEEP_SIZE);
    } else {
        PARTITION_INFO* p = Record(first, uint32_t(strtoul(argv[3], nullptr, 10)), false);
        if (!p) return 4;
        rc = enMove(p, uint32_t(strtoul(argv[4], nullptr, 10)), 0);
    }
    if (rc != RC_OK) fprintf(stderr, "result %lu\n", (unsigned long)rc);
    return rc == RC_OK ? 0 : 1;
}

double Timed(const std::string& command) {
    const auto t0 = std::chrono::steady_clock::now();
    if (Sh(command) != 0) {
        fprintf(stderr, "failed: %s\n", command.c_str());
        exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The disk with the partition at cylinder START, filled with `mib` MiB of
// files of 8 MiB; the rest of the volume holds random bytes.
void MakeFixture(const std::string& dir, const std::string& img, uint32_t mib) {
    if (access(img.c_str(), R_OK) == 0) return;
    fprintf(stderr, "making %s (%u MiB of files)\n", img.c_str(), mib);
    const uint32_t start = START * CYL, size = SIZE * CYL;
    const std::string part = dir + "/bench-part.img", tree = dir + "/bench-tree";
    Sh("rm -f " + Q(img) + " " + Q(part) + " && truncate -s " + std::to_string(uint64_t(CYLINDERS) * CYL * 512) +
       " " + Q(img));
    Sh("printf 'n\\np\\n1\\n" + std::to_string(START + 1) + "\\n" + std::to_string(START + SIZE) +
       "\\nt\\nb\\nw\\n' | fdisk -c=dos -u=cylinders " + Q(img) + " >/dev/null 2>&1");
    // Free clusters hold old data, as on a disk that was used before: a
    // move that carries every sector reads and writes them too.
    Sh("head -c " + std::to_string(uint64_t(size) * 512) + " /dev/urandom > " + Q(part) + " && mkfs.fat -F 32 -h " +
       std::to_string(start) + " -n BENCH " + Q(part) + " >/dev/null");
    Sh("rm -rf " + Q(tree) + " && mkdir -p " + Q(tree) + " && for i in $(seq 1 " + std::to_string(mib / 8) +
       "); do head -c 8388608 /dev/urandom > " + Q(tree) + "/F$i.BIN; done && mcopy -i " + Q(part) + " " + Q(tree) +
       "/* ::/ && rm -rf " + Q(tree));
    Sh("dd if=" + Q(part) + " of=" + Q(img) + " bs=1M oflag=seek_bytes seek=" + std::to_string(uint64_t(start) * 512) +
       " conv=notrunc status=none && rm -f " + Q(part));
}

// The volume at `start` checks clean; with `table`, so does the disk's table.
void Check(const std::string& img, uint32_t start, bool table = true) {
    const std::string part = img + ".part";
    if (Sh((table ? "sfdisk -V " + Q(img) + " >/dev/null && " : std::string()) + "dd if=" + Q(img) + " of=" + Q(part) +
           " iflag=skip_bytes,count_bytes bs=1M skip=" + std::to_string(uint64_t(start) * 512) + " count=" +
           std::to_string(uint64_t(SIZE) * CYL * 512) + " status=none && fsck.fat -n " + Q(part) +
           " >/dev/null && rm -f " + Q(part)) != 0) {
        fprintf(stderr, "check failed: %s at %u\n", img.c_str(), start);
        exit(1);
    }
}

struct Pair {
    std::vector<double> ours, theirs;
};

void Print(const char* what, const char* peer, const Pair& p) {
    const double a = Median(p.ours), b = Median(p.theirs);
    printf("%-34s engine %7.2f s   %-22s %7.2f s   ratio %.2f\n", what, a, peer, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "move" || std::string(argv[1]) == "copy")) return Engine(argc, argv);
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    const std::string self = Q(argv[0]);
    const uint32_t start = START * CYL, right = (START + SHIFT) * CYL, left = (START - SHIFT) * CYL;
    const std::string work = dir + "/bench-work.img", second = dir + "/bench-second.img";

    for (uint32_t mib : {1016u, 512u}) {
        const std::string fixture = dir + "/bench-fat32-" + std::to_string(mib) + ".img";
        MakeFixture(dir, fixture, mib);
        Pair moveRight, moveLeft, copy;
        for (int r = 0; r < runs; r++) {
            const std::string fresh = "cp --sparse=always " + Q(fixture) + " " + Q(work) + " && sync";
            // Who goes first alternates from run to run.
            const bool oursFirst = r % 2 == 0;
            for (uint32_t target : {right, left}) {
                Pair& pair = target == right ? moveRight : moveLeft;
                auto ours = [&] {
                    Sh(fresh);
                    pair.ours.push_back(
                        Timed(self + " move " + Q(work) + " " + std::to_string(start) + " " + std::to_string(target)));
                    Check(work, target);
                };
                auto theirs = [&] {
                    Sh(fresh);
                    pair.theirs.push_back(Timed("echo '" + std::to_string(target) + ",' | sfdisk -q --no-reread "
                                                "--no-tell-kernel --move-data=/dev/null -N 1 " + Q(work) +
                                                " >/dev/null 2>&1"));
                    Check(work, target);
                };
                if (oursFirst) ours(), theirs();
                else theirs(), ours();
            }
            if (mib != 1016u) continue;
            const std::string empty = "rm -f " + Q(second) + " && truncate -s " +
                                      std::to_string(uint64_t(SIZE + 2) * CYL * 512) + " " + Q(second) + " && sync";
            auto ours = [&] {
                Sh(fresh + " && " + empty);
                copy.ours.push_back(Timed(self + " copy " + Q(work) + " " + Q(second) + " " + std::to_string(start)));
                Check(second, SPT);
            };
            auto theirs = [&] {
                Sh(fresh + " && " + empty);
                copy.theirs.push_back(Timed("dd if=" + Q(work) + " of=" + Q(second) +
                                            " iflag=skip_bytes,count_bytes oflag=seek_bytes bs=1M skip=" +
                                            std::to_string(uint64_t(start) * 512) + " seek=" +
                                            std::to_string(SPT * 512) + " count=" +
                                            std::to_string(uint64_t(SIZE) * CYL * 512) + " conv=notrunc,fsync status=none"));
                Check(second, SPT, false);
            };
            if (oursFirst) ours(), theirs();
            else theirs(), ours();
        }
        const std::string full = mib == 1016u ? "full" : "half-full";
        Print(("move " + full + " 100 MiB right").c_str(), "sfdisk --move-data", moveRight);
        Print(("move " + full + " 100 MiB left").c_str(), "sfdisk --move-data", moveLeft);
        if (!copy.ours.empty()) Print("copy full to a second disk", "dd", copy);
    }
    Sh("rm -f " + Q(work) + " " + Q(second));
    return 0;
}
