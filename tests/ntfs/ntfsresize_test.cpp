// Resize of NTFS volumes that ntfs-3g filled, judged by sfdisk, ntfs-3g's
// tools and the engine's check, every file read back through ntfscat; the
// refusals, which write nothing; the free-space limit; bad sectors in the
// added area.
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/badsectors.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfschange.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"
#include "platform/plat.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;

namespace {

// The engine's record of the volume with its usage counted.
PARTITION_INFO* Open(NtfsDisk& d) {
    d.OpenEngine();
    PARTITION_INFO* pi = Listed(FS_NTFS, START);
    if (pi) GetPartitionUsage(pi);
    return pi;
}

// One resize; the trace's end goes with a failure.
RC Resize(PARTITION_INFO* pi, uint32_t sectors, bool exact, uint32_t flags, std::string* trace) {
    TraceCapture capture;
    const RC rc = exact ? NtfsResize(pi, sectors, flags) : ResizeNonFat(pi, sectors, flags);
    const std::string t = capture.Text();
    *trace = t.substr(t.size() > 4000 ? t.size() - 4000 : 0);
    return rc;
}

// Every file of the list read through ntfscat, four at a time; the paths
// whose checksum differs.
std::vector<std::string> ChangedFiles(const std::string& image, const std::vector<ManifestFile>& files,
                                      const std::string& dir) {
    const std::string list = dir + "/paths", sums = dir + "/sums";
    {
        std::ofstream out(list);
        for (const ManifestFile& f : files) out << f.path << '\0';
    }
    fixtures::Run("xargs -0 -P 4 -I{} sh -c 'printf \"%s\\t%s\\n\" \"$(ntfscat " + fixtures::Quote(image) +
                  " \"/{}\" 2>/dev/null | md5sum | cut -c1-32)\" \"{}\"' < " + fixtures::Quote(list) + " > " +
                  fixtures::Quote(sums));
    std::map<std::string, std::string> got;
    std::ifstream in(sums);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) got[line.substr(tab + 1)] = line.substr(0, tab);
    }
    std::vector<std::string> changed;
    for (const ManifestFile& f : files)
        if (got[f.path] != f.md5) changed.push_back(f.path);
    return changed;
}

// The check finds nothing above a warning.
void ExpectCheckClean(NtfsDisk& d) {
    d.OpenEngine();
    RECORDING_CALLBACK cb;
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    EXPECT_EQ(kvNtfsCheckDisk(&d.pi, nullptr), RC_OK) << Findings(cb);
    for (const ERROR_CALL& e : cb.Errors) EXPECT_EQ(e.Severity, SEV_WARNING) << e.Code << " " << e.First;
    d.CloseEngine();
}

// After a resize to `sectors`: the table, ntfsinfo's cluster count, the
// judges, the check, the backup boot sector's place and every file.
void ExpectResized(NtfsDisk& d, uint32_t sectors, bool centre, const std::vector<ManifestFile>& files,
                   const std::string& step) {
    SCOPED_TRACE(step);
    std::string out;
    fixtures::Run("sfdisk -d " + fixtures::Quote(d.disk) + " | sed -n 's/.*size= *\\([0-9]*\\).*/\\1/p'", &out);
    EXPECT_EQ(out, std::to_string(sectors) + "\n");
    d.sectors = sectors;
    const std::vector<uint8_t> boot = d.Read(0, 1);
    const uint32_t spc = boot[0x0D];
    const uint64_t total = Get64(&boot[0x28]);
    EXPECT_EQ(total, centre ? sectors : sectors - 1);
    EXPECT_EQ(d.Read(centre ? sectors / 2 : sectors - 1, 1), boot) << "backup boot sector";
    const std::string part = d.Extract();
    EXPECT_EQ(MftInfo(part)["Volume Size in Clusters"], std::to_string(total / spc));
    const Verdict v = Judge(part);
    EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
    ExpectCheckClean(d);
    const std::vector<std::string> changed = ChangedFiles(part, files, d.tmp.path());
    EXPECT_TRUE(changed.empty()) << changed.size() << " files differ, the first " << changed[0];
}

struct Chain {
    const char* fixture;
};

class NtfsResizeFilled : public ::testing::TestWithParam<Chain> {};

}  // namespace

// Grown by a quarter, shrunk by one cylinder, then to the smallest size the
// limits offer; each judged, and ntfs-3g writes into the grown volume. Less
// than a cluster changes nothing.
TEST_P(NtfsResizeFilled, GrowsShrinksToTheMinimumAndByOneCluster) {
    const Fixture& f = GetFixture(GetParam().fixture);
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 1000);
    std::string trace;
    {
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        RECORDING_CALLBACK cb;
        ASSERT_EQ(Resize(pi, pi->NumSects + pi->NumSects / 4, false, 0, &trace), RC_OK) << Findings(cb) << trace;
        const uint32_t now = pi->NumSects;
        d.CloseEngine();
        ExpectResized(d, now, false, f.files, "grown");
    }
    {
        const std::string part = d.Extract(), mnt = d.tmp.file("mnt");
        std::string out;
        ASSERT_EQ(fixtures::Run("mkdir -p " + fixtures::Quote(mnt) + " && ntfs-3g " + fixtures::Quote(part) + " " +
                                    fixtures::Quote(mnt) + " && head -c 20000000 /dev/zero | tr '\\0' x > " +
                                    fixtures::Quote(mnt + "/grown.bin") + "; s=$?; umount " + fixtures::Quote(mnt) +
                                    "; exit $s",
                                &out),
                  0)
            << out;
        EXPECT_EQ(fixtures::Run("ntfsfix -n " + fixtures::Quote(part) + " 2>&1", &out), 0) << out;
        EXPECT_EQ(NtfscatSum(part, "grown.bin"), Sum(std::string(20000000, 'x')));
    }
    {
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        const uint32_t smaller = pi->NumSects - CYLINDER;
        RECORDING_CALLBACK cb;
        ASSERT_EQ(Resize(pi, smaller, false, 0, &trace), RC_OK) << Findings(cb) << trace;
        d.CloseEngine();
        ExpectResized(d, smaller, false, f.files, "one cylinder less");
    }
    {
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        uint32_t minimum = 0, maximum = 0;
        ASSERT_EQ(GetNonFatLimits(pi, &minimum, &maximum), RC_OK);
        RECORDING_CALLBACK cb;
        ASSERT_EQ(Resize(pi, minimum, false, 0, &trace), RC_OK) << Findings(cb) << trace;
        EXPECT_EQ(pi->NumSects, minimum);
        d.CloseEngine();
        ExpectResized(d, minimum, false, f.files, "shrunk to the minimum");
    }
    // Less than one cluster: nothing changes.
    if (d.Read(0, 1)[0x0D] > 1) {
        const std::string before = d.DiskSum();
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        RECORDING_CALLBACK cb;
        EXPECT_EQ(Resize(pi, pi->NumSects - 1, true, 0, &trace), RC_OK) << trace;
        d.CloseEngine();
        EXPECT_EQ(d.DiskSum(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsResizeFilled, ::testing::Values(Chain{"12"}, Chain{"12-4k"}, Chain{"30"}),
                         [](const ::testing::TestParamInfo<Chain>& i) {
                             std::string n = i.param.fixture;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return "v" + n;
                         });
