// The HPFS format over a table of partition sizes: the engine's own check
// accounts for every sector, the layout follows the size, and Linux's hpfs
// driver mounts every volume clean with the free sectors the engine counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/ops/engine.h"
#include "hpfs/hpfscheck.h"
#include "platform/plat.h"
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/hpfsoracle.h"
#include "tests/support/ptfixtures.h"

using namespace hpfstest;

namespace {

struct SizeCase {
    uint32_t sectors;
    uint32_t bands;
    uint32_t dirBand;
    uint32_t hotFixes;
};

// One, two and three bands with the last one short, odd and even; the
// directory band and hot-fix limits; FuncVersion 3 above 0x800000.
const SizeCase SIZES[] = {
    {400, 1, 200, 1},
    {401, 1, 200, 1},
    {0x4FFF, 2, 200, 51},
    {0x5000, 2, 200, 51},
    {16383, 1, 200, 40},
    {16384, 1, 200, 40},
    {16388, 2, 200, 40},
    {39999, 3, 380, 99},
    {40000, 3, 380, 100},
    {1638400, 100, 16000, 100},
    {1638401, 100, 16000, 100},
    {0x800004, 513, 16000, 100},
};

uint32_t VolumeSize(uint32_t sectors) { return sectors & ~3u; }

}  // namespace

TEST(HpfsFormat, LayoutFollowsTheSizeAndTheCheckAccountsForEverySector) {
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.sectors);
        HpfsDisk d(c.sectors);
        ASSERT_NE(d.Open(), nullptr);
        ASSERT_EQ(d.Format("SIZES"), 0u);
        EXPECT_EQ(d.Record()->Kind, FS_HPFS);
        const uint32_t s = VolumeSize(c.sectors);
        std::vector<uint8_t> sb = d.Read(16), sp = d.Read(17);
        EXPECT_EQ(Get32(sb, 0x10), s);
        EXPECT_EQ((s + 16383) / 16384, c.bands);
        EXPECT_EQ(Get32(sb, 0x30), c.dirBand);
        EXPECT_EQ(Get32(sb, 0x34) % 4, 0u);
        EXPECT_EQ(Get32(sp, 0x14), c.hotFixes);
        EXPECT_EQ(sb[9], s > 0x800000 ? 3 : 2);
        EXPECT_EQ(sp[8], 0x20);   // a quick format
        CHECK_STATISTICS st{};
        EXPECT_EQ(d.Check(&st), 0u);
        EXPECT_EQ(HpfsIdentifiedSectors(), s);
        EXPECT_EQ(st.Words[17], s);
        EXPECT_EQ(st.Words[19], 1u);   // the root
        EXPECT_EQ(st.Words[18], 0u);
        ASSERT_EQ(GetPartitionUsage(d.Record()), 0u);
        EXPECT_EQ(d.Record()->FreeSects, st.Words[15]);
        // Odd bands keep their bitmap in their last four sectors, even ones
        // other than band 0 in their first.
        std::vector<uint8_t> list = d.Read(Get32(sb, 0x18), 4);
        for (uint32_t b = 1; b < c.bands && b < 128; b++) {
            const uint32_t at = Get32(list, 4 * b);
            const uint32_t place = b & 1 ? std::min<uint32_t>(b * 16384 + 16380, s - 4) : b * 16384;
            EXPECT_EQ(at, place) << "band " << b;
        }
    }
}

TEST(HpfsFormat, TooSmallIsRefusedWithoutAWrite) {
    HpfsDisk d(399);
    ASSERT_NE(d.Open(), nullptr);
    const std::string before = fixtures::Sha256(d.img);
    EXPECT_EQ(d.Format("SMALL"), uint32_t(RC_HPFS_TOO_SMALL));
    EXPECT_EQ(fixtures::Sha256(d.img), before);
}

