// The NTFS resize and format beside ntfs-3g's tools, in the same run,
// alternating who goes first:
// - resize: a filled NTFS 1.2 volume of 2 GiB (20,000 files, made once into
//   the work directory by the test tools' fixture script) shrunk to half its
//   size and grown back, by the engine on a disk image and by ntfsresize on
//   a copy of the partition image;
// - format: a 2 GiB partition by the engine's NTFS format (no surface test)
//   and a 2 GiB image by mkntfs -Q.
// The engine's results are judged by ntfsfix -n and ntfsresize --info
// --check, ntfsresize's (marked for a check at the next start) by ntfsresize
// --info --check; in the first round every file of both resized volumes is
// read back through ntfscat with its checksum. ntfsresize does not grow a
// 1.2 volume ("Could not adjust the bad sector list"): the growth is then
// timed for the engine alone. Prints the medians and the ratios.
//   ntfs_bench [work directory] [rounds] [files]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/benchutil.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"

using bench::Median;
using bench::Q;
using bench::QUIET_CALLBACK;
using bench::Seconds;
using bench::Sh;

namespace {

// The partition on whole cylinders of 3 x 32 from the second track.
constexpr uint32_t HEADS = 3, SECTORS = 32, START = SECTORS, CYL = HEADS * SECTORS;
constexpr uint64_t GIB2 = 2ull << 30;

void Run(const std::string& cmd) {
    if (Sh(cmd) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void MakeTable(const std::string& disk, uint32_t sectors, uint64_t diskSectors) {
    if (!bench::MakeOnePartitionDisk(disk, START, sectors, diskSectors, HEADS, SECTORS, "7")) exit(1);
}

// The engine opened on the one disk; its NTFS (or, for a format, any)
// partition at START.
PARTITION_INFO* OpenEngine(const std::string& disk) {
    setenv("CORVALE_DISKS", (disk + "@" + std::to_string(HEADS) + "/" + std::to_string(SECTORS)).c_str(), 1);
    if (kvLibOpen() != RC_OK) exit(1);
    DISK_INFO* list = nullptr;
    (void)kvGetDiskList(&list);   // a missing disk fails what follows
    for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == START && p->Kind != FS_FREE) return p;
    fprintf(stderr, "no partition at sector %u\n", START);
    exit(1);
}

void PartitionOut(const std::string& disk, uint64_t sectors, const std::string& out) {
    Run("dd if=" + Q(disk) + " of=" + Q(out) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
        std::to_string(uint64_t(START) * 512) + " count=" + std::to_string(sectors * 512) + " conv=sparse status=none");
}

// ntfs-3g's judges; with a manifest, every name and file too.
void Judge(const std::string& image, const std::string& what, const std::string& manifest = "") {
    const std::string tools = std::string(CORVALE_SOURCE_DIR) + "/tools/ntfs-fixtures/ntfsfixture.py";
    const std::string cmd = manifest.empty() ? "ntfsfix -n " + Q(image) +
                                                   " && ntfsresize --info --check --force --no-progress-bar " + Q(image)
                                             : "python3 " + Q(tools) + " verify " + Q(image) + " " + Q(manifest);
    if (Sh("(" + cmd + ") >" + Q(image + ".judged") + " 2>&1") != 0) {
        fprintf(stderr, "%s: not clean, see %s.judged\n", what.c_str(), image.c_str());
        exit(1);
    }
}

// ntfsresize leaves its volume marked for a check at the next start, which
// ntfsfix and ntfscat respect unless forced: its result is judged by
// ntfsresize's own check and, with a manifest, every file read by a forced
// ntfscat.
void JudgePeer(const std::string& image, const std::string& what, const std::string& manifest = "") {
    std::string cmd = "ntfsresize --info --check --force --no-progress-bar " + Q(image);
    if (!manifest.empty())
        cmd += " && awk -F'\t' '$1 == \"file\" { print $2 \"\\t\" $4 }' " + Q(manifest) +
               " | python3 -c " +
               Q("import sys, subprocess, hashlib, concurrent.futures as cf\n"
                 "img = sys.argv[1]\n"
                 "rows = [l.rstrip('\\n').split('\\t', 1) for l in sys.stdin]\n"
                 "def cat(row):\n"
                 "    out = subprocess.run(['ntfscat', '-f', img, '/' + row[1]], capture_output=True).stdout\n"
                 "    return hashlib.md5(out).hexdigest() == row[0]\n"
                 "with cf.ThreadPoolExecutor(4) as pool:\n"
                 "    bad = [r[1] for r, ok in zip(rows, pool.map(cat, rows)) if not ok]\n"
                 "print(len(rows), 'files,', len(bad), 'differ', bad[:5])\n"
                 "sys.exit(1 if bad else 0)\n") +
               " " + Q(image);
    if (Sh("(" + cmd + ") >" + Q(image + ".judged") + " 2>&1") != 0) {
        fprintf(stderr, "%s: not clean, see %s.judged\n", what.c_str(), image.c_str());
        exit(1);
    }
}

double EngineResize(const std::string& disk, uint32_t sectors) {
    PARTITION_INFO* pi = OpenEngine(disk);
    // As the programs' start does: the usage counted, the operations offered.
    CountVolume(pi);
    const auto t0 = std::chrono::steady_clock::now();
    const RC rc = ResizeNonFat(pi, sectors, 0);
    const double s = Seconds(t0);
    const uint32_t now = pi->NumSects;
    (void)kvLibClose();   // tear-down
    if (rc != RC_OK || now != sectors) {
        fprintf(stderr, "engine resize to %u: %u (now %u)\n", sectors, unsigned(rc), now);
        exit(1);
    }
    return s;
}

// ntfsresize on the partition image, which keeps its length: the volume
// shrinks inside it and grows to its end. A negative time: it refused.
double PeerResize(const std::string& image, uint64_t bytes) {
    const std::string size = bytes ? " -s " + std::to_string(bytes) : "";
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = Sh("echo y | ntfsresize -f -f --no-progress-bar" + size + " " + Q(image) + " >" +
                      Q(image + ".log") + " 2>&1");
    const double s = Seconds(t0);
    return rc == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/corvale-ntfs-bench";
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const std::string files = argc > 3 ? argv[3] : "20000";
    const std::string tools = std::string(CORVALE_SOURCE_DIR) + "/tools/ntfs-fixtures/ntfsfixture.py";
    const std::string fixture = work + "/v12-2g-" + files + ".img", manifest = fixture + ".manifest";
    Run("mkdir -p " + Q(work));
    if (FileSize(manifest) == 0)
        Run("python3 " + Q(tools) + " make " + Q(fixture) + " --flavour 12 --mib 2048 --files " + files);
    char* args[] = {argv[0], nullptr};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    QUIET_CALLBACK cb;
    g_Callback = &cb;

    const uint32_t sectors = uint32_t(FileSize(fixture) / 512);
    if ((START + sectors) % CYL != 0) {
        fprintf(stderr, "the volume does not end on a cylinder of %u x %u\n", HEADS, SECTORS);
        return 1;
    }
    const uint32_t half = ((START + sectors / 2) / CYL * CYL) - START;
    const std::string disk = work + "/disk.img", part = work + "/part.img", peer = work + "/peer.img";
    std::vector<double> engineShrink, engineGrow, peerShrink, peerGrow;
    for (int r = 0; r < rounds; r++) {
        MakeTable(disk, sectors, START + sectors);
        Run("dd if=" + Q(fixture) + " of=" + Q(disk) + " bs=1M seek=" + std::to_string(START * 512) +
            " oflag=seek_bytes conv=notrunc,sparse status=none");
        Run("rm -f " + Q(peer) + " && cp --sparse=always " + Q(fixture) + " " + Q(peer));
        const bool full = r == 0;
        for (int k = 0; k < 2; k++) {
            if ((k + r) % 2 == 0) {
                engineShrink.push_back(EngineResize(disk, half));
                PartitionOut(disk, half, part);
                Judge(part, "engine shrink", full ? manifest : "");
                engineGrow.push_back(EngineResize(disk, sectors));
                PartitionOut(disk, sectors, part);
                Judge(part, "engine growth", full ? manifest : "");
            } else {
                const double shrunk = PeerResize(peer, uint64_t(half) * 512);
                if (shrunk < 0) {
                    fprintf(stderr, "ntfsresize did not shrink, see %s.log\n", peer.c_str());
                    return 1;
                }
                peerShrink.push_back(shrunk);
                JudgePeer(peer, "ntfsresize shrink", full ? manifest : "");
                const double grown = PeerResize(peer, 0);
                if (grown < 0) {
                    Sh("grep -m1 ERROR " + Q(peer + ".log") + " > " + Q(peer + ".refused"));
                    continue;
                }
                peerGrow.push_back(grown);
                JudgePeer(peer, "ntfsresize growth", full ? manifest : "");
            }
        }
    }

    std::vector<double> engineFormat, peerFormat;
    const uint32_t formatSectors = uint32_t((START + GIB2 / 512) / CYL * CYL - START);
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < 2; k++) {
            if ((k + r) % 2 == 0) {
                MakeTable(disk, formatSectors, START + formatSectors);
                PARTITION_INFO* pi = OpenEngine(disk);
                const auto t0 = std::chrono::steady_clock::now();
                const RC rc = enFormat(pi, FS_NTFS, "BENCH", 0);
                engineFormat.push_back(Seconds(t0));
                (void)kvLibClose();   // tear-down
                if (rc != RC_OK) {
                    fprintf(stderr, "engine format: %u\n", unsigned(rc));
                    return 1;
                }
                PartitionOut(disk, formatSectors, part);
                Judge(part, "engine format");
            } else {
                Run("rm -f " + Q(peer) + " && truncate -s " + std::to_string(uint64_t(formatSectors) * 512) + " " +
                    Q(peer));
                const auto t0 = std::chrono::steady_clock::now();
                Run("mkntfs -Q -F -q -L BENCH " + Q(peer) + " >/dev/null 2>&1");
                peerFormat.push_back(Seconds(t0));
                Judge(peer, "mkntfs -Q");
            }
        }
    }

