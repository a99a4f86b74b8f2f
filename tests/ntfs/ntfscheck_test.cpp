// The NTFS check on clean volumes ntfs-3g filled, and on copies each holding
// one planted fault.
#include <gtest/gtest.h>

#include "engine/core/errorcounter.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;

namespace {

class NtfsCheckClean : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(NtfsCheckClean, FindsNothingAboveAWarning) {
    const Fixture& f = GetFixture(GetParam());
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image);
    d.OpenEngine();
    RECORDING_CALLBACK cb;
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    CHECK_STATISTICS stats{};
    std::string t;
    RC rc;
    {
        // The capture is held only around the check, and its text is taken before it goes out of
        // scope.
        TraceCapture trace;
        rc = kvNtfsCheckDisk(&d.pi, &stats);
        t = trace.Text();
    }
    EXPECT_EQ(rc, RC_OK) << Findings(cb);
    // Warnings are allowed on a clean volume, so each finding is judged by its severity and not by
    // the count.
    for (const ERROR_CALL& e : cb.Errors) EXPECT_EQ(e.Severity, SEV_WARNING) << Findings(cb);
    // RC_OK with no findings would also fit a check that stopped early; this line shows that it
    // reached the indexes.
    EXPECT_NE(t.find("kvNtfsCheckDisk: Checking index structure...\n"), std::string::npos) << t;
    printf("%s\n%s\n", Findings(cb).c_str(), t.substr(0, 4000).c_str());
    // Printed for the reader of the log; no value is tested.
    for (int i = 1; i <= 18; i++) printf("%d:%u ", i, stats.Words[i]);
    d.CloseEngine();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsCheckClean, ::testing::Values("12", "12-4k", "30", "12-empty"));
