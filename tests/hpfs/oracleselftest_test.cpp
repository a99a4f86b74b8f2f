// The HPFS oracle proves itself on a volume the engine formatted: the volume
// checks clean, a copy takes a tree, a copy with a spoiled superblock does
// not mount.
#include <gtest/gtest.h>

#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/ptfixtures.h"

TEST(HpfsSelfTestOracle, TellsAFormattedVolumeFromASpoiledOne) {
    HPFS_ORACLE_OR_SKIP();
    hpfstest::HpfsDisk d(20000);
    ASSERT_NE(d.Open(), nullptr);
    ASSERT_EQ(d.Format("SELFTEST"), RC_OK);
    ptfix::Close();
    std::string out;
    EXPECT_TRUE(hpfsoracle::SelfTest(d.img, 1, &out)) << out;
}
