// Resize of NTFS volumes that ntfs-3g filled, judged by sfdisk, ntfs-3g's
// tools and the engine's check, every file read back through ntfscat.
#include <gtest/gtest.h>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfschange.h"
#include "ntfs/ntfsvolume.h"
#include "platform/plat.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;

TEST(NtfsResize, Explore) {
    const Fixture& f = GetFixture("12");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 1000);
    for (int step = 0; step < 2; step++) {
        d.OpenEngine();
        PARTITION_INFO* pi = Listed(FS_NTFS, START);
        ASSERT_NE(pi, nullptr);
        if (step == 1) {
            std::string t;
            RC u;
            {
                TraceCapture trace;
                u = GetPartitionUsage(pi);
                t = trace.Text();
            }
            std::cerr << "usage " << u << t.substr(t.size() > 3000 ? t.size() - 3000 : 0) << "\n";
        }
        uint32_t minimum = 0, maximum = 0;
        ASSERT_EQ(GetNonFatLimits(pi, &minimum, &maximum), RC_OK);
        const uint32_t want = step == 0 ? pi->NumSects + pi->NumSects / 4 : pi->NumSects / 2;
        RECORDING_CALLBACK cb;
        std::string text;
        RC rc;
        {
            TraceCapture trace;
            rc = ResizeNonFat(pi, want, 0);
            text = trace.Text();
        }
        std::cerr << "used " << pi->UsedSects << " free " << pi->FreeSects << "\n";
        EXPECT_EQ(rc, RC_OK) << Findings(cb) << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
        const uint32_t now = pi->NumSects;
        d.CloseEngine();
        d.sectors = now;
        const std::string part = d.Extract();
        const Verdict v = Judge(part);
        EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
        int bad = 0;
        for (const ManifestFile& m : f.files)
            if (bad < 6)
            if (NtfscatSum(part, m.path) != m.md5 && bad++ < 5) ADD_FAILURE() << m.path;
        std::cerr << "step " << step << " min " << minimum << " now " << now << "\n";
    }
}
