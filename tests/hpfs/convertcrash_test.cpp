// A conversion ended after every one of its writes, and the next start ended
// after every one of its own: each image ends as the FAT volume it was
// (fsck.fat clean, every file the same) or, after the engine's next start,
// as the finished HPFS volume the kernel judges clean with every file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "engine/ops/engine.h"
#include "platform/plat.h"
#include "tests/hpfs/convertfixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/tracecapture.h"

using namespace converttest;
using fixtures::Quote;

namespace {

// Children at a time: ctest counts two processors for a test that boots QEMU.
constexpr int PARALLEL = 2;

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The conversion in a child, ended after `crashAfter` writes (0: never);
// the writes it made go to `report`.
pid_t Convert(ConvertDisk& d, const std::string& img, uint64_t crashAfter, const std::string& report = "") {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (ptfix::Open({img}) != 0) _exit(2);
    PARTITION_INFO* p = ptfix::Find(fattest::START, FS_FAT);
    if (p == nullptr) _exit(3);
    plat::CrashAfterWrites(crashAfter);
    CONVERT_REQUEST request{FS_HPFS, 0};
    const RC rc = enConvert(p, &request);
    if (!report.empty()) {
        FILE* f = fopen(report.c_str(), "w");
        if (f) {
            fprintf(f, "%llu\n", (unsigned long long)plat::WriteCount());
            fclose(f);
        }
    }
    (void)d;
    _exit(rc == RC_OK ? 0 : 1);
}

// The engine's start in a child, ended after `crashAfter` writes.
pid_t Start(const std::string& img, uint64_t crashAfter, const std::string& report = "") {
    pid_t pid = fork();
    if (pid != 0) return pid;
    fixtures::UseDisks({img});
    char name[] = "corvalot";
    char* argv[] = {name, nullptr};
    plat::CrashAfterWrites(crashAfter);
    void* out = nullptr;
    const RC rc = enStartEngine(2, nullptr, 1, argv, 0, &out, 0);
    if (!report.empty()) {
        FILE* f = fopen(report.c_str(), "w");
        if (f) {
            fprintf(f, "%llu\n", (unsigned long long)plat::WriteCount());
            fclose(f);
        }
    }
    (void)enStopEngine();   // tear-down
    _exit(rc == RC_OK ? 0 : 1);
}

uint64_t ReadCount(const std::string& report) {
    unsigned long long n = 0;
    FILE* f = fopen(report.c_str(), "r");
    if (f == nullptr) return 0;
    if (fscanf(f, "%llu", &n) != 1) n = 0;
    fclose(f);
    return n;
}

uint8_t TypeOf(const std::string& img) {
    const auto parts = ptfix::SfdiskParts(img);
    return parts.empty() ? 0 : uint8_t(parts[0].type);
}

}  // namespace

