// FAT resize beside fatresize: a 2 GiB FAT32 partition (DOS cylinder layout)
// holding 20,000 files, half of them in the upper half, is shrunk to half its
// size and grown back by the engine's resize entry point (enResize, with its
// checks before and after) and by fatresize, each in a child process, on
// identical copies, alternating who goes first. Prints the median time and
// peak memory of each and their ratios; every result of either side is
// judged alike: fsck.fat -n on the partition the table describes, and the
// file count of its summary.
//
// fatresize's results fail that judgement, not the judgement them: its
// shrink writes "NO NAME" into the boot sector's label field and leaves the
// label entry in the root directory, which fsck.fat -n finds apart (exit 1;
// FAT, chains and file count are whole); its grow writes a total of
// 4,193,297 sectors into the boot sector of a partition of 4,192,902, so the
// file system reaches 395 sectors past the partition's end, and fsck.fat
// fails to read them. The judgement names the label finding apart.
//
//   fatresize_bench [runs] [files] [fixture]
//   fatresize_bench engine IMAGE SECTORS
//
// A fixture path given keeps the fixture there for later runs (it is made
// when missing). "engine" runs one enResize alone (the timed child, and a
// way to run it under a profiler).
// fatresize is installed through tools/deps.sh when it is missing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/fatops.h"

using bench::CHILD_RUN;
using bench::Median;
using bench::Q;
using bench::Sh;

namespace {

constexpr uint32_t SPT = 63;
constexpr uint32_t CYL = 255 * SPT;
constexpr uint32_t CYLINDERS = 261;         // 2 GiB less a cylinder's worth
constexpr uint32_t HALF = CYLINDERS / 2;

uint32_t Rand(uint32_t* s) {
    *s = *s * 1103515245u + 12345u;
    return *s >> 8;
}

void WriteFile(const std::string& path, uint32_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (uint32_t i = 0; i < size; i++) data[i] = char(Rand(&seed));
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(size));
}

// A tree of `files` files in folders of 200, 1 to 60 KB each.
void MakeTree(const std::string& dir, const std::string& name, uint32_t files, uint32_t seed) {
    Sh("rm -rf " + Q(dir) + " && mkdir -p " + Q(dir));
    for (uint32_t i = 0; i < files; i++) {
        const std::string folder = dir + "/" + name + " " + std::to_string(i / 200);
        if (i % 200 == 0) Sh("mkdir -p " + Q(folder));
        WriteFile(folder + "/file number " + std::to_string(i) + ".dat", 1024 + Rand(&seed) % (59 * 1024), seed + i);
    }
}

// The FAT region of the fixture's volume, to hold clusters while files are
// written past them.
struct Fat32 {
    uint32_t reserved, sectsPerFat, clusters, fsInfo;
};
Fat32 Geometry(const std::string& part) {
    std::vector<uint8_t> b(512);
    std::ifstream(part, std::ios::binary).read(reinterpret_cast<char*>(b.data()), 512);
    Fat32 g{};
    g.reserved = Get16(b.data() + 14);
    g.sectsPerFat = Get32(b.data() + 36);
    const uint32_t total = Get32(b.data() + 32);
    g.clusters = (total - g.reserved - 2 * g.sectsPerFat) / b[13];
    g.fsInfo = Get16(b.data() + 48);
    return g;
}

