// Checks a FAT32 volume of 2 GiB holding 50,000 files (made with mkfs.fat
// and filled with mcopy; partition type 0x0B, ending on a cylinder, as the
// engine's partition list takes it) with the engine's FAT check and, in the
// same run, with fsck.fat -n on a copy of the same volume, alternating;
// prints the median seconds of each and their ratio. Both must find the
// volume clean.
//
// The two do not do the same work. Both read both FATs and compare them,
// follow every chain, walk every directory, match each file's size against
// its chain and find cross-links and lost chains; the engine also examines
// the OS/2 extended-attribute file. fsck.fat -n also checks what the
// engine's check does not look at: the characters of short names, duplicate
// names in a directory, the checksums tying long-name entries to their short
// entry, the "." and ".." entries, the FSInfo sector's free count and next
// free cluster, the backup boot sector against the boot sector, and the
// label in the boot sector against the root directory's.
//   fatcheck_bench [work directory] [rounds] [files]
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
#include "engine/core/errorcounter.h"
#include "engine/ops/switches.h"
#include "fat/fatcheck.h"
#include "fat/fatvolume.h"

using bench::Median;
using bench::QUIET_CALLBACK;
using bench::Seconds;

namespace {

void Run(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

constexpr uint32_t START = 63;
constexpr uint32_t CYL = 255 * 63;
constexpr uint32_t CYLINDERS = 261;  // 2 GiB, odd: the partition has whole 1 KiB blocks
constexpr uint64_t VOLUME_BYTES = (uint64_t(CYLINDERS) * CYL - START) * 512;

// The host tree: `files` files of 0 to 6 KB over folders of 100, a quarter
// of them with long names, two levels deep.
void MakeTree(const std::string& root, uint32_t files) {
    uint32_t state = 12345;
    for (uint32_t i = 0; i < files; i++) {
        const uint32_t folder = i / 100;
        const std::string dir = root + "/D" + std::to_string(folder / 25) + "/Folder " + std::to_string(folder);
        if (i % 100 == 0) Run("mkdir -p '" + dir + "'");
        const std::string name = i % 4 == 0 ? "A Longer File Name " + std::to_string(i) + ".text" : "F" + std::to_string(i) + ".DAT";
        state = state * 1103515245u + 12345u;
        const uint32_t size = (state >> 8) % 6144;
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        if (f == nullptr) exit(1);
        std::string data(size, char('a' + i % 26));
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/corvale-fatcheck-bench";
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    const uint32_t files = argc > 3 ? uint32_t(atoi(argv[3])) : 50000;
    const std::string disk = work + "/disk.img", part = work + "/part.img", tree = work + "/tree";
    const uint32_t sectors = uint32_t(VOLUME_BYTES / 512);

    if (access(disk.c_str(), F_OK) != 0) {
        fprintf(stderr, "making the volume: %u files ...\n", files);
        Run("rm -rf '" + work + "' && mkdir -p '" + work + "'");
        MakeTree(tree, files);
        Run("truncate -s " + std::to_string(uint64_t(CYLINDERS + 1) * CYL * 512) + " '" + disk + "'");
        Run("printf 'start=" + std::to_string(START) + ", size=" + std::to_string(sectors) + ", type=b\\n' | sfdisk -q '" +
            disk + "'");
        Run("mkfs.fat -F 32 -h " + std::to_string(START) + " --offset " + std::to_string(START) + " '" + disk + "' " +
            std::to_string(sectors / 2) + " >/dev/null");
        Run("cd '" + tree + "' && mcopy -s -Q -i '" + disk + "@@" + std::to_string(START * 512) + "' * ::/");
        Run("rm -rf '" + tree + "'");
    }
    Run("dd if='" + disk + "' of='" + part + "' bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(START * 512) +
        " count=" + std::to_string(VOLUME_BYTES) + " conv=sparse status=none");

    setenv("CORVALE_DISKS", disk.c_str(), 1);
    char* args[] = {argv[0], nullptr};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    if (kvLibOpen() != RC_OK) return 1;
    DISK_INFO* list = nullptr;
    (void)kvGetDiskList(&list);   // a missing disk fails what follows
    PARTITION_INFO* pi = nullptr;
    for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->Kind == FS_FAT && p->StartSect == START) pi = p;
    if (pi == nullptr) {
        fprintf(stderr, "no FAT partition at sector %u in the engine's list\n", START);
        return 1;
    }
    QUIET_CALLBACK cb;
    g_Callback = &cb;

    std::vector<double> ours, theirs;
    FAT_STATISTICS s{};
    uint32_t clusters = 0, clusterBytes = 0;
    for (int r = 0; r < rounds; r++) {
        const bool oursFirst = r % 2 == 0;
        for (int k = 0; k < 2; k++) {
            if ((k == 0) == oursFirst) {
                auto t0 = std::chrono::steady_clock::now();
                FAT_VOLUME v(pi);
                g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
                const RC rc = v.Check();
                (void)v.GetStatistics(&s);   // the figures printed are checked by eye
                clusters = v.Table != nullptr ? v.Table->ClusterCount : 0;
                clusterBytes = v.ClusterBytes;
                ours.push_back(Seconds(t0));
                if (rc != RC_OK || cb.Findings != 0) {
                    fprintf(stderr, "check: %u, %u findings\n", unsigned(rc), cb.Findings);
                    return 1;
                }
            } else {
                auto t0 = std::chrono::steady_clock::now();
                Run("fsck.fat -n '" + part + "' >/dev/null 2>&1");
                theirs.push_back(Seconds(t0));
            }
        }
    }
    const double a = Median(ours), b = Median(theirs);
    printf("FAT32 2 GiB, %u files, %u directories, %u clusters of %u bytes, %d rounds\n", s.Files, s.Dirs, clusters,
           clusterBytes, rounds);
    printf("engine check  median %.3f s\n", a);
    printf("fsck.fat -n   median %.3f s\n", b);
    printf("ratio engine / fsck.fat  %.2f\n", a / b);
    return 0;
}
