// The kernel writes to what the engine formatted: after the kernel's fill
// every file reads back, the engine's check is clean and its counts are the
// kernel's.
#include <gtest/gtest.h>

#include "engine/ops/engine.h"
#include "hpfs/hpfscheck.h"
#include "tests/hpfs/hpfsfixture.h"

using namespace hpfstest;

TEST(HpfsFillOracle, EngineCountsAreTheKernels) {
    const std::string tree = FillTree();
    const uint64_t bytes = TreeBytes(tree);
    for (uint32_t sectors : {30000u, 100000u, 1700000u}) {
        SCOPED_TRACE(sectors);
        std::string why;
        const std::string volume = FilledVolume(sectors, &why);
        if (volume.empty() && !hpfsoracle::Unavailable().empty()) GTEST_SKIP() << why;
        ASSERT_FALSE(volume.empty()) << why;
        const hpfsoracle::Report kernel = FillReport(volume);
        ASSERT_TRUE(kernel.fillOk && kernel.clean) << kernel.text;
        EXPECT_GE(kernel.files, 800u);

        FilledDisk d(volume, sectors);
        ASSERT_NE(d.Open(), nullptr);
        EXPECT_EQ(d.Record()->Kind, FS_HPFS);
        CHECK_STATISTICS st{};
        ASSERT_EQ(d.Check(&st), 0u);
        EXPECT_EQ(HpfsIdentifiedSectors(), sectors & ~3u);
        EXPECT_EQ(st.Words[18], kernel.files);
        EXPECT_EQ(st.Words[19], kernel.directories + 1);   // and the root
        EXPECT_EQ(st.Words[1], bytes);
        const uint32_t reserve = HpfsReserve(sectors & ~3u);
        EXPECT_EQ(uint64_t(st.Words[15]) + reserve, kernel.statfs.free);
        ASSERT_EQ(GetPartitionUsage(d.Record()), 0u);
        EXPECT_EQ(uint64_t(d.Record()->FreeSects) + reserve, kernel.statfs.free);
        EXPECT_EQ(d.Record()->EntryCount, st.Words[21]);
    }
}
