#include <gtest/gtest.h>

#include "hpfs/hpfscheck.h"
#include "tests/hpfs/hpfsfixture.h"

using namespace hpfstest;

TEST(HpfsFormat, Smoke) {
    HpfsDisk d(40000);
    ASSERT_NE(d.Open(), nullptr);
    ASSERT_EQ(d.Format("SMOKE"), 0u);
    CHECK_STATISTICS s{};
    EXPECT_EQ(d.Check(&s), 0u);
    EXPECT_EQ(s.Words[17], 40000u);
    fixtures::RunOk("cp " + d.Cut() + " /tmp/hpfs-smoke.img");
}