void Fixture(const std::string& work, const std::string& disk, uint32_t files) {
    const std::string part = work + "/part.img";
    std::printf("Making the fixture: %u files\n", files);
    Sh("rm -f " + Q(disk) + " && truncate -s " + std::to_string(uint64_t(CYLINDERS + 2) * CYL * 512) + " " + Q(disk));
    Sh("printf 'n\\np\\n1\\n1\\n" + std::to_string(CYLINDERS) + "\\nt\\nb\\nw\\n' | fdisk -c=dos -u=cylinders " + Q(disk) +
       " >/dev/null 2>&1");
    Sh("rm -f " + Q(part) + " && truncate -s " + std::to_string(uint64_t(CYLINDERS * CYL - SPT) * 512) + " " + Q(part) +
       " && mkfs.fat -F 32 -s 8 -h 63 -n BENCH " + Q(part) + " >/dev/null");
    // Half the files beyond the middle of the volume: a chain that no entry
    // owns holds the first 55 % while they are written.
    const Fat32 g = Geometry(part);
    std::vector<uint8_t> fat(size_t(g.sectsPerFat) * 512);
    {
        std::fstream f(part, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(g.reserved) * 512);
        f.read(reinterpret_cast<char*>(fat.data()), std::streamsize(fat.size()));
        for (uint32_t c = 3; c < 2 + g.clusters * 55 / 100; c++)
            if (Get32(fat.data() + 4 * c) == 0) Put32(fat.data() + 4 * c, 0x0FFFFFF8);
        for (uint32_t k = 0; k < 2; k++) {
            f.seekp(std::streamoff(g.reserved + k * g.sectsPerFat) * 512);
            f.write(reinterpret_cast<const char*>(fat.data()), std::streamsize(fat.size()));
        }
    }
    MakeTree(work + "/high", "Upper Folder", files / 2, 7);
    Sh("cd " + Q(work + "/high") + " && mcopy -s -Q -i " + Q(part) + " * ::/");
    {
        std::fstream f(part, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(g.reserved) * 512);
        std::vector<uint8_t> now(fat.size());
        f.read(reinterpret_cast<char*>(now.data()), std::streamsize(now.size()));
        for (uint32_t c = 3; c < 2 + g.clusters * 55 / 100; c++)
            if (Get32(fat.data() + 4 * c) == 0x0FFFFFF8 && Get32(now.data() + 4 * c) == 0x0FFFFFF8) Put32(now.data() + 4 * c, 0);
        uint32_t free = 0;
        for (uint32_t c = 2; c < 2 + g.clusters; c++) free += Get32(now.data() + 4 * c) == 0;
        for (uint32_t k = 0; k < 2; k++) {
            f.seekp(std::streamoff(g.reserved + k * g.sectsPerFat) * 512);
            f.write(reinterpret_cast<const char*>(now.data()), std::streamsize(now.size()));
        }
        uint8_t info[512];
        f.seekg(std::streamoff(g.fsInfo) * 512);
        f.read(reinterpret_cast<char*>(info), 512);
        Put32(info + 488, free);
        Put32(info + 492, 2);
        f.seekp(std::streamoff(g.fsInfo) * 512);
        f.write(reinterpret_cast<const char*>(info), 512);
    }
    MakeTree(work + "/low", "Lower Folder", files - files / 2, 11);
    Sh("cd " + Q(work + "/low") + " && mcopy -s -Q -i " + Q(part) + " * ::/");
    Sh("rm -rf " + Q(work + "/high") + " " + Q(work + "/low"));
    Sh("fsck.fat -n " + Q(part) + " | tail -1");
    Sh("dd if=" + Q(part) + " of=" + Q(disk) + " bs=1M seek=" + std::to_string(SPT * 512) +
       " oflag=seek_bytes conv=notrunc,sparse status=none && rm -f " + Q(part));
}

// Both sides' results are judged alike.
struct VERDICTS {
    int Clean = 0, LabelOnly = 0, Other = 0;
    std::string First;          // the first finding other than the label's
    void Judge(const std::string& disk, unsigned long files, const char* what) {
        unsigned long found = 0;
        const std::string v = bench::FsckVerdict(disk, &found);
        if (v == "clean" && found == files) {
            Clean++;
        } else if (bench::LabelOnly(v) && found == files) {
            LabelOnly++;
        } else {
            Other++;
            if (First.empty()) First = std::string(what) + ": " + v + " (" + std::to_string(found) + " files)";
        }
    }
    void Print(const char* who) const {
        std::printf("%-10s fsck.fat -n: %d clean, %d with the label finding only, %d other\n", who, Clean, LabelOnly,
                    Other);
        if (!First.empty()) std::printf("           first other: %s\n", First.c_str());
    }
};

struct SIDE {
    std::vector<double> Shrink, Grow, ShrinkMiB, GrowMiB;
    VERDICTS Verdicts;
};

