// Reads and writes a whole image through the engine's sector calls and,
// in the same run, with dd bs=32256 (one track), alternating; prints the
// median MB/s of each and their ratio.
//   diskio_bench [image] [MiB] [rounds] [sectors per call, default one track]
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
    kvGetDiskList(&disk);
    uint32_t chunk = argc > 4 ? uint32_t(atoi(argv[4])) : 63;  // sectors per call
    void* buf = nullptr;
    kvGetMemory(chunk * 512, &buf);
    uint32_t total = uint32_t(bytes / 512);
    std::string ddCount = std::to_string(bytes / 32256);

    std::vector<double> engRead, ddRead, engWrite, ddWrite;
    for (int r = 0; r < rounds; r++) {
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t s = 0; s < total; s += chunk)
            if (ReadDiskSectors(disk, s, buf, std::min(chunk, total - s))) return 1;
        engRead.push_back(Seconds(t0));
        ddRead.push_back(RunDd("dd if=" + image + " of=/dev/null bs=32256 count=" + ddCount + " status=none"));
        t0 = std::chrono::steady_clock::now();
        for (uint32_t s = 0; s < total; s += chunk)
            if (WriteDiskSectors(disk, s, buf, std::min(chunk, total - s))) return 1;
        FlushDisk(disk);
        engWrite.push_back(Seconds(t0));
        ddWrite.push_back(RunDd("dd if=" + image + " of=" + image + " bs=32256 count=" + ddCount +
                                " conv=notrunc,fdatasync status=none"));
    }
    double mb = double(bytes) / 1e6;
    double er = mb / Median(engRead), dr = mb / Median(ddRead);
    double ew = mb / Median(engWrite), dw = mb / Median(ddWrite);
    printf("image %s, %.0f MB, %d rounds (medians)\n", image.c_str(), mb, rounds);
    printf("read : engine %8.1f MB/s   dd %8.1f MB/s   ratio %.2f\n", er, dr, er / dr);
    printf("write: engine %8.1f MB/s   dd %8.1f MB/s   ratio %.2f\n", ew, dw, ew / dw);
    kvLibClose();
    unlink(image.c_str());
    return 0;
}
