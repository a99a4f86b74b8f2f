// Check and shrink against the number of files: FAT32 volumes of 4 KiB
// clusters holding 1,000 to 1,000,000 files (bench/mkfatfiles.py writes
// their directory entries directly, four clusters of volume per file), each
// checked by the engine's check entry point (enCheckPartition) beside
// fsck.fat -n, and shrunk to 60 % by its resize entry point (enResize, with
// its checks before and after) beside fatresize, each in a child process, on
// identical copies, alternating who goes first. Prints the median time and
// peak memory of each side, their ratios and the time per file; every shrink
// result of either side is judged alike by fsck.fat -n and its file count.
//
//   fatscale_bench [runs] [directory] [files ...]
//   fatscale_bench check IMAGE
//   fatscale_bench engine IMAGE SECTORS
//
// The directory (default /tmp) keeps the fixtures (scale-FILES.img) for
// later runs; the largest takes about 4 GiB there during a run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/fatops.h"

using bench::CHILD_RUN;
using bench::Median;
using bench::Q;
using bench::Sh;

namespace {

constexpr uint32_t CYL = 255 * 63;

struct SERIES {
    std::vector<double> Seconds, MiB;
    int Bad = 0;
    std::string First;
    void Add(const CHILD_RUN& r) {
        Seconds.push_back(r.Seconds);
        MiB.push_back(r.PeakMiB);
        if (!r.Ok) Bad++;
    }
    void Judge(const std::string& disk, unsigned long files) {
        unsigned long found = 0;
        const std::string v = bench::FsckVerdict(disk, &found);
        if ((v == "clean" || bench::LabelOnly(v)) && found == files) return;
        Bad++;
        if (First.empty()) First = v + " (" + std::to_string(found) + " files)";
    }
};

void Row(const char* what, unsigned long files, const SERIES& a, const char* peer, const SERIES& b) {
    const double ta = Median(a.Seconds), tb = Median(b.Seconds), ma = Median(a.MiB), mb = Median(b.MiB);
    std::printf("%-6s %9lu  engine %8.2f s %7.0f MiB %6.2f us/file   %-9s %8.2f s %7.0f MiB   ratio %5.2f time %5.2f memory\n",
                what, files, ta, ma, ta * 1e6 / double(files), peer, tb, mb, ta / tb, ma / mb);
    if (a.Bad) std::printf("       engine: %d failed or unclean: %s\n", a.Bad, a.First.c_str());
    if (b.Bad) std::printf("       %s: %d failed or unclean (the label finding aside): %s\n", peer, b.Bad, b.First.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) return bench::EngineCheck(argv[2], argv[0]);
    if (argc == 4 && std::strcmp(argv[1], "engine") == 0)
        return bench::EngineResize(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)), argv[0]);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    std::vector<unsigned long> counts;
    for (int i = 3; i < argc; i++) counts.push_back(std::strtoul(argv[i], nullptr, 10));
    if (counts.empty()) counts = {1000, 10000, 100000, 1000000};
    std::string source = __FILE__;
    source = source.substr(0, source.rfind("/bench/"));
    if (Sh("command -v fatresize >/dev/null || bash " + Q(source + "/tools/deps.sh") + " fatresize") != 0) {
        std::printf("fatresize could not be installed\n");
        return 1;
    }
    const std::string self = argv[0];
    const std::string ours = dir + "/scale-ours.img", peer = dir + "/scale-peer.img", part = dir + "/scale-peer.part";
    std::printf("FAT32, 4 KiB clusters, median of %d runs; engine = enCheckPartition and enResize (with its checks)\n",
                runs);
    for (const unsigned long files : counts) {
        const std::string fixture = dir + "/scale-" + std::to_string(files) + ".img";
        if (access(fixture.c_str(), R_OK) != 0 &&
            Sh("python3 " + Q(source + "/bench/mkfatfiles.py") + " " + Q(fixture) + " " + std::to_string(files) +
               " >/dev/null") != 0)
            return 1;
        unsigned long start = 0, size = 0, entries = 0;
        if (!bench::FirstPartition(fixture, &start, &size) || bench::FsckVerdict(fixture, &entries) != "clean") {
            std::printf("the fixture %s is not clean\n", fixture.c_str());
            return 1;
        }
        const uint32_t target = uint32_t((start + size) * 6 / 10 / CYL * CYL - start);
        SERIES checkOurs, checkPeer, shrinkOurs, shrinkPeer;
        Sh("dd if=" + Q(fixture) + " of=" + Q(part) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
           std::to_string(start * 512) + " count=" + std::to_string(size * 512) + " conv=sparse status=none");
        for (int r = 0; r < runs; r++) {
            Sh("cp --sparse=always " + Q(fixture) + " " + Q(ours) + " && cp --sparse=always " + Q(fixture) + " " +
               Q(peer) + " && sync");
            auto check = [&] { checkOurs.Add(bench::RunChild({self, "check", ours})); };
            auto fsck = [&] { checkPeer.Add(bench::RunChild({"fsck.fat", "-n", part})); };
            auto shrink = [&] { shrinkOurs.Add(bench::RunChild({self, "engine", ours, std::to_string(target)})); };
            auto fatresize = [&] {
                shrinkPeer.Add(bench::RunChild(
                    {"fatresize", "-f", "-q", "-n", "1", "-s", std::to_string(uint64_t(target) * 512), peer}, true));
            };
            if (r % 2 == 0) {
                check(), fsck(), shrink(), fatresize();
            } else {
                fsck(), check(), fatresize(), shrink();
            }
            shrinkOurs.Judge(ours, entries);
            shrinkPeer.Judge(peer, entries);
            Sh("rm -f " + Q(ours) + " " + Q(peer));
        }
        Sh("rm -f " + Q(part));
        Row("check", files, checkOurs, "fsck.fat", checkPeer);
        Row("shrink", files, shrinkOurs, "fatresize", shrinkPeer);
        std::fflush(stdout);
    }
    return 0;
}