TEST(HpfsConvertCrashOracle, EveryWriteEndsAsTheFatVolumeOrTheFinishedHpfsVolume) {
    HPFS_ORACLE_OR_SKIP();
    ConvertDisk d;
    d.Make({12, 4096, 1, "CRASH"});
    const std::string tree = d.tmp.file("tree");
    MakeTree(tree, {40, 7});
    d.Fill(tree);
    const FileList before = d.Files();
    ASSERT_GE(before.md5.size(), 40u);
    const uint8_t fatType = d.TableType();
    const std::string original = d.tmp.file("original.img");
    fixtures::RunOk("cp --sparse=always " + Quote(d.disk) + " " + Quote(original));

    // The whole conversion once, for its writes.
    const std::string probe = d.tmp.file("probe.img"), report = d.tmp.file("probe.txt");
    fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(probe));
    ASSERT_EQ(Wait(Convert(d, probe, 0, report)), 0);
    const uint64_t total = ReadCount(report);
    ASSERT_GT(total, 20u);

    // The FAT judge: the volume's files through mtools, fsck.fat clean.
    auto expectFat = [&](const std::string& img, const std::string& what) {
        fixtures::RunOk("cp --sparse=always " + Quote(img) + " " + Quote(d.disk));
        std::string text;
        EXPECT_EQ(d.Fsck(&text), 0) << what << "\n" << text;
        EXPECT_EQ(d.Files().md5, before.md5) << what;
    };

    std::vector<std::string> hpfsImages, hpfsWhat;
    std::vector<uint64_t> startAfter;   // crashes with the type 0x3C: the start's own crash loop
    uint32_t fat = 0, finished = 0;
    for (uint64_t batch = 1; batch <= total; batch += PARALLEL) {
        std::map<uint64_t, std::pair<pid_t, std::string>> children;
        for (uint64_t k = batch; k < batch + PARALLEL && k <= total; k++) {
            const std::string img = d.tmp.file("crash" + std::to_string(k) + ".img");
            fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(img));
            children[k] = {Convert(d, img, k), img};
        }
        for (auto& [k, child] : children) {
            const std::string what = "write " + std::to_string(k) + " of " + std::to_string(total);
            const int status = Wait(child.first);
            ASSERT_TRUE(status == plat::CRASH_EXIT_STATUS || (k == total && status == 0)) << what << ": " << status;
            const std::string& img = child.second;
            const bool marked = TypeOf(img) == 0x3C;
            if (marked) startAfter.push_back(k);
            ASSERT_EQ(Wait(Start(img, 0)), 0) << what;
            const uint8_t type = TypeOf(img);
            if (type == fatType) {
                expectFat(img, what);
                fat++;
                fixtures::Run("rm -f " + Quote(img));
            } else {
                EXPECT_EQ(type, 0x07) << what;
                hpfsImages.push_back(img);
                hpfsWhat.push_back(what);
                finished++;
            }
        }
    }
    EXPECT_GT(fat, 0u);
    EXPECT_GT(finished, 0u);
    ASSERT_FALSE(startAfter.empty());

    // The start ended at each of its writes, then started again, for the
    // first crash that left the partition marked after the FAT area went.
    const uint64_t k = startAfter.back() > startAfter.front() + 2 ? startAfter.front() + 2 : startAfter.back();
    const std::string marked = d.tmp.file("marked.img");
    fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(marked));
    ASSERT_EQ(Wait(Convert(d, marked, k)), plat::CRASH_EXIT_STATUS);
    const std::string startProbe = d.tmp.file("start.img");
    fixtures::RunOk("cp --sparse=always " + Quote(marked) + " " + Quote(startProbe));
    ASSERT_EQ(Wait(Start(startProbe, 0, report)), 0);
    const uint64_t startWrites = ReadCount(report);
    ASSERT_GT(startWrites, 3u);
    for (uint64_t j = 1; j < startWrites; j++) {
        const std::string what = "write " + std::to_string(k) + ", then start write " + std::to_string(j);
        const std::string img = d.tmp.file("start" + std::to_string(j) + ".img");
        fixtures::RunOk("cp --sparse=always " + Quote(marked) + " " + Quote(img));
        ASSERT_EQ(Wait(Start(img, j)), plat::CRASH_EXIT_STATUS) << what;
        ASSERT_EQ(Wait(Start(img, 0)), 0) << what;
        const uint8_t type = TypeOf(img);
        if (type == fatType) {
            expectFat(img, what);
        } else {
            EXPECT_EQ(type, 0x07) << what;
            hpfsImages.push_back(img);
            hpfsWhat.push_back(what);
        }
    }

    std::vector<hpfsoracle::Job> jobs;
    for (const std::string& img : hpfsImages) jobs.emplace_back(img, 1);
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, {}, &output)) << output;
    ASSERT_EQ(reports.size(), jobs.size()) << output;
    for (size_t i = 0; i < reports.size(); i++) {
        SCOPED_TRACE(hpfsWhat[i]);
        EXPECT_TRUE(reports[i].clean) << reports[i].text;
        EXPECT_EQ(reports[i].md5, before.md5);
    }
    RecordProperty("writes", int(total));
    RecordProperty("fat", int(fat));
    RecordProperty("finished", int(finished));
    RecordProperty("startWrites", int(startWrites));
}
