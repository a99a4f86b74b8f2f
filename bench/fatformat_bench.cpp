// Formats a 2 GiB partition (4,192,256 sectors, FAT32 with 4 KB clusters)
// through FAT_VOLUME::Format and, in the same run on the same image, with
// mkfs.fat -F 32 -s 8, alternating, each on a freshly emptied sparse image;
// prints the median of each and their ratio (ours / mkfs.fat).
//   fatformat_bench [image] [rounds]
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
#include "engine/prefs/preferences.h"
#include "engine/core/progress.h"
#include "engine/ops/switches.h"
#include "fat/fatvolume.h"

using bench::Median;
using bench::QUIET_CALLBACK;
using bench::Seconds;

namespace {

constexpr uint32_t START = 63;
constexpr uint32_t SECTORS = 4192256;
constexpr uint64_t CYL = 255 * 63;

void Run(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

// The image emptied (a sparse file again) with its one partition.
void Fresh(const std::string& image) {
    const uint64_t bytes = ((START + SECTORS + CYL - 1) / CYL + 1) * CYL * 512;
    Run("truncate -s 0 " + image + " && truncate -s " + std::to_string(bytes) + " " + image +
        " && printf 'start=63, size=" + std::to_string(SECTORS) + ", type=c\\n' | sfdisk -q " + image);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string image = argc > 1 ? argv[1] : "/tmp/corvale-fatformat-bench.img";
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    Fresh(image);
    setenv("CORVALE_DISKS", image.c_str(), 1);
    char* args[] = {argv[0], nullptr};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    g_LibFlags |= LF_TOLERATE_TABLE_ERRORS;
    if (kvLibOpen() != RC_OK) return 1;
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    PARTITION_INFO* pi = nullptr;
    for (PARTITION_INFO* p = disk != nullptr ? disk->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == START && p->Kind != FS_FREE) pi = p;
    if (pi == nullptr) return 1;
    pi->Letter = '*';
    PREFERENCES prefs;
    (void)prefs.SetFAT32Mode(FAT32_MODE_ENABLED);   // the mode that follows is tested
    QUIET_CALLBACK callback(&prefs);
    g_Callback = &callback;

    const std::string mkfs = "mkfs.fat -F 32 -s 8 -h 63 --offset 63 " + image + " " + std::to_string(SECTORS / 2) +
                             " >/dev/null 2>&1";
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; r++) {
        Fresh(image);
        pi->Type = 0x0C;
        auto t0 = std::chrono::steady_clock::now();
        FAT_VOLUME* v = new FAT_VOLUME(pi);
        const RC rc = v->Format("BENCH", 0);
        delete v;
        ours.push_back(Seconds(t0));
        if (rc != RC_OK) {
            fprintf(stderr, "Format failed: %lu\n", (unsigned long)rc);
            return 1;
        }
        Fresh(image);
        t0 = std::chrono::steady_clock::now();
        Run(mkfs);
        theirs.push_back(Seconds(t0));
    }
    // What was timed is a sound volume.
    Fresh(image);
    FAT_VOLUME* v = new FAT_VOLUME(pi);
    const RC rc = v->Format("BENCH", 0);
    delete v;
    const std::string part = image + ".part";
    if (rc != RC_OK) return 1;
    Run("dd if=" + image + " of=" + part + " bs=1M iflag=skip_bytes,count_bytes conv=sparse status=none skip=" +
        std::to_string(uint64_t(START) * 512) + " count=" + std::to_string(uint64_t(SECTORS) * 512) +
        " && fsck.fat -n " + part + " >/dev/null && rm -f " + part);

    const double a = Median(ours), b = Median(theirs);
    printf("format of %u sectors (FAT32, 4 KB clusters), %d rounds\n", SECTORS, rounds);
    printf("  FAT_VOLUME::Format  median %8.2f ms\n", a * 1000);
    printf("  mkfs.fat            median %8.2f ms\n", b * 1000);
    printf("  ratio (ours / mkfs.fat) %.2f\n", a / b);
    (void)kvLibClose();   // tear-down
    return 0;
}