void Note(const CHILD_RUN& r, std::vector<double>* time, std::vector<double>* mib) {
    time->push_back(r.Seconds);
    mib->push_back(r.PeakMiB);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "engine") == 0)
        return bench::EngineResize(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)), argv[0]);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const uint32_t files = argc > 2 ? uint32_t(std::atoi(argv[2])) : 20000;
    std::string source = __FILE__;
    source = source.substr(0, source.rfind("/bench/"));
    if (Sh("command -v fatresize >/dev/null || bash " + Q(source + "/tools/deps.sh") + " fatresize") != 0) {
        std::printf("fatresize could not be installed\n");
        return 1;
    }
    char templ[] = "/tmp/fatresize-bench-XXXXXX";
    const std::string work = mkdtemp(templ);
    const std::string kept = argc > 3 ? argv[3] : "";
    const std::string fixture = kept.empty() ? work + "/fixture.img" : kept;
    const std::string ours = work + "/ours.img", peer = work + "/peer.img";
    if (kept.empty() || access(kept.c_str(), R_OK) != 0) Fixture(work, fixture, files);
    unsigned long entries = 0;
    const std::string original = bench::FsckVerdict(fixture, &entries);
    if (original != "clean") {
        std::printf("the fixture is not clean: %s\n", original.c_str());
        return 1;
    }
    const uint32_t full = CYLINDERS * CYL - SPT, half = HALF * CYL - SPT;
    const std::string self = argv[0];
    auto engine = [&](uint32_t sectors) {
        return bench::RunChild({self, "engine", ours, std::to_string(sectors)});
    };
    auto fatresize = [&](uint32_t sectors) {
        return bench::RunChild({"fatresize", "-f", "-q", "-n", "1", "-s", std::to_string(uint64_t(sectors) * 512), peer},
                               true);
    };
    SIDE e, f;
    for (int r = 0; r < runs; r++) {
        Sh("cp --sparse=always " + Q(fixture) + " " + Q(ours) + " && cp --sparse=always " + Q(fixture) + " " + Q(peer));
        for (const uint32_t size : {half, full}) {
            const bool shrink = size == half;
            CHILD_RUN a, b;
            if (r % 2 == 0) {
                a = engine(size);
                b = fatresize(size);
            } else {
                b = fatresize(size);
                a = engine(size);
            }
            Note(a, shrink ? &e.Shrink : &e.Grow, shrink ? &e.ShrinkMiB : &e.GrowMiB);
            Note(b, shrink ? &f.Shrink : &f.Grow, shrink ? &f.ShrinkMiB : &f.GrowMiB);
            e.Verdicts.Judge(ours, entries, shrink ? "shrink" : "grow");
            f.Verdicts.Judge(peer, entries, shrink ? "shrink" : "grow");
        }
        std::printf("run %d: shrink %.2f s / %.2f s, grow %.2f s / %.2f s (engine / fatresize)\n", r + 1,
                    e.Shrink.back(), f.Shrink.back(), e.Grow.back(), f.Grow.back());
    }
    std::printf("\n2 GiB FAT32, %u files, median of %d runs, engine = enResize with its two checks\n", files, runs);
    std::printf("shrink to half: engine %.2f s %.0f MiB, fatresize %.2f s %.0f MiB, ratio %.2f time %.2f memory\n",
                Median(e.Shrink), Median(e.ShrinkMiB), Median(f.Shrink), Median(f.ShrinkMiB),
                Median(e.Shrink) / Median(f.Shrink), Median(e.ShrinkMiB) / Median(f.ShrinkMiB));
    std::printf("grow back:      engine %.2f s %.0f MiB, fatresize %.2f s %.0f MiB, ratio %.2f time %.2f memory\n",
                Median(e.Grow), Median(e.GrowMiB), Median(f.Grow), Median(f.GrowMiB), Median(e.Grow) / Median(f.Grow),
                Median(e.GrowMiB) / Median(f.GrowMiB));
    e.Verdicts.Print("engine");
    f.Verdicts.Print("fatresize");
    Sh("rm -rf " + Q(work));
    return 0;
}