TEST(HpfsFormat, RootCarriesTheFormatTimeAndTheLabelIsUpperCase) {
    HpfsDisk d(20000);
    ASSERT_NE(d.Open(), nullptr);
    ASSERT_EQ(d.Format("my vol"), 0u);
    std::vector<uint8_t> bs = d.Read(0), sb = d.Read(16);
    EXPECT_EQ(std::string(bs.begin() + 0x2B, bs.begin() + 0x36), "MY VOL     ");
    EXPECT_EQ(std::string(bs.begin() + 0x36, bs.begin() + 0x3E), "HPFS    ");
    EXPECT_EQ(bs[0x26], 0x28);
    EXPECT_NE(Get32(bs, 0x27), 0u);
    EXPECT_EQ(Get32(bs, 0x20), 20000u);
    EXPECT_EQ(bs[510], 0x55);
    EXPECT_EQ(bs[511], 0xAA);
    EXPECT_STREQ(d.Record()->Label, "MY VOL");
    EXPECT_EQ(d.Record()->Serial, Get32(bs, 0x27));
    std::vector<uint8_t> root = d.Read(Get32(sb, 0x0C));
    std::vector<uint8_t> dirblk = d.Read(Get32(root, 0x48), 4);
    EXPECT_EQ(Get32(dirblk, 0x10), Get32(root, 0x48));
    const uint32_t created = Get32(dirblk, 0x14 + 0x14);
    EXPECT_GE(created, 315532800u);
    EXPECT_EQ(Get32(dirblk, 0x14 + 0x08), created);
    EXPECT_EQ(Get32(dirblk, 0x14 + 0x0C), 5u);   // the ".." entry's size
    EXPECT_EQ(Get32(dirblk, 0x04), 0x58u);
}

// A full format lists the sectors that cannot be read as bad; one in the
// system area refuses the format.
TEST(HpfsFormat, FullFormatListsBadSectors) {
    const uint32_t bad[] = {5000, 5001, 12345, 19999};
    HpfsDisk d(20000);
    ASSERT_NE(d.Open(), nullptr);
    for (uint32_t s : bad) plat::AddFault(plat::FaultOp::Read, 0, START + s, 1, 23);
    ASSERT_EQ(d.Format("FULL", OPF_TEST_SECTORS), 0u);
    std::vector<uint8_t> sb = d.Read(16), sp = d.Read(17);
    EXPECT_EQ(sp[8], 0);
    ASSERT_EQ(Get32(sb, 0x14), 4u);
    std::vector<uint8_t> list = d.Read(Get32(sb, 0x20), 4);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(Get32(list, 4 + 4 * i), bad[i]);
    CHECK_STATISTICS st{};
    EXPECT_EQ(d.Check(&st), 0u);
    EXPECT_EQ(st.Words[16], 4u);

    HpfsDisk e(20000);
    ASSERT_NE(e.Open(), nullptr);
    plat::AddFault(plat::FaultOp::Read, 0, START + 17, 1, 23);
    EXPECT_EQ(e.Format("FULL", OPF_TEST_SECTORS), uint32_t(RC_HPFS_BAD_SYSTEM_AREA));
}

// Every size mounts clean under the kernel with check=strict; statfs shows
// the volume's sectors and the free sectors the engine counts, reserve
// included. A full format's bad sectors do not keep it from mounting.
TEST(HpfsFormatOracle, EveryVolumeMountsCleanWithTheEnginesFreeCount) {
    HPFS_ORACLE_OR_SKIP();
    std::vector<std::unique_ptr<HpfsDisk>> disks;
    std::vector<uint32_t> engineFree;
    std::vector<hpfsoracle::Job> jobs;
    for (const SizeCase& c : SIZES) {
        disks.push_back(std::make_unique<HpfsDisk>(c.sectors));
        HpfsDisk& d = *disks.back();
        ASSERT_NE(d.Open(), nullptr);
        ASSERT_EQ(d.Format("ORACLE"), 0u);
        CHECK_STATISTICS st{};
        ASSERT_EQ(d.Check(&st), 0u);
        engineFree.push_back(st.Words[15] + HpfsReserve(VolumeSize(c.sectors)));
        jobs.emplace_back(d.img, 1);
        ptfix::Close();
    }
    HpfsDisk full(20000);
    ASSERT_NE(full.Open(), nullptr);
    for (uint32_t s : {3000u, 3001u, 15000u}) plat::AddFault(plat::FaultOp::Read, 0, START + s, 1, 23);
    ASSERT_EQ(full.Format("FULL", OPF_TEST_SECTORS), 0u);
    plat::ClearFaults();
    jobs.emplace_back(full.img, 1);

    std::vector<hpfsoracle::Report> reports;
    std::string output;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, {}, &output)) << output;
    ASSERT_EQ(reports.size(), jobs.size()) << output;
    for (size_t i = 0; i < std::size(SIZES); i++) {
        SCOPED_TRACE(SIZES[i].sectors);
        const hpfsoracle::Report& r = reports[i];
        EXPECT_TRUE(r.clean) << r.text;
        EXPECT_EQ(r.statfs.blocks, VolumeSize(SIZES[i].sectors));
        EXPECT_EQ(r.statfs.free, engineFree[i]);
    }
    EXPECT_TRUE(reports.back().clean) << reports.back().text;
}