    printf("NTFS 1.2 2 GiB, %s files: shrink to %u sectors and back to %u, %d rounds\n", files.c_str(), half, sectors,
           rounds);
    const double es = Median(engineShrink), eg = Median(engineGrow), ps = Median(peerShrink), pg = Median(peerGrow);
    printf("engine shrink      median %.3f s    ntfsresize shrink  median %.3f s    ratio %.2f\n", es, ps, es / ps);
    if (peerGrow.empty()) {
        std::string why;
        if (FILE* f = fopen((peer + ".refused").c_str(), "r")) {
            char line[300] = {};
            if (fgets(line, sizeof line, f)) why = line;
            fclose(f);
        }
        printf("engine growth      median %.3f s    ntfsresize refused every growth: %s", eg, why.c_str());
    } else {
        printf("engine growth      median %.3f s    ntfsresize growth  median %.3f s    ratio %.2f\n", eg, pg, eg / pg);
        printf("both together                                                       ratio %.2f\n",
               (es + eg) / (ps + pg));
    }
    const double ef = Median(engineFormat), pf = Median(peerFormat);
    printf("format of %u sectors: engine median %.3f s, mkntfs -Q median %.3f s, ratio %.2f\n", formatSectors, ef, pf,
           ef / pf);
    return 0;
}
