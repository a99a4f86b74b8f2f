// Checks a filled NTFS 1.2 volume of 2 GiB (the fixture set's bench volume:
// 4 KiB clusters and records, made by the test tools' 1.2 writer and filled
// through ntfs-3g) with the engine's NTFS check and, in the same run,
// alternating, with ntfsresize --check and ntfsfix -n on the same image;
// prints the median seconds of each and the ratios. Each must find the
// volume clean.
//
// They do not look at the same things. The engine reads every file record
// and its runs, claims every cluster against the bitmap, compares the
// $MFT with its mirror, reads $UpCase, $LogFile's restart pages and the boot
// backups, and walks every directory index, loading the record of each
// entry. ntfsresize --check mounts the volume (the $MFT, its mirror and the
// system files) and looks at the volume's state; ntfsfix -n mounts it and
// compares the $MFT with its mirror and the boot sector with its backup.
//   ntfscheck_bench [work directory] [rounds] [volume image]
// A volume image given (a partition image of the fixture tool's, of 2 GiB)
// is checked instead of the bench volume.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "ntfs/ntfsvolume.h"

using bench::Median;
using bench::Q;
using bench::QUIET_CALLBACK;
using bench::Seconds;

namespace {

// A partition of the 2 GiB volume on whole cylinders from the second track.
constexpr uint32_t HEADS = 3, SECTORS = 32, START = SECTORS;

void Run(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

double Timed(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
        fprintf(stderr, "not clean: %s\n", cmd.c_str());
        exit(1);
    }
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/corvale-ntfscheck-bench";
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    const std::string source = std::string(CORVALE_SOURCE_DIR), set = work + "/fixtures";
    const std::string part = argc > 3 ? argv[3] : set + "/v12-2g.img", disk = work + "/disk.img";
    Run("mkdir -p " + Q(work));
    if (argc <= 3) Run("python3 " + Q(source + "/tools/ntfs-fixtures/ntfsfixture.py") + " ensure " + Q(set) + " --set bench");
    FILE* f = fopen(part.c_str(), "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    const uint64_t sectors = uint64_t(ftell(f)) / 512;
    fclose(f);
    if ((START + sectors) % (HEADS * SECTORS) != 0) {
        fprintf(stderr, "the volume does not end on a cylinder of %u x %u\n", HEADS, SECTORS);
        return 1;
    }
    if (!bench::MakeOnePartitionDisk(disk, START, sectors, START + sectors + HEADS * SECTORS, HEADS, SECTORS, "7"))
        return 1;
    Run("dd if=" + Q(part) + " of=" + Q(disk) + " bs=1M seek=" + std::to_string(START * 512) +
        " oflag=seek_bytes conv=notrunc,sparse status=none");

    setenv("CORVALE_DISKS", (disk + "@" + std::to_string(HEADS) + "/" + std::to_string(SECTORS)).c_str(), 1);
    char* args[] = {argv[0], nullptr};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    if (kvLibOpen() != RC_OK) return 1;
    DISK_INFO* list = nullptr;
    (void)kvGetDiskList(&list);   // a missing disk fails what follows
    PARTITION_INFO* pi = nullptr;
    for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->Kind == FS_NTFS && p->StartSect == START) pi = p;
    if (pi == nullptr) {
        fprintf(stderr, "no NTFS partition at sector %u in the engine's list\n", START);
        return 1;
    }
    QUIET_CALLBACK cb;
    g_Callback = &cb;

    std::vector<double> ours, resize, fix;
    CHECK_STATISTICS stats{};
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < 3; k++) {
            switch ((k + r) % 3) {
            case 0: {
                auto t0 = std::chrono::steady_clock::now();
                g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
                const RC rc = kvNtfsCheckDisk(pi, &stats);
                ours.push_back(Seconds(t0));
                if (rc != RC_OK || g_ErrorCounter->Errors != 0) {
                    fprintf(stderr, "check: %u, %u errors\n", unsigned(rc), g_ErrorCounter->Errors);
                    return 1;
                }
                break;
            }
            case 1: resize.push_back(Timed("ntfsresize --check --no-progress-bar " + Q(part))); break;
            default: fix.push_back(Timed("ntfsfix -n " + Q(part))); break;
            }
        }
    }
    const double a = Median(ours), b = Median(resize), c = Median(fix);
    printf("%s: %u files, %u directories, %u clusters of %u bytes, %d rounds\n", part.c_str(), stats.Words[16],
           stats.Words[18], stats.Words[15], stats.Words[8] / (stats.Words[15] ? stats.Words[15] : 1), rounds);
    printf("engine check          median %.3f s\n", a);
    printf("ntfsresize --check    median %.3f s\n", b);
    printf("ntfsfix -n            median %.3f s\n", c);
    printf("ratio engine / ntfsresize --check  %.2f\n", a / b);
    printf("ratio engine / ntfsfix -n          %.2f\n", a / c);
    (void)kvLibClose();   // tear-down
    return 0;
}
