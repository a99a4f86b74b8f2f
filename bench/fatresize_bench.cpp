// FAT resize beside fatresize: a 2 GiB FAT32 partition (DOS cylinder layout)
// holding 20,000 files, half of them in the upper half, is shrunk to half its
// size and grown back, by the engine's cluster-size change and by fatresize,
// on identical copies, alternating, several times. Prints the median of each
// and their ratio; every result is checked with fsck.fat -n.
//
//   fatresize_bench [runs] [files] [fixture]
//   fatresize_bench engine IMAGE SECTORS
//
// A fixture path given keeps the fixture there for later runs (it is made
// when missing).
// fatresize is installed through tools/deps.sh when it is missing.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "engine/prefs/preferences.h"
#include "fat/clusterchange.h"
#include "fat/fatvolume.h"
#include "platform/plat.h"

using bench::Median;
using bench::QUIET_CALLBACK;
using bench::Seconds;

namespace {

constexpr uint32_t SPT = 63;
constexpr uint32_t CYL = 255 * SPT;
constexpr uint32_t CYLINDERS = 261;         // 2 GiB less a cylinder's worth
constexpr uint32_t HALF = CYLINDERS / 2;

int Sh(const std::string& command) { return std::system(command.c_str()); }

std::string Q(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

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

// The engine's resize of the image's FAT partition to `sectors`, as the
// resize entry point runs it: limits, check, change, check.
int EngineResize(const std::string& disk, uint32_t sectors, bool checks) {
    setenv("CORVALE_DISKS", disk.c_str(), 1);
    plat::Reset();
    PREFERENCES prefs;
    prefs.SetFAT32Mode(FAT32_MODE_ENABLED);
    QUIET_CALLBACK cb(&prefs);
    g_Callback = &cb;
    if (kvLibOpen() != RC_OK) return 2;
    DISK_INFO* list = nullptr;
    kvGetDiskList(&list);
    PARTITION_INFO* pi = nullptr;
    for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == SPT && p->Kind == FS_FAT) pi = p;
    if (pi == nullptr) return 3;
    LIMITS* raw = nullptr;
    if (enGetLimits(pi, &raw, nullptr) != RC_OK) return 4;
    FAT_LIMITS* limits = dynamic_cast<FAT_LIMITS*>(raw);
    limits->SetNewSize(sectors);
    RC rc;
    {
        FAT_VOLUME v(pi);
        rc = v.Open();
        if (rc == RC_OK && checks) rc = v.Check();
        if (rc == RC_OK) rc = ChangeClusterSize(&v, limits, 0);
        if (rc == RC_OK && checks) rc = v.Check();
    }
    delete limits;
    kvLibClose();
    if (rc != RC_OK) std::fprintf(stderr, "engine resize: %u\n", rc);
    return rc == RC_OK ? 0 : 1;
}

double TimeEngine(const std::string& disk, uint32_t sectors, bool checks) {
    const auto t = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(EngineResize(disk, sectors, checks));
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = Seconds(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  engine failed (%d)\n", status);
    return s;
}

double TimeFatresize(const std::string& disk, uint32_t sectors) {
    const auto t = std::chrono::steady_clock::now();
    const int rc = Sh("fatresize -f -q -n 1 -s " + std::to_string(uint64_t(sectors) * 512) + " " + Q(disk) +
                      " >/dev/null 2>&1");
    const double s = Seconds(t);
    if (rc != 0) std::printf("  fatresize failed (%d)\n", rc);
    return s;
}

// fsck.fat -n on the partition as the table describes it now.
void Verify(const std::string& disk, const char* who) {
    const std::string part = disk + ".part";
    Sh("sfdisk -d " + Q(disk) + " 2>/dev/null | awk -F'[=,]' '/start=/{print $2, $4}' > " + Q(part + ".entry"));
    unsigned long start = 0, size = 0;
    std::ifstream(part + ".entry") >> start >> size;
    Sh("dd if=" + Q(disk) + " of=" + Q(part) + " bs=512 skip=" + std::to_string(start) + " count=" +
       std::to_string(size) + " conv=sparse status=none");
    if (Sh("fsck.fat -n " + Q(part) + " >/dev/null 2>&1") != 0) std::printf("  %s: fsck.fat -n not clean\n", who);
    Sh("rm -f " + Q(part) + " " + Q(part + ".entry"));
}

}  // namespace

int main(int argc, char** argv) {
    // "engine IMAGE SECTORS": one engine resize alone, for a profiler.
    if (argc == 4 && std::strcmp(argv[1], "engine") == 0)
        return EngineResize(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)), false);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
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
    const uint32_t full = CYLINDERS * CYL - SPT, half = HALF * CYL - SPT;
    std::vector<double> shrinkOurs, growOurs, shrinkChecked, growChecked, shrinkPeer, growPeer;
    for (int r = 0; r < runs; r++) {
        Sh("cp --sparse=always " + Q(fixture) + " " + Q(ours) + " && cp --sparse=always " + Q(fixture) + " " + Q(peer));
        // Alternating who goes first.
        if (r % 2 == 0) {
            shrinkOurs.push_back(TimeEngine(ours, half, false));
            shrinkPeer.push_back(TimeFatresize(peer, half));
        } else {
            shrinkPeer.push_back(TimeFatresize(peer, half));
            shrinkOurs.push_back(TimeEngine(ours, half, false));
        }
        Verify(ours, "engine shrink");
        Verify(peer, "fatresize shrink");
        growOurs.push_back(TimeEngine(ours, full, false));
        growPeer.push_back(TimeFatresize(peer, full));
        Verify(ours, "engine grow");
        Verify(peer, "fatresize grow");
        // The engine's resize entry point checks the volume before and after.
        Sh("cp --sparse=always " + Q(fixture) + " " + Q(ours));
        shrinkChecked.push_back(TimeEngine(ours, half, true));
        growChecked.push_back(TimeEngine(ours, full, true));
        std::printf("run %d: shrink %.2f s / %.2f s, grow %.2f s / %.2f s (engine / fatresize)\n", r + 1,
                    shrinkOurs.back(), shrinkPeer.back(), growOurs.back(), growPeer.back());
    }
    std::printf("\n2 GiB FAT32, %u files, median of %d runs\n", files, runs);
    std::printf("shrink to half: engine %.2f s, fatresize %.2f s, ratio %.2f\n", Median(shrinkOurs), Median(shrinkPeer),
                Median(shrinkOurs) / Median(shrinkPeer));
    std::printf("grow back:      engine %.2f s, fatresize %.2f s, ratio %.2f\n", Median(growOurs), Median(growPeer),
                Median(growOurs) / Median(growPeer));
    std::printf("with the check before and after: shrink %.2f s, grow %.2f s\n", Median(shrinkChecked),
                Median(growChecked));
    Sh("rm -rf " + Q(work));
    return 0;
}
