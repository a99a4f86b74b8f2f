// Linux's hpfs driver as a judge: runs tools/hpfs-oracle on a list of
// volumes (one QEMU boot for up to 20 disks) and parses its report.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hpfsoracle {

struct Job {
    Job(std::string image, int part = 0, std::string fillTree = {})
        : image(std::move(image)), part(part), fillTree(std::move(fillTree)) {}
    std::string image;     // a volume, or a disk image when part is given
    int part;              // 1-4 primary, 5.. logical; 0 for the whole image
    std::string fillTree;  // copy this directory in read-write first (a fill)
};

struct Statfs {
    bool valid = false;
    uint64_t bsize = 0, blocks = 0, free = 0, avail = 0, files = 0, ffree = 0;
};

// What the kernel saw of one job's volume.
struct Report {
    int job = 0;
    std::string mode, image;
    int part = 0;
    bool mountOk = false;
    std::string mountError;
    std::vector<std::string> kernelLines;  // every kernel line about the volume
    uint32_t directories = 0, files = 0;
    std::map<std::string, std::string> md5;  // path -> checksum, every file
    std::map<std::string, int64_t> mtimes;   // path -> seconds since 1970 (Options::times)
    std::map<std::string, uint32_t> owners;  // path -> uid (Options::times)
    std::vector<std::string> lookupFailures, readFailures, walkFailures, statfsFailures;
    Statfs statfs;
    bool fillOk = false;  // a fill: copied, unmounted and every file read back
    std::vector<std::string> fillFailures;  // errors of the copy, files missing or changed
    bool clean = false;   // the oracle's verdict
    std::string text;     // the job's lines as the oracle printed them
};

struct Options {
    bool times = false;  // list every entry's modification time
    std::string fsType;  // another file system than hpfs (the oracle's own tests)
};

// Why the oracle cannot run on this machine, or empty when it can.
std::string Unavailable();

// Runs the jobs; the reports come in the order of the jobs. False when the
// oracle did not run to the end; *output holds everything it printed.
bool Run(const std::vector<Job>& jobs, std::vector<Report>* reports, const Options& options = {},
         std::string* output = nullptr);

// The reports in the oracle's printed output.
std::vector<Report> Parse(const std::string& output);

// The oracle's self-test on a clean volume: it checks clean, a copy takes a
// small tree and a copy with a spoiled superblock does not mount.
bool SelfTest(const std::string& image, int part, std::string* output);

}  // namespace hpfsoracle

// Skips the current test, saying why, where the oracle cannot run.
#define HPFS_ORACLE_OR_SKIP()                                   \
    do {                                                        \
        std::string whyNot_ = hpfsoracle::Unavailable();       \
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;          \
    } while (0)
