// Reads and writes a whole image through the engine's track requests
// (ReadDiskSectors, WriteDiskSectors) beside dd bs=32256 (one track), and
// through its run requests (ReadDiskRun, WriteDiskRun) beside dd bs=1M, in
// the same run, alternating; dd reads to /dev/null and writes from
// /dev/zero, so each side only reads or only writes. Prints the median MB/s
// of each and their ratio.
//   diskio_bench [image] [MiB] [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/ops/switches.h"

using bench::Median;
using bench::Seconds;

namespace {

double RunDd(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string image = argc > 1 ? argv[1] : "/tmp/corvale-bench.img";
    uint64_t mib = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1024;
    int rounds = argc > 3 ? atoi(argv[3]) : 5;
    uint64_t bytes = mib << 20;
    bytes -= bytes % (255ull * 63 * 512);  // whole cylinders
    std::string make = "dd if=/dev/urandom of=" + image + " bs=1M count=" + std::to_string(mib) +
                       " status=none && truncate -s " + std::to_string(bytes) + " " + image;
    if (system(make.c_str()) != 0) return 1;
    setenv("CORVALE_DISKS", image.c_str(), 1);
    char* args[] = {argv[0], nullptr};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    if (kvLibOpen() != RC_OK) return 1;
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    void* buf = nullptr;
    (void)kvGetMemory(RUN_SECTORS * 512, &buf);   // a null buffer fails what follows
    const uint32_t total = uint32_t(bytes / 512);
    struct Way {
        const char* name;
        uint32_t sectors;       // per call
        RC (*read)(DISK_INFO*, uint32_t, void*, uint32_t);
        RC (*write)(DISK_INFO*, uint32_t, const void*, uint32_t);
        std::vector<double> engRead, ddRead, engWrite, ddWrite;
    } ways[] = {{"track", 63, ReadDiskSectors, WriteDiskSectors, {}, {}, {}, {}},
                {"run", RUN_SECTORS, ReadDiskRun, WriteDiskRun, {}, {}, {}, {}}};
    for (int r = 0; r < rounds; r++) {
        for (Way& w : ways) {
            const std::string dd = " bs=" + std::to_string(w.sectors * 512) + " iflag=count_bytes count=" +
                                   std::to_string(bytes) + " status=none";
            auto t0 = std::chrono::steady_clock::now();
            for (uint32_t s = 0; s < total; s += w.sectors)
                if (w.read(disk, s, buf, std::min(w.sectors, total - s))) return 1;
            w.engRead.push_back(Seconds(t0));
            w.ddRead.push_back(RunDd("dd if=" + image + " of=/dev/null" + dd));
            t0 = std::chrono::steady_clock::now();
            for (uint32_t s = 0; s < total; s += w.sectors)
                if (w.write(disk, s, buf, std::min(w.sectors, total - s))) return 1;
            (void)FlushDisk(disk);   // the timing is what counts
            w.engWrite.push_back(Seconds(t0));
            w.ddWrite.push_back(RunDd("dd if=/dev/zero of=" + image + dd + " conv=notrunc,fdatasync"));
        }
    }
    const double mb = double(bytes) / 1e6;
    printf("image %s, %.0f MB, %d rounds (medians)\n", image.c_str(), mb, rounds);
    for (const Way& w : ways) {
        const double er = mb / Median(w.engRead), dr = mb / Median(w.ddRead);
        const double ew = mb / Median(w.engWrite), dw = mb / Median(w.ddWrite);
        printf("%-5s read : engine %8.1f MB/s   dd bs=%-6u %8.1f MB/s   ratio %.2f\n", w.name, er, w.sectors * 512, dr,
               er / dr);
        printf("%-5s write: engine %8.1f MB/s   dd bs=%-6u %8.1f MB/s   ratio %.2f\n", w.name, ew, w.sectors * 512, dw,
               ew / dw);
    }
    (void)kvLibClose();   // tear-down
    unlink(image.c_str());
    return 0;
}
