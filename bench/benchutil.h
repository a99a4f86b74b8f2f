// What the benchmarks share: timing, medians, child processes with their
// peak memory, the partition's verdict from fsck.fat -n, and a callback that
// shows nothing and asks nothing.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/callback.h"

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline int Sh(const std::string& command) { return std::system(command.c_str()); }

// The text as one shell word.
inline std::string Q(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What one child process took: wall time, peak resident memory, status.
struct CHILD_RUN {
    double Seconds = 0;
    double PeakMiB = 0;
    bool Ok = false;
};

// Runs argv[0] with its arguments (no shell), its output to /dev/null, and
// with `quiet` its error output too.
inline CHILD_RUN RunChild(const std::vector<std::string>& argv, bool quiet = false) {
    CHILD_RUN r;
    std::fflush(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        if (quiet && freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    r.Seconds = Seconds(t0);
    r.PeakMiB = double(use.ru_maxrss) / 1024;
    r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.Ok) std::fprintf(stderr, "  %s failed (status %d)\n", argv[0].c_str(), status);
    return r;
}

// The first partition's start and size as sfdisk reads the table.
inline bool FirstPartition(const std::string& disk, unsigned long* start, unsigned long* size) {
    const std::string cmd = "sfdisk -d " + Q(disk) + " 2>/dev/null | awk -F'[=,]' '/start=/{print $2, $4; exit}'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    const bool ok = std::fscanf(p, "%lu %lu", start, size) == 2;
    pclose(p);
    return ok;
}

// fsck.fat -n on the first partition as the table describes it: "clean",
// or the findings: a file system larger than the partition, and fsck's
// lines between its banner and its summary. *files: the file count of
// fsck's summary.
inline std::string FsckVerdict(const std::string& disk, unsigned long* files = nullptr) {
    unsigned long start = 0, size = 0;
    if (!FirstPartition(disk, &start, &size)) return "no partition";
    const std::string part = disk + ".part", out = disk + ".fsck";
    Sh("dd if=" + Q(disk) + " of=" + Q(part) + " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(start * 512) +
       " count=" + std::to_string(size * 512) + " conv=sparse status=none");
    const int rc = Sh("fsck.fat -n " + Q(part) + " > " + Q(out) + " 2>&1");
    std::string findings;
    if (FILE* f = std::fopen(part.c_str(), "rb")) {
        uint8_t boot[512] = {};
        if (std::fread(boot, 1, sizeof boot, f) == sizeof boot) {
            const unsigned long small = boot[19] | boot[20] << 8;
            const unsigned long total = small != 0 ? small : boot[32] | boot[33] << 8 | boot[34] << 16 | uint32_t(boot[35]) << 24;
            if (total > size)
                findings = "a file system of " + std::to_string(total) + " sectors in a partition of " +
                           std::to_string(size) + "\n";
        }
        std::fclose(f);
    }
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            const std::string l = line;
            if (l.rfind("fsck.fat ", 0) == 0 || l == "Leaving filesystem unchanged.\n" || l == "\n") continue;
            if (l.find(" files, ") != std::string::npos) {
                if (files != nullptr) *files = std::strtoul(l.substr(l.find(": ") + 2).c_str(), nullptr, 10);
                continue;
            }
            findings += l;
        }
        std::fclose(f);
    }
    Sh("rm -f " + Q(part) + " " + Q(out));
    if (rc == 0 && findings.empty()) return "clean";
    return findings.empty() ? "fsck.fat exit " + std::to_string(rc) : findings;
}

// True when fsck's only finding is a volume label the root directory holds
// and the boot sector does not.
inline bool LabelOnly(const std::string& findings) {
    size_t pos = 0;
    bool any = false;
    while (pos < findings.size()) {
        const size_t end = findings.find('\n', pos);
        const std::string l = findings.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (l.find("There is no label in boot sector, but there is volume label") == std::string::npos &&
            l.find("Auto-copying volume label from root directory to boot sector") == std::string::npos)
            return false;
        any = true;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return any;
}

// A fresh disk image of `diskSectors` holding one partition of `sectors` at
// `start` with the type byte `type` (hex), its CHS values at heads x spt,
// the geometry the engine is told. False when a tool failed.
inline bool MakeOnePartitionDisk(const std::string& disk, uint64_t start, uint64_t sectors, uint64_t diskSectors,
                                 uint32_t heads, uint32_t spt, const char* type) {
    if (Sh("rm -f " + Q(disk) + " && truncate -s " + std::to_string(diskSectors * 512) + " " + Q(disk)) != 0 ||
        Sh("printf 'start=" + std::to_string(start) + ", size=" + std::to_string(sectors) + ", type=" + type +
           "\\n' | sfdisk -q " + Q(disk)) != 0)
        return false;
    uint8_t mbr[512];
    FILE* f = std::fopen(disk.c_str(), "r+b");
    if (f == nullptr) return false;
    bool ok = std::fread(mbr, 1, sizeof mbr, f) == sizeof mbr;
    for (uint32_t at : {1u, 5u}) {
        const uint64_t lba = at == 1 ? start : start + sectors - 1;
        uint64_t c = lba / (uint64_t(heads) * spt), h = lba / spt % heads, s = lba % spt + 1;
        if (c > 1023) c = 1023, h = heads - 1, s = spt;
        mbr[0x1BE + at] = uint8_t(h);
        mbr[0x1BE + at + 1] = uint8_t(s | ((c >> 8) << 6));
        mbr[0x1BE + at + 2] = uint8_t(c);
    }
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(mbr, 1, sizeof mbr, f) == sizeof mbr;
    return std::fclose(f) == 0 && ok;
}

// Counts the error reports it is given; every question is answered yes.
class QUIET_CALLBACK : public ENGINE_CALLBACK {
public:
    uint32_t Findings = 0;
    explicit QUIET_CALLBACK(PREFERENCES* prefs = nullptr) : ENGINE_CALLBACK(prefs) {}
    RC ReportError(RC, int8_t) override { return ++Findings, RC_OK; }
    RC ReportErrorText(RC, int8_t, const char*) override { return ++Findings, RC_OK; }
    RC ReportErrorArg(RC, int8_t, uint32_t) override { return ++Findings, RC_OK; }
    RC ReportErrorArgs(RC, int8_t, uint32_t, uint32_t) override { return ++Findings, RC_OK; }
    RC ShowProgress(PROGRESS_BLOCK*, uint32_t) override { return RC_OK; }
    RC ShowMessage(uint32_t, uint32_t) override { return RC_OK; }
    RC AskOkCancel(uint32_t, uint32_t) override { return RC_OK; }
    RC AskYesNo(uint32_t, uint32_t, uint32_t) override { return RC_OK; }
};

}  // namespace bench
